#include <sys/stat.h>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

bool FileExists(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0;
}

bool IsNtPlatform() {
#ifdef _WIN32
  OSVERSIONINFOA version;
  ZeroMemory(&version, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;  // 148 bytes
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  GetVersionExA(&version);  // a failed call leaves the id 0, which counts as NT
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  return version.dwPlatformId != VER_PLATFORM_WIN32_WINDOWS;
#else
  // Direct port I/O is the native road here; there is no such kernel driver.
  return false;
#endif
}
