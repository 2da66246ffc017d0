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

// The port road VP2_PORT names; null when the value has none of the accepted forms.
const PortRoad* NamedPortRoad(const char* value) {
  uint16_t base = 0;
  if (ParseBase(value, &base)) return DirectPortRoad(base);
  return nullptr;
}

constexpr const char* ACCEPTED_FORMS = "0xHHHH (direct port I/O with the data register at 0xHHHH)";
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
      std::fprintf(stderr, "vestrelplay2: %s=%s is not understood; accepted: %s\n", PORT_VARIABLE,
                   port_value, ACCEPTED_FORMS);
      return 1;
    }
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
