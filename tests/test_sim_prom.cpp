// The simulated XC18V04: modes, erase, program, commit, read stream, busy and
// faults, and its image file, driven through the cable pins.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/sim_pins.h"
#include "tests/support/run_tool.h"

using simtest::Board;
using simtest::Pins;

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t US = 1000;
constexpr int64_t WRITE_WAIT_NS = 1000 * US;

// One PROM alone in the chain, driven one whole scan at a time.
class Prom {
 public:
  explicit Prom(const std::string& board = "prom\n", const std::string& folder = ".")
      : pc_(Board(board, folder)), pins_(pc_.get()) {
    pins_.ResetToIdle();
  }
  sim::Pc& pc() { return *pc_; }
  const sim::Device& device() { return pc_->chain().device(0); }
  const std::vector<uint8_t>& array() { return pc_->chain().device(0).array(); }

  uint64_t Instruction(uint32_t code) { return pins_.ScanIr(8, code); }
  // One DR scan of the byte, its top bit first, closed by Update-DR.
  void Program(uint8_t byte) {
    std::vector<int> bits;
    for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit) & 1);
    pins_.Scan(false, bits);
  }
  // One DR scan of count bits with TDI high; the bits that came out.
  std::vector<int> Scan(size_t count) { return pins_.Scan(false, std::vector<int>(count, 1)); }
  // Bytes from the bits of a read scan, first bit the top bit of the first byte.
  static std::vector<uint8_t> Bytes(const std::vector<int>& bits) {
    std::vector<uint8_t> bytes(bits.size() / 8, 0);
    for (size_t i = 0; i < bytes.size() * 8; ++i) {
      bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | bits[i] << (7 - i % 8));
    }
    return bytes;
  }
  // Bytes written one by one, each given the time to finish.
  void ProgramBytes(const std::vector<uint8_t>& bytes) {
    Instruction(sim::PROM_PROGRAM);
    for (uint8_t byte : bytes) {
      Program(byte);
      pc_->AdvanceTime(WRITE_WAIT_NS);
    }
  }

 private:
  std::unique_ptr<sim::Pc> pc_;
  Pins pins_;
};

TEST(SimProm, ProgrammingModeInstructions) {
  Prom prom;
  EXPECT_EQ(prom.Instruction(sim::PROM_ENTER_PROGRAMMING), 0x01u);
  EXPECT_EQ(prom.Instruction(sim::PROM_PROGRAM), 0x11u);  // captured in programming mode
  EXPECT_TRUE(prom.device().programming());
  prom.Instruction(sim::PROM_LEAVE_PROGRAMMING);
  EXPECT_FALSE(prom.device().programming());
  // Outside programming mode the programming instructions act as BYPASS.
  for (uint32_t code : {sim::PROM_ERASE, sim::PROM_PROGRAM, sim::PROM_COMMIT, sim::PROM_READ}) {
    prom.Instruction(code);
    EXPECT_EQ(prom.device().selected(), sim::Selected::BYPASS) << code;
    EXPECT_FALSE(prom.device().Busy(prom.pc().TimeNs())) << code;
  }
  prom.Instruction(0x5A);  // not listed: BYPASS
  EXPECT_EQ(prom.device().selected(), sim::Selected::BYPASS);
}

TEST(SimProm, ProgramClearsBitsAtTheCounter) {
  Prom prom;
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.ProgramBytes({0xF0, 0x3C, 0xA5});
  EXPECT_EQ(prom.device().counter(), 3u);
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);  // back to address 0
  prom.ProgramBytes({0x1F});
  const std::vector<uint8_t> head(prom.array().begin(), prom.array().begin() + 4);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x10, 0x3C, 0xA5, 0xFF}));
}

TEST(SimProm, ProgramNeedsEightShiftsAndAReadyPart) {
  Prom prom("prom write_us=1000\n");
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.Instruction(sim::PROM_PROGRAM);
  prom.Scan(7);  // too short: nothing happens
  EXPECT_EQ(prom.device().counter(), 0u);
  prom.Program(0x00);
  prom.Program(0x00);  // arrives while the first byte is still being written
  EXPECT_EQ(prom.device().counter(), 1u);
  prom.pc().AdvanceTime(1000 * US);
  prom.Program(0x0F);
  EXPECT_EQ(prom.array()[0], 0x00);
  EXPECT_EQ(prom.array()[1], 0x0F);
}

