// Test support: two runs of the tool on the simulated board compared at the pins. The
// board's trace (or a road's VP2_TRACE) of each run is read access by access, passing
// over driver requests; the kernel driver's start-up bytes lead the trace of a run in
// driver mode, and the outputs differ only in the mode banner and the measured time.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "tests/support/run_tool.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace pin_traffic {

constexpr const char* DIRECT_BANNER = "***    Win9x mode    ***\n";
constexpr const char* DRIVER_BANNER = "***    WinNT mode    ***\n";

// A read-back trace runs to hundreds of megabytes: kept in memory-backed storage where
// the system has it, else in the test's folder. As the board file (or VP2_TRACE) names
// it, and where the test reads it.
struct TraceFile {
  std::string board_path;
  std::string path;
};

inline TraceFile TraceFor(const TempDir& dir, const char* mode) {
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) {
    const std::string name = std::string("trace-") + mode + ".txt";
    return {name, dir.File(name)};
  }
#ifdef _WIN32
  const int process = _getpid();
#else
  const int process = static_cast<int>(getpid());
#endif
  static int serial = 0;
  // With its drive on Windows: the tool runs on the drive of its scratch folder.
  const std::string path = std::filesystem::absolute("/dev/shm/vp2-pins-" + std::to_string(process) +
                                                     "-" + std::to_string(++serial) + "-" + mode + ".txt")
                               .string();
  return {path, path};
}

// The output without the mode banner and the measured time.
inline std::string Comparable(std::string out) {
  for (const char* banner : {DIRECT_BANNER, DRIVER_BANNER}) {
    const size_t at = out.find(banner);
    if (at != std::string::npos) out.erase(at, std::char_traits<char>::length(banner));
  }
  static const std::regex time("Execution Time = [0-9]+\\.[0-9]{3} seconds");
  return std::regex_replace(out, time, "Execution Time = T seconds");
}

// The next port access of a trace ("W ..." or "R ..."), passing over driver requests.
inline bool NextAccess(std::ifstream& trace, std::string* line) {
  while (std::getline(trace, *line)) {
    if (line->rfind("W ", 0) == 0 || line->rfind("R ", 0) == 0) return true;
  }
  return false;
}

// The port accesses of a trace.
struct Accesses {
  long writes = 0;
  long reads = 0;
};

// The driver run's accesses are its start-up bytes at 0x378 and then, line by line,
// those of the direct run after its read of the control register (a board whose port
// drives its data pins: no write follows it); *accesses counts the direct run's others.
inline void ExpectDriverTrafficMatches(const std::string& direct_path, const std::string& driver_path,
                                       Accesses* accesses) {
  *accesses = Accesses{};
  std::ifstream direct(direct_path);
  std::ifstream driver(driver_path);
  ASSERT_TRUE(direct.is_open() && driver.is_open());
  const std::regex startup[] = {std::regex("W 0378 40"), std::regex("R 0379 [0-9A-F]{2}"),
                                std::regex("W 0378 00"), std::regex("R 0379 [0-9A-F]{2}")};
  std::string line;
  ASSERT_TRUE(NextAccess(direct, &line));
  ASSERT_EQ(line, "R 037A 0C") << "direct start-up";
  for (const auto& expected : startup) {
    ASSERT_TRUE(NextAccess(driver, &line));
    ASSERT_TRUE(std::regex_match(line, expected)) << "driver start-up: " << line;
  }
  std::string other;
  for (;;) {
    const bool more_direct = NextAccess(direct, &line);
    const bool more_driver = NextAccess(driver, &other);
    const long seen = accesses->writes + accesses->reads;
    ASSERT_EQ(more_driver, more_direct) << "traces end at different lengths after " << seen;
    if (!more_direct) break;
    ASSERT_EQ(other, line) << "port access " << seen;
    ++(line[0] == 'W' ? accesses->writes : accesses->reads);
  }
  EXPECT_GT(accesses->writes, 0);
}

}  // namespace pin_traffic
