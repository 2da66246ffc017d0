// JTAG pin primitives on the parallel-port cable. Each computes its pin bytes from
// PortShadow and hands the whole sequence to the back end chosen by CableMode.
#pragma once
#include <cstdint>

#include "platform/road.h"

// Data-port bits besides the JTAG pins (PIN_TDI, PIN_TCK, PIN_TMS and STATUS_TDO come
// with the roads, in platform/road.h).
constexpr uint8_t PIN_HELD_LOW = 0x08;  // bit 3, held at 0
constexpr uint8_t PIN_HELD_HIGH = 0x10; // bit 4, held at 1

// Pin codes of SetPin.
constexpr uint16_t PIN_CODE_TMS = 1;
constexpr uint16_t PIN_CODE_TDI = 2;

constexpr uint8_t CABLE_MODE_DIRECT = 0;
constexpr uint8_t CABLE_MODE_DRIVER = 1;

// The byte last written to the data port (or that the next write starts from).
extern uint8_t PortShadow;
// 1: kernel-driver back end; otherwise direct port I/O. Set once before CableStart.
extern uint8_t CableMode;

// Start values of the cable state (PortShadow 0, direct mode, no driver session), for
// tests that run several starts in one process. A driver device left open stays open.
void CableReset();
// 0 ready; 1 the back end could not be opened (the driver, or the platform refused port I/O).
int CableStart();
// pin 1 = TMS, 2 = TDI; shadow only, nothing written.
void SetPin(uint16_t pin, uint8_t level);
void PulseTck();   // TCK low, high, low
void ClockRise();  // TCK low, high
void ClockFall();  // TCK high, low
uint8_t ReadTdo(); // one status read, 0 or 1
// TMS levels of clocks that move the TAP controller, first clock first. The engine owns
// the paths (jtag/tap.h); the primitives only clock them.
struct TmsLevels {
  const uint8_t* levels;
  uint8_t count;
};
constexpr TmsLevels NO_TMS_CLOCKS{nullptr, 0};

// value shifted bit 7 first, bit 0 left set up on TDI; extra clocks; then the clocks of
// `then` as in ClockTms. One run of pin bytes.
void ShiftByteOut(uint8_t value, uint8_t extra, TmsLevels then);
// Each level set up on TMS with TCK low, then TCK high; ends with TCK high. One run of
// pin bytes; nothing when there are no levels.
void ClockTms(TmsLevels path);
// Two clocks with TDI high; TDO sampled after each falling edge.
void ReadyPair(uint8_t out[2]);
// count bytes, 8 bits each from bit 7 down: TCK high, sample, TCK low.
void ReadBytes(uint8_t* buffer, int16_t count);
