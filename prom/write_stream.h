// The image write stream: the data of the current mcs file shifted into one PROM byte
// by byte, bit-reversed, with update cycles, ready polls and progress dots.
#pragma once
#include <cstdint>

#include "jtag/run_data.h"

constexpr int32_t PROM_LAST_BYTE = IMAGE_SIZE - 1;
constexpr int32_t PROGRESS_INTERVAL = 2048; // bytes per progress dot
constexpr uint8_t ERASED_BYTE = 0xFF;       // what an erased PROM byte reads

// Bit i of the input is bit 7 - i of the result.
uint8_t ReverseBits(uint8_t value);
// Sends the RecordLength bytes of RecordData; returns ResultCode. Looks at CheckStop
// before every byte and sends no further byte once a stop is pending.
int32_t SendRecord();
// Streams into the target from TAP_IDLE back to TAP_IDLE. Returns 0, 8, 11 or the result
// of a stop.
int32_t WriteImage();
