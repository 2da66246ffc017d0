// TAP controller navigation: the engine's belief of the controller state, the moves
// between reset, idle and the two shift states, the engine reset, and the shifts through
// the target's data register that walk the same paths.
#pragma once
#include <cstdint>

#include "cable/cable.h"

constexpr uint8_t TAP_RESET = 0x00;
constexpr uint8_t TAP_IDLE = 0x01;
constexpr uint8_t TAP_SHIFT_DR = 0x14;
constexpr uint8_t TAP_SHIFT_IR = 0x24;

// Never read back from the chain; set only by the moves below.
extern uint8_t TapState;

// One clock with the given TMS level (TDI unchanged).
void TapStep(uint8_t tms);
// Moves to target (one of the four states) one TapStep per clock; clears ResultCode
// first; returns it.
int32_t TapGoto(uint8_t target);
// All engine state to its start values, then five TMS-high clocks. Returns 0.
int32_t EngineReset();
// The TMS levels of the path between two of the four states (none for any other value),
// and of the update cycle: Shift-DR through Update-DR and Run-Test/Idle back to Shift-DR.
TmsLevels TapPathLevels(uint8_t from, uint8_t to);
TmsLevels TapUpdateCycle();

// In Shift-DR: one byte into the target's data register, bit 7 first. Bit 0 is only set
// up; one clock per device between the target and TDI (UpstreamCount) pushes it on, and
// with update the update cycle (through Update-DR and Run-Test/Idle back to Shift-DR)
// clocks it and takes the byte in. One run of pin bytes.
void ShiftDataByte(uint8_t value, bool update);
// From Run-Test/Idle: count bytes (up to INT16_MAX) out of the target's data register,
// bit 7 first, after one clock through the bypass bit of every device
// between the target and TDO. The controller stays in Shift-DR, so that the caller can
// look at the bytes before EndDataRead returns it to Run-Test/Idle.
void ReadDataBytes(uint8_t* buffer, int count);
void EndDataRead();