// While busy the selected register shows 0 whatever goes in; when ready it shows
// its own bits (a one-bit register that captured 0, then TDI).
TEST(SimProm, EraseAndCommitAreBusyForTheirTime) {
  struct Case {
    const char* board;
    uint32_t instruction;
    int64_t busy_ns;
  };
  const Case cases[] = {
      {"prom\n", sim::PROM_ERASE, sim::DEFAULT_ERASE_MS * MS},
      {"prom erase_ms=3\n", sim::PROM_ERASE, 3 * MS},
      {"prom\n", sim::PROM_COMMIT, sim::DEFAULT_COMMIT_MS * MS},
      {"prom commit_ms=2\n", sim::PROM_COMMIT, 2 * MS},
  };
  for (const Case& c : cases) {
    Prom prom(c.board);
    prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
    prom.ProgramBytes({0x00, 0x00});
    prom.Instruction(c.instruction);
    const int64_t start = prom.pc().TimeNs();  // a few port accesses after Update-IR
    EXPECT_EQ(prom.Scan(4), (std::vector<int>{0, 0, 0, 0})) << c.board;
    prom.pc().AdvanceTime(start + c.busy_ns - prom.pc().TimeNs() - 100 * US);
    EXPECT_EQ(prom.Scan(4), (std::vector<int>{0, 0, 0, 0})) << c.board;
    prom.pc().AdvanceTime(100 * US);
    EXPECT_EQ(prom.Scan(4), (std::vector<int>{0, 1, 1, 1})) << c.board;
    if (c.instruction == sim::PROM_ERASE) {
      EXPECT_EQ(prom.array()[0], 0xFF) << c.board;
      EXPECT_EQ(prom.device().counter(), 2u);
    } else {
      EXPECT_EQ(prom.array()[0], 0x00) << c.board;
      EXPECT_EQ(prom.device().counter(), 0u);
    }
  }
}

TEST(SimProm, EraseClearsTheArrayOnlyWhenItFinishes) {
  Prom prom("prom erase_ms=5\n");
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.ProgramBytes({0x12});
  prom.Instruction(sim::PROM_ERASE);
  prom.pc().AdvanceTime(4 * MS);
  EXPECT_EQ(prom.array()[0], 0x12);
  prom.pc().AdvanceTime(1 * MS);
  EXPECT_EQ(prom.array()[0], 0xFF);
}

TEST(SimProm, StuckBusyNeverReportsReady) {
  Prom prom("prom busy=stuck erase_ms=1\n");
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.Instruction(sim::PROM_ERASE);
  prom.pc().AdvanceTime(60000 * MS);
  EXPECT_EQ(prom.Scan(4), (std::vector<int>{0, 0, 0, 0}));
}

