// Benchmark of the simulated board: millions of port accesses on an 8-device chain
// (four PROMs, four other devices), in the patterns a full PROM run makes. Prints
// the cost of one simulated port access.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/pc.h"
#include "sim/sim.h"

namespace {

constexpr uint16_t DATA_PORT = 0x378;
constexpr uint16_t STATUS_PORT = 0x379;
constexpr uint8_t HELD_HIGH = 0x10;
constexpr uint8_t TDI = 0x01;
constexpr uint8_t TCK = 0x02;
constexpr uint8_t TMS = 0x04;
constexpr long BITS_PER_PATTERN = 2000000;

const char* const BOARD =
    "prom\n"
    "device 0x0123E093 6\n"
    "prom\n"
    "device 0x0A001093 8 bypass=0x3F\n"
    "prom\n"
    "device none 5\n"
    "prom\n"
    "device 0x06D0E093 10 bsr=800\n";
// IR lengths from position 0 to the TDI end.
constexpr int IR_LENGTHS[] = {8, 6, 8, 8, 8, 5, 8, 10};

class Pins {
 public:
  explicit Pins(sim::Pc* pc) : pc_(pc) {}
  void Clock(int tms, int tdi) {
    const uint8_t pins = static_cast<uint8_t>(HELD_HIGH | (tms ? TMS : 0) | (tdi ? TDI : 0));
    pc_->PortWrite(DATA_PORT, pins);
    pc_->PortWrite(DATA_PORT, pins | TCK);
    pc_->PortWrite(DATA_PORT, pins);
  }
  void Tms(const char* levels) {
    for (const char* level = levels; *level != '\0'; ++level) Clock(*level == '1', 0);
  }
  // From Run-Test/Idle: the PROM at position 0 gets code, every other device all ones.
  void LoadInstruction(uint32_t code) {
    Tms("1100");
    int total = 0;
    for (int length : IR_LENGTHS) total += length;
    int bit = 0;
    for (size_t position = 0; position < sizeof IR_LENGTHS / sizeof IR_LENGTHS[0]; ++position) {
      for (int i = 0; i < IR_LENGTHS[position]; ++i, ++bit) {
        const int level = position == 0 ? static_cast<int>((code >> i) & 1) : 1;
        Clock(bit + 1 == total, level);
      }
    }
    Tms("10");
  }

 private:
  sim::Pc* pc_;
};

struct Result {
  double ns_per_access;
  uint64_t accesses;
};

// The read-back pattern: TCK high, status read, TCK low, bit after bit in Shift-DR.
template <typename Write, typename Read>
Result ShiftBits(sim::Pc* pc, Write write, Read read) {
  const uint64_t before = pc->port_accesses();
  uint8_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < BITS_PER_PATTERN; ++i) {
    write(static_cast<uint8_t>(HELD_HIGH | TDI | TCK));
    sink = static_cast<uint8_t>(sink ^ read());
    write(static_cast<uint8_t>(HELD_HIGH | TDI));
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t accesses = pc->port_accesses() - before;
  if (sink == 0xAA) std::printf(" ");  // keeps the reads from being dropped
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
  return {ns / static_cast<double>(accesses), accesses};
}

// The write pattern: a byte of 15 writes, an update cycle of 12, a ready pair.
Result WriteBytes(sim::Pc* pc, long bytes) {
  const uint64_t before = pc->port_accesses();
  uint8_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < bytes; ++n) {
    const uint8_t value = static_cast<uint8_t>(n * 37);
    for (int bit = 7; bit >= 0; --bit) {
      const uint8_t pins = static_cast<uint8_t>(HELD_HIGH | ((value >> bit) & 1));
      pc->PortWrite(DATA_PORT, pins);
      if (bit > 0) pc->PortWrite(DATA_PORT, pins | TCK);
    }
    for (int tms : {1, 1, 0, 1, 0, 0}) {
      const uint8_t pins = static_cast<uint8_t>(HELD_HIGH | (tms ? TMS : 0) | (value & 1));
      pc->PortWrite(DATA_PORT, pins);
      pc->PortWrite(DATA_PORT, pins | TCK);
    }
    for (int k = 0; k < 2; ++k) {
      pc->PortWrite(DATA_PORT, HELD_HIGH | TDI);
      pc->PortWrite(DATA_PORT, HELD_HIGH | TDI | TCK);
      pc->PortWrite(DATA_PORT, HELD_HIGH | TDI);
      sink = static_cast<uint8_t>(sink ^ pc->PortRead(STATUS_PORT));
    }
    pc->PortWrite(DATA_PORT, HELD_HIGH | TDI | TCK);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint64_t accesses = pc->port_accesses() - before;
  if (sink == 0xAA) std::printf(" ");
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
  return {ns / static_cast<double>(accesses), accesses};
}

std::unique_ptr<sim::Pc> ChainInIdle() {
  std::string error;
  std::unique_ptr<sim::Pc> pc = sim::Pc::FromText(BOARD, "bench board", ".", &error);
  if (pc == nullptr) {
    std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
    return nullptr;
  }
  Pins(pc.get()).Tms("111110");
  return pc;
}

void Print(const char* what, const Result& result) {
  std::printf("%-44s %10llu accesses  %6.2f ns per access\n", what,
              static_cast<unsigned long long>(result.accesses), result.ns_per_access);
}

}  // namespace

