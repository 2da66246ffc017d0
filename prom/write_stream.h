// The image write stream: the checked data of the current mcs file shifted into one PROM
// byte by byte, bit-reversed, with update cycles, ready polls and progress dots.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "jtag/run_data.h"

constexpr int32_t PROM_LAST_BYTE = IMAGE_SIZE - 1;
constexpr int32_t PROGRESS_INTERVAL = 2048; // bytes per progress dot
constexpr uint8_t ERASED_BYTE = 0xFF;       // what an erased PROM byte reads

// Bit i of the input is bit 7 - i of the result.
uint8_t ReverseBits(uint8_t value);
// The data of the current mcs file for the write stream: its checked image (McsImages)
// and the index of its next byte to send. fresh: the file has just been given to a PROM
// and not streamed yet; that PROM is erased even when the image holds no data.
struct ImageSource {
  const std::vector<uint8_t>* image = nullptr;
  size_t next = 0;
  bool fresh = false;
};
extern ImageSource McsSource;

// Streams the next bytes of McsSource into the target, up to IMAGE_SIZE, from TAP_IDLE
// back to TAP_IDLE, copying them to writedata.bin (-deb) and the .wbf file (-wv) when
// open. Looks at CheckStop before every byte and sends no further byte once a stop is
// pending; a copy that cannot be written ends the stream at once. Returns 0, 9, 11 or
// the result of a stop.
int32_t WriteImage();
