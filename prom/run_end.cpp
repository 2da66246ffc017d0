#include "prom/run_end.h"

#include <cstdio>

#include "core/result.h"
#include "core/stop.h"
#include "jtag/instruction.h"
#include "jtag/tap.h"
#include "prom/prom_codes.h"
#include "jtag/run_data.h"

PromWorkRecord PromWork;

namespace {

void PrintLeft() {
  switch (PromWork.left) {
    case PromLeft::NOT_CHANGED:
      std::fputs("not changed", stderr);
      break;
    case PromLeft::ERASED:
      std::fputs("erased", stderr);
      break;
    case PromLeft::PARTLY_WRITTEN:
      if (SendByte == 0) {
        std::fputs("erased", stderr);
        break;
      }
      std::fprintf(stderr, "partly written (%d of %d bytes)", static_cast<int>(SendByte),
                   static_cast<int>(PromWork.to_send));
      break;
    case PromLeft::WRITTEN:
      std::fputs("written but not verified", stderr);
      break;
    case PromLeft::VERIFIED:
      std::fputs("written and verified", stderr);
      break;
  }
}

}  // namespace

void PromWorkStart(uint8_t ordinal, const char* doing) {
  PromWork = PromWorkRecord{};
  PromWork.ordinal = ordinal;
  PromWork.doing = doing;
}

bool EndsMidProm(int32_t code) {
  return IsInterruption(code) || code == RESULT_FILE_NOT_FOUND;
}

void EndMidProm() {
  const int32_t code = ResultCode;
  if (PromWork.in_programming_mode) {
    // The bytes written so far are committed, so that the PROM holds them as the line
    // says; the commit and the moves start with TapGoto, which clears ResultCode.
    if (PromWork.left == PromLeft::PARTLY_WRITTEN && SendByte > 0) {
      LoadInstruction(PROM_COMMIT);
      WaitReady();
    }
    LoadInstruction(PROM_LEAVE_PROGRAM);
    TapGoto(TAP_RESET);
    PromWork.in_programming_mode = false;
    ResultCode = code;
  }
  if (*PromWork.doing == '\0') {
    std::fprintf(stderr, "vestrelplay2: %s%s before any PROM was touched.\n",
                 IsInterruption(code) ? "interrupted by " : "stopped",
                 IsInterruption(code) ? InterruptionName(code) : "");
    return;
  }
  if (IsInterruption(code)) {
    std::fprintf(stderr, "vestrelplay2: interrupted by %s while %s device %d; the PROM was left ",
                 InterruptionName(code), PromWork.doing, PromWork.ordinal + 1);
  } else {
    std::fprintf(stderr, "vestrelplay2: stopped while %s device %d; the PROM was left ",
                 PromWork.doing, PromWork.ordinal + 1);
  }
  PrintLeft();
  std::fputs(".\n", stderr);
}
