// The read-back run: -chk reads every PROM into readdata.bin with its checksum;
// -v compares every PROM with the .wbf file of an earlier -wv run.
#pragma once
#include <cstdint>
#include <cstdio>

constexpr const char* READ_DATA_FILE = "readdata.bin";

extern FILE* ReadDataStream;

// Returns 0, or 2 after a mismatch in verify-only mode.
int32_t ReadBackRun();
