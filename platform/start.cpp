// Process start and the clock.
#include <chrono>
#include <cstdio>

#include "platform/platform.h"
#include "platform/road.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <stdlib.h>
#else
#include <time.h>
#endif

namespace {
ClockNs installed_clock = nullptr;
ClockSleep installed_sleep = nullptr;
void* installed_clock_context = nullptr;
constexpr int64_t NS_PER_MS = 1000000;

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

void PlatformStart() {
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
  InterruptHandlersInstall();
}

void ClockInstall(ClockNs clock, ClockSleep sleep, void* context) {
  installed_clock = clock;
  installed_sleep = sleep;
  installed_clock_context = context;
}

void WaitMicroseconds(uint32_t microseconds) {
  if (installed_sleep != nullptr) {
    installed_sleep(installed_clock_context, microseconds);
    return;
  }
#ifdef _WIN32
  // Sleep counts milliseconds and may wake a little early on a coarse timer: wait on the
  // performance counter until the whole time has passed.
  const int64_t frequency = CounterFrequency();
  const int64_t end = CounterNow() + (static_cast<int64_t>(microseconds) * frequency + 999999) / 1000000;
  for (int64_t now = CounterNow(); now < end; now = CounterNow()) {
    const int64_t left_ms = (end - now) * 1000 / frequency;
    Sleep(static_cast<DWORD>(left_ms > 0 ? left_ms : 1));
  }
#else
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  // A signal wakes the sleep early; it goes on to the end, since an operation in the
  // hardware takes its time whatever the program is told.
  for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now);
    timespec pause{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    nanosleep(&pause, nullptr);
  }
#endif
}

int32_t ProcessMillis() {
  if (installed_clock != nullptr) {
    return static_cast<int32_t>(installed_clock(installed_clock_context) / NS_PER_MS);
  }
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
