// The checksum lines of the closing reports, one printer for all three sums.
#pragma once

#include "prom/prom_run.h"

// "CheckSum (writedata)  : %4x" and "CheckSum (verifydata) : %4x", one line each.
void PrintWriteVerifySums(const PromRun& run);
// "CheckSum (readdata)   : %4x".
void PrintReadSum(const PromRun& run);
