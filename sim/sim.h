// The simulated PC behind the platform layer: its I/O ports (the parallel port with the
// cable and the board's JTAG chain), its BIOS memory, the kernel driver and its clock.
#pragma once
#include <cstdint>
#include <string>

// Loads the board file; false with "FILE:LINE: what is wrong" (or "FILE: why") in error.
bool SimStart(const char* board_path, std::string* error);
// True after a successful SimStart until SimFinish.
bool SimActive();
// Writes PROM images back, closes trace and log files.
void SimFinish();

void SimPortWrite(uint16_t port, uint8_t value);
uint8_t SimPortRead(uint16_t port);
// Simulated time since start.
int64_t SimTimeNs();

// The driver stand-in: open fails (returns false) when the board says `driver absent`.
bool SimDriverOpen();
bool SimDriverControl(uint32_t code, void* record, uint32_t size);
void SimDriverClose();
