// Read-back of a PROM in blocks of up to 1024 bytes, and the verify pass that compares
// a written PROM with what was sent or with its .wbf file.
#pragma once
#include <cstdint>

constexpr int READ_BLOCK_SIZE = 1024;

// The one block buffer of the process, shared by the verify pass and the read-back run.
extern uint8_t BlockBuffer[READ_BLOCK_SIZE];
// Bytes of the current PROM that the verify pass has taken in.
extern int32_t VerifyByte;

// Reads count (1 to 1024) bytes of the target into buffer (READ_BLOCK_SIZE bytes, all
// cleared first); leaves the controller in Shift-DR. The caller closes the block with
// CloseReadBackBlock.
void ReadBackBlock(uint8_t* buffer, int count);
// LeaveShiftDr and TapState = TAP_IDLE.
void CloseReadBackBlock();
// Returns 0, or 2 at the first mismatch (block left open).
int32_t VerifyPass();
