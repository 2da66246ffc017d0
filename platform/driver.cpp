// The driver road in force (the real kernel driver unless another is installed) and the
// calls the driver back end makes through it.
#include "platform/platform.h"
#include "platform/road.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
#ifdef _WIN32
DriverHandle RealOpen(void*) {
  HANDLE device = CreateFileA("\\\\.\\WINDRVR", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  return reinterpret_cast<DriverHandle>(device);
}

// The device is open for overlapped I/O, and Windows wants an OVERLAPPED record with
// every request on such a handle. A request the driver completes at once returns at
// once; one it completes later is waited for, so that its results are in the record
// before the caller reads it, or drops it from its stack.
bool RealControl(void*, DriverHandle handle, uint32_t code, void* record, uint32_t size) {
  const HANDLE device = reinterpret_cast<HANDLE>(handle);
  static const HANDLE completed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED request{};
  request.hEvent = completed;
  DWORD returned = 0;
  if (DeviceIoControl(device, code, record, size, nullptr, 0, &returned, &request)) return true;
  if (GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(device, &request, &returned, TRUE) != 0;
}

void RealClose(void*, DriverHandle handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }
#else
// No such driver on this platform: the device never opens.
DriverHandle RealOpen(void*) { return 0; }
bool RealControl(void*, DriverHandle, uint32_t, void*, uint32_t) { return false; }
void RealClose(void*, DriverHandle) {}
#endif

const DriverRoad REAL_DRIVER{RealOpen, RealControl, RealClose, nullptr};
const DriverRoad* installed = &REAL_DRIVER;
}  // namespace

void DriverRoadInstall(const DriverRoad* road) { installed = road != nullptr ? road : &REAL_DRIVER; }
const DriverRoad& DriverRoadInstalled() { return *installed; }

DriverHandle DriverOpen() { return installed->open(installed->context); }

bool DriverControl(DriverHandle handle, uint32_t code, void* record, uint32_t size) {
  return installed->control(installed->context, handle, code, record, size);
}

void DriverClose(DriverHandle handle) { installed->close(installed->context, handle); }
