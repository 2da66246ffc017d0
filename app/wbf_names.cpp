#include <string>
#include <utility>

#include "app/front_end.h"
#include "core/result.h"
#include "core/run_options.h"
#include "jtag/chain.h"

namespace {
constexpr char STEM_END = '.';
constexpr const char* WBF_NUMBER_PREFIX = "_";
constexpr const char* WBF_EXTENSION = ".wbf";

// Everything before the first "." of the whole argument, directory part included.
std::string StemOf(const std::string& file_name) {
  return file_name.substr(0, file_name.find(STEM_END));
}

// Reference files are opened only with -wv or -v, and only by PROMs that a chain can hold.
bool NameCanBeOpened(int ordinal) {
  return (RunOptions.write_wbf || RunOptions.verify_only) && ordinal < CHAIN_MAX;
}

// Slot `slot` gets the stem of file_name and the ordinal skip + slot. A name longer than
// a slot is never cut short: if a PROM could open it the run stops here, else the slot
// stays empty.
int32_t FillSlot(int slot, const std::string& file_name) {
  const int ordinal = RunOptions.skip + slot;
  std::string name = StemOf(file_name) + WBF_NUMBER_PREFIX + std::to_string(ordinal) + WBF_EXTENSION;
  if (name.size() <= static_cast<std::size_t>(WBF_NAME_MAX)) {
    WbfNames[slot] = std::move(name);
  } else if (NameCanBeOpened(ordinal)) {
    return FailAndPrint(RESULT_BAD_PARAMETER, file_name.c_str());
  }
  return RESULT_OK;
}
}  // namespace

int32_t BuildWbfNames() {
  for (std::string& name : WbfNames) name.clear();
  const int file_count = RunOptions.file_count;
  // One file fills every slot, so each PROM it spans has its own name; otherwise one
  // slot per file.
  const int slot_count = (file_count == 1) ? MCS_FILE_MAX : file_count;
  for (int slot = 0; slot < slot_count; ++slot) {
    const std::string& file_name = RunOptions.mcs_files[file_count == 1 ? 0 : slot];
    if (const int32_t failure = FillSlot(slot, file_name)) return failure;
  }
  return RESULT_OK;
}
