// Why a run must end before its work is done: a back end that failed, or an
// interruption. Raised from anywhere (a signal handler included); the runs look at it
// at byte boundaries and in their waits, and end through their normal path.
#pragma once
#include <cstdint>

enum StopCause : int {
  STOP_NONE = 0,
  STOP_BACKEND = 1,  // the road to the pins failed; it has said why on standard error
  STOP_SIGINT = 2,   // Ctrl-C, Ctrl-Break, console closed
  STOP_SIGTERM = 3,
};

// The first cause raised wins; later ones are dropped. Safe in a signal handler.
void StopRequest(StopCause cause);
// STOP_NONE while the run may go on.
StopCause StopPending();
// Back to STOP_NONE (process start, tests).
void StopReset();

// The result code a run ends with when it stops for cause: the one place where a cause
// becomes an outcome. Every cause ends the run with RESULT_DRIVER for now.
int32_t StopResult(StopCause cause);
// A check point of a run: false while no stop is pending; otherwise records the stop's
// result code as the run's failure and returns true, and the run ends through its
// normal path (closing files, printing its message).
bool CheckStop();
