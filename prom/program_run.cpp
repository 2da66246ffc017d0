#include "prom/program_run.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "files/mcs.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/prom_codes.h"
#include "prom/verify_pass.h"
#include "prom/write_stream.h"

FILE* WbfStream = nullptr;

namespace {

// Binary: the reader takes nothing from a carriage return, and text mode on Windows
// miscounts positions in files with bare line feeds, so the look-ahead could not return.
constexpr const char* MCS_OPEN_MODE = "rb";
constexpr const char* WBF_CREATE_MODE = "w+b";
constexpr const char* ERASE_TIME_FORMAT = "erase Time     = %.3f seconds\n";
constexpr const char* WRITE_TIME_FORMAT = "write Time     = %.3f seconds\n";
constexpr const char* VERIFY_TIME_FORMAT = "verify Time    = %.3f seconds\n";

// How the step of one PROM ends: go on with the walk, or end it (ResultCode tells how;
// END_REPORTED: the failure has printed its own message).
enum class StepEnd { NEXT_PROM, END_WALK, END_REPORTED };

void CloseStream(FILE*& stream) {
  if (stream == nullptr) return;
  std::fclose(stream);
  stream = nullptr;
}

void PrintTime(const char* format, int32_t from, int32_t to) {
  if (RunOptions.disp) std::printf(format, (to - from) * SECONDS_PER_MILLI);
}

int32_t LoadSequence(std::initializer_list<uint8_t> codes) {
  for (const uint8_t code : codes) {
    if (LoadInstruction(code) != RESULT_OK) return ResultCode;
  }
  return ResultCode;
}

// Opens an mcs file for reading. A name that opens but cannot be read (a directory)
// counts as unopenable, so that it is never taken for an empty file.
FILE* OpenReadable(const char* name) {
  FILE* stream = std::fopen(name, MCS_OPEN_MODE);
  if (stream == nullptr) return nullptr;
  const bool readable = std::fgetc(stream) != EOF || std::ferror(stream) == 0;
  if (!readable) {
    std::fclose(stream);
    return nullptr;
  }
  std::rewind(stream);
  return stream;
}

// Opens the next file when the current one has no data left. Ends the walk when the
// names are used up (without -deb) or the file cannot be read.
StepEnd AssignFile(const PromTarget& prom) {
  if (McsDataLeft()) return StepEnd::NEXT_PROM;
  if (prom.slot >= RunOptions.file_count) {
    return RunOptions.debug_files ? StepEnd::NEXT_PROM : StepEnd::END_WALK;
  }
  const std::string& name = RunOptions.mcs_files[prom.slot];
  McsStream = OpenReadable(name.c_str());
  if (McsStream == nullptr) {
    // Stop before this PROM is erased: nothing is erased that will not be written.
    FailAndPrint(RESULT_FILE_NOT_FOUND, name.c_str());
    return StepEnd::END_REPORTED;
  }
  FileEnded = 0;
  return StepEnd::NEXT_PROM;
}

// With -wv: creates the PROM's .wbf file. A PROM without a name slot (handled without
// data under -deb with several files) gets none. Ends the walk when the file cannot be
// created.
StepEnd CreateWbf(const PromTarget& prom) {
  if (!RunOptions.write_wbf) return StepEnd::NEXT_PROM;
  const std::string& name = WbfNames[prom.slot];
  if (name.empty()) return StepEnd::NEXT_PROM;
  WbfStream = std::fopen(name.c_str(), WBF_CREATE_MODE);
  if (WbfStream != nullptr) return StepEnd::NEXT_PROM;
  ReportFileFailure("create", name.c_str());
  return StepEnd::END_REPORTED;
}

// Erase, write and commit; t1 and t2 are the clock readings after erase and write.
int32_t EraseAndWrite(int32_t t0, int32_t& t1, int32_t& t2) {
  std::fputs("It is being erased.", stdout);
  if (LoadInstruction(PROM_ERASE) != RESULT_OK || WaitReady() != RESULT_OK) return ResultCode;
  std::fputs("........Done.\n", stdout);
  t1 = ProcessMillis();
  PrintTime(ERASE_TIME_FORMAT, t0, t1);
  if (LoadInstruction(PROM_WRITE) != RESULT_OK || WriteImage() != RESULT_OK ||
      LoadInstruction(PROM_COMMIT) != RESULT_OK || WaitReady() != RESULT_OK) {
    return ResultCode;
  }
  t2 = ProcessMillis();
  PrintTime(WRITE_TIME_FORMAT, t1, t2);
  return ResultCode;
}

// The instruction sequence of one PROM, with erase, write, verify and configure.
// Returns the first non-zero result.
int32_t HandleProm(uint8_t ordinal) {
  std::printf("\nDevice %d start.\n", ordinal + 1);
  if (LoadSequence({PROM_BYPASS, PROM_LEAVE_PROGRAM, PROM_ENTER_PROGRAM}) != RESULT_OK) {
    return ResultCode;
  }
  const int32_t t0 = ProcessMillis();
  int32_t t1 = t0;
  int32_t t2 = t0;
  const bool has_data = McsDataLeft();
  if (has_data && EraseAndWrite(t0, t1, t2) != RESULT_OK) return ResultCode;
  if (RunOptions.verify) {
    if (VerifyPass() != RESULT_OK) return ResultCode;
    const int32_t t3 = ProcessMillis();
    PrintTime(VERIFY_TIME_FORMAT, has_data ? t2 : t0, t3);
  }
  if (LoadSequence({PROM_LEAVE_PROGRAM, PROM_BYPASS}) != RESULT_OK) return ResultCode;
  if (has_data && RunOptions.cf) {
    if (LoadInstruction(PROM_CONFIGURE) != RESULT_OK) return ResultCode;
    TapGoto(TAP_RESET);
  }
  return ResultCode;
}

// The whole step of one PROM that is not passed over.
StepEnd ProgramProm(const PromTarget& prom) {
  SendByte = 0;
  const StepEnd assigned = AssignFile(prom);
  if (assigned != StepEnd::NEXT_PROM) return assigned;
  const StepEnd created = CreateWbf(prom);
  if (created != StepEnd::NEXT_PROM) return created;
  if (HandleProm(prom.ordinal) != RESULT_OK) return StepEnd::END_WALK;
  // End-of-file look-ahead: does the file go on into the next PROM?
  if (FileEnded == 0) PeekMoreData();
  if (!McsDataLeft()) CloseStream(McsStream);
  CloseStream(WbfStream);
  if (!McsDataLeft()) return StepEnd::NEXT_PROM;
  const bool last_prom = prom.ordinal >= MaxDeviceNumber - 1;
  if (last_prom || RunOptions.file_count > 1) {
    Fail(RESULT_FILE_COUNT);
    return StepEnd::END_WALK;
  }
  return StepEnd::NEXT_PROM;  // one file: the next PROM goes on with the same stream
}

}  // namespace

bool McsDataLeft() { return FileEnded == 0 || CarryPending == 1; }

int32_t ProgramRun() {
  StepEnd end = StepEnd::NEXT_PROM;
  PromWalk walk(RunOptions.skip);
  PromTarget prom{};
  while (walk.Next(&prom)) {
    end = ProgramProm(prom);
    if (end != StepEnd::NEXT_PROM) break;
  }
  if (ResultCode == RESULT_OK) CheckStop();  // a stop after the last check still counts
  if (ResultCode == RESULT_OK) return RESULT_OK;
  CloseStream(McsStream);
  CloseStream(WbfStream);
  if (end != StepEnd::END_REPORTED) PrintMessage(ResultCode);
  return ResultCode;
}
