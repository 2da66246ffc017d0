// A run that ends in the middle of a PROM's work (an interruption, an output that could
// not be written): the PROM is taken out of programming mode and one line on standard
// error says what was under way and in which state the PROM was left.
#pragma once
#include <cstdint>

// The state a PROM is in, as far as the run has taken it.
enum class PromLeft { NOT_CHANGED, ERASED, PARTLY_WRITTEN, WRITTEN, VERIFIED };

// The PROM the run is working on; kept up to date by the runs.
struct PromWorkRecord {
  bool in_programming_mode = false;  // 0xE8 loaded and not yet left
  uint8_t ordinal = 0;               // printed plus one, as in "Device %d start."
  const char* doing = "";            // "programming", "verifying", "reading"
  PromLeft left = PromLeft::NOT_CHANGED;
  int32_t to_send = 0;               // PARTLY_WRITTEN: the bytes due for this PROM
};
extern PromWorkRecord PromWork;

// Starts the record for a PROM.
void PromWorkStart(uint8_t ordinal, const char* doing);

// True when a run that ended with code must be closed by EndMidProm: an interruption,
// or an output file that could not be written (code 9 during a run).
bool EndsMidProm(int32_t code);
// Takes the PROM out of programming mode when the run left it there (0xF1 first when it
// holds written bytes, so that they are committed; then 0xF0 and Test-Logic-Reset),
// keeping ResultCode, and prints the line on standard error:
// "vestrelplay2: interrupted by SIGINT while programming device 1; the PROM was left
// partly written (3000 of 5000 bytes)." Not for a failed road: its pins are gone.
void EndMidProm();
