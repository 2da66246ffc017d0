// Test helper for the simulated board: drives the cable pins through the simulated
// data port and reads TDO from the status port, as a passive cable would.
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/pc.h"

namespace simtest {

constexpr uint16_t DATA_PORT = 0x378;
constexpr uint16_t STATUS_PORT = 0x379;
constexpr uint8_t TDI = 0x01;
constexpr uint8_t TCK = 0x02;
constexpr uint8_t TMS = 0x04;
constexpr uint8_t TDO = 0x10;

// Builds a board from text (relative paths start in folder); fails the test if bad.
inline std::unique_ptr<sim::Pc> Board(const std::string& text, const std::string& folder = ".") {
  std::string error;
  std::unique_ptr<sim::Pc> pc = sim::Pc::FromText(text, "board.txt", folder, &error);
  if (pc == nullptr) throw std::runtime_error(error);
  return pc;
}

class Pins {
 public:
  explicit Pins(sim::Pc* pc) : pc_(pc) {}

  void Write(uint8_t byte) { pc_->PortWrite(DATA_PORT, byte); }
  int Tdo() { return (pc_->PortRead(STATUS_PORT) & TDO) ? 1 : 0; }

  // TMS and TDI set with TCK low, one rising edge, TCK low again; then TDO.
  int Cycle(int tms, int tdi) {
    const uint8_t pins = static_cast<uint8_t>((tms ? TMS : 0) | (tdi ? TDI : 0));
    Write(pins);
    Write(pins | TCK);
    Write(pins);
    return Tdo();
  }
  void Tms(const std::string& levels) {
    for (char level : levels) Cycle(level == '1', 0);
  }
  void Reset() { Tms("11111"); }
  void ResetToIdle() { Tms("111110"); }

  // From Run-Test/Idle: one whole scan of bits (first element first), back to
  // Run-Test/Idle; returns the bits that came out of TDO, first first.
  std::vector<int> Scan(bool ir, const std::vector<int>& bits) {
    Tms(ir ? "1100" : "100");
    std::vector<int> out;
    for (size_t i = 0; i < bits.size(); ++i) {
      out.push_back(Tdo());
      Cycle(i + 1 == bits.size(), bits[i]);
    }
    Tms("10");
    return out;
  }
  // Up to 64 bits, least significant bit first.
  uint64_t Scan(bool ir, int count, uint64_t value) {
    std::vector<int> bits;
    for (int i = 0; i < count; ++i) bits.push_back(static_cast<int>((value >> i) & 1));
    const std::vector<int> out = Scan(ir, bits);
    uint64_t result = 0;
    for (int i = 0; i < count; ++i) result |= static_cast<uint64_t>(out[i]) << i;
    return result;
  }
  uint64_t ScanIr(int count, uint64_t value) { return Scan(true, count, value); }
  uint64_t ScanDr(int count, uint64_t value) { return Scan(false, count, value); }

 private:
  sim::Pc* pc_;
};

}  // namespace simtest
