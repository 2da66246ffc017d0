#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "sim/sim.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {
constexpr const char* BOARD_VARIABLE = "VP2_BOARD";

#ifdef _WIN32
// The performance counter: steady, and there on every Windows the programs load on. The
// steady_clock of the -win32 runtime would be the wall clock, which jumps when the time
// of day is set, and would cut a ready poll short or stretch it.
int64_t CounterNow() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}
int64_t CounterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}
const int64_t process_start = CounterNow();
#else
const std::chrono::steady_clock::time_point process_start = std::chrono::steady_clock::now();
#endif
}  // namespace

int PlatformStart() {
  // Every print must be visible before the wait that follows it.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
#ifdef _WIN32
  // Files opened from here on without "t" hold their bytes as they are, as on POSIX.
  // Text mode would end a file at a Ctrl-Z byte, and its fgetpos/fsetpos miscount on
  // lines that end in a bare line feed, which sends the mcs look-ahead back to the
  // wrong place. The readers take "\r\n" line ends themselves. Standard output keeps
  // the text mode of a console program.
  _fmode = _O_BINARY;
#endif
  const char* board = std::getenv(BOARD_VARIABLE);
  if (board == nullptr || *board == '\0') return 0;
  std::string error;
  if (!SimStart(board, &error)) {
    std::fprintf(stderr, "vestrelplay2: simulated board: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

void PlatformFinish() {
  if (SimActive()) SimFinish();
}

int32_t ProcessMillis() {
  if (SimActive()) return static_cast<int32_t>(SimTimeNs() / 1000000);
#ifdef _WIN32
  static const int64_t frequency = CounterFrequency();
  const int64_t elapsed = CounterNow() - process_start;
  return static_cast<int32_t>(elapsed / frequency * 1000 + elapsed % frequency * 1000 / frequency);
#else
  const auto elapsed = std::chrono::steady_clock::now() - process_start;
  return static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
#endif
}
