// The roads the platform offers behind the seam of platform/road.h, for the choice made
// at start (and for tests that install one themselves). Each returns a road that lives
// for the process.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/road.h"

// Port instructions at data register base, status register base + 1: ioperm for
// registers below 0x400 and iopl above on x86 Linux, the Win9x family on Windows.
const PortRoad* DirectPortRoad(uint16_t base);

// A road that writes every access of road to trace (lines "W 0378 14", "R 0379 EF") and
// then carries it out on road; the trace file is the caller's.
const PortRoad* TracePortRoad(const PortRoad* road, FILE* trace);
// The same for driver requests ("D open ok", "D 9538240F 24 ok", "D close").
const DriverRoad* TraceDriverRoad(const DriverRoad* road, FILE* trace);
