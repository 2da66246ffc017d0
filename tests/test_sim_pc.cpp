// The simulated PC around the board: BIOS memory, the kernel-driver stand-in with
// hand-made request records, the trace, the event log, the clock and the
// process-wide entry points.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sstream>

#include "platform/platform.h"
#include "sim/sim.h"
#include "tests/sim_pins.h"
#include "tests/support/run_tool.h"

using simtest::Board;
using simtest::Pins;

namespace {

// One record of a port transfer, as the driver's interface lays it out.
std::array<uint8_t, sim::TRANSFER_SIZE> Transfer(uint32_t command, uint32_t port, uint32_t count,
                                                 uint32_t data) {
  std::array<uint8_t, sim::TRANSFER_SIZE> record{};
  const uint32_t fields[6] = {command, port, count, 0, 0, data};
  for (size_t i = 0; i < 6; ++i) {
    for (size_t b = 0; b < 4; ++b) record[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
  }
  return record;
}

uint32_t Field(const uint8_t* record, size_t offset) {
  return static_cast<uint32_t>(record[offset] | record[offset + 1] << 8 | record[offset + 2] << 16 |
                               static_cast<uint32_t>(record[offset + 3]) << 24);
}

std::array<uint8_t, sim::REGISTRATION_SIZE> Registration(uint32_t address, uint32_t length,
                                                         uint32_t kind = 2) {
  std::array<uint8_t, sim::REGISTRATION_SIZE> record{};
  const uint32_t fields[] = {1, kind, 0, address, length};
  for (size_t i = 0; i < 5; ++i) {
    for (size_t b = 0; b < 4; ++b) record[4 * i + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
  }
  return record;
}

// The address of the string in the 32-bit data field of a transfer.
uint32_t Address(const uint8_t* bytes) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(bytes);
  EXPECT_LE(address, 0xFFFFFFFFu);
  return static_cast<uint32_t>(address);
}

TEST(SimPc, BiosMemory) {
  struct Case {
    const char* board;
    const char* date;
    std::vector<uint8_t> table;
  };
  const Case cases[] = {
      {"", "12/31/99", {0x78, 0x03, 0, 0, 0, 0}},
      {"lpt 0x3BC\n", "12/31/99", {0xBC, 0x03, 0, 0, 0, 0}},
      {"bios_date 01-02-03\nbios_lpt 0x278 0x378\n", "01-02-03", {0x78, 0x02, 0x78, 0x03, 0, 0}},
  };
  for (const Case& c : cases) {
    auto pc = Board(c.board);
    const uint8_t* memory = pc->physical_memory();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(memory) + 0xFFFF5, 8), c.date);
    EXPECT_EQ(std::vector<uint8_t>(memory + 0x408, memory + 0x40E), c.table) << c.board;
  }
}

TEST(SimPc, DriverTransfersReachThePortAndAreTraced) {
  TempDir dir;
  auto pc = Board("prom\ntrace t.txt\nport_ns 100\ndriver_ns 5000\n", dir.path());
  ASSERT_TRUE(pc->DriverOpen());
  uint8_t* pins = LowMemoryAllocate(4096);
  ASSERT_NE(pins, nullptr);
  const uint8_t reset_step[3] = {0x14, 0x16, 0x14};
  std::memcpy(pins, reset_step, sizeof reset_step);

  auto write = Transfer(13, 0x378, 0, 0x10);
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_TRANSFER, write.data(), 24));
  auto string = Transfer(23, 0x378, 3, Address(pins));
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_TRANSFER, string.data(), 24));
  auto read = Transfer(10, 0x379, 0, 0);
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_TRANSFER, read.data(), 24));
  EXPECT_EQ(Field(read.data(), 20), 0xFFu);  // Test-Logic-Reset: TDO floats high

  // Into Shift-DR (TMS 1 0 0 from idle after one TMS-low step), then read.
  const uint8_t steps[] = {0x10, 0x12, 0x10, 0x14, 0x16, 0x10, 0x12, 0x10, 0x12, 0x10};
  std::memcpy(pins + 16, steps, sizeof steps);
  uint8_t batch[3 * 24];
  auto first = Transfer(23, 0x378, sizeof steps, Address(pins + 16));
  auto sample = Transfer(10, 0x379, 0, 0);
  auto last = Transfer(13, 0x378, 0, 0x12);
  std::memcpy(batch, first.data(), 24);
  std::memcpy(batch + 24, sample.data(), 24);
  std::memcpy(batch + 48, last.data(), 24);
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_MULTI_TRANSFER, batch, sizeof batch));
  EXPECT_EQ(Field(batch + 24, 20), 0xFFu);  // IDCODE bit 0 is 1
  EXPECT_EQ(pc->chain().state(), sim::TapStateId::SHIFT_DR);

  const uint64_t accesses = 1 + 3 + 1 + 10 + 1 + 1;
  EXPECT_EQ(pc->port_accesses(), accesses);
  EXPECT_EQ(pc->TimeNs(), static_cast<int64_t>(accesses * 100 + 4 * 5000));
  pc->DriverClose();
  std::string error;
  ASSERT_TRUE(pc->Finish(&error));
  LowMemoryFree(pins, 4096);

  EXPECT_EQ(dir.Read("t.txt"),
            "D open ok\n"
            "D 9538240F 24 ok\nW 0378 10\n"
            "D 9538240F 24 ok\nW 0378 14\nW 0378 16\nW 0378 14\n"
            "D 9538240F 24 ok\nR 0379 FF\n"
            "D 95382413 72 ok\nW 0378 10\nW 0378 12\nW 0378 10\nW 0378 14\nW 0378 16\n"
            "W 0378 10\nW 0378 12\nW 0378 10\nW 0378 12\nW 0378 10\nR 0379 FF\nW 0378 12\n"
            "D close\n");
}

