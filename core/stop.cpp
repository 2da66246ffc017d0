#include "core/stop.h"

#include <csignal>

namespace {
// sig_atomic_t: written from signal handlers, read by the runs.
volatile std::sig_atomic_t pending = STOP_NONE;
}  // namespace

void StopRequest(StopCause cause) {
  if (pending == STOP_NONE) pending = cause;
}

StopCause StopPending() { return static_cast<StopCause>(pending); }

void StopReset() { pending = STOP_NONE; }
