// The simulated PC that holds a board: its I/O space (the parallel port with the
// cable and the chain), its physical memory with the BIOS data, the kernel-driver
// stand-in, the clock, and the trace and event log.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_file.h"
#include "sim/chain.h"
#include "sim/event_log.h"

namespace sim {

// Cable pins on the data port, TDO on the status port.
constexpr uint8_t PIN_TDI = 0x01;
constexpr uint8_t PIN_TCK = 0x02;
constexpr uint8_t PIN_TMS = 0x04;
constexpr uint8_t STATUS_TDO = 0x10;
// The status bits other than TDO read as 1.
constexpr uint8_t STATUS_OTHER_BITS = 0xEF;
// The control register at the data port + 2: what the board holds there at power-up
// (nInit and nSelectIn high), and its direction bit, which makes the data pins inputs.
constexpr uint16_t CONTROL_PORT_OFFSET = 2;
constexpr uint8_t CONTROL_POWER_UP = 0x0C;
constexpr uint8_t CONTROL_DIRECTION = 0x20;
// What the cable sees on the data pins while they are inputs: its pull-ups.
constexpr uint8_t PINS_PULLED_UP = 0xFF;
// A read of an I/O address where nothing answers.
constexpr uint8_t UNMAPPED_PORT_READ = 0xFF;

constexpr uint32_t PHYSICAL_MEMORY_SIZE = 0x100000;
constexpr uint32_t BIOS_LPT_TABLE_ADDRESS = 0x408;
constexpr uint32_t BIOS_DATE_ADDRESS = 0xFFFF5;

// Driver control codes, transfer commands and record layouts.
constexpr uint32_t DRIVER_TRANSFER = 0x9538240F;
constexpr uint32_t DRIVER_MULTI_TRANSFER = 0x95382413;
constexpr uint32_t DRIVER_REGISTER_RANGE = 0x9538255B;
constexpr uint32_t DRIVER_RELEASE_RANGE = 0x953824AF;
constexpr uint32_t TRANSFER_READ_BYTE = 10;
constexpr uint32_t TRANSFER_WRITE_BYTE = 13;
constexpr uint32_t TRANSFER_WRITE_STRING = 23;
constexpr uint32_t TRANSFER_SIZE = 24;
constexpr uint32_t TRANSFER_COMMAND_OFFSET = 0;
constexpr uint32_t TRANSFER_PORT_OFFSET = 4;
constexpr uint32_t TRANSFER_COUNT_OFFSET = 8;
constexpr uint32_t TRANSFER_AUTO_INCREMENT_OFFSET = 12;
constexpr uint32_t TRANSFER_DATA_OFFSET = 20;
constexpr uint32_t REGISTRATION_SIZE = 708;
constexpr uint32_t REGISTRATION_ITEM_COUNT_OFFSET = 0;
constexpr uint32_t REGISTRATION_KIND_OFFSET = 4;
constexpr uint32_t REGISTRATION_ADDRESS_OFFSET = 12;
constexpr uint32_t REGISTRATION_LENGTH_OFFSET = 16;
constexpr uint32_t REGISTRATION_MAPPED_OFFSET = 24;
constexpr uint32_t REGISTRATION_HANDLE_OFFSET = 568;
constexpr uint32_t REGISTRATION_ITEM_KIND_MEMORY = 2;

class Pc {
 public:
  // Opens images, trace and log as the board says; nullptr with the reason in error.
  static std::unique_ptr<Pc> Create(const BoardLayout& layout, std::string* error);
  // Board text parsed as a file named name in folder, then Create.
  static std::unique_ptr<Pc> FromText(const std::string& text, const std::string& name,
                                      const std::string& folder, std::string* error);
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  // One port access each: time advances by port_ns.
  void PortWrite(uint16_t port, uint8_t value);
  uint8_t PortRead(uint16_t port);

  // The kernel-driver stand-in. Results are written back into the record.
  bool DriverOpen();
  bool DriverControl(uint32_t code, void* record, uint32_t size);
  void DriverClose();

  int64_t TimeNs() const { return now_; }
  // Lets time pass with no port access (tests).
  void AdvanceTime(int64_t ns);
  // A wait of whatever drives the board with the cable idle: microseconds of simulated
  // time pass (negative: none), due device events run, and the trace shows "S <us>".
  void Wait(int64_t microseconds);
  // Writes the log summary and the PROM images, closes the files. False with the
  // reason when an image could not be written.
  bool Finish(std::string* error);

