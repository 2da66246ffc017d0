// TAP controller navigation: the engine's belief of the controller state, the moves
// between reset, idle and the two shift states, and the engine reset.
#pragma once
#include <cstdint>

// Bits of a TapState value: 0x10 data-register column, 0x20 instruction-register
// column, 0x04 shift.
constexpr uint8_t TAP_COLUMN_DR = 0x10;
constexpr uint8_t TAP_COLUMN_IR = 0x20;
constexpr uint8_t TAP_SHIFT_BIT = 0x04;

constexpr uint8_t TAP_RESET = 0x00;
constexpr uint8_t TAP_IDLE = 0x01;
constexpr uint8_t TAP_SHIFT_DR = 0x14;
constexpr uint8_t TAP_SHIFT_IR = 0x24;

// Never read back from the chain.
extern uint8_t TapState;

// One clock with the given TMS level (TDI unchanged).
void TapStep(uint8_t tms);
// Moves to target (one of the four states); clears ResultCode first; returns it.
int32_t TapGoto(uint8_t target);
// All engine state to its start values, then five TMS-high clocks. Returns 0.
int32_t EngineReset();
