// Placeholder stubs until the JTAG engine lands (remove each stub as it is implemented).
#include "app/result.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/tap.h"

uint8_t TapState = 0;
ChainRecord ChainTable[CHAIN_MAX];
uint8_t LastPosition = 0;
uint8_t MaxDeviceNumber = 0;
uint8_t UpstreamCount = 0;
int32_t ProgressMarkTime = 0;

void TapStep(uint8_t) {}
int32_t TapGoto(uint8_t target) {
  TapState = target;
  return ResultCode = 0;
}
int32_t EngineReset() { return ResultCode = 0; }
int32_t ScanChain() { return Fail(RESULT_DEVICE_NOT_FOUND); }
int32_t ShowChain() { return Fail(RESULT_DEVICE_NOT_FOUND); }
int32_t LoadInstruction(uint8_t) { return ResultCode; }
int32_t WaitReady() { return ResultCode; }
int32_t WaitWriteReady() { return ResultCode; }
