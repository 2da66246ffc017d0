// The pieces of SVF text that the SVF generators of the OpenOCD cross-check share: bit
// strings in SVF's hexadecimal form, waits as TCK counts on the simulated board, and
// the files they write.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/board_file.h"
#include "sim/devices.h"

namespace svf {

// An SVF player clocks TCK with at least two port writes (a rise and a fall), so a
// wait of ns needs no more than ns / (2 * port_ns) clocks; a tenth more for safety.
// OpenOCD on a remote_bitbang cable sends only the clocks of a RUNTEST, never its time.
inline int64_t ClocksFor(int64_t ns, int64_t port_ns = sim::DEFAULT_PORT_NS) {
  return ns / (2 * port_ns) * 11 / 10 + 1;
}

inline std::string Runtest(int64_t clocks) { return "RUNTEST " + std::to_string(clocks) + " TCK;\n"; }

// The example board's chain around its middle PROM: the PROM at position 0 (TDO side,
// shifted first) and the FPGA at position 2 (TDI side, 6-bit IR, BYPASS 0x3F) in BYPASS;
// reset, then Run-Test/Idle.
inline std::string ExampleBoardPreamble();

// SVF's hexadecimal form of a bit string: the first bit shifted is the least significant.
inline std::string Hex(const std::vector<int>& bits) {
  const size_t digits = (bits.size() + 3) / 4;
  std::string text;
  for (size_t digit = digits; digit-- > 0;) {
    int value = 0;
    for (int bit = 3; bit >= 0; --bit) {
      const size_t index = digit * 4 + static_cast<size_t>(bit);
      value = value << 1 | (index < bits.size() ? bits[index] : 0);
    }
    text += "0123456789ABCDEF"[value];
  }
  return text;
}

inline std::string Hex(uint64_t value, int length) {
  std::vector<int> bits;
  for (int i = 0; i < length; ++i) bits.push_back(static_cast<int>((value >> i) & 1));
  return Hex(bits);
}

inline std::string ExampleBoardPreamble() {
  constexpr uint32_t HEADER_BYPASS = sim::PROM_BYPASS;
  constexpr int HEADER_IR_LENGTH = sim::PROM_IR_LENGTH;
  constexpr uint32_t TRAILER_BYPASS = 0x3F;
  constexpr int TRAILER_IR_LENGTH = 6;
  return "TRST ABSENT;\nENDIR IDLE;\nENDDR IDLE;\nSTATE RESET;\nSTATE IDLE;\n"
         "HIR " + std::to_string(HEADER_IR_LENGTH) + " TDI (" + Hex(HEADER_BYPASS, HEADER_IR_LENGTH) + ");\n" +
         "TIR " + std::to_string(TRAILER_IR_LENGTH) + " TDI (" + Hex(TRAILER_BYPASS, TRAILER_IR_LENGTH) + ");\n" +
         "HDR 1 TDI (0);\nTDR 1 TDI (0);\n";
}

// The bits a PROM stores for a byte, in the order they are shifted: top bit first.
inline void AppendByteBits(uint8_t byte, std::vector<int>* bits) {
  for (int bit = 7; bit >= 0; --bit) bits->push_back((byte >> bit) & 1);
}

inline bool WriteFile(const char* path, const void* bytes, size_t size) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(bytes, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

}  // namespace svf
