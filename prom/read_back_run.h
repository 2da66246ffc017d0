// The read-back run: -chk reads every PROM into readdata.bin with its checksum;
// -v compares every PROM with the .wbf file of an earlier -wv run.
#pragma once
#include <cstdint>

constexpr const char* READ_DATA_FILE = "readdata.bin";

// Returns 0, 2 after a mismatch in verify-only mode, 9 when readdata.bin cannot be
// written whole (it is then not left under its name), or the result of a stop.
int32_t ReadBackRun();
