#include "prom/run_end.h"

#include <cstdio>
#include <string>

#include "core/result.h"
#include "core/stop.h"
#include "jtag/instruction.h"
#include "jtag/tap.h"
#include "prom/prom_codes.h"
#include "jtag/run_data.h"
#include "core/say.h"

PromWorkRecord PromWork;

namespace {

// In which state the PROM was left, as the closing line says it.
std::string LeftText() {
  switch (PromWork.left) {
    case PromLeft::NOT_CHANGED:
      return "not changed";
    case PromLeft::ERASED:
      return "erased";
    case PromLeft::PARTLY_WRITTEN:
      if (SendByte == 0) return "erased";
      return "partly written (" + std::to_string(SendByte) + " of " +
             std::to_string(PromWork.to_send) + " bytes)";
    case PromLeft::WRITTEN:
      return "written but not verified";
    case PromLeft::VERIFIED:
      return "written and verified";
  }
  return "";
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
    Say("%s%s before any PROM was touched.",
                 IsInterruption(code) ? "interrupted by " : "stopped",
                 IsInterruption(code) ? InterruptionName(code) : "");
    return;
  }
  const std::string how = IsInterruption(code) ? std::string("interrupted by ") + InterruptionName(code)
                                                : std::string("stopped");
  Say("%s while %s device %d; the PROM was left %s.", how.c_str(), PromWork.doing,
      PromWork.ordinal + 1, LeftText().c_str());
}