  Chain& chain() { return chain_; }
  // The board's event log, for events of whatever drives the board.
  EventLog& log() { return log_; }
  uint16_t data_port() const { return data_port_; }
  uint16_t status_port() const { return status_port_; }
  uint64_t port_accesses() const { return port_accesses_; }
  uint64_t driver_requests() const { return driver_requests_; }
  // The 1 MiB of physical memory (BIOS data area and BIOS date included).
  uint8_t* physical_memory() { return memory_; }
  // Data-port byte last written.
  uint8_t data_latch() const { return data_; }
  // The levels on the data pins: the latch while the port drives them, else pulled up.
  uint8_t data_pins() const { return pins_; }
  uint8_t control() const { return control_; }

 private:
  struct Image {
    size_t position;
    std::string path;
    int line;
  };

  explicit Pc(const BoardLayout& layout);
  bool OpenFiles(const BoardLayout& layout, std::string* error);
  bool LoadImages(const BoardLayout& layout, std::string* error);
  void FillMemory(const BoardLayout& layout);
  void Advance(int64_t ns) {
    now_ += ns;
    if (now_ >= chain_.next_event()) chain_.RunDueEvents(now_);
    if (now_ >= interrupt_at_) Interrupt();
  }
  // Raises the board's interruption signal in this process, once.
  void Interrupt();
  // The data pins take levels: a TCK edge clocks the chain.
  void SetPins(uint8_t levels);
  void WriteControl(uint8_t value);
  bool Transfers(uint8_t* records, uint32_t count);
  bool RegisterRange(uint8_t* record);
  bool ReleaseRange(uint8_t* record);

  EventLog log_;
  Trace trace_;
  Chain chain_;
  std::vector<Image> images_;
  std::string name_;
  uint16_t data_port_;
  uint16_t status_port_;
  int tdo_fault_;
  int64_t port_ns_;
  int64_t driver_ns_;
  int interrupt_signal_;
  int64_t interrupt_at_;  // simulated time of the interruption; NEVER when none
  bool driver_present_;
  bool driver_open_ = false;
  uint8_t data_ = 0;
  uint8_t control_;
  uint8_t pins_;
  int64_t now_ = 0;
  uint64_t port_accesses_ = 0;
  uint64_t driver_requests_ = 0;
  uint8_t* memory_ = nullptr;
  bool memory_is_low_ = false;
  std::vector<uint8_t> ordinary_memory_;  // when no memory below 4 GiB was given
  std::vector<uint32_t> registrations_;
  uint32_t next_handle_ = 1;
  bool finished_ = false;
};

inline void Pc::PortWrite(uint16_t port, uint8_t value) {
  ++port_accesses_;
  Advance(port_ns_);
  if (trace_.enabled()) trace_.Write(port, value);
  if (port == data_port_) {
    data_ = value;
    if ((control_ & CONTROL_DIRECTION) == 0) SetPins(value);
  } else if (port == data_port_ + CONTROL_PORT_OFFSET && port != status_port_) {
    WriteControl(value);
  }
}

inline void Pc::SetPins(uint8_t levels) {
  const uint8_t changed = static_cast<uint8_t>(pins_ ^ levels);
  pins_ = levels;
  if ((changed & PIN_TCK) == 0) return;
  if (levels & PIN_TCK) {
    chain_.Rising((levels & PIN_TMS) ? 1 : 0, levels & PIN_TDI, now_);
  } else {
    chain_.Falling(now_);
  }
}

inline uint8_t Pc::PortRead(uint16_t port) {
  ++port_accesses_;
  Advance(port_ns_);
  uint8_t value = UNMAPPED_PORT_READ;
  if (port == status_port_) {
    uint8_t tdo = chain_.tdo();
    if (tdo_fault_ == TDO_FOLLOWS_TDI) {
      tdo = pins_ & PIN_TDI;
    } else if (tdo_fault_ >= 0) {
      tdo = static_cast<uint8_t>(tdo_fault_);
    }
    value = static_cast<uint8_t>(STATUS_OTHER_BITS | (tdo ? STATUS_TDO : 0));
  } else if (port == data_port_) {
    value = pins_;
  } else if (port == data_port_ + CONTROL_PORT_OFFSET) {
    value = control_;
  }
  if (trace_.enabled()) trace_.Read(port, value);
  return value;
}

}  // namespace sim
