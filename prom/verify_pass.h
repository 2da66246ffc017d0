// The block loop through which the verify pass and the read-back run take the bytes of a
// PROM, and the verify pass that compares a written PROM with what was sent or with its
// .wbf file. Both read through the run's PROM algorithm.
#pragma once
#include <cstdint>

#include "prom/prom_run.h"

// What one byte read back does to the pass that takes it in.
// FAILED: the byte could not be kept (an output file failed and said so); the run ends
// here with code 9, as after a mismatch.
enum class ByteOutcome { TAKEN, FILE_ENDED, MISMATCH, FAILED };
// Takes in one byte read back; index is the number of bytes the pass has taken before.
using ByteTaker = ByteOutcome (*)(PromRun& run, uint8_t value, int32_t index);
// Reads the target block by block until `taken` reaches total, handing every byte to take
// and counting it in taken, with a progress dot at every PROGRESS_INTERVAL bytes. A
// pending stop (CheckStop) ends the loop before each block and before the bytes of a
// block read are taken in. A reference file that ends closes the block and ends the
// loop; a mismatch leaves the block open. RESULT_OK, or the result the run ends with
// (2 at a mismatch, 9, or a stop's).
int32_t ReadBlocks(PromRun& run, int32_t total, int32_t& taken, ByteTaker take);
// The next byte of the .wbf file open in wbf_stream (into *expected) against a byte read:
// FILE_ENDED at the end of the file; otherwise the byte read goes into verify_check_sum.
ByteOutcome CompareWithWbf(PromRun& run, uint8_t value, int* expected);

// Verifies the target against what was sent, or with -wv against its .wbf file, open in
// wbf_stream: exactly the bytes sent are compared, and a file that ends before them is a
// mismatch. Returns 0, 2 at the first mismatch (block left open), 9 when verifydata.bin
// cannot be written, or the result of a stop.
int32_t VerifyPass(PromRun& run);