TEST(SimPc, DriverRefusesBadRequests) {
  auto pc = Board("prom\n");
  auto good = Transfer(13, 0x378, 0, 0x10);
  EXPECT_FALSE(pc->DriverControl(sim::DRIVER_TRANSFER, good.data(), 24)) << "not opened";
  ASSERT_TRUE(pc->DriverOpen());
  auto bad_command = Transfer(11, 0x378, 0, 0x10);
  auto bad_port = Transfer(13, 0x10000, 0, 0x10);
  auto null_string = Transfer(23, 0x378, 2, 0);
  uint8_t pair[48];
  std::memcpy(pair, good.data(), 24);
  std::memcpy(pair + 24, bad_command.data(), 24);
  auto registration = Registration(0xFFFF7, 4);
  struct Case {
    const char* what;
    uint32_t code;
    uint8_t* record;
    uint32_t size;
  };
  const Case cases[] = {
      {"unknown control code", 0x95382400, good.data(), 24},
      {"transfer of 23 bytes", sim::DRIVER_TRANSFER, good.data(), 23},
      {"empty multi-transfer", sim::DRIVER_MULTI_TRANSFER, good.data(), 0},
      {"multi-transfer of 30 bytes", sim::DRIVER_MULTI_TRANSFER, pair, 30},
      {"unknown command", sim::DRIVER_TRANSFER, bad_command.data(), 24},
      {"port beyond 0xFFFF", sim::DRIVER_TRANSFER, bad_port.data(), 24},
      {"string without address", sim::DRIVER_TRANSFER, null_string.data(), 24},
      {"second record bad: the first is not done", sim::DRIVER_MULTI_TRANSFER, pair, 48},
      {"registration of 700 bytes", sim::DRIVER_REGISTER_RANGE, registration.data(), 700},
      {"release never registered", sim::DRIVER_RELEASE_RANGE, registration.data(), 708},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(pc->DriverControl(c.code, c.record, c.size)) << c.what;
  }
  EXPECT_EQ(pc->port_accesses(), 0u);
}

TEST(SimPc, DriverMapsPhysicalMemory) {
  auto pc = Board("bios_date 12/31/99\nbios_lpt 0x278\n");
  ASSERT_TRUE(pc->DriverOpen());
  auto date = Registration(0xFFFF7, 4);
  ASSERT_TRUE(pc->DriverControl(sim::DRIVER_REGISTER_RANGE, date.data(), 708));
  const uint32_t handle = Field(date.data(), 568);
  EXPECT_NE(handle, 0u);
  const uint8_t* mapped = reinterpret_cast<const uint8_t*>(uintptr_t{Field(date.data(), 24)});
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped), 4), "/31/");
  auto table = Registration(0x408, 6);
  ASSERT_TRUE(pc->DriverControl(sim::DRIVER_REGISTER_RANGE, table.data(), 708));
  EXPECT_NE(Field(table.data(), 568), handle);
  const uint8_t* words = reinterpret_cast<const uint8_t*>(uintptr_t{Field(table.data(), 24)});
  EXPECT_EQ(words[0] | words[1] << 8, 0x278);
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_RELEASE_RANGE, date.data(), 708));
  EXPECT_FALSE(pc->DriverControl(sim::DRIVER_RELEASE_RANGE, date.data(), 708)) << "twice";
  EXPECT_TRUE(pc->DriverControl(sim::DRIVER_RELEASE_RANGE, table.data(), 708));

  struct Bad {
    const char* what;
    std::array<uint8_t, sim::REGISTRATION_SIZE> record;
  };
  Bad bad[] = {
      {"not a memory item", Registration(0xFFFF7, 4, 1)},
      {"beyond 1 MiB", Registration(0xFFFFE, 4)},
      {"no length", Registration(0x408, 0)},
  };
  for (Bad& b : bad) {
    b.record[568] = 0x55;
    EXPECT_FALSE(pc->DriverControl(sim::DRIVER_REGISTER_RANGE, b.record.data(), 708)) << b.what;
    EXPECT_EQ(Field(b.record.data(), 568), 0u) << b.what;
  }
}

