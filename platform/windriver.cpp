// Kernel-driver requests: records built byte by byte in little-endian order, port
// discovery through mapped BIOS memory, and the transfer requests.
#include "platform/windriver.h"

namespace {
constexpr uint32_t PORT_NOT_FOUND = 0xFFFFFFFFu;

// PortTransfer field offsets.
constexpr int TRANSFER_COMMAND = 0;
constexpr int TRANSFER_PORT = 4;
constexpr int TRANSFER_COUNT = 8;
constexpr int TRANSFER_DATA = 20;

// RangeRegistration field offsets and values.
constexpr int REGISTRATION_ITEM_COUNT = 0;
constexpr int REGISTRATION_ITEM_KIND = 4;
constexpr int REGISTRATION_ITEM_ADDRESS = 12;
constexpr int REGISTRATION_ITEM_LENGTH = 16;
constexpr int REGISTRATION_ITEM_MAPPED = 24;
constexpr int REGISTRATION_HANDLE = 568;
constexpr uint32_t ITEM_KIND_MEMORY = 2;

// BIOS data. The date MM/DD/YY sits at 0xFFFF5, so a PC/AT-compatible machine shows
// '/' at both 0xFFFF7 and 0xFFFFA; a machine of the second kind shows '/' only at the
// first place and keeps its parallel port at 0x40 with the status register at 0x42.
constexpr uint32_t BIOS_DATE_ADDRESS = 0xFFFF7;
constexpr uint32_t BIOS_DATE_LENGTH = 4;
constexpr int SECOND_SEPARATOR = 3;
constexpr uint8_t DATE_SEPARATOR = '/';
constexpr uint32_t SECOND_KIND_DATA_PORT = 0x40;
constexpr uint32_t SECOND_KIND_STATUS_OFFSET = 2;
// The BIOS table of three 16-bit parallel-port base addresses; status is data + 1.
constexpr uint32_t BIOS_LPT_TABLE_ADDRESS = 0x408;
constexpr int BIOS_LPT_TABLE_PORTS = 3;
constexpr uint32_t BIOS_LPT_TABLE_LENGTH = 2 * BIOS_LPT_TABLE_PORTS;
constexpr uint32_t TABLE_STATUS_OFFSET = 1;

void PutLe32(uint8_t* raw, int offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) raw[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* raw, int offset) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | raw[offset + i];
  return value;
}

// False when the driver refused the request; a read that did not happen leaves the 0
// it was sent with.
bool Control(WdSession& session, uint32_t code, void* record, uint32_t size) {
  return DriverControl(session.handle, code, record, size);
}

// Registers the range; false when the driver gave no registration handle.
bool RegisterRange(WdSession& session, RangeRegistration& record) {
  Control(session, WD_CODE_REGISTER_RANGE, record.raw, RANGE_REGISTRATION_SIZE);
  return RegistrationHandle(record) != 0;
}

void ReleaseRange(WdSession& session, RangeRegistration& record) {
  Control(session, WD_CODE_RELEASE_RANGE, record.raw, RANGE_REGISTRATION_SIZE);
}

// The mapped bytes of a registered range, read where the driver put them.
const volatile uint8_t* MappedBytes(const RangeRegistration& record) {
  return reinterpret_cast<const volatile uint8_t*>(
      static_cast<uintptr_t>(RegistrationMappedAddress(record)));
}

// Maps the BIOS date and tells whether the machine is of the second kind.
// -1 when the range could not be registered.
int SecondMachineKind(WdSession& session) {
  RangeRegistration date = MakeRangeRegistration(BIOS_DATE_ADDRESS, BIOS_DATE_LENGTH);
  if (!RegisterRange(session, date)) return -1;
  const volatile uint8_t* bytes = MappedBytes(date);
  const bool second_kind = bytes[0] == DATE_SEPARATOR && bytes[SECOND_SEPARATOR] != DATE_SEPARATOR;
  ReleaseRange(session, date);
  return second_kind ? 1 : 0;
}

// The base address with the index from the BIOS table; -1 when the range could not
// be registered.
int32_t TablePort(WdSession& session, int index) {
  RangeRegistration table = MakeRangeRegistration(BIOS_LPT_TABLE_ADDRESS, BIOS_LPT_TABLE_LENGTH);
  if (!RegisterRange(session, table)) return -1;
  const volatile uint8_t* bytes = MappedBytes(table);
  const int32_t port = bytes[2 * index] | (bytes[2 * index + 1] << 8);
  ReleaseRange(session, table);
  return port;
}
}  // namespace

