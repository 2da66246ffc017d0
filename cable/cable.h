// JTAG pin primitives on the parallel-port cable. Each computes its pin bytes from the
// levels last written and hands the whole sequence to the road of the run as one run,
// one status read or one batch.
#pragma once
#include <cstdint>

#include "platform/road.h"

// The cable's wiring: JTAG pins on data-port bits, TDO on a status-port bit (not
// inverted); bits 3 and 4 of the data port are held low and high.
constexpr uint8_t PIN_TDI = 0x01;
constexpr uint8_t PIN_TCK = 0x02;
constexpr uint8_t PIN_TMS = 0x04;
constexpr uint8_t PIN_HELD_LOW = 0x08;
constexpr uint8_t PIN_HELD_HIGH = 0x10;
constexpr uint8_t STATUS_TDO = 0x10;
constexpr PinWiring CABLE_WIRING{PIN_TDI, PIN_TCK, PIN_TMS, STATUS_TDO};

// Pin codes of SetPin.
constexpr uint16_t PIN_CODE_TMS = 1;
constexpr uint16_t PIN_CODE_TDI = 2;

// The byte last written to the data port (or that the next write starts from).
extern uint8_t PortShadow;

// Start values of the cable state (PortShadow 0, no road), for tests that run several
// starts in one process.
void CableReset();
// Asks road for the registers, handing it the wiring; a refusal is said on standard
// error as "NAME: REASON" and returns false, with nothing sent. A road that fails later
// raises STOP_BACKEND, and nothing more is sent to it: writes are dropped and status
// reads read 0. The road must live for the process.
bool CableStart(const PortRoad& road);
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

// The most clocks of one ShiftBits.
constexpr int SHIFT_BITS_MAX = 8192;
// In a shift state: count clocks (1 to SHIFT_BITS_MAX), each with TDI at tdi[i] (0 or 1)
// set up with TCK low, TMS low but on the last clock, which leaves the shift state; with
// tdo, TDO is sampled before each rising edge into tdo[i]. Then the clocks of `then` as
// in ClockTms. One run of pin bytes, or one batch with the samples.
void ShiftBits(const uint8_t* tdi, uint8_t* tdo, int count, TmsLevels then);
// True when the road reaches the port's control register and its direction bit is set
// (still, after the start cleared it): the data pins drive nothing.
bool CablePinsUndriven();
// Lets at least microseconds pass after everything sent before, on the road's clock.
void CableWait(uint32_t microseconds);
