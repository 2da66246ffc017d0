// The seam between the pin primitives and the back ends that carry their bytes to the
// port: a run of data-port bytes, a status read, and a batch of runs and reads.
#pragma once
#include <cstdint>

// Room for the pin bytes of one primitive call, and the most steps one batch may hold
// (one driver request carries one record per step).
constexpr int PIN_AREA_SIZE = 30000;
constexpr int BATCH_STEP_MAX = 30000;

// A step of a batch is a run of that many bytes, taken in turn from the batch's bytes,
// or a status read when it is 0.
constexpr uint8_t BATCH_STATUS_READ = 0;

struct CableBatch {
  const uint8_t* bytes;  // the pin bytes of all runs, in order
  const uint8_t* steps;  // step_count entries: run length or BATCH_STATUS_READ
  int step_count;
};

// Direct port I/O: writes to the data port 0x378, reads from the status port 0x379.
// DirectStart asks the platform for the right and prints one line on standard error
// saying what was refused; false then, and no port instruction is ever executed.
bool DirectStart();
void DirectRun(const uint8_t* bytes, int count);
uint8_t DirectStatusRead();
// Status bytes go to statuses in the order of the reads.
void DirectBatch(const CableBatch& batch, uint8_t* statuses);

// The kernel driver: one request per run, status read or batch. DriverStart finds the
// port through the driver and makes its start-up writes; false when the mode cannot be
// used. DriverPinArea is where the pin bytes must be built in this mode (memory whose
// addresses fit the 32-bit fields of the requests); null before a successful start.
bool DriverStart();
uint8_t* DriverPinArea();
void DriverRun(const uint8_t* bytes, int count);
uint8_t DriverStatusRead();
void DriverBatch(const CableBatch& batch, uint8_t* statuses);
// Forgets the session (tests); the pin area is kept for the process.
void DriverReset();
