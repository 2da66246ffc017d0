// Benchmark of a program-and-verify of one full PROM (524288 bytes) on the simulated
// board, by the byte stream or with -isp by the vendor's row algorithm on a genuine PROM
// (its simulated time then split into waiting in Run-Test/Idle and shifting, and the job
// run again in turns without and with its SVF record). The whole
// tool runs in this process; the same port traffic (and its waits) is then replayed on a
// fresh board alone, which splits the CPU between the tool and the board. On Linux the
// byte-stream run then runs as a process of its own, once on the board's road and once on
// the ppdev road through the device stand-in of the tests, which counts its requests; a
// third ppdev run under ptrace counts every real system call of the process. The tool's
// console output goes to files in a scratch folder; the figures go to standard error.
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "bench/mcs_image.h"
#include "cable/cable.h"
#include "platform/platform.h"
#include "platform/road_choice.h"
#include "platform/roads.h"
#include "platform/platform.h"
#include "sim/sim.h"

#if defined(__linux__) && defined(VP2_PPDEV_PRELOAD)
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#define VP2_PPDEV_BENCH 1
#endif

namespace fs = std::filesystem;

namespace {

constexpr unsigned long FULL_PROM_BYTES = 0x80000;
constexpr unsigned RECORD_BYTES = 16;
constexpr uint8_t READ_MARK = 0xFF;  // a status read; pin bytes never reach this value
constexpr uint8_t WAIT_MARK = 0xFE;  // a wait in Run-Test/Idle (-isp), its length in waits
constexpr uint8_t CONTROL_MARK = 0xFD;  // a read of the control register at start
// -isp: the vendor's row algorithm on genuine PROMs instead of the byte stream.
bool isp = false;
constexpr const char* IMAGE_FILE = "full.mcs";
constexpr const char* BOARD_FILE = "board.txt";          // the measured run, with its log
constexpr const char* REPLAY_BOARD_FILE = "replay.txt";  // recording and replay, no log
constexpr const char* LOG_FILE = "board.log";
constexpr const char* SVF_FILE = "job.svf";  // -isp: the job recorded as SVF
constexpr int RECORDING_TURNS = 3;

// Every port access of one run, one byte each: the value written, or READ_MARK.
struct Recording {
  std::vector<uint8_t> accesses;
  std::vector<uint32_t> waits;  // microseconds, one per WAIT_MARK
  bool other_port = false;
};

bool RecordWrites(void* context, const uint8_t* bytes, int count) {
  auto* recording = static_cast<Recording*>(context);
  for (int i = 0; i < count; ++i) {
    if (bytes[i] >= CONTROL_MARK) recording->other_port = true;
    recording->accesses.push_back(bytes[i]);
    SimPortWrite(LPT_DATA_PORT, bytes[i]);
  }
  return true;
}

bool RecordRead(void* context, uint8_t* status) {
  static_cast<Recording*>(context)->accesses.push_back(READ_MARK);
  *status = SimPortRead(LPT_STATUS_PORT);
  return true;
}

bool RecordWait(void* context, uint32_t microseconds) {
  auto* recording = static_cast<Recording*>(context);
  recording->accesses.push_back(WAIT_MARK);
  recording->waits.push_back(microseconds);
  SimWait(microseconds);
  return true;
}

// The start's look at the control register; the board's port is never left bidirectional
// here, so it is never written.
bool RecordControlRead(void* context, uint8_t* value) {
  static_cast<Recording*>(context)->accesses.push_back(CONTROL_MARK);
  *value = SimPortRead(LPT_DATA_PORT + CONTROL_OFFSET);
  return true;
}
bool RefuseControlWrite(void*, uint8_t) { return false; }

bool Granted(void*, const PinWiring&, const char**) { return true; }

double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool Fail(const std::string& why) {
  std::fprintf(stderr, "prom_bench: %s\n", why.c_str());
  return false;
}

// One whole tool run on the board, answering the prompt with Enter; its port accesses go
// through road, or straight to the board when road is null.
bool RunTool(const char* board, const PortRoad* road, int* exit_code) {
  std::ofstream("enter.txt", std::ios::binary) << '\r';
  if (std::freopen("enter.txt", "rb", stdin) == nullptr) return Fail("cannot open enter.txt");
  std::string error;
  if (!SimStart(board, &error)) return Fail(error);
  const OfferedRoads roads = SimRoads();
  PortRoadInstall(road != nullptr ? road : roads.port);
  ClockInstall(roads.clock, roads.sleep, roads.clock_context);
  char program[] = "vestrelplay2";
  char image[] = "full.mcs";
  char option[] = "-isp";
  char* argv[] = {program, option, image, nullptr};
  *exit_code = isp ? RunMain(2, argv + 1) : RunMain(1, argv + 2);
  return true;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#if defined(VP2_PPDEV_BENCH)
struct ChildRun {
  int exit_code = -1;
  double cpu = 0;         // user and system CPU of the process, seconds
  long system_calls = -1;  // every system call from exec to exit; -1 when not counted
};

// Runs the built tool in the current folder with the variables given on top of this
// process's environment, Enter on standard input, output to output; with count_calls,
// under ptrace, stopping at every system call to count it.
ChildRun RunChild(const std::vector<std::string>& variables, const char* output, bool count_calls) {
  ChildRun run;
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    const int in = open("enter.txt", O_RDONLY);
    const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    for (const std::string& variable : variables) putenv(const_cast<char*>(variable.c_str()));
    if (count_calls && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    char program[] = VP2_BINARY;
    char image[] = "full.mcs";
    char* argv[] = {program, image, nullptr};
    execv(program, argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (count_calls) {
    // Stopped at the exec; from there every system call stops twice, at entry and exit.
    if (wait4(child, &status, 0, &usage) != child || !WIFSTOPPED(status)) return run;
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long stops = 0;
    int signal_to_pass = 0;
    for (;;) {
      ptrace(PTRACE_SYSCALL, child, nullptr, signal_to_pass);
      if (wait4(child, &status, 0, &usage) != child) return run;
      if (WIFEXITED(status) || WIFSIGNALED(status)) break;
      signal_to_pass = 0;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        ++stops;
      } else {
        signal_to_pass = WSTOPSIG(status);
      }
    }
    run.system_calls = (stops + 1) / 2;  // exit_group never returns
  } else if (wait4(child, &status, 0, &usage) != child) {
    return run;
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return run;
}

std::map<std::string, double> ReadCounts(const char* path) {
  std::map<std::string, double> counts;
  std::ifstream in(path);
  std::string name;
  double value = 0;
  while (in >> name >> value) counts[name] = value;
  return counts;
}

// The job as a process on the board's road and on the ppdev road: system calls per port
// access on the ppdev road, and the tool's own CPU per access on both (the process's CPU
// less the board's, measured by the replay).
bool RoadsCompared(double accesses, double board_cpu) {
  const std::vector<std::string> board_road = {"VP2_BOARD=replay.txt"};
  const std::vector<std::string> ppdev_road = {std::string("LD_PRELOAD=") + VP2_PPDEV_PRELOAD,
                                               "VP2_PPDEV_BOARD=replay.txt",
                                               "VP2_PPDEV_COUNTS=counts.txt", "VP2_PORT=/dev/parport0"};
  const ChildRun direct = RunChild(board_road, "board_road.txt", false);
  if (direct.exit_code != 0) return Fail("the tool on the board's road ended with " + std::to_string(direct.exit_code));
  const ChildRun ppdev = RunChild(ppdev_road, "ppdev_road.txt", false);
  if (ppdev.exit_code != 0) return Fail("the tool on the ppdev road ended with " + std::to_string(ppdev.exit_code));
  std::map<std::string, double> counts = ReadCounts("counts.txt");
  if (counts["port_accesses"] != accesses) return Fail("the ppdev run made a different number of port accesses");
  const ChildRun traced = RunChild(ppdev_road, "ppdev_traced.txt", true);

  // Claim and release aside: open, PPEXCL, PPCLAIM, PPDATADIR, PPSETMODE, PPRELEASE, close.
  const double requests = counts["PPWDATA"] + counts["PPRSTATUS"] + counts["other_ioctl"];
  std::fprintf(stderr, "\nthe same job as a process of its own\n");
  std::fprintf(stderr, "ppdev road, requests per port access : %.2f (%.0f PPWDATA + %.0f PPRSTATUS + %.0f other, "
               "%.0f port accesses; claim and release aside)\n",
               requests / accesses, counts["PPWDATA"], counts["PPRSTATUS"], counts["other_ioctl"], accesses);
  if (traced.exit_code == 0 && traced.system_calls >= 0) {
    std::fprintf(stderr, "ppdev road, all system calls per access: %.4f (those requests and the %ld system calls "
                 "the process made from exec to exit, start-up, files and console included)\n",
                 (requests + static_cast<double>(traced.system_calls)) / accesses, traced.system_calls);
  } else {
    std::fprintf(stderr, "ppdev road, all system calls per access: not measured (ptrace refused)\n");
  }
  std::fprintf(stderr, "board's road, process CPU  : %.3f s; tool's own %.1f ns per access\n", direct.cpu,
               (direct.cpu - board_cpu) * 1e9 / accesses);
  std::fprintf(stderr, "ppdev road, process CPU    : %.3f s; tool's own %.1f ns per access "
               "(with the stand-in's dispatch of each request)\n",
               ppdev.cpu, (ppdev.cpu - board_cpu) * 1e9 / accesses);
  return true;
}
#endif

void SetSvfVariable(const char* value) {
#ifdef _WIN32
  _putenv_s("VP2_SVF", value != nullptr ? value : "");
#else
  if (value != nullptr) {
    setenv("VP2_SVF", value, 1);
  } else {
    unsetenv("VP2_SVF");
  }
#endif
}

// -isp: the same job without and with VP2_SVF, in turns on a fresh board each, and the
// size of the record against the mcs file of its data.
bool RecordingCompared() {
  std::fprintf(stderr, "\nthe same job recorded as SVF (VP2_SVF), in turns, process CPU:\n");
  for (int turn = 1; turn <= RECORDING_TURNS; ++turn) {
    double cpu[2] = {};
    for (const bool recorded : {false, true}) {
      SetSvfVariable(recorded ? SVF_FILE : nullptr);
      int exit_code = -1;
      const double start = CpuSeconds();
      const bool ran = RunTool(REPLAY_BOARD_FILE, nullptr, &exit_code);
      cpu[recorded] = CpuSeconds() - start;
      SimFinish();
      if (!ran || exit_code != 0) return Fail("a run of the recording turns failed");
    }
    std::fprintf(stderr, "  turn %d: without %.3f s, with %.3f s: %+.1f %%\n", turn, cpu[0], cpu[1],
                 100.0 * (cpu[1] - cpu[0]) / cpu[0]);
  }
  SetSvfVariable(nullptr);
  std::error_code error;
  const double svf_size = static_cast<double>(fs::file_size(SVF_FILE, error));
  const double mcs_size = static_cast<double>(fs::file_size(IMAGE_FILE, error));
  if (error) return Fail("no SVF record to measure");
  std::fprintf(stderr, "SVF of program and verify: %.0f bytes, %.2f times the mcs file (%.0f bytes)\n", svf_size,
               svf_size / mcs_size, mcs_size);
  return true;
}

bool Benchmark() {
  if (!mcs_image::WriteImage(IMAGE_FILE, FULL_PROM_BYTES, 1, RECORD_BYTES)) {
    return Fail("cannot write the image");
  }
  std::ofstream("device.def") << "; no device but the PROM\n";
  const char* prom = isp ? "prom kind=xc18v04\n" : "prom\n";
  std::ofstream(BOARD_FILE) << "log " << LOG_FILE << "\n" << prom;
  std::ofstream(REPLAY_BOARD_FILE) << prom;
  if (std::freopen("tool_output.txt", "w", stdout) == nullptr) return Fail("cannot redirect stdout");

  // The measured run.
  int exit_code = -1;
  const double start = CpuSeconds();
  if (!RunTool(BOARD_FILE, nullptr, &exit_code)) return false;
  const double run_cpu = CpuSeconds() - start;
  const int64_t simulated_ns = SimTimeNs();
  SimFinish();
  if (exit_code != 0) return Fail("the run ended with code " + std::to_string(exit_code));

  // The same run again, recording its port traffic.
  Recording recording;
  recording.accesses.reserve(64u << 20);
  const PortRoad recorder{"recorder", LPT_DATA_PORT, Granted, RecordWrites, RecordRead,
                          nullptr, RecordWait, nullptr, &recording, RecordControlRead, RefuseControlWrite};
  const bool recorded = RunTool(REPLAY_BOARD_FILE, &recorder, &exit_code);
  PortRoadInstall(nullptr);
  SimFinish();
  if (!recorded || exit_code != 0) return Fail("the recording run failed");
  if (recording.other_port) return Fail("the run used a port other than the LPT data and status ports");

  // The board alone: the recorded traffic on a fresh board.
  std::string error;
  if (!SimStart(REPLAY_BOARD_FILE, &error)) return Fail(error);
  const double replay_start = CpuSeconds();
  size_t wait = 0;
  for (const uint8_t access : recording.accesses) {
    if (access == READ_MARK) {
      SimPortRead(LPT_STATUS_PORT);
    } else if (access == WAIT_MARK) {
      SimWait(recording.waits[wait++]);
    } else if (access == CONTROL_MARK) {
      SimPortRead(LPT_DATA_PORT + CONTROL_OFFSET);
    } else {
      SimPortWrite(LPT_DATA_PORT, access);
    }
  }
  const double board_cpu = CpuSeconds() - replay_start;
  SimFinish();

  const std::string log = ReadFile(LOG_FILE);
  std::smatch summary;
  static const std::regex summary_line("port_accesses=([0-9]+)");
  if (!std::regex_search(log, summary, summary_line)) return Fail("no summary line in the board log");
  const double accesses = std::stod(summary[1]);
  if (static_cast<size_t>(accesses) != recording.accesses.size() - recording.waits.size()) {
    return Fail("the recording run made a different number of port accesses");
  }
  const double tool_cpu = run_cpu - board_cpu;
  std::fprintf(stderr, "program and verify of one full PROM (%lu bytes) on the simulated board, %s\n",
               FULL_PROM_BYTES, isp ? "-isp (rows and fixed waits)" : "byte stream");
  std::fprintf(stderr, "port accesses        : %.0f\n", accesses);
  std::fprintf(stderr, "process CPU          : %.3f s\n", run_cpu);
  std::fprintf(stderr, "CPU per port access  : %.1f ns\n", run_cpu * 1e9 / accesses);
  std::fprintf(stderr, "simulated time       : %.3f s\n", simulated_ns * 1e-9);
  double waited_us = 0;
  for (const uint32_t microseconds : recording.waits) waited_us += microseconds;
  std::fprintf(stderr, "  of it waiting      : %.3f s in %zu waits in Run-Test/Idle\n", waited_us * 1e-6,
               recording.waits.size());
  std::fprintf(stderr, "  of it shifting     : %.3f s\n", simulated_ns * 1e-9 - waited_us * 1e-6);
  std::fprintf(stderr, "board's CPU (replay) : %.3f s, %.1f ns per access\n", board_cpu,
               board_cpu * 1e9 / accesses);
  std::fprintf(stderr, "tool's own CPU       : %.3f s, %.1f ns per access, %.0f %% of the run\n",
               tool_cpu, tool_cpu * 1e9 / accesses, 100.0 * tool_cpu / run_cpu);
#if defined(VP2_PPDEV_BENCH)
  if (!isp && !RoadsCompared(accesses, board_cpu)) return false;
#endif
  if (isp && !RecordingCompared()) return false;
  return true;
}

}  // namespace

// prom_bench [-isp]
int main(int argc, char** argv) {
  isp = argc > 1 && std::string(argv[1]) == "-isp";
  std::error_code ignored;
  const fs::path folder = fs::temp_directory_path() / ("vp2-prom-bench-" + std::to_string(std::time(nullptr)));
  fs::create_directories(folder);
  const fs::path home = fs::current_path();
  fs::current_path(folder);
  const bool done = Benchmark();
  fs::current_path(home);
  fs::remove_all(folder, ignored);
  return done ? 0 : 1;
}
