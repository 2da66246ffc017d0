// The remote_bitbang protocol on the simulated board: pin bytes as data-port writes, TDO
// reads through the status port, the reset lines, and the bytes that are only logged.
#include <gtest/gtest.h>

#include "sim/remote_bitbang.h"
#include "tests/rbb_bytes.h"
#include "tests/sim_pins.h"
#include "tests/support/run_tool.h"

using rbbtest::Script;
using simtest::Board;

namespace {

// A board in a scratch folder with one client connected.
class Served {
 public:
  explicit Served(const std::string& board)
      : pc_(Board(board + "log log.txt\ntrace trace.txt\n", dir_.path())), protocol_(pc_.get()) {
    protocol_.Begin(1);
  }
  // All bytes fed; the answers to the reads.
  std::string Feed(const std::string& bytes) {
    std::string answers;
    taken_ = protocol_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &answers);
    return answers;
  }
  size_t taken() const { return taken_; }
  sim::Pc& pc() { return *pc_; }
  sim::RemoteBitbang& protocol() { return protocol_; }
  // Ends the board; its log and trace.
  std::string Log() {
    Finish();
    return dir_.Read("log.txt");
  }
  std::string Trace() {
    Finish();
    return dir_.Read("trace.txt");
  }

 private:
  void Finish() {
    std::string error;
    ASSERT_TRUE(pc_->Finish(&error)) << error;
  }

  TempDir dir_;
  std::unique_ptr<sim::Pc> pc_;
  sim::RemoteBitbang protocol_;
  size_t taken_ = 0;
};

TEST(SimRemoteBitbang, PinBytesAreDataPortWritesAndReadsGoThroughTheStatusPort) {
  // The protocol's value is 4*TCK + 2*TMS + TDI; the cable has TDI, TCK, TMS on data
  // bits 0, 1, 2. The other data bits keep what the port holds.
  Served served("prom\nlpt 0x278\nport_ns 100\n");
  served.pc().PortWrite(0x278, 0xF0);
  EXPECT_EQ(served.Feed("01234567R"), "1");
  EXPECT_EQ(served.pc().port_accesses(), 10u);
  EXPECT_EQ(served.pc().TimeNs(), 1000);
  EXPECT_EQ(served.Trace(),
            "W 0278 F0\n"
            "W 0278 F0\nW 0278 F1\nW 0278 F4\nW 0278 F5\n"
            "W 0278 F2\nW 0278 F3\nW 0278 F6\nW 0278 F7\n"
            "R 0279 FF\n");
}

TEST(SimRemoteBitbang, ReadsTheChainAndShowsTdoFaults) {
  struct Case {
    const char* board;
    uint64_t idcodes;  // the 64 bits read, position 0 first
  };
  const Case cases[] = {
      {"prom\ndevice 0x0123E093 6\n", 0x0123E093ull << 32 | 0x05026093},
      {"prom\ndevice 0x0123E093 6\ntdo 0\n", 0},
      {"prom\ndevice 0x0123E093 6\ntdo 1\n", ~0ull},
  };
  for (const Case& c : cases) {
    Served served(c.board);
    const std::string answers = served.Feed(Script().ResetToIdle().Scan(false, 64, 0).bytes());
    ASSERT_EQ(answers.size(), 64u) << c.board;
    EXPECT_EQ(rbbtest::Value(answers, 0, 64), c.idcodes) << c.board;
  }
}

