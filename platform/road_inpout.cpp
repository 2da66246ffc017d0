// The InpOut road: every data-port write and status read is one call into the InpOut
// library (inpout32.dll for a 32-bit program, inpoutx64.dll for a 64-bit one), whose
// kernel driver does the port I/O on the NT family. The library is loaded and its
// functions found once, at start.
#include "platform/roads.h"
#include "core/say.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {
#ifdef _WIN64
constexpr const char* LIBRARY = "inpoutx64.dll";
#else
constexpr const char* LIBRARY = "inpout32.dll";
#endif

// The library's functions, stdcall in its 32-bit build; port addresses travel as short.
using Out32Function = void(WINAPI*)(short port, short value);
using Inp32Function = short(WINAPI*)(short port);
using DriverOpenFunction = BOOL(WINAPI*)();

struct InpOut {
  short data_port;
  short status_port;
  short control_port;
  HMODULE library;
  Out32Function out32;
  Inp32Function inp32;
  char reason[256];
};
InpOut inpout{};

// The refusal for a library that lacks one of its functions.
bool Missing(InpOut& self, const char* function, const char** refusal) {
  std::snprintf(self.reason, sizeof self.reason,
                "has no function %s; install a current InpOut, then run vestrelplay2 once "
                "as administrator", function);
  *refusal = self.reason;
  return false;
}

bool Start(void* context, const PinWiring&, const char** refusal) {
  InpOut& self = *static_cast<InpOut*>(context);
  self.library = LoadLibraryA(LIBRARY);
  if (self.library == nullptr) {
    std::snprintf(self.reason, sizeof self.reason,
                  "cannot be loaded (Windows error %lu); install InpOut so that %s is beside "
                  "vestrelplay2.exe or in the system folder, then run vestrelplay2 once as "
                  "administrator", GetLastError(), LIBRARY);
    *refusal = self.reason;
    return false;
  }
  // GetProcAddress gives a generic function pointer; the library's own types are known.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
  self.out32 = reinterpret_cast<Out32Function>(GetProcAddress(self.library, "Out32"));
  self.inp32 = reinterpret_cast<Inp32Function>(GetProcAddress(self.library, "Inp32"));
  const auto driver_open =
      reinterpret_cast<DriverOpenFunction>(GetProcAddress(self.library, "IsInpOutDriverOpen"));
#pragma GCC diagnostic pop
  if (self.out32 == nullptr) return Missing(self, "Out32", refusal);
  if (self.inp32 == nullptr) return Missing(self, "Inp32", refusal);
  if (driver_open == nullptr) return Missing(self, "IsInpOutDriverOpen", refusal);
  if (!driver_open()) {
    *refusal = "its driver is not open; run vestrelplay2 once as administrator so that InpOut "
               "can install its driver";
    return false;
  }
  return true;
}

bool WriteRun(void* context, const uint8_t* bytes, int count) {
  const InpOut& self = *static_cast<const InpOut*>(context);
  for (int i = 0; i < count; ++i) self.out32(self.data_port, bytes[i]);
  return true;
}

bool ReadStatus(void* context, uint8_t* status) {
  const InpOut& self = *static_cast<const InpOut*>(context);
  *status = static_cast<uint8_t>(self.inp32(self.status_port));
  return true;
}

// The library goes back at the end of the process, and with it InpOut's hold on the
// driver.
bool Finish(void* context) {
  InpOut& self = *static_cast<InpOut*>(context);
  if (self.library == nullptr) return true;
  const bool freed = FreeLibrary(self.library) != 0;
  self.library = nullptr;
  if (!freed) {
    Say("%s: cannot be unloaded (Windows error %lu)", LIBRARY,
                 GetLastError());
  }
  return freed;
}

bool ReadControl(void* context, uint8_t* value) {
  const InpOut& self = *static_cast<const InpOut*>(context);
  *value = static_cast<uint8_t>(self.inp32(self.control_port));
  return true;
}

bool WriteControl(void* context, uint8_t value) {
  const InpOut& self = *static_cast<const InpOut*>(context);
  self.out32(self.control_port, value);
  return true;
}

PortRoad road{LIBRARY, 0, Start, WriteRun, ReadStatus, nullptr, PortRoadSleep, Finish, &inpout, ReadControl, WriteControl};
}  // namespace

const PortRoad* InpOutPortRoad(uint16_t base) {
  inpout.data_port = static_cast<short>(base);
  inpout.status_port = static_cast<short>(base + 1);
  inpout.control_port = static_cast<short>(base + CONTROL_OFFSET);
  road.data_port = base;
  return &road;
}
#endif
