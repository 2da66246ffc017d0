/*
 * Turns a client's byte stream into port accesses, waits and reset-line changes on a simulated PC.
 * Begin clears the counters, Feed may then be called with pieces of any length, and End releases
 * the lines and logs the summary. State kept between calls, such as the pending sleep, makes the
 * split into pieces irrelevant.
 */
#include "sim/remote_bitbang.h"

#include <cinttypes>
#include <cstdio>

namespace sim {
namespace {

constexpr uint8_t CABLE_PINS = PIN_TDI | PIN_TCK | PIN_TMS;

// The protocol's pin value (TDI bit 0, TMS bit 1, TCK bit 2) as the cable's data-port
// bits; the other bits of the port keep what the cable holds.
uint8_t DataPortByte(uint8_t latch, uint8_t pins) {
  // With a latch of 0xF8, the byte '5' (TDI and TCK) gives 0xFB; TMS and TCK sit at different bits
  // on the two sides.
  uint8_t byte = static_cast<uint8_t>(latch & ~CABLE_PINS);
  if (pins & RBB_PIN_TDI) byte |= PIN_TDI;
  if (pins & RBB_PIN_TMS) byte |= PIN_TMS;
  if (pins & RBB_PIN_TCK) byte |= PIN_TCK;
  return byte;
}

}  // namespace

// srst_ is not reset here; End has already released it for the previous client.
void RemoteBitbang::Begin(uint64_t client) {
  client_ = client;
  quit_ = false;
  led_ = false;
  led_switches_ = 0;
  bytes_ = 0;
  ignored_ = 0;
  first_ignored_ = 0;
  sleep_us_ = 0;
  pc_->log().Event(pc_->TimeNs(), -1, "client %" PRIu64 " connected", client_);
}

size_t RemoteBitbang::Feed(const uint8_t* bytes, size_t count, std::string* answers) {
  size_t taken = 0;
  while (taken < count && !quit_) {
    const uint8_t byte = bytes[taken++];
    if (byte == RBB_SLEEP_MS || byte == RBB_SLEEP_US) {
      // Only summed here: "ZZz" becomes one wait of 2001 us.
      sleep_us_ += byte == RBB_SLEEP_MS ? 1000 : 1;
      continue;
    }
    // The wait must precede the request, or its port access would carry too early a time.
    if (sleep_us_ != 0) Sleep();
    if (byte >= RBB_PINS_FIRST && byte <= RBB_PINS_LAST) {
      const uint8_t pins = static_cast<uint8_t>(byte - RBB_PINS_FIRST);
      pc_->PortWrite(pc_->data_port(), DataPortByte(pc_->data_latch(), pins));
    } else if (byte == RBB_READ_TDO) {
      const uint8_t status = pc_->PortRead(pc_->status_port());
      answers->push_back((status & STATUS_TDO) ? RBB_TDO_HIGH : RBB_TDO_LOW);
    } else if (byte >= RBB_RESET_LINES_FIRST && byte <= RBB_RESET_LINES_LAST) {
      ResetLines(static_cast<uint8_t>(byte - RBB_RESET_LINES_FIRST));
    } else if (byte == RBB_LED_ON || byte == RBB_LED_OFF) {
      // Clients switch the LED around every batch of work: counted, not logged each time.
      const bool on = byte == RBB_LED_ON;
      if (on != led_) ++led_switches_;
      led_ = on;
    } else if (byte == RBB_QUIT) {
      // Ends the loop, so bytes after the quit stay untaken and uncounted.
      quit_ = true;
    } else {
      if (ignored_ == 0) first_ignored_ = byte;
      ++ignored_;
    }
  }
  bytes_ += taken;
  return taken;
}

void RemoteBitbang::Sleep() {
  pc_->Wait(sleep_us_);
  sleep_us_ = 0;
}

void RemoteBitbang::ResetLines(uint8_t lines) {
  const bool trst = (lines & RBB_RESET_TRST) != 0;
  const bool srst = (lines & RBB_RESET_SRST) != 0;
  EventLog& log = pc_->log();
  const int64_t now = pc_->TimeNs();
  // TRST is compared with the chain's own state and acts on it; SRST is merely remembered and
  // logged. Repeated requests therefore log nothing.
  if (trst != pc_->chain().trst()) {
    log.Event(now, -1, "TRST %s", trst ? "asserted: Test-Logic-Reset" : "released");
    pc_->chain().SetTrst(trst, now);
  }
  if (srst != srst_) log.Event(now, -1, "SRST %s", srst ? "asserted" : "released");
  srst_ = srst;
}

void RemoteBitbang::End(const char* how) {
  // A trailing sleep still counts, and runs first so that the release and summary carry the later
  // time.
  if (sleep_us_ != 0) Sleep();
  ResetLines(0);
  // The sample text has the length of the formatted one, and sizeof includes the terminating null.
  char first[sizeof " (first 0xNN)"] = "";
  if (ignored_ != 0) std::snprintf(first, sizeof first, " (first 0x%02X)", first_ignored_);
  pc_->log().Event(pc_->TimeNs(), -1,
                   "client %" PRIu64 " %s: %" PRIu64 " bytes, %" PRIu64
                   " ignored%s, LED switched %" PRIu64 " times",
                   client_, how, bytes_, ignored_, first, led_switches_);
}

}  // namespace sim
