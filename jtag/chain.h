// Chain discovery: the IDCODEs shifted out after reset tell which positions hold a
// PROM and how to bypass every other device; ShowChain prints the chain instead.
#pragma once
#include <cstdint>

constexpr int CHAIN_MAX = 8;
constexpr uint32_t PROM_IDCODE = 0x05026093;
constexpr uint32_t IDCODE_LOOKUP_MASK = 0x0FFFFFFF; // version field ignored
constexpr uint32_t CHAIN_END_ZEROS = 0x00000000;
constexpr uint32_t CHAIN_END_ONES = 0xFFFFFFFF;
constexpr uint8_t PROM_IR_LENGTH = 8;
constexpr uint16_t PROM_BYPASS_CODE = 0xFF;

// Position 0 is nearest TDO.
struct ChainRecord {
  uint8_t is_prom;
  uint8_t ir_length;
  uint16_t bypass_code;
};

extern ChainRecord ChainTable[CHAIN_MAX];
extern uint8_t LastPosition;    // the device nearest TDI
extern uint8_t MaxDeviceNumber; // PROMs found
// Devices between the current target and TDI; set by the runs. The target sits at
// LastPosition - UpstreamCount.
extern uint8_t UpstreamCount;

// Returns 0, 7, 14 or 15; prints "MaxDeviceNumber=%d\n" on success.
int32_t ScanChain();
// The -id display, TDO to TDI. Returns 0, 7, 14 or 15.
int32_t ShowChain();