TEST(SimPc, AbsentDriverCannotBeOpened) {
  auto pc = Board("prom\ndriver absent\n");
  EXPECT_FALSE(pc->DriverOpen());
  auto read = Transfer(10, 0x379, 0, 0);
  EXPECT_FALSE(pc->DriverControl(sim::DRIVER_TRANSFER, read.data(), 24));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each line is "<ns> <who> <event>"; times never go back; the last line sums up.
TEST(SimPc, EventLogTellsWhatThePromsDid) {
  TempDir dir;
  auto pc = Board("device 0x10 4\nprom erase_ms=2 commit_ms=1 write_us=1\nlog l.txt\nport_ns 500\n",
                  dir.path());
  Pins pins(pc.get());
  pins.ResetToIdle();
  auto load = [&](uint32_t code) { pins.ScanIr(12, code << 4 | 0xF); };
  load(sim::PROM_CONFIGURE);
  load(sim::PROM_ENTER_PROGRAMMING);
  load(sim::PROM_ERASE);
  pc->AdvanceTime(3000000);
  load(sim::PROM_PROGRAM);
  for (int i = 0; i < 3; ++i) pins.Scan(false, {1, 0, 1, 0, 0, 1, 0, 1, 0});
  load(sim::PROM_COMMIT);
  pc->AdvanceTime(2000000);
  load(sim::PROM_ENTER_PROGRAMMING);
  load(sim::PROM_READ);
  for (int i = 0; i < 2; ++i) pins.Scan(false, std::vector<int>(1 + 8 * 2 + 1, 1));
  load(sim::PROM_ERASE);  // busy when the next instruction arrives
  load(sim::PROM_LEAVE_PROGRAMMING);
  std::string error;
  ASSERT_TRUE(pc->Finish(&error));

  const std::vector<std::string> expected = {
      "board start board.txt devices=2",
      "prom@1 configure",
      "prom@1 programming mode entered",
      "prom@1 erase started",
      "prom@1 erase finished",
      "prom@1 programmed 3 bytes from 0x00000",
      "prom@1 commit started",
      "prom@1 commit finished",
      "prom@1 read 4 bytes from 0x00000",
      "prom@1 erase started",
      "prom@1 instruction 0xF0 loaded while busy with erase",
      "prom@1 programming mode left",
      "prom@1 still busy with erase at the end",
  };
  const std::vector<std::string> lines = Lines(dir.Read("l.txt"));
  ASSERT_EQ(lines.size(), expected.size() + 1);
  long long previous = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const size_t blank = lines[i].find(' ');
    EXPECT_EQ(lines[i].substr(blank + 1), expected[i]);
    const long long time = std::stoll(lines[i].substr(0, blank));
    EXPECT_GE(time, previous) << lines[i];
    previous = time;
  }
  std::ostringstream summary;
  summary << pc->TimeNs() << " board end port_accesses=" << pc->port_accesses()
          << " driver_requests=0 time_ns=" << pc->TimeNs();
  EXPECT_EQ(lines.back(), summary.str());
  EXPECT_EQ(pc->TimeNs(), static_cast<int64_t>(pc->port_accesses() * 500 + 5000000));
}

// The operator's interruption arrives once, when simulated time reaches it, as the
// signal itself; the log says when.
volatile std::sig_atomic_t interrupts_seen = 0;
extern "C" void CountInterrupt(int) { interrupts_seen = interrupts_seen + 1; }