PortTransfer MakePortTransfer(uint32_t command, uint32_t port, uint32_t count, uint32_t data) {
  PortTransfer record{};
  PutLe32(record.raw, TRANSFER_COMMAND, command);
  PutLe32(record.raw, TRANSFER_PORT, port);
  PutLe32(record.raw, TRANSFER_COUNT, count);
  PutLe32(record.raw, TRANSFER_DATA, data);
  return record;
}

uint8_t TransferByte(const PortTransfer& record) { return record.raw[TRANSFER_DATA]; }

bool PinAddress(const void* bytes, uint32_t* address) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(bytes);
  if (value > UINT32_MAX) return false;
  *address = static_cast<uint32_t>(value);
  return true;
}

RangeRegistration MakeRangeRegistration(uint32_t physical_address, uint32_t length) {
  RangeRegistration record{};
  PutLe32(record.raw, REGISTRATION_ITEM_COUNT, 1);
  PutLe32(record.raw, REGISTRATION_ITEM_KIND, ITEM_KIND_MEMORY);
  PutLe32(record.raw, REGISTRATION_ITEM_ADDRESS, physical_address);
  PutLe32(record.raw, REGISTRATION_ITEM_LENGTH, length);
  return record;
}

uint32_t RegistrationHandle(const RangeRegistration& record) {
  return GetLe32(record.raw, REGISTRATION_HANDLE);
}

uint32_t RegistrationMappedAddress(const RangeRegistration& record) {
  return GetLe32(record.raw, REGISTRATION_ITEM_MAPPED);
}

WdSession WdCreate() { return WdSession{0, 0, PORT_NOT_FOUND}; }

int WdOpen(WdSession& session) {
  if (session.handle != 0) return 0;
  session.handle = DriverOpen();
  return session.handle != 0 ? 0 : -1;
}

int32_t WdFindPort(WdSession& session, int index, uint32_t given_port) {
  if (index < 0 || index >= BIOS_LPT_TABLE_PORTS) return -1;
  if (WdOpen(session) != 0) return -1;
  const int second_kind = SecondMachineKind(session);
  if (second_kind < 0) {
    WdClose(session);
    return -1;
  }
  int32_t port = static_cast<int32_t>(SECOND_KIND_DATA_PORT);
  session.status_offset = SECOND_KIND_STATUS_OFFSET;
  if (second_kind == 0) {
    session.status_offset = TABLE_STATUS_OFFSET;
    port = TablePort(session, index);
    if (port < 0) {
      WdClose(session);
      return -1;
    }
  }
  // A port given by the user wins over the BIOS data, which often lists no port at all
  // for a card in a PCI slot.
  if (given_port != 0) {
    port = static_cast<int32_t>(given_port);
    session.status_offset = TABLE_STATUS_OFFSET;
  }
  // A base address of 0 means the BIOS lists no such port: never write to port 0.
  if (port == 0) {
    WdClose(session);
    return -1;
  }
  session.data_port = static_cast<uint32_t>(port);
  return port;
}

uint8_t WdReadPort(WdSession& session, uint32_t port, bool* ok) {
  PortTransfer record = MakePortTransfer(WD_READ_BYTE, port, 0, 0);
  const bool done = Control(session, WD_CODE_TRANSFER, record.raw, PORT_TRANSFER_SIZE);
  if (ok != nullptr) *ok = done;
  return TransferByte(record);
}

bool WdWritePort(WdSession& session, uint32_t port, uint8_t value) {
  PortTransfer record = MakePortTransfer(WD_WRITE_BYTE, port, 0, value);
  return Control(session, WD_CODE_TRANSFER, record.raw, PORT_TRANSFER_SIZE);
}

bool WdWriteString(WdSession& session, uint32_t port, const uint8_t* bytes, uint32_t n) {
  uint32_t address = 0;
  if (!PinAddress(bytes, &address)) return false;
  PortTransfer record = MakePortTransfer(WD_WRITE_STRING, port, n, address);
  return Control(session, WD_CODE_TRANSFER, record.raw, PORT_TRANSFER_SIZE);
}

bool WdMultiTransfer(WdSession& session, PortTransfer* records, uint32_t n) {
  return Control(session, WD_CODE_MULTI_TRANSFER, records, n * PORT_TRANSFER_SIZE);
}

void WdClose(WdSession& session) {
  DriverClose(session.handle);
  session.handle = 0;
}
