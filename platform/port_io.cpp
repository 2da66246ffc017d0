#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "sim/sim.h"

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define VP2_LINUX_X86 1
#elif defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
#define VP2_WINDOWS_X86 1
#endif

namespace {
const PortHooks* port_hooks = nullptr;
bool port_access_granted = false;

// The parallel port registers the tool may touch: data, status, control.
constexpr uint16_t LPT_FIRST_REGISTER = 0x378;
constexpr uint16_t LPT_REGISTER_COUNT = 3;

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
}  // namespace

void PlatformSetPortHooks(const PortHooks* hooks) { port_hooks = hooks; }

bool PortAccessStart(const char** refusal) {
  if (port_hooks != nullptr || SimActive()) return true;
#if defined(VP2_LINUX_X86)
  static char reason[160];
  if (ioperm(LPT_FIRST_REGISTER, LPT_REGISTER_COUNT, 1) != 0) {
    std::strncpy(reason, "ioperm for ports 0x378 to 0x37A refused: ", sizeof reason - 1);
    std::strncat(reason, std::strerror(errno), sizeof reason - std::strlen(reason) - 1);
    *refusal = reason;
    return false;
  }
  port_access_granted = true;
  return true;
#elif defined(VP2_WINDOWS_X86)
  // Only the Win9x family lets a program run the port instructions itself; on the NT
  // family they fault, and the kernel driver is the road to the port.
  if (IsNtPlatform()) {
    *refusal = "direct port I/O needs Windows of the Win9x family; -nt uses the kernel driver";
    return false;
  }
  port_access_granted = true;
  return true;
#else
  *refusal = "direct port I/O needs an x86 PC";
  return false;
#endif
}

void PortWriteRun(uint16_t port, const uint8_t* bytes, int count) {
  if (port_hooks != nullptr) {
    for (int i = 0; i < count; ++i) port_hooks->write(port_hooks->context, port, bytes[i]);
  } else if (SimActive()) {
    for (int i = 0; i < count; ++i) SimPortWrite(port, bytes[i]);
  } else if (port_access_granted) {
    for (int i = 0; i < count; ++i) HardwareOut(port, bytes[i]);
  }
}

void PortWrite(uint16_t port, uint8_t value) { PortWriteRun(port, &value, 1); }

uint8_t PortRead(uint16_t port) {
  if (port_hooks != nullptr) return port_hooks->read(port_hooks->context, port);
  if (SimActive()) return SimPortRead(port);
  if (port_access_granted) return HardwareIn(port);
  return 0xFF;
}
