// Test helper for the remote_bitbang protocol: the bytes a bit-banging client sends for
// TAP moves and scans (pins with TCK low, a TDO read there when wanted, then the same
// pins with TCK high), and the values in the answers.
#pragma once
#include <cstdint>
#include <string>

namespace rbbtest {

class Script {
 public:
  Script& Cycle(int tms, int tdi, bool read = false) {
    const char pins = static_cast<char>('0' + 2 * tms + tdi);
    bytes_ += pins;
    if (read) bytes_ += 'R';
    bytes_ += static_cast<char>(pins + 4);
    return *this;
  }
  Script& Tms(const std::string& levels) {
    for (char level : levels) Cycle(level == '1', 0);
    return *this;
  }
  Script& ResetToIdle() { return Tms("111110"); }
  // From Run-Test/Idle: a whole scan of count bits of value, least significant bit
  // first, each bit read before its clock; back to Run-Test/Idle.
  Script& Scan(bool ir, int count, uint64_t value) {
    Tms(ir ? "1100" : "100");
    for (int i = 0; i < count; ++i) Cycle(i + 1 == count, static_cast<int>((value >> i) & 1), true);
    return Tms("10");
  }
  Script& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// count answers from first, the first one the least significant bit.
inline uint64_t Value(const std::string& answers, size_t first, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) {
    if (answers.at(first + static_cast<size_t>(i)) == '1') value |= uint64_t{1} << i;
  }
  return value;
}

}  // namespace rbbtest
