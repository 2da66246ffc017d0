#include <cstdio>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#include <conio.h>
#include <fcntl.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace {
constexpr int KEY_ENTER = 13;
constexpr int KEY_END_OF_INPUT = -1;
#ifdef _WIN32
// _getch gives a function or arrow key as one of these, followed by its own code.
constexpr int KEY_PREFIX_FUNCTION = 0x00;
constexpr int KEY_PREFIX_EXTENDED = 0xE0;
#endif

// Redirected input (a script, a test): one byte at a time; a line feed is the
// script's Enter.
int ReadRedirectedKey() {
  unsigned char byte = 0;
#ifdef _WIN32
  // Text mode would fold "\r\n" into "\n" and end the input at a Ctrl-Z byte; the
  // keys are wanted as they were sent.
  _setmode(0, _O_BINARY);
  const int got = _read(0, &byte, 1);
#else
  const ssize_t got = read(0, &byte, 1);
#endif
  if (got != 1) return KEY_END_OF_INPUT;
  return byte == '\n' ? KEY_ENTER : byte;
}

#ifdef _WIN32
// True only for a real console; _isatty would also say yes to the NUL device, and
// _getch would then wait on a keyboard that nobody is typing on.
bool StandardInputIsConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}
#endif
}  // namespace

int ConsoleReadKey() {
#ifdef _WIN32
  if (!StandardInputIsConsole()) return ReadRedirectedKey();
  const int key = _getch();
  // Swallow the second code of a function or arrow key so that it cannot pass for
  // Enter or ESC; the prefix itself means nothing to the callers.
  if (key == KEY_PREFIX_FUNCTION || key == KEY_PREFIX_EXTENDED) _getch();
  return key;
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