int main() {
  auto direct_write = [](sim::Pc* pc) {
    return [pc](uint8_t byte) { pc->PortWrite(DATA_PORT, byte); };
  };
  auto direct_read = [](sim::Pc* pc) { return [pc]() { return pc->PortRead(STATUS_PORT); }; };

  auto pc = ChainInIdle();
  if (pc == nullptr) return 1;
  Pins pins(pc.get());
  pins.Tms("100");  // Shift-DR with every device on IDCODE
  Print("shift through IDCODE registers", ShiftBits(pc.get(), direct_write(pc.get()), direct_read(pc.get())));

  pc = ChainInIdle();
  Pins bypass(pc.get());
  bypass.LoadInstruction(0xFF);
  bypass.Tms("100");
  Print("shift through BYPASS registers", ShiftBits(pc.get(), direct_write(pc.get()), direct_read(pc.get())));

  pc = ChainInIdle();
  Pins reader(pc.get());
  reader.LoadInstruction(sim::PROM_ENTER_PROGRAMMING);
  reader.LoadInstruction(sim::PROM_READ);
  reader.Tms("100");
  Print("read stream of a PROM, others in BYPASS", ShiftBits(pc.get(), direct_write(pc.get()), direct_read(pc.get())));

  pc = ChainInIdle();
  Pins writer(pc.get());
  writer.LoadInstruction(sim::PROM_ENTER_PROGRAMMING);
  writer.LoadInstruction(sim::PROM_PROGRAM);
  writer.Tms("100");
  Print("program bytes with update and ready polls", WriteBytes(pc.get(), BITS_PER_PATTERN / 8));

  // The process-wide entry points the platform layer calls.
  const char* board_path = "bench_sim_board.txt";
  if (std::FILE* file = std::fopen(board_path, "w")) {
    std::fputs(BOARD, file);
    std::fclose(file);
  }
  std::string error;
  if (!SimStart(board_path, &error)) {
    std::fprintf(stderr, "bench_sim: %s\n", error.c_str());
    return 1;
  }
  std::remove(board_path);
  for (const char* level = "111110100"; *level != '\0'; ++level) {
    const uint8_t pins_byte = static_cast<uint8_t>(HELD_HIGH | (*level == '1' ? TMS : 0));
    SimPortWrite(DATA_PORT, pins_byte);
    SimPortWrite(DATA_PORT, pins_byte | TCK);
    SimPortWrite(DATA_PORT, pins_byte);
  }
  const auto start = std::chrono::steady_clock::now();
  uint8_t sink = 0;
  for (long i = 0; i < BITS_PER_PATTERN; ++i) {
    SimPortWrite(DATA_PORT, HELD_HIGH | TDI | TCK);
    sink = static_cast<uint8_t>(sink ^ SimPortRead(STATUS_PORT));
    SimPortWrite(DATA_PORT, HELD_HIGH | TDI);
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  SimFinish();
  if (sink == 0xAA) std::printf(" ");
  Print("same through the process-wide entry points", {ns / (3.0 * BITS_PER_PATTERN), 3ull * BITS_PER_PATTERN});
  return 0;
}
