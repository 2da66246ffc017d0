// The JTAG chain of the simulated board: the devices from TDO (position 0) to TDI,
// all driven by one TAP controller state since they share TCK and TMS.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/devices.h"
#include "sim/tap.h"

namespace sim {

// What the cable reads while no device drives TDO (outside the shift states): the
// line floats and its pull-up makes it read high.
constexpr uint8_t TDO_FLOATING = 1;

class Chain {
 public:
  // log must outlive the chain.
  Chain(const std::vector<DeviceLayout>& devices, EventLog* log);

  // TCK edges with the pin levels of the data-port byte that made them.
  void Rising(uint8_t tms, uint8_t tdi, int64_t now);
  void Falling(int64_t now);
  // The TRST line of a cable that has one: asserting it is an asynchronous
  // Test-Logic-Reset of every TAP, and while it stays asserted the controller stays
  // there whatever TCK does.
  void SetTrst(bool asserted, int64_t now);
  bool trst() const { return trst_; }
  uint8_t tdo() const { return tdo_; }
  TapStateId state() const { return state_; }

  // Erases and commits that finish by now; next_event() says when one is due.
  int64_t next_event() const { return next_event_; }
  void RunDueEvents(int64_t now);
  void Finish(int64_t now);

  size_t size() const { return devices_.size(); }
  Device& device(size_t position) { return devices_[position]; }
  const Device& device(size_t position) const { return devices_[position]; }

 private:
  void ShiftDr(uint8_t tdi, bool stays, int64_t now);
  void ShiftIr(uint8_t tdi);
  void FindNextEvent();

  std::vector<Device> devices_;
  TapStateId state_ = TapStateId::TEST_LOGIC_RESET;
  uint8_t tdo_ = TDO_FLOATING;
  bool trst_ = false;
  int64_t next_event_ = NEVER;
};

}  // namespace sim
