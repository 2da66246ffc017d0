// The seam between the cable and whatever carries its bytes to the parallel-port
// registers: one port road and one driver road, installed once at start. Each road is
// a small file of its own; the cable calls a road once per run of bytes, status read or
// batch, never per bit.
#pragma once
#include <cstdint>

// The first parallel port's data register (LPT1); its status register follows it.
constexpr uint16_t LPT_DATA_PORT = 0x378;
constexpr uint16_t LPT_STATUS_PORT = LPT_DATA_PORT + 1;

// The cable's wiring: JTAG pins on data-port bits, TDO on a status-port bit (not
// inverted). A road that carries pin levels rather than port bytes reads them here.
constexpr uint8_t PIN_TDI = 0x01;
constexpr uint8_t PIN_TCK = 0x02;
constexpr uint8_t PIN_TMS = 0x04;
constexpr uint8_t STATUS_TDO = 0x10;
// The control register follows the status register. Its direction bit set makes the
// data pins inputs (a port the BIOS left in bidirectional mode): they drive nothing.
constexpr uint16_t CONTROL_OFFSET = 2;
constexpr uint8_t CONTROL_DIRECTION = 0x20;

// A batch: runs of data-port bytes and status reads, in order. A step is a run of that
// many bytes, taken in turn from bytes, or a status read when it is BATCH_STATUS_READ.
constexpr uint8_t BATCH_STATUS_READ = 0;
struct PortBatch {
  const uint8_t* bytes;  // the pin bytes of all runs, in order
  const uint8_t* steps;  // step_count entries: run length or BATCH_STATUS_READ
  int step_count;
};

// A road to the data and status registers of one parallel port.
// Every function but start returns false when the road failed; it has then printed one
// line on standard error naming the request and the reason, and the caller stops the
// run. No road allocates, formats or makes more than one system call per port access on
// its write, read and batch paths.
struct PortRoad {
  const char* name;    // for messages: "direct port I/O at 0x378", "/dev/parport0", ...
  uint16_t data_port;  // the data register's address as the trace shows it; status is +1
  // Asks for the registers. False with a one-line reason (and its fix) in *refusal when
  // refused; nothing has touched a port then.
  bool (*start)(void* context, const char** refusal);
  // count bytes to the data register, in order.
  bool (*write_run)(void* context, const uint8_t* bytes, int count);
  // One read of the status register.
  bool (*read_status)(void* context, uint8_t* status);
  // The steps of a batch in order; the status bytes go to statuses in the order of the
  // reads. Null: the batch is carried out with write_run and read_status.
  bool (*batch)(void* context, const PortBatch& batch, uint8_t* statuses);
  // Gives the registers back at the end of the process; also called after a refused
  // start or a failure. Null: nothing to give back.
  bool (*finish)(void* context);
  void* context;
  // One read and one write of the control register (data + CONTROL_OFFSET). Null on a
  // road that leaves the port's direction to the system (ppdev) or has no such register.
  bool (*read_control)(void* context, uint8_t* value);
  bool (*write_control)(void* context, uint8_t value);
};

// Starts road: asks for the registers, then makes the data pins drive the cable where
// the road reaches the control register (a set direction bit is cleared, the other
// bits kept). False with a one-line reason in *refusal, as start.
bool PortRoadStart(const PortRoad& road, const char** refusal);

// Carries out a batch on road: its own batch, or its runs and reads in order.
bool PortRoadBatch(const PortRoad& road, const PortBatch& batch, uint8_t* statuses);

// The kernel driver that does port I/O for programs on the NT family: open (a non-zero
// handle, or 0 when the device cannot be opened), one device I/O control per request
// (the record is the input buffer, results come back in it), close.
using DriverHandle = intptr_t;
struct DriverRoad {
  DriverHandle (*open)(void* context);
  bool (*control)(void* context, DriverHandle handle, uint32_t code, void* record, uint32_t size);
  void (*close)(void* context, DriverHandle handle);
  void* context;
};

// The roads in force. Null installs the platform's own: direct port I/O at 0x378 and the
// real kernel driver. Installed before CableStart, by RoadsChoose or by a test.
void PortRoadInstall(const PortRoad* road);
const PortRoad& PortRoadInstalled();
void DriverRoadInstall(const DriverRoad* road);
const DriverRoad& DriverRoadInstalled();

// A clock other than the process's own, for a board that runs on its own time (null:
// the process clock). ProcessMillis reads it.
using ClockNs = int64_t (*)(void* context);
void ClockInstall(ClockNs clock, void* context);

// The roads offered by the environment before the platform chooses (a simulated board
// from VP2_BOARD), with the clock that goes with them; any member may be null.
struct OfferedRoads {
  const char* variable;  // the variable that offered them, for messages
  const PortRoad* port;
  const DriverRoad* driver;
  ClockNs clock;
  void* clock_context;
  // The files the offerer reads (the board file, the PROM images it writes back), which
  // the trace must not overwrite; null-terminated, or null for none.
  const char* const* files;
};

// Chooses the roads once at start from the environment: VP2_PORT names a port road or
// the kernel driver at a given port, offered roads are taken as they are, both together
// are refused; VP2_TRACE=PATH asks for a trace of every port access and driver request
// of the chosen roads in PATH, which RoadsTraceStart creates. Returns 0, or non-zero
// after one line on standard error saying why no road can be used.
int RoadsChoose(const OfferedRoads* offered);
// The trace file asked for (null: none), and the files of the offered roads
// (null-terminated, never null), for the check that the trace overwrites no file the
// tool reads before it is created.
const char* RoadsTracePath();
const char* const* RoadsOfferedFiles();
// Creates the trace file asked for and puts the trace in front of the chosen roads;
// called once the files read are checked, before the first port access. True when no
// trace was asked for; false after one line on standard error when the file cannot be
// created.
bool RoadsTraceStart();

// What VP2_PORT named at start, for the choice of cable mode: nothing (the platform
// chooses), a port road for the direct primitives, or the kernel driver at a given port.
enum class NamedRoad : uint8_t { NONE, PORT, DRIVER };
struct RoadChoice {
  NamedRoad named;
  uint16_t driver_port;  // DRIVER: the data port the driver works on (status + 1); else 0
  const char* setting;   // "VP2_PORT=..." as given, for messages; "" with NONE
  // -nt beside a named road is refused (Windows, where both name roads that exist);
  // false: -nt takes the kernel driver as it always does (elsewhere).
  bool refuses_nt;
};
const RoadChoice& RoadsChosen();
// Process end: finishes the chosen roads and closes the trace; false when any of that
// failed (it has said why on standard error).
bool RoadsFinish();
