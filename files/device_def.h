// device.def: the IDCODE, instruction length, bypass instruction and name of every
// non-PROM device type, read once into DeviceDefTable.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int DEVICE_DEF_MAX = 10000;
constexpr int DEVICE_NAME_MAX = 50;
constexpr const char* DEVICE_DEF_FILE = "device.def";

// Parallel arrays indexed by entry number, in file order.
struct DeviceDefTableRecord {
  uint32_t idcode[DEVICE_DEF_MAX];
  uint8_t ir_length[DEVICE_DEF_MAX];
  uint16_t bypass_code[DEVICE_DEF_MAX];
  char name[DEVICE_DEF_MAX][DEVICE_NAME_MAX + 1];
  int32_t line[DEVICE_DEF_MAX];  // the entry's line in device.def, as messages count it
};

extern DeviceDefTableRecord DeviceDefTable;
extern uint16_t DeviceDefCount;

// Reads "device.def" from the current directory. Returns 0, 9 (cannot be opened or
// read; the system's reason goes to standard error) or 12 (first illegal line); prints
// its own failure message.
int32_t LoadDeviceDefs();
// The same reading from an open text stream; messages name "device.def".
int32_t LoadDeviceDefsFrom(FILE* stream);
