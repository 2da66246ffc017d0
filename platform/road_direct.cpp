// Direct port I/O: the program runs the x86 port instructions itself, once the
// operating system has let it (ioperm or iopl on Linux; always on the Win9x family).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/roads.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define VP2_LINUX_X86 1
#elif defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define VP2_WINDOWS_X86 1
#endif

namespace {
// The registers the tool may touch from the base: data, status, control.
constexpr uint16_t REGISTER_COUNT = 3;
// ioperm reaches only the first 0x400 I/O addresses; above them iopl opens them all.
[[maybe_unused]] constexpr uint32_t IOPERM_LIMIT = 0x400;
[[maybe_unused]] constexpr int IOPL_ALL_PORTS = 3;

#if defined(VP2_WINDOWS_X86)
inline void HardwareOut(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port));
}
inline uint8_t HardwareIn(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}
#elif defined(VP2_LINUX_X86)
inline void HardwareOut(uint16_t port, uint8_t value) { outb(value, port); }
inline uint8_t HardwareIn(uint16_t port) { return inb(port); }
#else
inline void HardwareOut(uint16_t, uint8_t) {}
inline uint8_t HardwareIn(uint16_t) { return 0xFF; }
#endif

struct Direct {
  uint16_t base;
  char reason[160];
};
Direct direct{};

bool Start(void* context, const PinWiring&, const char** refusal) {
  Direct& self = *static_cast<Direct*>(context);
#if defined(VP2_LINUX_X86)
  const bool low = static_cast<uint32_t>(self.base) + REGISTER_COUNT <= IOPERM_LIMIT;
  if ((low ? ioperm(self.base, REGISTER_COUNT, 1) : iopl(IOPL_ALL_PORTS)) == 0) return true;
  std::snprintf(self.reason, sizeof self.reason,
                "%s for ports 0x%X to 0x%X refused: %s (needs root or CAP_SYS_RAWIO)",
                low ? "ioperm" : "iopl", self.base, self.base + REGISTER_COUNT - 1,
                std::strerror(errno));
  *refusal = self.reason;
  return false;
#elif defined(VP2_WINDOWS_X86)
  // Only the Win9x family lets a program run the port instructions itself; on the NT
  // family they fault, and the kernel driver is the road to the port.
  (void)self;
  if (IsNtPlatform()) {
    *refusal = "needs Windows of the Win9x family; on this Windows use "
               "VP2_PORT=inpout:0xHHHH (the InpOut library) or the kernel driver";
    return false;
  }
  return true;
#else
  (void)self;
  *refusal = "direct port I/O needs an x86 PC";
  return false;
#endif
}

bool WriteRun(void* context, const uint8_t* bytes, int count) {
  const uint16_t port = static_cast<Direct*>(context)->base;
  for (int i = 0; i < count; ++i) HardwareOut(port, bytes[i]);
  return true;
}

bool ReadStatus(void* context, uint8_t* status) {
  *status = HardwareIn(static_cast<uint16_t>(static_cast<Direct*>(context)->base + 1));
  return true;
}

bool ReadControl(void* context, uint8_t* value) {
  *value = HardwareIn(static_cast<uint16_t>(static_cast<Direct*>(context)->base + CONTROL_OFFSET));
  return true;
}

bool WriteControl(void* context, uint8_t value) {
  HardwareOut(static_cast<uint16_t>(static_cast<Direct*>(context)->base + CONTROL_OFFSET), value);
  return true;
}

PortRoad road{"direct port I/O", 0,       Start,   WriteRun,    ReadStatus,  nullptr,
              PortRoadSleep,     nullptr, &direct, ReadControl, WriteControl};
}  // namespace

const PortRoad* DirectPortRoad(uint16_t base) {
  direct.base = base;
  road.data_port = base;
  return &road;
}
