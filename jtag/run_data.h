// The bytes and sums of the current run. They belong to the engine's state so that
// the engine reset starts every run from the same values; the runs fill them.
#pragma once
#include <cstdint>

constexpr int32_t IMAGE_SIZE = 0x80000; // bytes in one PROM

// The bytes sent to the current PROM, as sent (bit-reversed).
extern uint8_t ImageBuffer[IMAGE_SIZE];
// Bytes sent to the current PROM so far.
extern int32_t SendByte;
// 16-bit sums that wrap, cleared only by the engine reset.
extern uint16_t WriteCheckSum;
extern uint16_t VerifyCheckSum;
extern uint16_t ReadCheckSum;

// Start values: all zero.
void ResetRunData();