// Each read scan continues where the last one stopped: only whole bytes shifted
// while the controller stayed in Shift-DR count, not the exit clock's shift.
TEST(SimProm, ReadScansContinueAcrossScans) {
  Prom prom("prom flip=3:0x81\n");
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.ProgramBytes({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
  prom.Instruction(sim::PROM_READ);
  struct Step {
    size_t bits;  // bits shifted in the scan, the exit clock's included
    uint32_t counter_after;
  };
  const Step steps[] = {{17, 2}, {16, 3}, {12, 4}, {9, 5}, {8, 5}};
  uint32_t counter = 0;
  for (const Step& step : steps) {
    const std::vector<uint8_t> got = Prom::Bytes(prom.Scan(step.bits));
    for (size_t i = 0; i < got.size(); ++i) {
      const uint32_t address = counter + static_cast<uint32_t>(i);
      const uint8_t expected = address == 3 ? (0x04 ^ 0x81) : static_cast<uint8_t>(address + 1);
      EXPECT_EQ(got[i], expected) << "address " << address;
    }
    counter = step.counter_after;
    EXPECT_EQ(prom.device().counter(), counter) << step.bits << " bits";
  }
  EXPECT_EQ(prom.array()[3], 0x04);  // the flip is on the read path only
}

// Steps the PROM's programming protocol never has are logged as "protocol" lines;
// every step that belongs to it is logged as before and nothing more.
TEST(SimProm, LogsWhatItsProtocolNeverHas) {
  struct Case {
    const char* name;
    std::function<void(Prom&, Pins&)> steps;
    std::vector<std::string> protocol;  // the lines, without their time stamp
  };
  const auto enter_and_program = [](Prom& prom, Pins&) {
    prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
    prom.Instruction(sim::PROM_PROGRAM);
  };
  const Case cases[] = {
      {"the whole protocol",
       [&](Prom& prom, Pins&) {
         prom.Instruction(sim::PROM_BYPASS);
         prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
         prom.Instruction(sim::PROM_ERASE);
         prom.pc().AdvanceTime(sim::DEFAULT_ERASE_MS * MS);
         prom.ProgramBytes({0x12, 0x34});
         prom.Instruction(sim::PROM_COMMIT);
         prom.pc().AdvanceTime(sim::DEFAULT_COMMIT_MS * MS);
         prom.Instruction(sim::PROM_READ);
         prom.Scan(17);
         for (uint32_t code : {sim::PROM_IDCODE_INSTRUCTION, sim::PROM_BYPASS,
                               sim::PROM_CONFIGURE, sim::PROM_LEAVE_PROGRAMMING}) {
           prom.Instruction(code);
         }
         prom.Instruction(0x5A);  // outside programming mode
       },
       {}},
      {"updates after part of a byte",
       [&](Prom& prom, Pins& pins) {
         enter_and_program(prom, pins);
         prom.Scan(1);
         prom.Scan(7);
         prom.Scan(8);
         prom.pc().AdvanceTime(WRITE_WAIT_NS);
         pins.Tms("10110");  // Capture-DR, Exit1-DR, Update-DR: no shift at all
         prom.Scan(9);
         prom.pc().AdvanceTime(WRITE_WAIT_NS);
         prom.Instruction(sim::PROM_COMMIT);
       },
       {"prom@0 protocol Update-DR under 0xED after 1 shift",
        "prom@0 protocol Update-DR under 0xED after 7 shifts"}},
      {"writes past the array end",
       [&](Prom& prom, Pins&) {
         prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
         prom.Instruction(sim::PROM_READ);
         prom.Scan(sim::PROM_ARRAY_SIZE * 8 + 1);  // the counter moves to the array end
         prom.ProgramBytes({0x00, 0x00});  // one line for the first of them
       },
       {"prom@0 protocol write past the array end at 0x80000"}},
      {"unknown instructions in programming mode",
       [&](Prom& prom, Pins&) {
         prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
         prom.Instruction(0x5A);
         prom.Instruction(0x00);
       },
       {"prom@0 protocol unknown instruction 0x5A in programming mode",
        "prom@0 protocol unknown instruction 0x00 in programming mode"}},
      {"programming mode left with bytes uncommitted",
       [&](Prom& prom, Pins& pins) {
         prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
         prom.ProgramBytes({0x01, 0x02, 0x03});
         prom.Instruction(sim::PROM_LEAVE_PROGRAMMING);
         prom.Instruction(sim::PROM_ENTER_PROGRAMMING);
         prom.ProgramBytes({0x04});
         pins.Reset();
       },
       {"prom@0 protocol programming mode left with 3 bytes uncommitted",
        "prom@0 protocol programming mode left with 1 byte uncommitted"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string log;
    {
      Prom prom("log board.log\nprom\n", dir.path());
      Pins pins(&prom.pc());
      c.steps(prom, pins);
      std::string error;
      ASSERT_TRUE(prom.pc().Finish(&error)) << error;
      log = dir.Read("board.log");
    }
    std::vector<std::string> protocol;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      const size_t who = line.find(' ');
      if (line.find(" protocol ") != std::string::npos) protocol.push_back(line.substr(who + 1));
    }
    EXPECT_EQ(protocol, c.protocol) << c.name << "\n" << log;
  }
}

TEST(SimProm, ImageKeepsTheArrayBetweenProcesses) {
  TempDir dir;
  const std::string board = "prom image=p0.bin\nprom image=p1.bin\n";
  {
    auto pc = Board(board, dir.path());
    EXPECT_EQ(dir.Read("p0.bin"), std::string(sim::PROM_ARRAY_SIZE, '\xFF'));  // created erased
    Pins pins(pc.get());
    pins.ResetToIdle();
    pins.ScanIr(16, 0xFF00 | sim::PROM_ENTER_PROGRAMMING);  // position 0 only
    pins.ScanIr(16, 0xFF00 | sim::PROM_PROGRAM);
    pins.Scan(false, {0, 1, 0, 1, 1, 0, 1, 0, /* bypass of position 1 */ 0});
    std::string error;
    ASSERT_TRUE(pc->Finish(&error)) << error;
  }
  auto pc = Board(board, dir.path());
  EXPECT_EQ(pc->chain().device(0).array()[0], 0x5A);
  EXPECT_EQ(pc->chain().device(0).array()[1], 0xFF);
  EXPECT_EQ(pc->chain().device(1).array()[0], 0xFF);
}

TEST(SimProm, BadImagesAreBoardErrors) {
  TempDir dir;
  dir.Write("short.bin", "abc");
  struct Case {
    const char* board;
    const char* message;
  };
  const Case cases[] = {
      {"prom\nprom image=short.bin\n", "board.txt:2: image "},
      {"prom image=a.bin\nprom image=a.bin\n", "board.txt:2: image a.bin is already used on line 1"},
      {"prom image=no/such/folder/a.bin\n", "board.txt:1: image "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(sim::Pc::FromText(c.board, "board.txt", dir.path(), &error), nullptr) << c.board;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
  EXPECT_EQ(dir.Read("short.bin"), "abc");
}

}  // namespace
