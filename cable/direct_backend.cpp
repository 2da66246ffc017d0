// Port-road back end: every run, status read and batch is one call of the road
// installed at start, whatever carries it to the registers.
#include <cstdio>
#include <cstring>

#include "cable/backend.h"
#include "core/stop.h"

namespace {
const PortRoad* road = nullptr;
bool failed = false;

// A failed road has said why; the run stops at its next byte boundary.
bool Carried(bool ok) {
  if (!ok) {
    failed = true;
    StopRequest(STOP_BACKEND);
  }
  return ok;
}
}  // namespace

bool DirectStart() {
  road = &PortRoadInstalled();
  failed = false;
  const char* refusal = "port access refused";
  if (PortRoadStart(*road, &refusal)) return true;
  std::fprintf(stderr, "vestrelplay2: %s: %s\n", road->name, refusal);
  road = nullptr;
  return false;
}

void DirectRun(const uint8_t* bytes, int count) {
  if (road != nullptr && !failed) Carried(road->write_run(road->context, bytes, count));
}

uint8_t DirectStatusRead() {
  uint8_t status = 0;
  if (road != nullptr && !failed && !Carried(road->read_status(road->context, &status))) status = 0;
  return status;
}

void DirectBatch(const PortBatch& batch, uint8_t* statuses) {
  if (road != nullptr && !failed && Carried(PortRoadBatch(*road, batch, statuses))) return;
  for (int step = 0; step < batch.step_count; ++step) {
    if (batch.steps[step] == BATCH_STATUS_READ) *statuses++ = 0;
  }
}
