// The roads in force, and the one place where they are chosen from the environment.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// The prefixes of the VP2_PORT forms that name another road than direct port I/O.
constexpr const char* DRIVER_PREFIX = "windrvr:";
#ifdef _WIN32
constexpr const char* INPOUT_PREFIX = "inpout:";
#endif

// The base after prefix; false when value does not start with prefix or no base follows.
bool ParsePrefixedBase(const char* value, const char* prefix, uint16_t* base) {
  const size_t length = std::strlen(prefix);
  return std::strncmp(value, prefix, length) == 0 && ParseBase(value + length, base);
}

// What VP2_PORT names: a port road (in *port), or the kernel driver at a given port
// (*port untouched); false when the value has none of the accepted forms.
bool NameRoad(const char* value, RoadChoice* choice, const PortRoad** port) {
  uint16_t base = 0;
  if (ParseBase(value, &base)) {
    *port = DirectPortRoad(base);
    choice->named = NamedRoad::PORT;
    return true;
  }
#ifdef _WIN32
  if (ParsePrefixedBase(value, INPOUT_PREFIX, &base)) {
    *port = InpOutPortRoad(base);
    choice->named = NamedRoad::PORT;
    return true;
  }
#endif
  if (ParsePrefixedBase(value, DRIVER_PREFIX, &base)) {
    choice->named = NamedRoad::DRIVER;
    choice->driver_port = base;
    return true;
  }
  return false;
}

#ifdef _WIN32
constexpr const char* ACCEPTED_FORMS =
    "0xHHHH (direct port I/O with the data register at 0xHHHH, Windows 95/98/Me only), "
    "inpout:0xHHHH (the InpOut library at that port), "
    "windrvr:0xHHHH (the kernel driver at that port)";
#else
constexpr const char* ACCEPTED_FORMS =
    "0xHHHH (direct port I/O with the data register at 0xHHHH), "
    "windrvr:0xHHHH (the kernel driver at that port)";
#endif

RoadChoice choice{NamedRoad::NONE, 0, ""};
// "VP2_PORT=" and the value, for messages.
char setting[96];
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
  choice = RoadChoice{NamedRoad::NONE, 0, ""};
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
    if (!NameRoad(port_value, &choice, &port)) {
      std::fprintf(stderr, "vestrelplay2: %s=%s is not understood; accepted: %s\n", PORT_VARIABLE,
                   port_value, ACCEPTED_FORMS);
      return 1;
    }
    std::snprintf(setting, sizeof setting, "%s=%s", PORT_VARIABLE, port_value);
    choice.setting = setting;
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

const RoadChoice& RoadsChosen() { return choice; }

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
