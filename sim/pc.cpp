/*
 * Builds the simulated PC from a board layout, serves its driver requests and shuts it down.
 * Create constructs the object, ties image files to the chain's devices and then opens trace and
 * log. Port accesses, driver requests and waits all move one clock through Advance, which also
 * runs due chain events and raises the interruption. Transfers requested of the driver end in the
 * same PortRead and PortWrite as direct accesses. Finish must be called to save the images, since
 * the destructor only frees memory.
 */
#include "sim/pc.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace sim {
namespace {

constexpr uint32_t MAX_PORT = 0xFFFF;

// Assembles the value byte by byte, lowest first, so neither the record's alignment nor the host's
// byte order matters: 0F 24 38 95 gives 0x9538240F.
uint32_t Get32(const uint8_t* bytes, uint32_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void Put32(uint8_t* bytes, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string Where(const std::string& name, int line) { return name + ":" + std::to_string(line) + ": "; }

// The array's size on entry is the size demanded of the file. On failure the array may already be
// partly overwritten, so the caller must give up the load.
bool ReadImage(const std::string& path, std::vector<uint8_t>* array, std::string* why) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  const size_t got = std::fread(array->data(), 1, array->size(), file);
  // Reading one byte beyond the array tells a file of the right size from a longer one.
  const bool longer = std::fgetc(file) != EOF;
  std::fclose(file);
  if (got != array->size() || longer) {
    *why = "not an image of exactly " + std::to_string(array->size()) + " bytes";
    return false;
  }
  return true;
}

bool WriteImage(const std::string& path, const std::vector<uint8_t>& array, std::string* why) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *why = std::strerror(errno);
    return false;
  }
  const size_t put = std::fwrite(array.data(), 1, array.size(), file);
  // Buffered bytes may reach the disk only in fclose, so its result counts as part of the write.
  const bool closed = std::fclose(file) == 0;
  if (put != array.size() || !closed) {
    *why = "write failed";
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

}  // namespace

// Members are set in the order they are declared: log_ comes before the chain that keeps its
// address, and data_ before pins_, which copies it. A bidirectional port starts as an input, with
// control 0x2C and pins 0xFF; otherwise control is 0x0C and the pins are 0.
Pc::Pc(const BoardLayout& layout)
    : chain_(layout.devices, &log_),
      name_(layout.name),
      data_port_(layout.lpt_base),
      status_port_(layout.status_port),
      tdo_fault_(layout.tdo_fault),
      port_ns_(layout.port_ns),
      driver_ns_(layout.driver_ns),
      interrupt_signal_(layout.interrupt_signal),
      interrupt_at_(layout.interrupt_signal != 0 ? layout.interrupt_ms * NS_PER_MS : NEVER),
      driver_present_(layout.driver_present),
      control_(static_cast<uint8_t>(CONTROL_POWER_UP | (layout.port_bidirectional ? CONTROL_DIRECTION : 0))),
      pins_(layout.port_bidirectional ? PINS_PULLED_UP : data_) {
  FillMemory(layout);
}

Pc::~Pc() {
  // The fallback block belongs to ordinary_memory_, which frees itself, so only a low block is
  // released here.
  if (memory_is_low_) LowMemoryFree(memory_, PHYSICAL_MEMORY_SIZE);
}

// The start event comes last because the log file is open only after OpenFiles. On failure the
// half-built Pc is destroyed without Finish, so loaded images are not written back.
std::unique_ptr<Pc> Pc::Create(const BoardLayout& layout, std::string* error) {
  std::unique_ptr<Pc> pc(new Pc(layout));
  if (!pc->LoadImages(layout, error) || !pc->OpenFiles(layout, error)) return nullptr;
  pc->log_.Event(0, -1, "start %s devices=%" PRIu64, layout.name.c_str(),
                 static_cast<uint64_t>(layout.devices.size()));
  return pc;
}

std::unique_ptr<Pc> Pc::FromText(const std::string& text, const std::string& name,
                                 const std::string& folder, std::string* error) {
  BoardLayout layout;
  if (!ParseBoardText(text, name, folder, &layout, error)) return nullptr;
  return Create(layout, error);
}

bool Pc::OpenFiles(const BoardLayout& layout, std::string* error) {
  std::string why;
  // An empty path means that the board wants no such file, which is not an error.
  if (!layout.trace.empty() && !trace_.Open(ResolvePath(layout.folder, layout.trace), &why)) {
    *error = Where(layout.name, layout.trace_line) + why;
    return false;
  }
  if (!layout.log.empty() && !log_.Open(ResolvePath(layout.folder, layout.log), &why)) {
    *error = Where(layout.name, layout.log_line) + why;
    return false;
  }
  return true;
}

// An image that exists is loaded; a missing one is created erased at once, so that a
// path that cannot be written is reported before the run rather than after it.
bool Pc::LoadImages(const BoardLayout& layout, std::string* error) {
  for (size_t position = 0; position < layout.devices.size(); ++position) {
    const DeviceLayout& device = layout.devices[position];
    if (device.image.empty()) continue;
    const std::string path = ResolvePath(layout.folder, device.image);
    // Each device has its own array, so with a shared file the last one written in Finish would
    // replace the others.
    for (const Image& other : images_) {
      if (other.path == path) {
        *error = Where(layout.name, device.line) + "image " + device.image +
                 " is already used on line " + std::to_string(other.line);
        return false;
      }
    }
    // This is a reference into the device: a load fills the device itself, and its size sets the
    // image size.
    std::vector<uint8_t>& array = chain_.device(position).array();
    std::string why;
    const bool ok = FileExists(path) ? ReadImage(path, &array, &why) : WriteImage(path, array, &why);
    if (!ok) {
      *error = Where(layout.name, device.line) + "image " + path + ": " + why;
      return false;
    }
    // Finish writes back exactly the images listed here, finding each device by its position.
    images_.push_back({position, path, device.line});
  }
  return true;
}

// Must run before any use of memory_, which points either to a low block or into ordinary_memory_.
// That vector must not be resized later, or the pointer would dangle.
void Pc::FillMemory(const BoardLayout& layout) {
  memory_ = LowMemoryAllocate(PHYSICAL_MEMORY_SIZE);
  memory_is_low_ = memory_ != nullptr;
  // The memory still works through physical_memory(), but RegisterRange refuses to map it, as its
  // address may not fit a 32-bit field.
  if (!memory_is_low_) {
    ordinary_memory_.assign(PHYSICAL_MEMORY_SIZE, 0);
    memory_ = ordinary_memory_.data();
  }
  // From 0xFFFF5 only 11 bytes remain before the end of the 1 MiB, so the date must be no longer
  // than that.
  std::memcpy(memory_ + BIOS_DATE_ADDRESS, layout.bios_date.data(), layout.bios_date.size());
  for (size_t i = 0; i < layout.bios_lpt.size(); ++i) {
    // Each entry is 16 bits, low byte first: a first port of 0x378 puts 0x78 at 0x408 and 0x03 at
    // 0x409, and the second entry starts at 0x40A.
    memory_[BIOS_LPT_TABLE_ADDRESS + 2 * i] = static_cast<uint8_t>(layout.bios_lpt[i]);
    memory_[BIOS_LPT_TABLE_ADDRESS + 2 * i + 1] = static_cast<uint8_t>(layout.bios_lpt[i] >> 8);
  }
}

void Pc::AdvanceTime(int64_t ns) { Advance(ns); }

void Pc::Wait(int64_t microseconds) {
  // Bounded so that simulated nanoseconds cannot overflow (a wait of years is no wait).
  constexpr int64_t MAX_WAIT_US = int64_t{1} << 40;
  // The upper bound of 2^40 us is about 1.1e15 ns, far inside the range of int64_t. The trace
  // shows the bounded value.
  const int64_t us = std::min(std::max<int64_t>(microseconds, 0), MAX_WAIT_US);
  if (trace_.enabled()) trace_.Sleep(us);
  Advance(us * NS_PER_US);
}

// The direction bit decides who sets the data pins: the latch, or the cable's pull-ups.
void Pc::WriteControl(uint8_t value) {
  const bool was_input = (control_ & CONTROL_DIRECTION) != 0;
  control_ = value;
  const bool input = (control_ & CONTROL_DIRECTION) != 0;
  // Other control bits do not touch the data pins, so without a change of direction there is
  // nothing to pass on.
  if (input == was_input) return;
  log_.Event(now_, -1, input ? "port data pins are inputs: the cable sees its pull-ups"
                             : "port data pins drive the cable");
  // A turn of direction can itself clock the chain: if the latch holds TCK low, switching to
  // inputs pulls it high, which SetPins treats as a rising edge with TMS and TDI at 1.
  SetPins(input ? PINS_PULLED_UP : data_);
}

void Pc::Interrupt() {
  // Cleared before the signal is raised, so a handler that returns, or one that lets time pass,
  // does not meet the interruption again. The event is logged first because the signal may end the
  // process.
  interrupt_at_ = NEVER;
  log_.Event(now_, -1, "interrupt %s", interrupt_signal_ == SIGTERM ? "SIGTERM" : "SIGINT");
  std::raise(interrupt_signal_);
}

bool Pc::DriverOpen() {
  // On a board without the driver this stays false, and DriverControl then refuses every request.
  driver_open_ = driver_present_;
  if (trace_.enabled()) trace_.Printf("D open %s\n", driver_open_ ? "ok" : "failed");
  return driver_open_;
}

void Pc::DriverClose() {
  if (trace_.enabled()) trace_.Printf("D close\n");
  driver_open_ = false;
}

// Accepts a request only if the driver is open, the record is not null and the size suits the
// code. A multi-transfer is a plain array of 24-byte records, so a size of 72 means three. Refused
// requests are counted and take time too.
bool Pc::DriverControl(uint32_t code, void* record, uint32_t size) {
  ++driver_requests_;
  // The driver's own cost comes once per request; each port access inside it adds port_ns on top.
  Advance(driver_ns_);
  uint8_t* bytes = static_cast<uint8_t*>(record);
  const bool usable = driver_open_ && bytes != nullptr;
  bool ok = false;
  if (usable && code == DRIVER_TRANSFER && size == TRANSFER_SIZE) {
    ok = Transfers(bytes, 1);
  } else if (usable && code == DRIVER_MULTI_TRANSFER && size > 0 && size % TRANSFER_SIZE == 0) {
    ok = Transfers(bytes, size / TRANSFER_SIZE);
  } else if (usable && code == DRIVER_REGISTER_RANGE && size == REGISTRATION_SIZE) {
    ok = RegisterRange(bytes);
  } else if (usable && code == DRIVER_RELEASE_RANGE && size == REGISTRATION_SIZE) {
    ok = ReleaseRange(bytes);
  } else if (trace_.enabled()) {
    // Covers requests refused here; the handlers above trace their own outcome.
    trace_.Printf("D %08" PRIX32 " %" PRIu32 " failed\n", code, size);
  }
  return ok;
}

// Every record is checked before the first one is carried out, so a bad request
// reaches no port.
bool Pc::Transfers(uint8_t* records, uint32_t count) {
  const uint32_t size = count * TRANSFER_SIZE;
  const uint32_t code = count == 1 ? DRIVER_TRANSFER : DRIVER_MULTI_TRANSFER;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = records + i * TRANSFER_SIZE;
    const uint32_t command = Get32(record, TRANSFER_COMMAND_OFFSET);
    // Held in 64 bits so that the sum below cannot wrap. Four stepping bytes from 0x378 end at
    // 0x37B; two from 0xFFFF end at 0x10000 and are refused.
    const uint64_t port = Get32(record, TRANSFER_PORT_OFFSET);
    const uint32_t bytes = Get32(record, TRANSFER_COUNT_OFFSET);
    const bool stepping = Get32(record, TRANSFER_AUTO_INCREMENT_OFFSET) != 0;
    const uint64_t last_port = stepping && bytes > 0 ? port + bytes - 1 : port;
    bool valid = last_port <= MAX_PORT;
    if (command == TRANSFER_WRITE_STRING) {
      // A null address is accepted only when there are no bytes to fetch.
      valid = valid && (bytes == 0 || Get32(record, TRANSFER_DATA_OFFSET) != 0);
    } else {
      valid = valid && (command == TRANSFER_READ_BYTE || command == TRANSFER_WRITE_BYTE);
    }
    if (!valid) {
      if (trace_.enabled()) trace_.Printf("D %08" PRIX32 " %" PRIu32 " failed\n", code, size);
      return false;
    }
  }
  // Traced before the transfers run, so the port lines they cause follow their request.
  if (trace_.enabled()) trace_.Printf("D %08" PRIX32 " %" PRIu32 " ok\n", code, size);
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* record = records + i * TRANSFER_SIZE;
    const uint32_t command = Get32(record, TRANSFER_COMMAND_OFFSET);
    const uint16_t port = static_cast<uint16_t>(Get32(record, TRANSFER_PORT_OFFSET));
    if (command == TRANSFER_READ_BYTE) {
      // The byte is widened to 32 bits, so the upper three bytes of the field become 0.
      Put32(record, TRANSFER_DATA_OFFSET, PortRead(port));
    } else if (command == TRANSFER_WRITE_BYTE) {
      PortWrite(port, static_cast<uint8_t>(Get32(record, TRANSFER_DATA_OFFSET)));
    } else {
      // The data field is the address of the bytes in the program's memory.
      const uintptr_t address = Get32(record, TRANSFER_DATA_OFFSET);
      const uint8_t* string = reinterpret_cast<const uint8_t*>(address);
      const uint32_t bytes = Get32(record, TRANSFER_COUNT_OFFSET);
      const bool stepping = Get32(record, TRANSFER_AUTO_INCREMENT_OFFSET) != 0;
      for (uint32_t k = 0; k < bytes; ++k) {
        // Without stepping, all bytes go to one port in turn, as for a string of pin levels. With
        // it, the check above keeps port + k within 16 bits.
        PortWrite(static_cast<uint16_t>(stepping ? port + k : port), string[k]);
      }
    }
  }
  return true;
}

