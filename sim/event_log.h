// The two text files a board can write: the trace (every port access and driver
// request) and the event log (what the PROMs did, with simulated time).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define VP2_SIM_PRINTF(format_index) __attribute__((format(printf, format_index, format_index + 1)))
#else
#define VP2_SIM_PRINTF(format_index)
#endif

namespace sim {

// An append-only text file; closed (and so disabled) until Open succeeds.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  void Close();
  bool enabled() const { return file_ != nullptr; }
  void Printf(const char* format, ...) VP2_SIM_PRINTF(2);

 private:
  std::FILE* file_ = nullptr;
};

// Port accesses as "W 0378 14" and "R 0379 EF"; driver requests as "D ..." lines; waits
// as "S 14000".
class Trace : public TextFile {
 public:
  void Write(uint16_t port, uint8_t value) { Printf("W %04X %02X\n", port, value); }
  // A wait with the cable idle, in whole microseconds.
  void Sleep(int64_t microseconds) { Printf("S %lld\n", static_cast<long long>(microseconds)); }
  void Read(uint16_t port, uint8_t value) { Printf("R %04X %02X\n", port, value); }
};

enum class ProgramOutcome : uint8_t { WRITTEN, BEYOND_ARRAY, IGNORED_BUSY };

// The event log: "<ns> <who> <event>" a line. Consecutive programmed or read bytes
// of one PROM are gathered into one line, written before any other line.
class EventLog : public TextFile {
 public:
  // A run of bytes for the PROM at a chain position; returns its handle.
  int NewRun(int position);
  void Program(int run, uint32_t address, ProgramOutcome outcome, int64_t ns);
  // bytes written from address at once (a row).
  void Programmed(int run, uint32_t address, uint32_t bytes, int64_t ns);
  void Read(int run, uint32_t address, uint32_t bytes, int64_t ns);
  // One PROM event (position >= 0) or board event (position < 0).
  void Event(int64_t ns, int position, const char* format, ...) VP2_SIM_PRINTF(4);
  void FlushRuns();

 private:
  enum class RunKind : uint8_t { NONE, PROGRAM, READ };
  struct ByteRun {
    int position = 0;
    RunKind kind = RunKind::NONE;
    uint32_t start = 0;
    uint32_t bytes = 0;   // written or read
    uint32_t beyond = 0;  // past the array, ignored
    uint32_t busy = 0;    // arrived while busy, ignored
    int64_t last_ns = 0;
  };
  void Continue(ByteRun* run, RunKind kind, uint32_t address);
  void Flush(ByteRun* run);
  void Stamp(int64_t ns, int position);

  std::vector<ByteRun> runs_;
};

}  // namespace sim
