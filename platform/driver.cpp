#include "platform/platform.h"
#include "sim/sim.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
// The handle the simulated driver hands out; any non-zero value would do.
constexpr DriverHandle STAND_IN_DRIVER_HANDLE = 1;
const DriverHooks* driver_hooks = nullptr;

#ifdef _WIN32
// The device is open for overlapped I/O, and Windows wants an OVERLAPPED record with
// every request on such a handle. A request the driver completes at once returns at
// once; one it completes later is waited for, so that its results are in the record
// before the caller reads it, or drops it from its stack.
bool WindowsDeviceControl(HANDLE device, DWORD code, void* record, DWORD size) {
  static const HANDLE completed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED request{};
  request.hEvent = completed;
  DWORD returned = 0;
  if (DeviceIoControl(device, code, record, size, nullptr, 0, &returned, &request)) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(device, &request, &returned, TRUE) != 0;
}
#endif
}  // namespace

void PlatformSetDriverHooks(const DriverHooks* hooks) { driver_hooks = hooks; }

DriverHandle DriverOpen() {
  if (driver_hooks != nullptr) {
    return driver_hooks->open(driver_hooks->context) ? STAND_IN_DRIVER_HANDLE : 0;
  }
  if (SimActive()) return SimDriverOpen() ? STAND_IN_DRIVER_HANDLE : 0;
#ifdef _WIN32
  HANDLE device = CreateFileA("\\\\.\\WINDRVR", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  return reinterpret_cast<DriverHandle>(device);
#else
  return 0;  // no such driver on this platform
#endif
}

bool DriverControl(DriverHandle handle, uint32_t code, void* record, uint32_t size) {
  if (driver_hooks != nullptr) return driver_hooks->control(driver_hooks->context, code, record, size);
  if (SimActive()) return SimDriverControl(code, record, size);
#ifdef _WIN32
  return WindowsDeviceControl(reinterpret_cast<HANDLE>(handle), code, record, size);
#else
  (void)handle;
  (void)code;
  (void)record;
  (void)size;
  return false;
#endif
}

void DriverClose(DriverHandle handle) {
  if (driver_hooks != nullptr) {
    driver_hooks->close(driver_hooks->context);
    return;
  }
  if (SimActive()) {
    SimDriverClose();
    return;
  }
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  (void)handle;
#endif
}