// Gives the program the real address of a piece of the simulated memory, not a copy, so both sides
// see each other's writes. The range may end exactly at the top: 0xF0000 with length 0x10000
// passes.
bool Pc::RegisterRange(uint8_t* record) {
  const uint64_t address = Get32(record, REGISTRATION_ADDRESS_OFFSET);
  const uint64_t length = Get32(record, REGISTRATION_LENGTH_OFFSET);
  // The mapped address is cut to 32 bits below, which is only right for low memory.
  const bool ok = memory_is_low_ && Get32(record, REGISTRATION_ITEM_COUNT_OFFSET) == 1 &&
                  Get32(record, REGISTRATION_KIND_OFFSET) == REGISTRATION_ITEM_KIND_MEMORY &&
                  length > 0 && address + length <= PHYSICAL_MEMORY_SIZE;
  uint32_t handle = 0;
  if (ok) {
    handle = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    registrations_.push_back(handle);
    const uintptr_t mapped = reinterpret_cast<uintptr_t>(memory_ + address);
    Put32(record, REGISTRATION_MAPPED_OFFSET, static_cast<uint32_t>(mapped));
  }
  // Written on failure too, as 0; the mapped address field is then left as it was.
  Put32(record, REGISTRATION_HANDLE_OFFSET, handle);
  if (trace_.enabled()) {
    trace_.Printf("D %08" PRIX32 " %" PRIu32 " %s address=%05" PRIX64 " length=%" PRIu64
                  " handle=%" PRIu32 "\n",
                  DRIVER_REGISTER_RANGE, REGISTRATION_SIZE, ok ? "ok" : "failed", address, length,
                  handle);
  }
  return ok;
}

