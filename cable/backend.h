// The seam between the pin primitives and the back ends that carry their bytes to the
// port: a run of data-port bytes, a status read, and a batch of runs and reads.
#pragma once
#include <cstdint>

#include "platform/road.h"

// Room for the pin bytes of one primitive call, and the most steps one batch may hold
// (one driver request carries one record per step).
constexpr int PIN_AREA_SIZE = 30000;
constexpr int BATCH_STEP_MAX = 30000;

// The installed port road (direct port I/O, or whatever road was chosen at start).
// DirectStart asks the road for the registers and prints one line on standard error
// saying what was refused; false then, and nothing reaches a port. A road that fails
// later raises STOP_BACKEND, and nothing more is sent to it: writes are dropped and
// status reads read 0.
bool DirectStart();
void DirectRun(const uint8_t* bytes, int count);
uint8_t DirectStatusRead();
// Status bytes go to statuses in the order of the reads.
void DirectBatch(const PortBatch& batch, uint8_t* statuses);

// The kernel driver: one request per run, status read or batch. DriverStart finds the
// port through the driver and makes its start-up writes; false when the mode cannot be
// used. DriverPinArea is where the pin bytes must be built in this mode (memory whose
// addresses fit the 32-bit fields of the requests); null before a successful start.
bool DriverStart();
uint8_t* DriverPinArea();
void DriverRun(const uint8_t* bytes, int count);
uint8_t DriverStatusRead();
void DriverBatch(const PortBatch& batch, uint8_t* statuses);
// Forgets the session (tests); the pin area is kept for the process.
void DriverReset();
