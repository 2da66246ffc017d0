// Placeholder stubs until the mcs reader lands (replace this file).
#include "files/mcs.h"

FILE* McsStream = nullptr;
uint8_t RecordData[RECORD_DATA_SIZE];
uint8_t RecordLength = 0;
uint8_t FileEnded = 1;
uint8_t CarryPending = 0;

void ReadRecord() { FileEnded = 1; }
void PeekMoreData() { FileEnded = 1; }
void HexToBytes(uint8_t*, const char*, int) {}
void ResetMcsReader() {}
