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
    case STOP_BACKEND:
    case STOP_SIGINT:
    case STOP_SIGTERM:
      break;
  }
  return RESULT_DRIVER;
}

bool CheckStop() {
  const StopCause cause = StopPending();
  if (cause == STOP_NONE) return false;
  Fail(StopResult(cause));
  return true;
}
