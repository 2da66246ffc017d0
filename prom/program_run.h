// The programming run: the walk over the chain from the TDI end that erases, writes,
// commits, verifies and optionally configures every PROM that receives data.
#pragma once
#include <cstdint>
#include <cstdio>

// The .wbf file that a verify compares with: the file -v reads, or during the verify of
// -wv the PROM's .wbf file being written (owned by WbfFile); null otherwise.
extern FILE* WbfStream;

// The current mcs file has data left for the next PROM: bytes not sent yet, or a file
// just given to a PROM.
bool McsDataLeft();

// Returns 0 or the code of the first failure (message printed). An interruption or an
// output file that cannot be written ends the run at the next byte: the PROM is taken
// out of programming mode and one line on standard error tells its state.
int32_t ProgramRun();
