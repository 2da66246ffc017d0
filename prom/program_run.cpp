#include "prom/program_run.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/result.h"
#include "core/run_options.h"
#include "core/stop.h"
#include "files/mcs_image.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/run_data.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/prom_codes.h"
#include "prom/run_end.h"
#include "prom/run_outputs.h"
#include "prom/verify_pass.h"
#include "prom/write_stream.h"

FILE* WbfStream = nullptr;

namespace {

constexpr const char* ERASE_TIME_FORMAT = "erase Time     = %.3f seconds\n";
constexpr const char* WRITE_TIME_FORMAT = "write Time     = %.3f seconds\n";
constexpr const char* VERIFY_TIME_FORMAT = "verify Time    = %.3f seconds\n";
constexpr const char* PROGRAMMING = "programming";

// How the step of one PROM ends: go on with the walk, or end it (ResultCode tells how;
// END_REPORTED: the failure has printed its own message).
enum class StepEnd { NEXT_PROM, END_WALK, END_REPORTED };

void PrintTime(const char* format, int32_t from, int32_t to) {
  if (RunOptions.disp) std::printf(format, (to - from) * SECONDS_PER_MILLI);
}

int32_t LoadSequence(std::initializer_list<uint8_t> codes) {
  for (const uint8_t code : codes) {
    if (LoadInstruction(code) != RESULT_OK) return ResultCode;
  }
  return ResultCode;
}

// Gives the next file's checked image to this PROM when the current one has no data
// left. Ends the walk when the names are used up (without -deb).
StepEnd AssignFile(const PromTarget& prom) {
  if (McsDataLeft()) return StepEnd::NEXT_PROM;
  if (prom.slot >= RunOptions.file_count) {
    return RunOptions.debug_files ? StepEnd::NEXT_PROM : StepEnd::END_WALK;
  }
  McsSource.image = &McsImages[prom.slot];
  McsSource.next = 0;
  McsSource.fresh = true;
  return StepEnd::NEXT_PROM;
}

// With -wv: starts the PROM's .wbf file. A PROM without a name slot (handled without
// data under -deb with several files) gets none. Ends the walk when the file cannot be
// created.
StepEnd CreateWbf(const PromTarget& prom) {
  if (!RunOptions.write_wbf) return StepEnd::NEXT_PROM;
  const std::string& name = WbfNames[prom.slot];
  if (name.empty()) return StepEnd::NEXT_PROM;
  if (OutputOpen(WbfFile, name) == RESULT_OK) return StepEnd::NEXT_PROM;
  return StepEnd::END_REPORTED;
}

// Erase, write and commit; t1 and t2 are the clock readings after erase and write.
// An interruption lets the erase and the commit finish and stops after them.
int32_t EraseAndWrite(int32_t t0, int32_t& t1, int32_t& t2) {
  std::fputs("It is being erased.", stdout);
  if (LoadInstruction(PROM_ERASE) != RESULT_OK) return ResultCode;
  PromWork.left = PromLeft::ERASED;
  if (WaitReady() != RESULT_OK || CheckStop()) return ResultCode;
  std::fputs("........Done.\n", stdout);
  t1 = ProcessMillis();
  PrintTime(ERASE_TIME_FORMAT, t0, t1);
  if (LoadInstruction(PROM_WRITE) != RESULT_OK) return ResultCode;
  PromWork.left = PromLeft::PARTLY_WRITTEN;
  if (WriteImage() != RESULT_OK || LoadInstruction(PROM_COMMIT) != RESULT_OK ||
      WaitReady() != RESULT_OK) {
    return ResultCode;
  }
  PromWork.left = PromLeft::WRITTEN;
  if (CheckStop()) return ResultCode;
  t2 = ProcessMillis();
  PrintTime(WRITE_TIME_FORMAT, t1, t2);
  return ResultCode;
}

// The verify pass; with -wv against the .wbf file written so far, every byte of which
// must first have reached it.
int32_t Verify() {
  if (OutputIsOpen(WbfFile)) {
    if (OutputFlush(WbfFile) != RESULT_OK) return ResultCode;
    WbfStream = WbfFile.stream;
  }
  VerifyPass();
  WbfStream = nullptr;
  return ResultCode;
}

// The instruction sequence of one PROM, with erase, write, verify and configure.
// Returns the first non-zero result.
int32_t HandleProm(uint8_t ordinal) {
  PromWorkStart(ordinal, PROGRAMMING);
  std::printf("\nDevice %d start.\n", ordinal + 1);
  if (LoadSequence({PROM_BYPASS, PROM_LEAVE_PROGRAM, PROM_ENTER_PROGRAM}) != RESULT_OK) {
    return ResultCode;
  }
  PromWork.in_programming_mode = true;
  const int32_t t0 = ProcessMillis();
  int32_t t1 = t0;
  int32_t t2 = t0;
  const bool has_data = McsDataLeft();
  if (has_data && EraseAndWrite(t0, t1, t2) != RESULT_OK) return ResultCode;
  if (RunOptions.verify) {
    if (Verify() != RESULT_OK) return ResultCode;
    if (has_data) PromWork.left = PromLeft::VERIFIED;
    const int32_t t3 = ProcessMillis();
    PrintTime(VERIFY_TIME_FORMAT, has_data ? t2 : t0, t3);
  }
  if (LoadSequence({PROM_LEAVE_PROGRAM, PROM_BYPASS}) != RESULT_OK) return ResultCode;
  PromWork.in_programming_mode = false;
  if (CheckStop()) return ResultCode;
  if (has_data && RunOptions.cf) {
    if (LoadInstruction(PROM_CONFIGURE) != RESULT_OK) return ResultCode;
    TapGoto(TAP_RESET);
  }
  return ResultCode;
}

// The whole step of one PROM that is not passed over.
StepEnd ProgramProm(const PromTarget& prom) {
  SendByte = 0;
  if (CheckStop()) return StepEnd::END_WALK;  // before this PROM is touched
  const StepEnd assigned = AssignFile(prom);
  if (assigned != StepEnd::NEXT_PROM) return assigned;
  const StepEnd created = CreateWbf(prom);
  if (created != StepEnd::NEXT_PROM) return created;
  if (HandleProm(prom.ordinal) != RESULT_OK) return StepEnd::END_WALK;
  if (OutputIsOpen(WbfFile) && OutputCommit(WbfFile) != RESULT_OK) return StepEnd::END_REPORTED;
  if (!McsDataLeft()) return StepEnd::NEXT_PROM;
  // The front end has made sure that the data fits; this stays as the last guard.
  const bool last_prom = prom.ordinal >= MaxDeviceNumber - 1;
  if (last_prom || RunOptions.file_count > 1) {
    Fail(RESULT_FILE_COUNT);
    return StepEnd::END_WALK;
  }
  return StepEnd::NEXT_PROM;  // one file: the next PROM goes on with the same image
}

// A run that ended early: an interruption or an output that failed leaves no .wbf
// behind and takes the PROM out of programming mode; after any other failure the .wbf
// holds exactly the bytes sent and keeps its name. The first failure is the run's.
void EndEarly() {
  const int32_t code = ResultCode;
  if (EndsMidProm(code)) {
    EndMidProm();
    OutputAbandon(WbfFile);
    return;
  }
  if (OutputIsOpen(WbfFile)) OutputCommit(WbfFile);
  ResultCode = code;
}

}  // namespace

bool McsDataLeft() {
  if (McsSource.image == nullptr) return false;
  return McsSource.fresh || McsSource.next < McsSource.image->size();
}

int32_t ProgramRun() {
  McsSource = ImageSource{};
  PromWork = PromWorkRecord{};
  StepEnd end = StepEnd::NEXT_PROM;
  PromWalk walk(RunOptions.skip);
  PromTarget prom{};
  while (walk.Next(&prom)) {
    end = ProgramProm(prom);
    if (end != StepEnd::NEXT_PROM) break;
  }
  if (ResultCode == RESULT_OK) CheckStop();  // a stop after the last check still counts
  if (ResultCode == RESULT_OK) return RESULT_OK;
  EndEarly();
  // Interruptions and output failures have said what happened.
  if (end != StepEnd::END_REPORTED && !EndsMidProm(ResultCode)) PrintMessage(ResultCode);
  return ResultCode;
}
