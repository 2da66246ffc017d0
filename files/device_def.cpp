// Placeholder until the device.def reader lands.
#include "files/device_def.h"

DeviceDefTableRecord DeviceDefTable;
uint16_t DeviceDefCount = 0;
