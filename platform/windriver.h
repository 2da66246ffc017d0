// The connection to the kernel driver that does port I/O for the program: the request
// records byte for byte, finding the parallel port from BIOS data, one request per access.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// Control codes of the four requests.
constexpr uint32_t WD_CODE_TRANSFER = 0x9538240F;        // one PortTransfer
constexpr uint32_t WD_CODE_MULTI_TRANSFER = 0x95382413;  // n PortTransfer records, in order
constexpr uint32_t WD_CODE_REGISTER_RANGE = 0x9538255B;  // map physical memory
constexpr uint32_t WD_CODE_RELEASE_RANGE = 0x953824AF;   // give a mapping back

// Commands of a PortTransfer.
constexpr uint32_t WD_READ_BYTE = 10;
constexpr uint32_t WD_WRITE_BYTE = 13;
constexpr uint32_t WD_WRITE_STRING = 23;

constexpr uint32_t PORT_TRANSFER_SIZE = 24;
constexpr uint32_t RANGE_REGISTRATION_SIZE = 708;

// One port access: six little-endian 32-bit fields (command, port, count,
// auto_increment, options, data). The driver writes a read byte into data.
struct PortTransfer {
  uint8_t raw[PORT_TRANSFER_SIZE];
};
static_assert(sizeof(PortTransfer) == PORT_TRANSFER_SIZE, "records travel packed");

// A request to map one range of physical memory: item count, one memory item (kind,
// flag, physical address, length, driver's use, mapped address), flag, registration
// handle; little-endian, every other byte 0.
struct RangeRegistration {
  uint8_t raw[RANGE_REGISTRATION_SIZE];
};
static_assert(sizeof(RangeRegistration) == RANGE_REGISTRATION_SIZE, "records travel packed");

// The connection: the open device (0 when none), the distance from the data port to
// the status port, and the data port (0xFFFFFFFF until found).
struct WdSession {
  DriverHandle handle;
  uint32_t status_offset;
  uint32_t data_port;
};

// Records. The data field of a string write holds a 32-bit address; PinAddress gives it
// only when the bytes' address really fits, and never truncates.
PortTransfer MakePortTransfer(uint32_t command, uint32_t port, uint32_t count, uint32_t data);
uint8_t TransferByte(const PortTransfer& record);  // low 8 bits of data
bool PinAddress(const void* bytes, uint32_t* address);
RangeRegistration MakeRangeRegistration(uint32_t physical_address, uint32_t length);
uint32_t RegistrationHandle(const RangeRegistration& record);
uint32_t RegistrationMappedAddress(const RangeRegistration& record);

WdSession WdCreate();
// 0 when the device is open (or already was); -1 when it cannot be opened.
int WdOpen(WdSession& session);
// Opens the device and finds the parallel port with the given index in the BIOS data;
// the data port address, or -1 (the device then closed) when it cannot be found. With a
// given port (non-zero) the discovery makes the same requests, and then that port is
// taken with its status register at + 1, whatever the BIOS data held.
int32_t WdFindPort(WdSession& session, int index, uint32_t given_port = 0);
// The transfers; each false (ok false for a read) when the driver refused the request.
uint8_t WdReadPort(WdSession& session, uint32_t port, bool* ok = nullptr);
bool WdWritePort(WdSession& session, uint32_t port, uint8_t value);
// One string write of n bytes; false, and nothing sent, when their address does not
// fit the record's 32-bit field.
bool WdWriteString(WdSession& session, uint32_t port, const uint8_t* bytes, uint32_t n);
bool WdMultiTransfer(WdSession& session, PortTransfer* records, uint32_t n);
void WdClose(WdSession& session);
