// The checksum lines of the closing reports, one printer for all three sums.
#pragma once

// "CheckSum (writedata)  : %4x" and "CheckSum (verifydata) : %4x", one line each.
void PrintWriteVerifySums();
// "CheckSum (readdata)   : %4x".
void PrintReadSum();
