// Read-back of a PROM in blocks of up to 1024 bytes, the block loop that both the verify
// pass and the read-back run take the bytes through, and the verify pass that compares a
// written PROM with what was sent or with its .wbf file.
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
// Back to Run-Test/Idle.
void CloseReadBackBlock();

// What one byte read back does to the pass that takes it in.
// FAILED: the byte could not be kept (an output file failed; its code and message are
// recorded); the run ends here as after a mismatch.
enum class ByteOutcome { TAKEN, FILE_ENDED, MISMATCH, FAILED };
// Takes in one byte read back; index is the number of bytes the pass has taken before.
using ByteTaker = ByteOutcome (*)(uint8_t value, int32_t index);
// Reads the target block by block until `taken` reaches total, handing every byte to take
// and counting it in taken, with a progress dot at every PROGRESS_INTERVAL bytes. A
// pending stop (CheckStop) ends the loop before each block and before the bytes of a
// block read are taken in. A reference file that ends closes
// the block and ends the loop; a mismatch records RESULT_TDO_MISMATCH and leaves the
// block open. False when the run must end here (mismatch or stop).
bool ReadBlocks(int32_t total, int32_t& taken, ByteTaker take);
// The next byte of the .wbf file open in WbfStream (into *expected) against a byte read:
// FILE_ENDED at the end of the file; otherwise the byte read goes into VerifyCheckSum.
ByteOutcome CompareWithWbf(uint8_t value, int* expected);

// Verifies the target against what was sent, or with -wv against its .wbf file, open in
// WbfStream: exactly the bytes sent are compared, and a file that ends before them is a
// mismatch. Returns 0, 2 at the first mismatch (block left open), 9 when verifydata.bin
// cannot be written, or the result of a stop.
int32_t VerifyPass();