bool Pc::ReleaseRange(uint8_t* record) {
  const uint32_t handle = Get32(record, REGISTRATION_HANDLE_OFFSET);
  const auto found = std::find(registrations_.begin(), registrations_.end(), handle);
  // Releasing only forgets the handle, so a second release of it fails; the memory itself stays
  // until the Pc is destroyed.
  const bool ok = handle != 0 && found != registrations_.end();
  if (ok) registrations_.erase(found);
  if (trace_.enabled()) {
    trace_.Printf("D %08" PRIX32 " %" PRIu32 " %s handle=%" PRIu32 "\n", DRIVER_RELEASE_RANGE,
                  REGISTRATION_SIZE, ok ? "ok" : "failed", handle);
  }
  return ok;
}

bool Pc::Finish(std::string* error) {
  // Only the first call does the work; later ones neither log nor write.
  if (finished_) return true;
  finished_ = true;
  // The chain finishes while the log is still open and before its arrays are saved.
  chain_.Finish(now_);
  log_.Event(now_, -1, "end port_accesses=%" PRIu64 " driver_requests=%" PRIu64 " time_ns=%" PRId64,
             port_accesses_, driver_requests_, now_);
  log_.Close();
  trace_.Close();
  bool ok = true;
  // One failed image does not stop the rest from being saved; error then holds the last failure.
  for (const Image& image : images_) {
    std::string why;
    if (!WriteImage(image.path, chain_.device(image.position).array(), &why)) {
      *error = name_ + ": image " + image.path + " not written back: " + why;
      ok = false;
    }
  }
  return ok;
}

}  // namespace sim
