#include "core/run_options.h"

RunOptionsRecord RunOptions;
std::array<std::string, MCS_FILE_MAX> WbfNames;

void ResetRunOptions() {
  RunOptions = RunOptionsRecord{};
  for (auto& name : WbfNames) name.clear();
}
