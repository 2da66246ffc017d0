// Placeholder stubs until the cable primitives land (replace this file).
#include "cable/cable.h"

uint8_t PortShadow = 0;
uint8_t CableMode = 0;

int CableStart() { return 1; }
void SetPin(uint16_t, uint8_t) {}
void PulseTck() {}
void ClockRise() {}
void ClockFall() {}
uint8_t ReadTdo() { return 0; }
void ShiftByteOut(uint8_t, uint8_t, bool) {}
void EnterShiftDr() {}
void LeaveShiftDr() {}
void ReadyPair(uint8_t out[2]) { out[0] = out[1] = 0; }
void ReadBytes(uint8_t*, int16_t) {}
