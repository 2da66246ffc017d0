// The roads in force, and the one place where they are chosen from the environment.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/roads.h"

namespace {
constexpr const char* PORT_VARIABLE = "VP2_PORT";
constexpr const char* TRACE_VARIABLE = "VP2_TRACE";
// Larger writes for the trace file: it takes a line per port access.
constexpr size_t TRACE_BUFFER_SIZE = 1 << 16;

const PortRoad* installed_port = nullptr;
FILE* trace_file = nullptr;
const char* trace_path = nullptr;

bool Set(const char* value) { return value != nullptr && *value != '\0'; }

// "0x" and one to four hexadecimal digits naming a base whose three registers fit.
bool ParseBase(const char* text, uint16_t* base) {
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  const char* digits = text + 2;
  const size_t length = std::strlen(digits);
  if (length == 0 || length > 4 || std::strspn(digits, "0123456789abcdefABCDEF") != length) return false;
  const unsigned long value = std::strtoul(digits, nullptr, 16);
  if (value == 0 || value > 0xFFFD) return false;
  *base = static_cast<uint16_t>(value);
  return true;
}

const PortRoad* DirectForm(const char* value) {
  uint16_t base = 0;
  return ParseBase(value, &base) ? DirectPortRoad(base) : nullptr;
}

constexpr const char* REMOTE_PREFIX = "rbb:";
constexpr unsigned long TCP_PORT_MAX = 65535;

// "rbb:HOST:PORT": HOST is everything up to the last colon (an IPv6 address may stand in
// brackets), PORT is decimal, 1 to 65535.
const PortRoad* RemoteForm(const char* value) {
  const size_t prefix = std::strlen(REMOTE_PREFIX);
  if (std::strncmp(value, REMOTE_PREFIX, prefix) != 0) return nullptr;
  const char* host = value + prefix;
  const char* colon = std::strrchr(host, ':');
  if (colon == nullptr) return nullptr;
  const char* digits = colon + 1;
  const size_t length = std::strlen(digits);
  if (length == 0 || length > 5 || std::strspn(digits, "0123456789") != length) return nullptr;
  const unsigned long port = std::strtoul(digits, nullptr, 10);
  if (port == 0 || port > TCP_PORT_MAX) return nullptr;
  size_t host_length = static_cast<size_t>(colon - host);
  if (host_length >= 2 && host[0] == '[' && host[host_length - 1] == ']') {
    ++host;
    host_length -= 2;
  }
  return RemoteBitbangPortRoad(host, host_length, static_cast<uint16_t>(port));
}

// Any path: the ppdev road on that device.
const PortRoad* PpdevForm(const char* value) { return value[0] == '/' ? PpdevPortRoad(value) : nullptr; }

// The forms VP2_PORT takes: each recognises its values and makes their road. A road of
// another kind is one more line here.
struct PortForm {
  const char* shape;    // as the refusal of an unknown value shows it
  const char* meaning;
  const PortRoad* (*road)(const char* value);  // null: the value is not of this form
};
constexpr PortForm PORT_FORMS[] = {
    {"/dev/parportN", "the parallel-port device (ppdev) at that path", PpdevForm},
    {"0xHHHH", "direct port I/O with the data register at 0xHHHH", DirectForm},
    {"rbb:HOST:PORT", "a remote_bitbang server", RemoteForm},
};

// The port road VP2_PORT names; null when the value has none of the accepted forms.
const PortRoad* NamedPortRoad(const char* value) {
  for (const PortForm& form : PORT_FORMS) {
    if (const PortRoad* road = form.road(value)) return road;
  }
  return nullptr;
}

void RefuseUnknownForm(const char* value) {
  std::fprintf(stderr, "vestrelplay2: %s=%s is not understood; accepted:", PORT_VARIABLE, value);
  const char* separator = " ";
  for (const PortForm& form : PORT_FORMS) {
    std::fprintf(stderr, "%s%s (%s)", separator, form.shape, form.meaning);
    separator = ", ";
  }
  std::fprintf(stderr, "\n");
}

// Without VP2_PORT: on Linux the first parallel-port device when the system has one;
// else direct port I/O on the first port's registers.
const PortRoad* DefaultPortRoad() {
#if defined(__linux__)
  if (FileExists(PPDEV_DEFAULT_DEVICE)) return PpdevPortRoad(PPDEV_DEFAULT_DEVICE);
#endif
  return DirectPortRoad(LPT_DATA_PORT);
}
}  // namespace

bool PortRoadBatch(const PortRoad& road, const PortBatch& batch, uint8_t* statuses) {
  if (road.batch != nullptr) return road.batch(road.context, batch, statuses);
  const uint8_t* bytes = batch.bytes;
  for (int step = 0; step < batch.step_count; ++step) {
    const uint8_t length = batch.steps[step];
    if (length == BATCH_STATUS_READ) {
      if (!road.read_status(road.context, statuses++)) return false;
    } else {
      if (!road.write_run(road.context, bytes, length)) return false;
      bytes += length;
    }
  }
  return true;
}

void PortRoadInstall(const PortRoad* road) { installed_port = road; }

const PortRoad& PortRoadInstalled() {
  if (installed_port == nullptr) installed_port = DirectPortRoad(LPT_DATA_PORT);
  return *installed_port;
}

int RoadsChoose(const OfferedRoads* offered) {
  const char* port_value = std::getenv(PORT_VARIABLE);
  const PortRoad* port = nullptr;
  const DriverRoad* driver = nullptr;
  if (offered != nullptr && Set(port_value)) {
    std::fprintf(stderr, "vestrelplay2: %s and %s are both set; set only the one you mean\n",
                 offered->variable, PORT_VARIABLE);
    return 1;
  }
  if (offered != nullptr) {
    port = offered->port;
    driver = offered->driver;
    ClockInstall(offered->clock, offered->clock_context);
  } else if (Set(port_value)) {
    port = NamedPortRoad(port_value);
    if (port == nullptr) {
      RefuseUnknownForm(port_value);
      return 1;
    }
  } else {
    port = DefaultPortRoad();
  }
  if (port == nullptr) port = DirectPortRoad(LPT_DATA_PORT);
  if (driver == nullptr) {
    DriverRoadInstall(nullptr);
    driver = &DriverRoadInstalled();
  }

  const char* trace = std::getenv(TRACE_VARIABLE);
  if (Set(trace)) {
    trace_file = std::fopen(trace, "wb");
    if (trace_file == nullptr) {
      std::fprintf(stderr, "vestrelplay2: %s: cannot create \"%s\" (%s)\n", TRACE_VARIABLE, trace,
                   std::strerror(errno));
      return 1;
    }
    trace_path = trace;
    std::setvbuf(trace_file, nullptr, _IOFBF, TRACE_BUFFER_SIZE);
    port = TracePortRoad(port, trace_file);
    driver = TraceDriverRoad(driver, trace_file);
  }
  PortRoadInstall(port);
  DriverRoadInstall(driver);
  return 0;
}

bool RoadsFinish() {
  bool ok = true;
  const PortRoad& port = PortRoadInstalled();
  if (port.finish != nullptr) ok = port.finish(port.context);
  if (trace_file != nullptr) {
    const bool written = std::ferror(trace_file) == 0;
    const bool closed = std::fclose(trace_file) == 0;
    trace_file = nullptr;
    if (!written || !closed) {
      std::fprintf(stderr, "vestrelplay2: %s: cannot write \"%s\" (%s)\n", TRACE_VARIABLE,
                   trace_path, std::strerror(errno));
      ok = false;
    }
  }
  return ok;
}
