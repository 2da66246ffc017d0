// Fuzz target: any bytes as a board file; boards without files to write are also
// built and clocked through a few scans.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/board_file.h"
#include "sim/pc.h"

namespace {

constexpr size_t MAX_BUILT_DEVICES = 8;  // each PROM holds half a megabyte
constexpr uint8_t CLOCK_PATTERN[] = {0x14, 0x16, 0x14, 0x10, 0x12, 0x11, 0x13, 0x15, 0x17, 0x10};

bool WritesFiles(const sim::BoardLayout& layout) {
  if (!layout.trace.empty() || !layout.log.empty()) return true;
  for (const sim::DeviceLayout& device : layout.devices) {
    if (!device.image.empty()) return true;
  }
  return false;
}

void CheckLayout(const sim::BoardLayout& layout) {
  if (layout.devices.size() > sim::MAX_DEVICES) __builtin_trap();
  if (layout.port_ns < 1 || layout.driver_ns < 1 || layout.status_port == layout.lpt_base) __builtin_trap();
  for (const sim::DeviceLayout& device : layout.devices) {
    if (device.is_prom) {
      for (const sim::Flip& flip : device.flips) {
        if (flip.address >= sim::PROM_ARRAY_SIZE) __builtin_trap();
      }
      continue;
    }
    if (device.ir_length < 1 || device.ir_length > sim::MAX_IR_LENGTH) __builtin_trap();
    if (device.bypass_code >> (device.ir_length - 1) > 1) __builtin_trap();
    if (device.bsr_length < 1 || device.bsr_length > sim::MAX_BSR_LENGTH) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::BoardLayout layout;
  std::string error;
  if (!sim::ParseBoardText(text, "fuzz.txt", ".", &layout, &error)) {
    if (error.rfind("fuzz.txt:", 0) != 0) __builtin_trap();
    return 0;
  }
  CheckLayout(layout);
  if (WritesFiles(layout) || layout.devices.size() > MAX_BUILT_DEVICES) return 0;
  std::unique_ptr<sim::Pc> pc = sim::Pc::Create(layout, &error);
  if (pc == nullptr) __builtin_trap();
  for (int round = 0; round < 4; ++round) {
    for (uint8_t byte : CLOCK_PATTERN) {
      pc->PortWrite(layout.lpt_base, byte);
      pc->PortRead(layout.status_port);
    }
  }
  return 0;
}
