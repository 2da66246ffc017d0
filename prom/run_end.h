// A run that ends in the middle of a PROM's work (an interruption, an output that could
// not be written): the PROM is taken out of programming mode and one line on standard
// error says what was under way and in which state the PROM was left.
#pragma once
#include <cstdint>

#include "prom/prom_run.h"

// Starts the record of the PROM in work.
void PromWorkStart(PromRun& run, uint8_t ordinal, const char* doing);

// True when a run that ended with code must be closed by EndMidProm: an interruption,
// or an output file that could not be written (code 9 during a run). Both have said
// what happened where it happened; the table message is not printed for them.
bool EndsMidProm(int32_t code);
// Takes the PROM out of programming mode when the run left it there (through the
// algorithm's end_early), and prints the line on standard error:
// "vestrelplay2: interrupted by SIGINT while programming device 1; the PROM was left
// partly written (3000 of 5000 bytes)." Not for a failed road: its pins are gone.
void EndMidProm(PromRun& run, int32_t code);
