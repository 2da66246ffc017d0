// The board's pin server as a program: vp2board serve, with clients on loopback,
// --once, the stop signals, and the board's images and log written at its end.
#include <gtest/gtest.h>

#include "tests/support/board_server.h"

#ifdef VP2_HAVE_BOARD_SERVER
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/devices.h"
#include "tests/rbb_bytes.h"

using rbbtest::Script;

namespace {

uint8_t Reverse(uint8_t byte) {
  uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed = static_cast<uint8_t>(reversed << 1 | ((byte >> bit) & 1));
  return reversed;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BoardServer, ServesOneClientAndWritesImageAndLogWhenItEnds) {
  TempDir dir;
  dir.Write("board.txt", "prom image=p.bin\nlog log.txt\n");
  BoardServer server(dir, {"serve", "board.txt", "--port", "0", "--once"});
  ASSERT_NE(server.port(), 0) << server.Wait() << server.err();
  LoopbackClient client(server.port());
  ASSERT_TRUE(client.connected());
  // The IDCODE, then one byte programmed at address 0 (shifted top bit first).
  const std::string idcode = Script().ResetToIdle().Scan(false, 32, 0).bytes();
  ASSERT_TRUE(client.Send(idcode));
  const std::string answers = client.Receive(32);
  ASSERT_EQ(answers.size(), 32u);
  EXPECT_EQ(rbbtest::Value(answers, 0, 32), 0x05026093u);
  const std::string program = Script()
                                  .Scan(true, 8, sim::PROM_ENTER_PROGRAMMING)
                                  .Scan(true, 8, sim::PROM_PROGRAM)
                                  .Scan(false, 8, Reverse(0x5A))
                                  .Raw("R")
                                  .bytes();
  ASSERT_TRUE(client.Send(program));
  EXPECT_EQ(client.Receive(8 + 8 + 8 + 1).size(), 25u);  // all carried out
  EXPECT_EQ(static_cast<uint8_t>(dir.Read("p.bin").at(0)), 0xFF) << "written back only at the end";
  ASSERT_TRUE(client.Send("x\x80xQ"));  // bytes of no meaning, counted

  EXPECT_EQ(server.Wait(), 0) << server.err();
  EXPECT_EQ(server.out(), "listening on 127.0.0.1:" + std::to_string(server.port()) + "\n");
  EXPECT_EQ(server.err(), "");
  const std::string image = dir.Read("p.bin");
  ASSERT_EQ(image.size(), 0x80000u);
  EXPECT_EQ(static_cast<uint8_t>(image[0]), 0x5A);
  EXPECT_EQ(image.find_first_not_of('\xFF', 1), std::string::npos);
  const std::string log = dir.Read("log.txt");
  EXPECT_TRUE(Contains(log, " board client 1 connected\n")) << log;
  EXPECT_TRUE(Contains(log, " prom@0 programmed 1 bytes from 0x00000\n")) << log;
  EXPECT_TRUE(Contains(log, " board client 1 quit: " +
                                std::to_string(idcode.size() + program.size() + 4) +
                                " bytes, 3 ignored (first 0x78), LED switched 0 times\n"))
      << log;
  EXPECT_FALSE(Contains(log, "0x80")) << log;
  EXPECT_TRUE(Contains(log, " board end port_accesses=")) << log;
}

// Without --once the board outlives its clients; either stop signal ends the server
// cleanly, even in the middle of a client.
TEST(BoardServer, ClientsShareTheBoardUntilAStopSignal) {
  for (int stop : {SIGTERM, SIGINT}) {
    TempDir dir;
    dir.Write("board.txt", "prom image=p.bin\nlog log.txt\n");
    BoardServer server(dir, {"serve", "board.txt", "--port", "0"});
    ASSERT_NE(server.port(), 0) << server.Wait() << server.err();
    {
      LoopbackClient first(server.port());
      ASSERT_TRUE(first.Send(Script().ResetToIdle().Scan(true, 8, sim::PROM_BYPASS).bytes()));
      EXPECT_EQ(first.Receive(8).size(), 8u);
    }  // closed without a quit byte
    LoopbackClient second(server.port());
    ASSERT_TRUE(second.Send(Script().Scan(false, 3, 0x7).bytes()));
    EXPECT_EQ(second.Receive(3), "011") << "still in BYPASS";
    server.Signal(stop);
    EXPECT_EQ(server.Wait(), 0) << stop << server.err();
    EXPECT_EQ(dir.Read("p.bin").size(), 0x80000u);
    const std::string log = dir.Read("log.txt");
    EXPECT_TRUE(Contains(log, " board client 1 closed the connection: ")) << log;
    EXPECT_TRUE(Contains(log, " board client 2 cut off: the server stopped: ")) << log;
    EXPECT_TRUE(Contains(log, " board end port_accesses=")) << log;
  }
}

TEST(BoardServer, RefusesBadCommandsBoardsAndPorts) {
  // A port that is taken.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string taken_port = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  };
  const std::string usage = "usage: vp2board serve BOARD_FILE --port N [--once]\n";
  // Each refusal names what it refuses, then shows the usage.
  const auto refused = [&usage](const std::string& why) { return "vp2board: " + why + "\n" + usage; };
  const Case cases[] = {
      {{}, 2, usage},
      {{"serve"}, 2, refused("no board file given")},
      {{"serve", "board.txt"}, 2, refused("no --port given")},
      {{"serve", "--port", "0"}, 2, refused("no board file given")},
      {{"serve", "board.txt", "--port"}, 2, refused("--port needs a number")},
      {{"serve", "board.txt", "--port", "abc"}, 2,
       refused("refused '--port abc': the port is a number from 0 to 65535")},
      {{"serve", "board.txt", "--port", "65536"}, 2,
       refused("refused '--port 65536': the port is a number from 0 to 65535")},
      {{"serve", "board.txt", "--port", "-1"}, 2,
       refused("refused '--port -1': the port is a number from 0 to 65535")},
      {{"serve", "board.txt", "--port", "99999999999999999999999"}, 2,
       refused("refused '--port 99999999999999999999999': the port is a number from 0 to 65535")},
      {{"serve", "board.txt", "--port", "0", "--port", "1"}, 2,
       refused("--port given more than once")},
      {{"serve", "board.txt", "--port", "0", "--twice"}, 2, refused("unknown option '--twice'")},
      {{"serve", "board.txt", "bad.txt", "--port", "0"}, 2,
       refused("a second board file 'bad.txt' (one board is served)")},
      {{"show", "board.txt", "--port", "0"}, 2, refused("unknown command 'show'")},
      {{"serve", "interrupt.txt", "--port", "0"}, 1,
       "vp2board: simulated board: interrupt.txt:2: 'interrupt' cannot be served: the signal "
       "would stop the server, not a client\n"},
      {{"serve", "missing.txt", "--port", "0"}, 1, "vp2board: simulated board: missing.txt: "},
      {{"serve", "bad.txt", "--port", "0"}, 1, "vp2board: simulated board: bad.txt:2: "},
      {{"serve", "/dev/zero", "--port", "0"}, 1,
       "vp2board: simulated board: /dev/zero: longer than 1048576 bytes, more than any board "
       "file holds\n"},
      {{"serve", "board.txt", "--port", taken_port}, 1,
       "vp2board: cannot listen on 127.0.0.1:" + taken_port + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("board.txt", "prom\n");
    dir.Write("bad.txt", "prom\nprom speed=9\n");
    dir.Write("interrupt.txt", "prom\ninterrupt SIGTERM 5\n");
    BoardServer server(dir, c.args);
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(server.Wait(), c.exit_code) << server.err();
    EXPECT_EQ(server.out(), "");
    EXPECT_EQ(server.err().substr(0, c.err_start.size()), c.err_start);
  }
  close(taken);
}

}  // namespace
#else
TEST(BoardServer, BuiltForPosixSystemsOnly) { GTEST_SKIP() << "no pin server in this build"; }
#endif
