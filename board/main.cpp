// vp2board: the simulated board as a program of its own, served to remote_bitbang
// clients (OpenOCD, or vestrelplay2 on its rbb: road) over loopback TCP.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "board/serve.h"
#include "sim/board_file.h"
#include "sim/pc.h"

namespace {

constexpr int EXIT_USAGE = 2;
constexpr unsigned long MAX_TCP_PORT = 65535;

int Usage() {
  std::fprintf(stderr,
               "usage: vp2board serve BOARD_FILE --port N [--once]\n"
               "  Serves the simulated board of BOARD_FILE to remote_bitbang clients on\n"
               "  127.0.0.1:N, one client at a time (N = 0: a free port). The board's\n"
               "  images and log are written when the server ends: after the first client\n"
               "  with --once, else on SIGINT or SIGTERM.\n");
  return EXIT_USAGE;
}

bool ParsePort(const char* text, uint16_t* port) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value > MAX_TCP_PORT) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "serve") != 0) return Usage();
  const char* board_path = nullptr;
  bool port_given = false;
  uint16_t port = 0;
  bool once = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc && !port_given) {
      if (!ParsePort(argv[++i], &port)) return Usage();
      port_given = true;
    } else if (std::strcmp(argv[i], "--once") == 0) {
      once = true;
    } else if (argv[i][0] != '-' && board_path == nullptr) {
      board_path = argv[i];
    } else {
      return Usage();
    }
  }
  if (board_path == nullptr || !port_given) return Usage();

  sim::BoardLayout layout;
  std::string error;
  std::unique_ptr<sim::Pc> pc;
  if (sim::LoadBoardFile(board_path, &layout, &error)) pc = sim::Pc::Create(layout, &error);
  if (pc == nullptr) {
    std::fprintf(stderr, "vp2board: simulated board: %s\n", error.c_str());
    return 1;
  }
  const int served = ServeBoard(pc.get(), port, once);
  // The board ends as it does with the tool's process: images and log written now.
  if (!pc->Finish(&error)) {
    std::fprintf(stderr, "vp2board: simulated board: %s\n", error.c_str());
    return 1;
  }
  return served;
}
