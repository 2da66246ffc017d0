// Direct port I/O back end: every write is one output to the data port, every read one
// input from the status port, carried out at once through the platform layer.
#include <cstdio>

#include "cable/backend.h"
#include "cable/cable.h"
#include "platform/platform.h"

bool DirectStart() {
  const char* refusal = "port access refused";
  if (PortAccessStart(&refusal)) return true;
  std::fprintf(stderr, "vestrelplay2: %s\n", refusal);
  return false;
}

void DirectRun(const uint8_t* bytes, int count) {
  PortWriteRun(LPT_DATA_PORT, bytes, count);
}

uint8_t DirectStatusRead() { return PortRead(LPT_STATUS_PORT); }

void DirectBatch(const CableBatch& batch, uint8_t* statuses) {
  const uint8_t* bytes = batch.bytes;
  for (int step = 0; step < batch.step_count; ++step) {
    const uint8_t length = batch.steps[step];
    if (length == BATCH_STATUS_READ) {
      *statuses++ = DirectStatusRead();
    } else {
      DirectRun(bytes, length);
      bytes += length;
    }
  }
}
