// Instruction load with every other device in bypass, and the two ready polls
// with their 20-second limit.
#pragma once
#include <cstdint>

constexpr int READY_LIMIT_SECONDS = 20;
// The process clock counts milliseconds; the runs print seconds.
constexpr int32_t MILLIS_PER_SECOND = 1000;
constexpr double SECONDS_PER_MILLI = 1.0 / MILLIS_PER_SECOND;
constexpr int POLL_CLOCK_INTERVAL = 1000; // samples between clock readings

// Process-clock milliseconds of the last progress mark of the write stream.
extern int32_t ProgressMarkTime;

// Loads code into the target, bypass codes elsewhere; ends in TAP_IDLE. Returns 0.
int32_t LoadInstruction(uint8_t code);
// From TAP_IDLE: polls in Shift-DR until the chain reports ready. 0, 11, or the result
// of a failed road (CheckRoadStop), looked at before every sample; an interruption lets
// the operation under way finish.
int32_t WaitReady();
// In Shift-DR during the write stream; limit counted from ProgressMarkTime. Stops as
// WaitReady does.
int32_t WaitWriteReady();
