// The remote_bitbang cable protocol on the simulated board: each byte a client sends
// becomes a data-port write, a TDO read through the status port or a reset-line change
// of the board's PC, so timing, faults, trace and log apply as to any port access.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/pc.h"

namespace sim {

// Protocol bytes. '0' + (4*TCK + 2*TMS + TDI) sets the pins; READ_TDO is answered with
// '0' or '1'; RESET_LINES + (2*TRST + SRST) drives the reset lines (1 = asserted).
constexpr uint8_t RBB_PINS_FIRST = '0';
constexpr uint8_t RBB_PINS_LAST = '7';
constexpr uint8_t RBB_PIN_TDI = 0x01;
constexpr uint8_t RBB_PIN_TMS = 0x02;
constexpr uint8_t RBB_PIN_TCK = 0x04;
constexpr uint8_t RBB_READ_TDO = 'R';
constexpr uint8_t RBB_RESET_LINES_FIRST = 'r';
constexpr uint8_t RBB_RESET_LINES_LAST = 'u';
constexpr uint8_t RBB_RESET_TRST = 0x02;
constexpr uint8_t RBB_RESET_SRST = 0x01;
constexpr uint8_t RBB_LED_ON = 'B';
constexpr uint8_t RBB_LED_OFF = 'b';
constexpr uint8_t RBB_QUIT = 'Q';
// The sleep requests: the client asks the cable to wait 1 ms or 1 us before the next
// request. The board lets that much simulated time pass.
constexpr uint8_t RBB_SLEEP_MS = 'Z';
constexpr uint8_t RBB_SLEEP_US = 'z';
constexpr char RBB_TDO_LOW = '0';
constexpr char RBB_TDO_HIGH = '1';

// One client at a time on one board; the board outlives it. A run of sleep requests is
// one wait of the board (one "S" line in its trace), carried out before the next other
// request or the client's end, even when the run spans several Feed calls.
class RemoteBitbang {
 public:
  explicit RemoteBitbang(Pc* pc) : pc_(pc) {}

  // A client has connected (logged with its number).
  void Begin(uint64_t client);
  // Carries out bytes in order until the client's quit byte. The answers to TDO reads
  // are appended to answers. Returns the number of bytes taken (the quit byte
  // included); quit() tells whether it came.
  size_t Feed(const uint8_t* bytes, size_t count, std::string* answers);
  bool quit() const { return quit_; }
  // The client is gone (how: "quit" or "closed the connection"): the reset lines are
  // released, as by a cable that is unplugged, and the client's summary is logged: its
  // bytes, those of no meaning in the protocol (counted, not logged one by one, so a
  // client cannot grow the log by a line per byte) and its LED switches.
  void End(const char* how);

 private:
  void ResetLines(uint8_t lines);
  void Sleep();

  Pc* pc_;
  uint64_t client_ = 0;
  bool quit_ = false;
  bool srst_ = false;
  bool led_ = false;
  uint64_t led_switches_ = 0;
  uint64_t bytes_ = 0;
  uint64_t ignored_ = 0;
  uint8_t first_ignored_ = 0;
  int64_t sleep_us_ = 0;  // the run of sleep requests not yet carried out
};

}  // namespace sim
