// The ppdev road: a parallel port through the Linux parallel-port device (/dev/parportN),
// whatever its register addresses. One ioctl per port access; the port is claimed at
// start and released at the end of the process.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/roads.h"
#include "core/say.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {
struct Ppdev {
  const char* path;
  int fd;
  bool claimed;
  bool failed;  // an access failed during the run; it has said why
  char reason[320];
};
Ppdev ppdev{nullptr, -1, false, false, {}};

#if defined(__linux__)
// The fix that goes with a refused open.
const char* OpenFix(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return " (add the user to group lp: sudo usermod -aG lp $USER, then log in again)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return " (load the parallel-port drivers: sudo modprobe parport_pc ppdev)";
    case EBUSY:
      return " (another program has the port open exclusively)";
    default:
      return "";
  }
}

bool Refuse(Ppdev& self, const char* request, int error, const char* fix, const char** refusal) {
  std::snprintf(self.reason, sizeof self.reason, "%s refused: %s%s", request, std::strerror(error), fix);
  *refusal = self.reason;
  if (self.fd >= 0) {
    if (self.claimed) ioctl(self.fd, PPRELEASE);
    close(self.fd);
  }
  self.fd = -1;
  self.claimed = false;
  return false;
}

bool Open(Ppdev& self, const char** refusal) {
  self.fd = open(self.path, O_RDWR | O_CLOEXEC);
  if (self.fd >= 0) return true;
  const int error = errno;
  return Refuse(self, "open", error, OpenFix(error), refusal);
}

// PPEXCL asks for the port alone. The kernel takes the flag, then refuses the exclusive
// claim with ENXIO when another driver (such as lp) has the port registered; the flag
// cannot be taken back on that file, so the port is opened again and claimed shared.
bool Claim(Ppdev& self, const char** refusal) {
  if (!Open(self, refusal)) return false;
  if (ioctl(self.fd, PPEXCL) != 0) {
    return Refuse(self, "PPEXCL", errno, " (is it a parallel-port device, /dev/parportN?)", refusal);
  }
  if (ioctl(self.fd, PPCLAIM) == 0) return true;
  if (errno != ENXIO) return Refuse(self, "PPCLAIM", errno, "", refusal);
  close(self.fd);
  self.fd = -1;
  if (!Open(self, refusal)) return false;
  if (ioctl(self.fd, PPCLAIM) != 0) return Refuse(self, "PPCLAIM", errno, "", refusal);
  Say("%s: another driver (such as lp) has the port registered; claimed it shared", self.path);
  return true;
}

bool Start(void* context, const PinWiring&, const char** refusal) {
  Ppdev& self = *static_cast<Ppdev*>(context);
  self.failed = false;
  if (!Claim(self, refusal)) return false;
  self.claimed = true;
  // Forward data direction and compatibility mode: the data register drives the pins.
  int forward = 0;
  if (ioctl(self.fd, PPDATADIR, &forward) != 0) return Refuse(self, "PPDATADIR", errno, "", refusal);
  int mode = IEEE1284_MODE_COMPAT;
  if (ioctl(self.fd, PPSETMODE, &mode) != 0) return Refuse(self, "PPSETMODE", errno, "", refusal);
  return true;
}

bool Failed(Ppdev& self, const char* request) {
  Say("%s: %s failed: %s", self.path, request, std::strerror(errno));
  self.failed = true;
  return false;
}

bool WriteRun(void* context, const uint8_t* bytes, int count) {
  Ppdev& self = *static_cast<Ppdev*>(context);
  for (int i = 0; i < count; ++i) {
    // PPWDATA only reads the byte it is given.
    if (ioctl(self.fd, PPWDATA, const_cast<uint8_t*>(bytes + i)) != 0) return Failed(self, "PPWDATA");
  }
  return true;
}

bool ReadStatus(void* context, uint8_t* status) {
  Ppdev& self = *static_cast<Ppdev*>(context);
  return ioctl(self.fd, PPRSTATUS, status) == 0 || Failed(self, "PPRSTATUS");
}

// Releases and closes; false when that failed or when an access failed during the run,
// so that a run whose road broke never ends as a success.
bool Finish(void* context) {
  Ppdev& self = *static_cast<Ppdev*>(context);
  if (self.fd < 0) return !self.failed;
  bool ok = !self.failed;
  if (self.claimed && ioctl(self.fd, PPRELEASE) != 0) ok = Failed(self, "PPRELEASE");
  self.claimed = false;
  if (close(self.fd) != 0) ok = Failed(self, "close");
  self.fd = -1;
  return ok;
}
#else
bool Start(void*, const PinWiring&, const char** refusal) {
  *refusal = "the parallel-port device road (ppdev) exists on Linux only";
  return false;
}
bool WriteRun(void*, const uint8_t*, int) { return false; }
bool ReadStatus(void*, uint8_t*) { return false; }
bool Finish(void*) { return true; }
#endif

// ppdev does not tell the port's address: the trace shows the first port's registers, so
// that traces of this road and of direct port I/O at 0x378 compare line by line.
// The kernel's parport driver owns the port's direction: claiming the port sets it to
// drive the data pins, so the road leaves the control register alone.
PortRoad road{nullptr, LPT_DATA_PORT, Start, WriteRun, ReadStatus, nullptr, PortRoadSleep, Finish, &ppdev, nullptr, nullptr};
}  // namespace

const PortRoad* PpdevPortRoad(const char* path) {
  ppdev.path = path;
  road.name = path;
  return &road;
}
