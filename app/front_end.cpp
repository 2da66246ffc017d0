#include "app/front_end.h"

#include <cstdio>

#include "app/options.h"
#include "core/result.h"
#include "core/run_options.h"
#include "cable/cable.h"
#include "files/device_def.h"
#include "jtag/chain.h"
#include "jtag/instruction.h"
#include "jtag/tap.h"
#include "platform/platform.h"
#include "prom/check_sums.h"
#include "prom/program_run.h"
#include "prom/read_back_run.h"

namespace {
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESC = 27;
constexpr const char* WRITE_DATA_FILE = "writedata.bin";
constexpr const char* VERIFY_DATA_FILE = "verifydata.bin";
constexpr const char* DEBUG_FILE_MODE = "wb";

// The file list: each name as typed, then an existence test; the first missing file
// ends the program. -v needs the names only for the .wbf names.
int32_t CheckMcsFiles() {
  if (RunOptions.verify_only) return ResultCode;
  for (int index = 0; index < RunOptions.file_count; ++index) {
    const char* name = RunOptions.mcs_files[index].c_str();
    std::printf("mcs file%d = %s\n", index + 1, name);
    if (!FileExists(name)) return FailAndPrint(RESULT_FILE_NOT_FOUND, name);
  }
  return ResultCode;
}

void ChooseCableMode() {
  const bool driver = RunOptions.force_nt || IsNtPlatform();
  CableMode = driver ? CABLE_MODE_DRIVER : CABLE_MODE_DIRECT;
}

void PrintModeBanners() {
  if (!RunOptions.verify) std::printf("***  no verify mode  ***\n");
  if (CableMode == CABLE_MODE_DRIVER) {
    std::printf("***    WinNT mode    ***\n");
  } else {
    std::printf("***    Win9x mode    ***\n");
  }
  if (RunOptions.check_sum) std::printf("***  check sum mode  ***\n");
  if (RunOptions.show_chain) std::printf("*** device disp mode ***\n");
  if (RunOptions.skip != 0) std::printf("*** device skip = %d ***\n", RunOptions.skip);
}

// device.def, the cable and the engine, each ending the program at its failure.
int32_t StartUp() {
  if (LoadDeviceDefs() != RESULT_OK) return ResultCode;
  if (CableStart() != 0) return FailAndPrint(RESULT_DRIVER);
  if (EngineReset() != RESULT_OK) {
    PrintMessage(ResultCode);
    return ResultCode;
  }
  return ResultCode;
}

// Enough PROMs after the skipped ones, and (unless -chk) one for each file.
int32_t CheckChain() {
  if (RunOptions.skip >= MaxDeviceNumber) return FailAndPrint(RESULT_BAD_SKIP);
  const int proms_left = MaxDeviceNumber - RunOptions.skip;
  if (!RunOptions.check_sum && RunOptions.file_count > proms_left) {
    return FailAndPrint(RESULT_FILE_COUNT);
  }
  return ResultCode;
}

// True on Enter; ESC and the end of input both mean quit. Other keys are ignored.
bool UserConfirms() {
  std::printf("Please Hit Enter. (ESC:quit)\n");
  for (;;) {
    const int key = ConsoleReadKey();
    if (key == KEY_ENTER) return true;
    if (key == KEY_ESC || key < 0) return false;
  }
}

bool DebugFilesDue() { return RunOptions.debug_files && !RunOptions.check_sum; }

void CloseDebugFiles() {
  if (WriteDataStream != nullptr) std::fclose(WriteDataStream);
  if (VerifyDataStream != nullptr) std::fclose(VerifyDataStream);
  WriteDataStream = nullptr;
  VerifyDataStream = nullptr;
}

// writedata.bin and (with verify) verifydata.bin for -deb. A file that cannot be
// created stops the program before the run, with its name and the reason.
int32_t OpenDebugFiles() {
  if (!DebugFilesDue()) return ResultCode;
  WriteDataStream = std::fopen(WRITE_DATA_FILE, DEBUG_FILE_MODE);
  if (WriteDataStream == nullptr) return ReportFileFailure("create", WRITE_DATA_FILE);
  if (!RunOptions.verify) return ResultCode;
  VerifyDataStream = std::fopen(VERIFY_DATA_FILE, DEBUG_FILE_MODE);
  if (VerifyDataStream == nullptr) {
    ReportFileFailure("create", VERIFY_DATA_FILE);
    CloseDebugFiles();
  }
  return ResultCode;
}

// The run, then the closing report, whatever the run's result.
int32_t RunAndReport() {
  const int32_t start = ProcessMillis();
  const bool read_back = RunOptions.check_sum || RunOptions.verify_only;
  ResultCode = read_back ? ReadBackRun() : ProgramRun();
  const int32_t end = ProcessMillis();
  CloseDebugFiles();
  if (RunOptions.debug_files || RunOptions.write_wbf) PrintWriteVerifySums();
  std::printf("\nExecution Time = %.3f seconds\n", (end - start) * SECONDS_PER_MILLI);
  return ResultCode;
}
}  // namespace

int RunMain(int argc, char** argv) {
  ResultCode = RESULT_OK;
  ResetRunOptions();
  std::printf("VestrelPlayer2 %s\n", VERSION_TEXT);

  bool bad_skip = false;
  if (ParseArguments(argc, argv, &bad_skip) != RESULT_OK) return ResultCode;
  if (NothingToDo()) {
    PrintUsage();  // also with no arguments at all; a bad skip is not reported here
    return ResultCode;
  }
  if (bad_skip) return FailAndPrint(RESULT_BAD_SKIP);
  if (CheckMcsFiles() != RESULT_OK) return ResultCode;
  ChooseCableMode();
  PrintModeBanners();

  if (StartUp() != RESULT_OK) return ResultCode;
  if (RunOptions.show_chain) {
    ShowChain();
    return ResultCode;
  }
  if (ScanChain() != RESULT_OK) return ResultCode;
  if (CheckChain() != RESULT_OK) return ResultCode;
  if (BuildWbfNames() != RESULT_OK) return ResultCode;

  if (!UserConfirms()) return ResultCode;
  if (OpenDebugFiles() != RESULT_OK) return ResultCode;
  return RunAndReport();
}
