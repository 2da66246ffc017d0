// Deterministic mcs (Intel HEX) images for the demonstration and the benchmark: data
// records of a fixed size, an extended address record every 64 KiB, the end record.
#pragma once
#include <cstdint>
#include <cstdio>

namespace mcs_image {

constexpr unsigned DATA_RECORD = 0x00;
constexpr unsigned END_RECORD = 0x01;
constexpr unsigned LINEAR_ADDRESS_RECORD = 0x04;
constexpr unsigned SEGMENT_BYTES = 0x10000;
constexpr unsigned MAX_RECORD_BYTES = 128;  // the longest record line the tool reads whole

inline void WriteRecord(FILE* out, unsigned type, unsigned address, const uint8_t* bytes,
                        unsigned n) {
  unsigned sum = n + ((address >> 8) & 0xFF) + (address & 0xFF) + type;
  std::fprintf(out, ":%02X%04X%02X", n, address & 0xFFFF, type);
  for (unsigned i = 0; i < n; ++i) {
    std::fprintf(out, "%02X", bytes[i]);
    sum += bytes[i];
  }
  std::fprintf(out, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
}

// xorshift: a different byte sequence for every seed.
inline uint8_t NextByte(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return static_cast<uint8_t>(state >> 8);
}

// True when record divides 64 KiB and fits a line the tool reads whole.
inline bool RecordSizeFits(unsigned record) {
  return record != 0 && record <= MAX_RECORD_BYTES && SEGMENT_BYTES % record == 0;
}

// Writes size data bytes made from seed in records of `record` bytes; false on failure.
inline bool WriteImage(const char* path, unsigned long size, uint32_t seed, unsigned record) {
  if (!RecordSizeFits(record)) return false;
  FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  uint32_t state = seed * 2654435761u + 12345u;
  uint8_t bytes[MAX_RECORD_BYTES];
  for (unsigned long at = 0; at < size; at += record) {
    if (at % SEGMENT_BYTES == 0) {
      const uint8_t upper[2] = {static_cast<uint8_t>(at >> 24), static_cast<uint8_t>(at >> 16)};
      WriteRecord(out, LINEAR_ADDRESS_RECORD, 0, upper, 2);
    }
    const unsigned n = size - at < record ? static_cast<unsigned>(size - at) : record;
    for (unsigned i = 0; i < n; ++i) bytes[i] = NextByte(state);
    WriteRecord(out, DATA_RECORD, static_cast<unsigned>(at), bytes, n);
  }
  WriteRecord(out, END_RECORD, 0, nullptr, 0);
  return std::fclose(out) == 0;
}

}  // namespace mcs_image
