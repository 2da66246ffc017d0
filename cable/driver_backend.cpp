// Kernel-driver back end: a run is one string write to the data port, a status read one
// read transfer, a batch one multi-transfer; the start-up finds the port and greets it.
#include <cstdio>

#include "cable/backend.h"
#include "cable/windriver.h"
#include "core/stop.h"
#include "core/say.h"

namespace {
// Pin bytes travel as a 32-bit address inside the string-write records, so they are
// built in memory whose addresses fit: one block for the whole process.
uint8_t* low_pin_area = nullptr;

// One record per batch step; they must stay in place while the driver works on them.
PortTransfer batch_records[BATCH_STEP_MAX];

// The start-up bytes written straight to the data port, each followed by a status read.
constexpr uint8_t STARTUP_BYTES[] = {0x40, 0x00};
constexpr int FIRST_PARALLEL_PORT = 0;

bool failed = false;

bool Started() { return CableSession.handle != 0 && !failed; }

// A request the driver did not carry out ends the run: said once, here, with the
// request it was; nothing more is sent.
bool Carried(bool ok, const char* request) {
  if (ok) return true;
  failed = true;
  Say("kernel driver: the %s request failed", request);
  StopRequest(STOP_BACKEND);
  return false;
}

// One record per step of the batch; false when it cannot travel as one request.
bool BuildRecords(const PortBatch& batch) {
  if (batch.step_count > BATCH_STEP_MAX) return false;
  const uint8_t* bytes = batch.bytes;
  for (int step = 0; step < batch.step_count; ++step) {
    const uint8_t length = batch.steps[step];
    if (length == BATCH_STATUS_READ) {
      batch_records[step] = MakePortTransfer(WD_READ_BYTE, WdStatusPort, 0, 0);
      continue;
    }
    uint32_t address = 0;
    if (!PinAddress(bytes, &address)) return false;
    batch_records[step] = MakePortTransfer(WD_WRITE_STRING, WdDataPort, length, address);
    bytes += length;
  }
  return true;
}
}  // namespace

bool DriverStart() {
  if (low_pin_area == nullptr) low_pin_area = LowMemoryAllocate(PIN_AREA_SIZE);
  if (low_pin_area == nullptr) {
    std::fprintf(stderr,
                 "vestrelplay2: the kernel driver needs pin buffers at addresses below 4 GiB, "
                 "and this system gave none\n");
    return false;
  }
  CableSession = WdCreate();
  failed = false;
  if (WdFindPort(CableSession, FIRST_PARALLEL_PORT, RoadsChosen().driver_port) < 0) return false;
  WdDataPort = CableSession.data_port;
  WdStatusPort = CableSession.data_port + CableSession.status_offset;
  for (uint8_t value : STARTUP_BYTES) {
    bool read = false;
    if (!Carried(WdWritePort(CableSession, WdDataPort, value), "port write")) return false;
    WdReadPort(CableSession, WdStatusPort, &read);
    if (!Carried(read, "port read")) return false;
  }
  return true;
}

uint8_t* DriverPinArea() { return Started() ? low_pin_area : nullptr; }

void DriverReset() {
  CableSession = WdCreate();
  failed = false;
  WdDataPort = 0;
  WdStatusPort = 0;
}

void DriverRun(const uint8_t* bytes, int count) {
  if (!Started()) return;
  Carried(WdWriteString(CableSession, WdDataPort, bytes, static_cast<uint32_t>(count)), "string write");
}

uint8_t DriverStatusRead() {
  if (!Started()) return 0;
  bool read = false;
  const uint8_t status = WdReadPort(CableSession, WdStatusPort, &read);
  return Carried(read, "port read") ? status : 0;
}

void DriverBatch(const PortBatch& batch, uint8_t* statuses) {
  const bool sent = Started() && Carried(BuildRecords(batch), "multi-transfer") &&
                    Carried(WdMultiTransfer(CableSession, batch_records,
                                            static_cast<uint32_t>(batch.step_count)),
                            "multi-transfer");
  // Status bytes in the order of the reads; a batch that was not sent reads as 0.
  for (int step = 0; step < batch.step_count; ++step) {
    if (batch.steps[step] == BATCH_STATUS_READ) *statuses++ = sent ? TransferByte(batch_records[step]) : 0;
  }
}
