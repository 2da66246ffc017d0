// Benchmark of a program-and-verify of one full PROM (524288 bytes) on the remote_bitbang
// road: the board's pin server (vp2board serve) runs as a child process on loopback, the
// tool runs in this process with VP2_PORT=rbb:127.0.0.1:N. Figures on standard error: wall
// time, protocol bytes sent, round trips, and the tool's primitive calls that read the
// status port (one status read, or one batch with reads), which bound the round trips.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/front_end.h"
#include "bench/mcs_image.h"
#include "platform/road_choice.h"
#include "platform/platform.h"
#include "platform/roads.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned long FULL_PROM_BYTES = 0x80000;
constexpr unsigned RECORD_BYTES = 16;
constexpr const char* IMAGE_FILE = "full.mcs";
constexpr const char* LOG_FILE = "board.log";

bool Fail(const std::string& why) {
  std::fprintf(stderr, "rbb_bench: %s\n", why.c_str());
  return false;
}

// The installed road with a count of the calls that read the status port.
// -isp: the vendor's row algorithm on a genuine PROM instead of the byte stream.
bool isp = false;

struct Counting {
  const PortRoad* road;
  uint64_t reading_calls = 0;
  uint64_t waits = 0;
};
Counting counting{};

bool CountedStart(void*, const PinWiring& wiring, const char** refusal) {
  return counting.road->start(counting.road->context, wiring, refusal);
}
bool CountedRun(void*, const uint8_t* bytes, int count) {
  return counting.road->write_run(counting.road->context, bytes, count);
}
bool CountedRead(void*, uint8_t* status) {
  ++counting.reading_calls;
  return counting.road->read_status(counting.road->context, status);
}
bool CountedBatch(void*, const PortBatch& batch, uint8_t* statuses) {
  for (int step = 0; step < batch.step_count; ++step) {
    if (batch.steps[step] == BATCH_STATUS_READ) {
      ++counting.reading_calls;
      break;
    }
  }
  return PortRoadBatch(*counting.road, batch, statuses);
}
bool CountedWait(void*, uint32_t microseconds) {
  ++counting.reading_calls;  // a wait first makes sure the server has done everything before
  ++counting.waits;
  return counting.road->wait(counting.road->context, microseconds);
}
bool CountedFinish(void*) {
  return counting.road->finish == nullptr || counting.road->finish(counting.road->context);
}

// The server for one client on a free port; its pid, and the port it listens on.
bool StartServer(pid_t* pid, int* port) {
  int ends[2];
  if (pipe(ends) != 0) return Fail("pipe failed");
  *pid = fork();
  if (*pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    execl(VP2_BOARD_PROGRAM, VP2_BOARD_PROGRAM, "serve", "board.txt", "--port", "0", "--once",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  std::string line;
  char c = 0;
  while (read(ends[0], &c, 1) == 1 && c != '\n') line += c;
  close(ends[0]);
  std::smatch match;
  static const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
  if (!std::regex_match(line, match, listening)) return Fail("the server did not start: " + line);
  *port = std::stoi(match[1]);
  return true;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool Benchmark() {
  if (!mcs_image::WriteImage(IMAGE_FILE, FULL_PROM_BYTES, 1, RECORD_BYTES)) return Fail("cannot write the image");
  std::ofstream("device.def") << "; no device but the PROM\n";
  std::ofstream("board.txt") << "log " << LOG_FILE << (isp ? "\nprom kind=xc18v04\n" : "\nprom\n");
  std::ofstream("enter.txt", std::ios::binary) << '\r';

  pid_t server = -1;
  int port = 0;
  if (!StartServer(&server, &port)) return false;
  const std::string road_value = "rbb:127.0.0.1:" + std::to_string(port);
  setenv("VP2_PORT", road_value.c_str(), 1);
  unsetenv("VP2_BOARD");
  unsetenv("VP2_TRACE");
  if (RoadsChoose(nullptr) != 0) return Fail("the road was not chosen");
  counting.road = &PortRoadInstalled();
  const PortRoad counted{counting.road->name, counting.road->data_port, CountedStart, CountedRun,
                         CountedRead, CountedBatch, CountedWait, CountedFinish, &counting, nullptr, nullptr};
  PortRoadInstall(&counted);

  if (std::freopen("enter.txt", "rb", stdin) == nullptr) return Fail("cannot open enter.txt");
  if (std::freopen("tool_output.txt", "w", stdout) == nullptr) return Fail("cannot redirect stdout");
  char program[] = "vestrelplay2";
  char image[] = "full.mcs";
  char option[] = "-isp";
  char* argv[] = {program, option, image, nullptr};
  const auto start = std::chrono::steady_clock::now();
  const int exit_code = isp ? RunMain(2, argv + 1) : RunMain(1, argv + 2);
  const bool finished = RoadsFinish();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const RemoteBitbangCounts counts = RemoteBitbangCountsSoFar();
  int status = 0;
  waitpid(server, &status, 0);
  if (exit_code != 0) return Fail("the run ended with code " + std::to_string(exit_code));
  if (!finished) return Fail("the road could not be finished");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Fail("the server failed");

  std::smatch summary;
  const std::string log = ReadFile(LOG_FILE);
  static const std::regex summary_line("port_accesses=([0-9]+)");
  if (!std::regex_search(log, summary, summary_line)) return Fail("no summary line in the board log");
  const double accesses = std::stod(summary[1]);
  std::fprintf(stderr, "program and verify of one full PROM (%lu bytes) on the remote_bitbang road, %s\n",
               FULL_PROM_BYTES, isp ? "-isp" : "byte stream");
  std::fprintf(stderr, "wall time                     : %.3f s\n", wall);
  std::fprintf(stderr, "protocol bytes sent           : %" PRIu64 "\n", counts.bytes_sent);
  std::fprintf(stderr, "round trips                   : %" PRIu64 "\n", counts.round_trips);
  std::fprintf(stderr, "status-reading primitive calls: %" PRIu64 " (round trips may not exceed them)\n",
               counting.reading_calls);
  std::fprintf(stderr, "port accesses on the board    : %.0f\n", accesses);
  std::fprintf(stderr, "per round trip                : %.1f us, %.1f port accesses\n",
               wall * 1e6 / static_cast<double>(counts.round_trips),
               accesses / static_cast<double>(counts.round_trips));
  if (isp) {
    // 1024 rows written and 1024 read back.
    std::fprintf(stderr, "waits in Run-Test/Idle        : %" PRIu64 "\n", counting.waits);
    std::fprintf(stderr, "round trips per row           : %.2f (1024 rows written, 1024 read)\n",
                 static_cast<double>(counts.round_trips) / 2048);
  }
  if (counts.round_trips > counting.reading_calls) return Fail("more round trips than status-reading calls");
  return true;
}

}  // namespace

// rbb_bench [-isp]
int main(int argc, char** argv) {
  isp = argc > 1 && std::string(argv[1]) == "-isp";
  std::error_code ignored;
  const fs::path folder = fs::temp_directory_path() / ("vp2-rbb-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path home = fs::current_path();
  fs::current_path(folder);
  const bool done = Benchmark();
  fs::current_path(home);
  fs::remove_all(folder, ignored);
  return done ? 0 : 1;
}
