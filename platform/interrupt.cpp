#include <csignal>

#include "core/stop.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

extern "C" void OnSignal(int number) {
#ifdef _WIN32
  // The C runtime puts the default action back before calling a handler.
  std::signal(number, OnSignal);
#endif
  StopRequest(number == SIGTERM ? STOP_SIGTERM : STOP_SIGINT);
}

#ifdef _WIN32
// How long a closing console waits for the run to stop; the system ends the process
// after a few seconds in any case.
constexpr DWORD CLOSE_WAIT_MS = 10000;

// Runs on a thread of its own. Ctrl-C and Ctrl-Break are handled here and the program
// goes on to its stop; for a closed console, a logoff or a shutdown the process ends
// when this handler returns, so it waits for the main thread to finish the stop.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      StopRequest(STOP_SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      StopRequest(STOP_SIGINT);
      Sleep(CLOSE_WAIT_MS);
      return TRUE;
    default:
      return FALSE;
  }
}
#endif

}  // namespace

void InterruptHandlersInstall() {
#ifdef _WIN32
  // raise() and the C runtime's own delivery reach these; the console events come
  // through the control handler, which is asked first.
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a read waiting at the prompt returns
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
#endif
}