TEST(SimPc, InterruptIsRaisedOnceAtItsTime) {
  TempDir dir;
  auto pc = Board("prom\nlog l.txt\ninterrupt SIGTERM 3\n", dir.path());
  interrupts_seen = 0;
  auto previous = std::signal(SIGTERM, CountInterrupt);
  pc->AdvanceTime(2999999);
  EXPECT_EQ(interrupts_seen, 0);
  pc->AdvanceTime(1);
  EXPECT_EQ(interrupts_seen, 1);
  pc->AdvanceTime(5000000);
  EXPECT_EQ(interrupts_seen, 1);
  std::signal(SIGTERM, previous);
  std::string error;
  ASSERT_TRUE(pc->Finish(&error));
  const std::vector<std::string> lines = Lines(dir.Read("l.txt"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "3000000 board interrupt SIGTERM");
}

// The control register at the data port + 2 reads back what was written. Its direction
// bit, set at power-up by `port bidirectional`, makes the data pins inputs: the cable sees
// them pulled up (TCK held high: no clock reaches the chain) until the bit is cleared.
TEST(SimPc, ControlRegisterAndBidirectionalPort) {
  struct Case {
    const char* board;
    uint8_t power_up;
  };
  for (const Case& c : {Case{"prom\n", 0x0C}, Case{"prom\nport bidirectional\n", 0x2C}}) {
    SCOPED_TRACE(c.board);
    TempDir dir;
    auto pc = Board(std::string(c.board) + "log l.txt\n", dir.path());
    Pins pins(pc.get());
    EXPECT_EQ(pc->PortRead(0x37A), c.power_up);
    // With the pins released the writes change the latch only.
    pins.Reset();
    pins.Tms("0100");
    EXPECT_EQ(pc->PortRead(0x378), c.power_up & sim::CONTROL_DIRECTION ? 0xFF : 0x00);
    EXPECT_EQ(pc->data_latch(), 0x00);
    pc->PortWrite(0x37A, 0x0C);
    EXPECT_EQ(pc->PortRead(0x37A), 0x0C);
    EXPECT_EQ(pc->data_pins(), 0x00);
    // Driving now: the IDCODE comes out whole.
    pins.Reset();
    pins.Tms("0100");
    uint32_t idcode = 0;
    for (int bit = 0; bit < 32; ++bit) idcode |= static_cast<uint32_t>(pins.Tdo()) << bit, pins.Cycle(0, 0);
    EXPECT_EQ(idcode, 0x05026093u);
    // Set again: data writes no longer reach the pins.
    pc->PortWrite(0x37A, 0x2C);
    pins.Write(0x11);
    EXPECT_EQ(pc->data_pins(), 0xFF);
    EXPECT_EQ(pc->data_latch(), 0x11);
    std::string error;
    ASSERT_TRUE(pc->Finish(&error));
    const std::string log = dir.Read("l.txt");
    const bool bidirectional = (c.power_up & sim::CONTROL_DIRECTION) != 0;
    EXPECT_EQ(log.find("port data pins drive the cable") != std::string::npos, bidirectional) << log;
    EXPECT_NE(log.find("port data pins are inputs: the cable sees its pull-ups"), std::string::npos) << log;
  }
}

// `tdo tdi`: TDO follows TDI at once, whatever the chain does.
TEST(SimPc, TdoLoopedToTdi) {
  auto pc = Board("prom\ntdo tdi\n");
  Pins pins(pc.get());
  for (uint8_t byte : {0x10, 0x11, 0x13, 0x12, 0x15, 0x14}) {
    pins.Write(byte);
    EXPECT_EQ(pins.Tdo(), byte & simtest::TDI) << static_cast<int>(byte);
  }
}

TEST(SimPc, ProcessWideBoard) {
  TempDir dir;
  dir.Write("bad.txt", "prom\n\n  bogus 1\n");
  dir.Write("good.txt", "prom\nport_ns 2000\nlog l.txt\n");
  std::string error;
  EXPECT_FALSE(SimStart(dir.File("missing.txt").c_str(), &error));
  EXPECT_EQ(error.rfind(dir.File("missing.txt") + ": cannot open", 0), 0u) << error;
  EXPECT_FALSE(SimStart(dir.File("bad.txt").c_str(), &error));
  EXPECT_EQ(error, dir.File("bad.txt") + ":3: unknown statement 'bogus'");
  EXPECT_FALSE(SimActive());

  ASSERT_TRUE(SimStart(dir.File("good.txt").c_str(), &error)) << error;
  EXPECT_TRUE(SimActive());
  SimPortWrite(0x378, 0x14);
  EXPECT_EQ(SimPortRead(0x379), 0xFF);
  EXPECT_EQ(SimTimeNs(), 4000);
  EXPECT_TRUE(SimDriverOpen());
  SimDriverClose();
  SimFinish();
  EXPECT_FALSE(SimActive());
  const std::vector<std::string> lines = Lines(dir.Read("l.txt"));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "4000 board end port_accesses=2 driver_requests=0 time_ns=4000");
}

}  // namespace
