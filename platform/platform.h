// The thin layer over the operating system: console, clock, file test, port I/O and
// the kernel driver. With VP2_BOARD set, port I/O, the driver and the clock are the
// simulated PC's; nothing above this layer can tell.
#pragma once
#include <cstddef>
#include <cstdint>

// Process start: shows standard output at once and, with VP2_BOARD set, loads the
// simulated board. Returns 0, or non-zero after printing why the board is unusable.
int PlatformStart();
// Process end: the simulated board keeps its PROM images and closes its files.
void PlatformFinish();

// One key, unbuffered and without echo (Enter 13, ESC 27); -1 at end of input.
int ConsoleReadKey();
// Milliseconds counted from process start (the board's time while simulated).
int32_t ProcessMillis();
// True when the path names an existing file or directory; nothing is opened.
bool FileExists(const char* path);
// True on a Windows platform that is not of the Win9x family; false elsewhere.
bool IsNtPlatform();

// Port I/O. PortAccessStart asks for the right to use the LPT registers; false with
// a reason when the platform refuses (never touch a port then).
bool PortAccessStart(const char** refusal);
void PortWrite(uint16_t port, uint8_t value);
// count bytes written to one port in order: the same as count PortWrite calls, with the
// choice between hooks, board and hardware made once.
void PortWriteRun(uint16_t port, const uint8_t* bytes, int count);
uint8_t PortRead(uint16_t port);

// Zeroed memory whose every address fits in 32 bits, for requests that carry such an
// address; null when the platform cannot give it. Never given back: callers keep one
// block for the whole process.
uint8_t* LowMemoryAllocate(size_t size);

// The kernel driver. DriverOpen returns 0 when the device cannot be opened.
using DriverHandle = intptr_t;
DriverHandle DriverOpen();
// One device I/O control with record as the input buffer; results come back in it.
bool DriverControl(DriverHandle handle, uint32_t code, void* record, uint32_t size);
void DriverClose(DriverHandle handle);

// Test seam: while hooks are set, every port access goes to them instead of the
// hardware or the board.
struct PortHooks {
  void (*write)(void* context, uint16_t port, uint8_t value);
  uint8_t (*read)(void* context, uint16_t port);
  void* context;
};
void PlatformSetPortHooks(const PortHooks* hooks);

// Test seam: while hooks are set, the driver calls go to them instead of the real
// driver or the board's stand-in.
struct DriverHooks {
  bool (*open)(void* context);
  bool (*control)(void* context, uint32_t code, void* record, uint32_t size);
  void (*close)(void* context);
  void* context;
};
void PlatformSetDriverHooks(const DriverHooks* hooks);

// Interruption and file tests for the checks made before the prompt.
// SIGINT and SIGTERM (Ctrl-C, Ctrl-Break and a closed console on Windows) raise the stop
// cause STOP_SIGINT or STOP_SIGTERM instead of ending the process, so that a run stops
// at a safe point through its normal path; a blocking read of the prompt returns. SIGPIPE
// is ignored: a closed standard output is a failed write, not the end of the process.
// Called once, at process start.
void InterruptHandlersInstall();
// 0 when path names a regular file that this process can open for reading; else the
// system's reason (errno; EISDIR for a folder, EINVAL for another kind of file).
int FileReadableReason(const char* path);
// True when both paths name one existing file, under any names or links.
bool SameFile(const char* first, const char* second);
