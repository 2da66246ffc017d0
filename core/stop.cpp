#include "core/stop.h"

#include <csignal>

#include "core/result.h"

namespace {
// sig_atomic_t: written from signal handlers, read by the runs.
volatile std::sig_atomic_t pending = STOP_NONE;
}  // namespace

void StopRequest(StopCause cause) {
  if (pending == STOP_NONE) pending = cause;
}

StopCause StopPending() { return static_cast<StopCause>(pending); }

void StopReset() { pending = STOP_NONE; }

int32_t StopResult(StopCause cause) {
  switch (cause) {
    case STOP_NONE:
      return RESULT_OK;
    case STOP_SIGINT:
      return RESULT_INTERRUPTED;
    case STOP_SIGTERM:
      return RESULT_TERMINATED;
    case STOP_BACKEND:
      break;
  }
  return RESULT_DRIVER;
}

bool IsInterruption(int32_t code) {
  return code == RESULT_INTERRUPTED || code == RESULT_TERMINATED;
}

const char* InterruptionName(int32_t code) {
  return code == RESULT_TERMINATED ? "SIGTERM" : "SIGINT";
}

int32_t CheckStop() { return StopResult(StopPending()); }

int32_t CheckRoadStop() { return StopPending() == STOP_BACKEND ? RESULT_DRIVER : RESULT_OK; }
