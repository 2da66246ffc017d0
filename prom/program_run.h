// The programming run: the walk over the chain from the TDI end that erases, writes,
// commits, verifies and optionally configures every PROM that receives data.
#pragma once
#include <cstdint>
#include <cstdio>

// The .wbf file of the PROM being handled (-wv writes it, -v reads it); null when closed.
extern FILE* WbfStream;

// The current mcs file has data left: a further data record or a carried record tail.
bool McsDataLeft();

// Returns 0 or the code of the first failure (message printed).
int32_t ProgramRun();
