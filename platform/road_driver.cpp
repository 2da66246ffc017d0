// The kernel driver's port road: a run is one string write to the data port, a status
// read one read transfer, a batch one multi-transfer; its start finds the port through
// the driver and greets it. The driver's transport is the installed DriverRoad.
#include <cstring>

#include "core/say.h"
#include "platform/platform.h"
#include "platform/roads.h"
#include "platform/windriver.h"

namespace {
// The start-up bytes written straight to the data port, each followed by a status read.
constexpr uint8_t STARTUP_BYTES[] = {0x40, 0x00};
constexpr int FIRST_PARALLEL_PORT = 0;

struct Driver {
  WdSession session;
  uint32_t data_port;
  uint32_t status_port;
  uint16_t given_port;  // VP2_PORT=windrvr:0xHHHH, else 0: the BIOS data decides
  bool failed;
  // Pin bytes travel as a 32-bit address inside the string-write records, so they are
  // copied into memory whose addresses fit: one block for the process.
  uint8_t* low_bytes;
  // One record per batch step; they must stay in place while the driver works on them.
  PortTransfer records[PORT_BATCH_STEP_MAX];
};
Driver driver{};

// A request the driver did not carry out ends the run: said once, here, with the
// request it was; nothing more is sent.
bool Carried(Driver& self, bool ok, const char* request) {
  if (ok) return true;
  self.failed = true;
  Say("kernel driver: the %s request failed", request);
  return false;
}

bool Start(void* context, const PinWiring&, const char** refusal) {
  Driver& self = *static_cast<Driver*>(context);
  if (self.low_bytes == nullptr) self.low_bytes = LowMemoryAllocate(PORT_BYTES_MAX);
  if (self.low_bytes == nullptr) {
    *refusal = "needs pin buffers at addresses below 4 GiB, and this system gave none";
    return false;
  }
  self.session = WdCreate();
  self.failed = false;
  if (WdOpen(self.session) != 0) {
    *refusal = "the device cannot be opened (is windrvr.sys installed and started?)";
    return false;
  }
  if (WdFindPort(self.session, FIRST_PARALLEL_PORT, self.given_port) < 0) {
    *refusal = "no parallel port in the BIOS data (name one with VP2_PORT=windrvr:0xHHHH)";
    return false;
  }
  self.data_port = self.session.data_port;
  self.status_port = self.session.data_port + self.session.status_offset;
  for (uint8_t value : STARTUP_BYTES) {
    bool read = false;
    if (!WdWritePort(self.session, self.data_port, value)) {
      *refusal = "the port write request failed";
      return false;
    }
    WdReadPort(self.session, self.status_port, &read);
    if (!read) {
      *refusal = "the port read request failed";
      return false;
    }
  }
  return true;
}

bool WriteRun(void* context, const uint8_t* bytes, int count) {
  Driver& self = *static_cast<Driver*>(context);
  if (self.failed || count > PORT_BYTES_MAX) return Carried(self, false, "string write");
  std::memcpy(self.low_bytes, bytes, static_cast<size_t>(count));
  return Carried(self, WdWriteString(self.session, self.data_port, self.low_bytes,
                                     static_cast<uint32_t>(count)),
                 "string write");
}

bool ReadStatus(void* context, uint8_t* status) {
  Driver& self = *static_cast<Driver*>(context);
  if (self.failed) return false;
  bool read = false;
  *status = WdReadPort(self.session, self.status_port, &read);
  return Carried(self, read, "port read");
}

// One record per step of the batch; false when it cannot travel as one request.
bool BuildRecords(Driver& self, const PortBatch& batch) {
  if (batch.step_count > PORT_BATCH_STEP_MAX) return false;
  size_t offset = 0;
  for (int step = 0; step < batch.step_count; ++step) {
    const uint8_t length = batch.steps[step];
    if (length == BATCH_STATUS_READ) {
      self.records[step] = MakePortTransfer(WD_READ_BYTE, self.status_port, 0, 0);
      continue;
    }
    uint32_t address = 0;
    if (offset + length > PORT_BYTES_MAX || !PinAddress(self.low_bytes + offset, &address)) return false;
    self.records[step] = MakePortTransfer(WD_WRITE_STRING, self.data_port, length, address);
    offset += length;
  }
  std::memcpy(self.low_bytes, batch.bytes, offset);
  return true;
}

bool Batch(void* context, const PortBatch& batch, uint8_t* statuses) {
  Driver& self = *static_cast<Driver*>(context);
  if (self.failed) return false;
  if (!Carried(self, BuildRecords(self, batch), "multi-transfer") ||
      !Carried(self, WdMultiTransfer(self.session, self.records, static_cast<uint32_t>(batch.step_count)),
               "multi-transfer")) {
    return false;
  }
  // Status bytes in the order of the reads.
  for (int step = 0; step < batch.step_count; ++step) {
    if (batch.steps[step] == BATCH_STATUS_READ) *statuses++ = TransferByte(self.records[step]);
  }
  return true;
}

// The device stays open to the end of the process, as the driver expects of its
// clients; nothing is given back here.
const PortRoad DRIVER_ROAD{"kernel driver", LPT_DATA_PORT, Start, WriteRun, ReadStatus, Batch, PortRoadSleep, nullptr, &driver, nullptr, nullptr};
}  // namespace

const PortRoad* KernelDriverPortRoad(uint16_t given_port) {
  driver.given_port = given_port;
  return &DRIVER_ROAD;
}
