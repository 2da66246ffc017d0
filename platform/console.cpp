#include <cstdio>

#include "platform/platform.h"

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {
constexpr int KEY_ENTER = 13;
constexpr int KEY_END_OF_INPUT = -1;

// Redirected input (a script, a test): one byte at a time; a line feed is the
// script's Enter.
int ReadRedirectedKey() {
  unsigned char byte = 0;
#ifdef _WIN32
  const int got = _read(0, &byte, 1);
#else
  const ssize_t got = read(0, &byte, 1);
#endif
  if (got != 1) return KEY_END_OF_INPUT;
  return byte == '\n' ? KEY_ENTER : byte;
}
}  // namespace

int ConsoleReadKey() {
#ifdef _WIN32
  if (!_isatty(0)) return ReadRedirectedKey();
  return _getch();
#else
  if (!isatty(0)) return ReadRedirectedKey();
  termios saved{};
  if (tcgetattr(0, &saved) != 0) return ReadRedirectedKey();
  termios raw = saved;
  // No line editing, no echo, and Enter arrives as CR (13) rather than LF.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  unsigned char byte = 0;
  const ssize_t got = read(0, &byte, 1);
  tcsetattr(0, TCSANOW, &saved);
  return got == 1 ? byte : KEY_END_OF_INPUT;
#endif
}
