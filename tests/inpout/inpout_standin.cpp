// A stand-in for the InpOut library, built with the tests under the library's own name
// and put beside the tool: its port calls reach the simulated board named by
// VP2_INPOUT_BOARD, and when it is unloaded it writes how often each function was
// called to the file named by VP2_INPOUT_CALLS ("Out32 N", "Inp32 N",
// "IsInpOutDriverOpen N", one a line). Built in three kinds: a working library
// (INPOUT_WORKING), one without Out32 (INPOUT_NO_OUT32), and one whose driver is not
// open (INPOUT_DRIVER_CLOSED).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/sim.h"

namespace {
long out32_calls = 0;
long inp32_calls = 0;
long driver_open_calls = 0;
bool board_started = false;

// The board starts at the first call that needs it; false after saying why.
bool Board() {
  if (board_started) return SimActive();
  board_started = true;
  const char* path = std::getenv("VP2_INPOUT_BOARD");
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "InpOut stand-in: VP2_INPOUT_BOARD is not set\n");
    return false;
  }
  std::string error;
  if (!SimStart(path, &error)) {
    std::fprintf(stderr, "InpOut stand-in: %s\n", error.c_str());
    return false;
  }
  return true;
}

void WriteCalls() {
  const char* path = std::getenv("VP2_INPOUT_CALLS");
  if (path == nullptr || *path == '\0') return;
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return;
  std::fprintf(file, "Out32 %ld\nInp32 %ld\nIsInpOutDriverOpen %ld\n", out32_calls, inp32_calls,
               driver_open_calls);
  std::fclose(file);
}
}  // namespace

extern "C" {
#if !defined(INPOUT_NO_OUT32)
__declspec(dllexport) void WINAPI Out32(short port, short value) {
  ++out32_calls;
  if (Board()) SimPortWrite(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}
#endif

__declspec(dllexport) short WINAPI Inp32(short port) {
  ++inp32_calls;
  return Board() ? SimPortRead(static_cast<uint16_t>(port)) : 0xFF;
}

__declspec(dllexport) BOOL WINAPI IsInpOutDriverOpen() {
  ++driver_open_calls;
#if defined(INPOUT_DRIVER_CLOSED)
  return FALSE;
#else
  return Board() ? TRUE : FALSE;
#endif
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    SimFinish();
    WriteCalls();
  }
  return TRUE;
}
}
