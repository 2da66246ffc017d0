#include "sim/event_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace sim {

bool TextFile::Open(const std::string& path, std::string* error) {
  Close();
  // Binary: lines end in a bare line feed on every platform, so a trace or log taken on
  // Windows compares byte for byte with one taken elsewhere.
  file_ = std::fopen(path.c_str(), "ab");
  if (file_ == nullptr) {
    *error = "cannot open " + path + " for appending: " + std::strerror(errno);
    return false;
  }
  return true;
}

void TextFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void TextFile::Printf(const char* format, ...) {
  if (file_ == nullptr) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file_, format, arguments);
  va_end(arguments);
}

int EventLog::NewRun(int position) {
  ByteRun run;
  run.position = position;
  runs_.push_back(run);
  return static_cast<int>(runs_.size() - 1);
}

void EventLog::Continue(ByteRun* run, RunKind kind, uint32_t address) {
  const uint32_t next = run->start + run->bytes + run->beyond;
  if (run->kind == kind && next == address) return;
  Flush(run);
  run->kind = kind;
  run->start = address;
}

void EventLog::Program(int run_index, uint32_t address, ProgramOutcome outcome, int64_t ns) {
  if (!enabled()) return;
  ByteRun* run = &runs_[static_cast<size_t>(run_index)];
  Continue(run, RunKind::PROGRAM, address);
  if (outcome == ProgramOutcome::WRITTEN) ++run->bytes;
  if (outcome == ProgramOutcome::BEYOND_ARRAY) ++run->beyond;
  if (outcome == ProgramOutcome::IGNORED_BUSY) ++run->busy;
  run->last_ns = ns;
}

void EventLog::Programmed(int run_index, uint32_t address, uint32_t bytes, int64_t ns) {
  if (!enabled() || bytes == 0) return;
  ByteRun* run = &runs_[static_cast<size_t>(run_index)];
  Continue(run, RunKind::PROGRAM, address);
  run->bytes += bytes;
  run->last_ns = ns;
}

void EventLog::Read(int run_index, uint32_t address, uint32_t bytes, int64_t ns) {
  if (!enabled() || bytes == 0) return;
  ByteRun* run = &runs_[static_cast<size_t>(run_index)];
  Continue(run, RunKind::READ, address);
  run->bytes += bytes;
  run->last_ns = ns;
}

void EventLog::Stamp(int64_t ns, int position) {
  if (position < 0) {
    Printf("%" PRId64 " board ", ns);
  } else {
    Printf("%" PRId64 " prom@%d ", ns, position);
  }
}

void EventLog::Flush(ByteRun* run) {
  if (run->kind == RunKind::NONE) return;
  Stamp(run->last_ns, run->position);
  if (run->kind == RunKind::READ) {
    Printf("read %" PRIu32 " bytes from 0x%05" PRIX32 "\n", run->bytes, run->start);
  } else {
    Printf("programmed %" PRIu32 " bytes from 0x%05" PRIX32, run->bytes, run->start);
    if (run->beyond != 0) Printf(", %" PRIu32 " beyond the array ignored", run->beyond);
    if (run->busy != 0) Printf(", %" PRIu32 " ignored while busy", run->busy);
    Printf("\n");
  }
  const int position = run->position;
  *run = ByteRun();
  run->position = position;
}

void EventLog::FlushRuns() {
  for (ByteRun& run : runs_) Flush(&run);
}

void EventLog::Event(int64_t ns, int position, const char* format, ...) {
  if (!enabled()) return;
  FlushRuns();
  Stamp(ns, position);
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  Printf("%s\n", text);
}

}  // namespace sim
