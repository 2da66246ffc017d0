// Placeholder stubs until the device.def reader lands (replace this file).
#include "files/device_def.h"

#include "app/result.h"

DeviceDefTableRecord DeviceDefTable;
uint16_t DeviceDefCount = 0;

int32_t LoadDeviceDefsFrom(FILE*) { return ResultCode; }
int32_t LoadDeviceDefs() { return ResultCode; }