TEST(SimRemoteBitbang, TrstIsAnAsynchronousResetThatHoldsTheTap) {
  Served served("prom\n");
  // Programming mode and BYPASS, in Shift-DR with the captured 0 on TDO when TRST comes.
  const std::string before = served.Feed(Script()
                                             .ResetToIdle()
                                             .Scan(true, 8, sim::PROM_ENTER_PROGRAMMING)
                                             .Scan(true, 8, sim::PROM_BYPASS)
                                             .Tms("100")
                                             .Raw("0R")
                                             .bytes());
  EXPECT_EQ(before.back(), '0');
  ASSERT_EQ(served.pc().chain().state(), sim::TapStateId::SHIFT_DR);
  const int64_t reset_at = served.pc().TimeNs();
  EXPECT_EQ(served.Feed("tR"), "1");  // TDO released at once
  EXPECT_EQ(served.pc().chain().state(), sim::TapStateId::TEST_LOGIC_RESET);
  EXPECT_FALSE(served.pc().chain().device(0).programming());
  // Held: TMS-low clocks do not reach Run-Test/Idle while TRST stays asserted.
  served.Feed(Script().Tms("0000").bytes());
  EXPECT_EQ(served.pc().chain().state(), sim::TapStateId::TEST_LOGIC_RESET);
  served.Feed("r");
  const std::string answers = served.Feed(Script().Tms("0").Scan(false, 32, 0).bytes());
  EXPECT_EQ(rbbtest::Value(answers, 0, 32), 0x05026093u);
  const std::string log = served.Log();
  const std::string at = std::to_string(reset_at);
  EXPECT_NE(log.find(at + " board TRST asserted: Test-Logic-Reset\n" + at +
                     " prom@0 programming mode left by Test-Logic-Reset\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" board TRST released\n"), std::string::npos) << log;
}

TEST(SimRemoteBitbang, SrstLedAndOtherBytesAreOnlyLoggedAndQuitEndsTheClient) {
  Served served("prom\nport_ns 100\n");
  served.Feed("1");
  EXPECT_EQ(served.Feed("sBbB\nbuQ5R"), "");
  EXPECT_EQ(served.taken(), 8u);  // up to the quit byte; what follows is not carried out
  EXPECT_TRUE(served.protocol().quit());
  EXPECT_EQ(served.pc().port_accesses(), 1u);
  served.protocol().End("quit");
  EXPECT_EQ(served.Log(),
            "0 board start board.txt devices=1\n"
            "0 board client 1 connected\n"
            "100 board SRST asserted\n"
            "100 board TRST asserted: Test-Logic-Reset\n"
            "100 board TRST released\n"
            "100 board SRST released\n"
            "100 board client 1 quit: 9 bytes, 1 ignored (first 0x0A), LED switched 4 times\n"
            "100 board end port_accesses=1 driver_requests=0 time_ns=100\n");
}

// Bytes of no meaning are counted per client and logged once, at its end: a megabyte
// of them adds one line to the log, not one per byte.
TEST(SimRemoteBitbang, IgnoredBytesAreCountedNotLoggedOneByOne) {
  Served served("prom\n");
  const std::string junk(1 << 20, 'x');
  served.Feed("\xFF" + junk + "1");
  served.Feed(junk);
  served.protocol().End("closed the connection");
  served.protocol().Begin(2);
  served.Feed("R");
  served.protocol().End("quit");
  EXPECT_EQ(served.Log(),
            "0 board start board.txt devices=1\n"
            "0 board client 1 connected\n"
            "1000 board client 1 closed the connection: 2097154 bytes, 2097153 ignored (first "
            "0xFF), LED switched 0 times\n"
            "1000 board client 2 connected\n"
            "2000 board client 2 quit: 1 bytes, 0 ignored, LED switched 0 times\n"
            "2000 board end port_accesses=2 driver_requests=0 time_ns=2000\n");
}

// Z (1 ms) and z (1 us): a run of them is one wait of the board, one S line, taken
// before the next other request, even across reads from the socket.
TEST(SimRemoteBitbang, SleepRequestsLetSimulatedTimePass) {
  Served served("prom kind=xc18v04\nport_ns 100\n");
  served.Feed("0ZZ");
  served.Feed("zz");
  EXPECT_EQ(served.pc().TimeNs(), 100);  // not yet carried out
  served.Feed("1zZ");
  EXPECT_EQ(served.pc().TimeNs(), 100 + 2002000 + 100);
  served.Feed("Z");
  served.protocol().End("quit");  // the client's end carries out the last run
  EXPECT_EQ(served.pc().TimeNs(), 200 + 2002000 + 2001000);
  EXPECT_EQ(served.Trace(), "W 0378 00\nS 2002\nW 0378 01\nS 2001\n");
}

// A wait by Z requests runs a genuine PROM's operation to its end in Run-Test/Idle.
TEST(SimRemoteBitbang, SleepRequestsRunOperationsInRunTestIdle) {
  for (int ms : {109, 110}) {
    Served served("prom kind=xc18v04\n");
    served.Feed(Script()
                    .ResetToIdle()
                    .Scan(true, 8, sim::ISP_ISPEN)
                    .Scan(false, 6, sim::ISP_ENABLE_KEY)
                    .Scan(true, 8, sim::ISP_CONLD)
                    .Tms("0")
                    .Raw(std::string(static_cast<size_t>(ms), 'Z'))
                    .Tms("1")
                    .bytes());
    EXPECT_FALSE(served.pc().chain().device(0).isp());
    const std::string log = served.Log();
    EXPECT_EQ(log.find(" protocol CONLD cut short") != std::string::npos, ms < 110) << log;
  }
}

TEST(SimRemoteBitbang, TheBoardOutlivesItsClients) {
  Served served("prom\n");
  served.Feed(Script().ResetToIdle().Scan(true, 8, sim::PROM_BYPASS).bytes());
  served.protocol().End("closed the connection");
  served.protocol().Begin(2);
  EXPECT_FALSE(served.protocol().quit());
  // Still in BYPASS: a one-bit register that captures 0.
  const std::string answers = served.Feed(Script().Scan(false, 3, 0x7).bytes());
  EXPECT_EQ(answers, "011");
  const std::string log = served.Log();
  EXPECT_NE(log.find(" board client 1 closed the connection: "), std::string::npos) << log;
  EXPECT_NE(log.find(" board client 2 connected\n"), std::string::npos) << log;
}

}  // namespace
