// make_prom_svf: writes an SVF file that programs and reads back a few hundred bytes of
// the middle PROM of the example board (examples/board.txt), with the image file that
// PROM must hold afterwards. An SVF player (OpenOCD's svf command) plays it through the
// board's pin server; the same file with --wrong-tdo expects one read-back bit wrong.
//
// Chain of the example board, position 0 nearest TDO: PROM (8-bit IR), PROM (the
// target), FPGA (6-bit IR, BYPASS 0x3F). SVF shifts the header first, so the header is
// the part nearest TDO: HIR/HDR cover position 0, TIR/TDR position 2.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/svf_text.h"
#include "sim/devices.h"

namespace {

using svf::AppendByteBits;
using svf::ExampleBoardPreamble;
using svf::ClocksFor;
using svf::Hex;
using svf::Runtest;
using svf::WriteFile;

constexpr int BYTE_COUNT = 300;
// The IDCODE's top four bits are the device's revision: not compared.
constexpr uint32_t IDCODE_MASK = 0x0FFFFFFF;
// The read-back bit that --wrong-tdo turns around.
constexpr int WRONG_BIT = 5 * 8 + 3;

uint8_t ByteAt(int index) {
  return static_cast<uint8_t>((index * 0x9D + 0x3C) ^ (index >> 3));
}

std::string Sir(uint32_t instruction, uint32_t capture) {
  return "SIR 8 TDI (" + Hex(instruction, 8) + ") TDO (" + Hex(capture, 8) + ") MASK (FF);\n";
}

std::string Svf(bool wrong_tdo) {
  std::string svf;
  svf += "! Programs " + std::to_string(BYTE_COUNT) +
         " bytes into the XC18V04 at chain position 1 and reads them back.\n";
  svf += "! Waits are in TCK clocks: the simulated board's time runs on its port accesses.\n";
  svf += ExampleBoardPreamble();
  svf += "! IDCODE, with the instruction register capturing 01 outside programming mode.\n";
  svf += Sir(sim::PROM_IDCODE_INSTRUCTION, sim::IR_CAPTURE);
  svf += "SDR 32 TDI (00000000) TDO (" + Hex(sim::PROM_IDCODE, 32) + ") MASK (" + Hex(IDCODE_MASK, 32) +
         ");\n";
  svf += "! Programming mode; from here on the instruction register captures 0x11.\n";
  svf += Sir(sim::PROM_ENTER_PROGRAMMING, sim::IR_CAPTURE);
  svf += "! Erase, and the wait for it.\n";
  svf += Sir(sim::PROM_ERASE, sim::PROM_IR_CAPTURE_PROGRAMMING);
  svf += Runtest(ClocksFor(sim::DEFAULT_ERASE_MS * 1000000));
  svf += "! One byte per data-register scan, top bit first. The register captures all ones\n";
  svf += "! when the PROM is ready (all zeros while it is busy), and the byte is written at\n";
  svf += "! Update-DR.\n";
  svf += Sir(sim::PROM_PROGRAM, sim::PROM_IR_CAPTURE_PROGRAMMING);
  const std::string write_wait = Runtest(ClocksFor(sim::DEFAULT_WRITE_US * 1000));
  for (int i = 0; i < BYTE_COUNT; ++i) {
    std::vector<int> bits;
    AppendByteBits(ByteAt(i), &bits);
    svf += "SDR 8 TDI (" + Hex(bits) + ") TDO (" + Hex(sim::PROM_PROGRAM_CAPTURE, 8) + ") MASK (FF);\n";
    svf += write_wait;
  }
  svf += "! Commit, and the wait for it; the address counter is back at 0.\n";
  svf += Sir(sim::PROM_COMMIT, sim::PROM_IR_CAPTURE_PROGRAMMING);
  svf += Runtest(ClocksFor(sim::DEFAULT_COMMIT_MS * 1000000));
  svf += "! Read back: the array streams from the counter, each byte top bit first.\n";
  svf += Sir(sim::PROM_READ, sim::PROM_IR_CAPTURE_PROGRAMMING);
  std::vector<int> expected;
  for (int i = 0; i < BYTE_COUNT; ++i) AppendByteBits(ByteAt(i), &expected);
  if (wrong_tdo) expected[WRONG_BIT] ^= 1;
  const std::vector<int> zeros(expected.size(), 0);
  const std::vector<int> ones(expected.size(), 1);
  svf += "SDR " + std::to_string(expected.size()) + " TDI (" + Hex(zeros) + ")\n  TDO (" + Hex(expected) +
         ")\n  MASK (" + Hex(ones) + ");\n";
  svf += "! Leave programming mode: the instruction register captures 01 again.\n";
  svf += Sir(sim::PROM_LEAVE_PROGRAMMING, sim::PROM_IR_CAPTURE_PROGRAMMING);
  svf += Sir(sim::PROM_BYPASS, sim::IR_CAPTURE);
  svf += "STATE RESET;\n";
  return svf;
}

}  // namespace

int main(int argc, char** argv) {
  const bool wrong_tdo = argc == 4 && std::strcmp(argv[3], "--wrong-tdo") == 0;
  if (argc != 3 && !wrong_tdo) {
    std::fprintf(stderr, "usage: make_prom_svf SVF_FILE IMAGE_FILE [--wrong-tdo]\n");
    return 2;
  }
  const std::string svf = Svf(wrong_tdo);
  std::vector<uint8_t> image(sim::PROM_ARRAY_SIZE, sim::ERASED_BYTE);
  for (int i = 0; i < BYTE_COUNT; ++i) image[static_cast<size_t>(i)] = ByteAt(i);
  if (!WriteFile(argv[1], svf.data(), svf.size())) {
    std::fprintf(stderr, "make_prom_svf: cannot write %s\n", argv[1]);
    return 1;
  }
  if (!WriteFile(argv[2], image.data(), image.size())) {
    std::fprintf(stderr, "make_prom_svf: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
