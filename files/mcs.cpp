// Placeholder until the mcs reader lands.
#include "files/mcs.h"

FILE* McsStream = nullptr;
uint8_t RecordData[RECORD_DATA_SIZE];
uint8_t RecordLength = 0;
uint8_t FileEnded = 1;
uint8_t CarryPending = 0;
