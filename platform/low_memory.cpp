#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace {
constexpr uintptr_t LOW_ADDRESS_LIMIT = 0xFFFFFFFFu;

// True when every byte of the block has an address that fits in 32 bits.
[[maybe_unused]] bool BelowLimit(const void* block, size_t size) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(block);
  return size != 0 && first <= LOW_ADDRESS_LIMIT && size - 1 <= LOW_ADDRESS_LIMIT - first;
}

#if defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu
// Windows keeps no flag for low placement: try fixed addresses from the bottom up,
// stepping by the allocation granularity, and take the first that is free.
constexpr uintptr_t SEARCH_START = 0x00100000u;
constexpr uintptr_t SEARCH_STEP = 0x00010000u;

uint8_t* AllocateLow(size_t size) {
  for (uintptr_t address = SEARCH_START; address <= LOW_ADDRESS_LIMIT - size; address += SEARCH_STEP) {
    void* block = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE | MEM_COMMIT,
                               PAGE_READWRITE);
    if (block == nullptr) continue;
    if (BelowLimit(block, size)) return static_cast<uint8_t*>(block);
    VirtualFree(block, 0, MEM_RELEASE);
  }
  return nullptr;
}
#elif (defined(__unix__) || defined(__APPLE__)) && UINTPTR_MAX > 0xFFFFFFFFu
uint8_t* Keep(void* block, size_t size) {
  if (block == MAP_FAILED) return nullptr;
  if (BelowLimit(block, size)) return static_cast<uint8_t*>(block);
  munmap(block, size);
  return nullptr;
}

#if defined(__linux__) && defined(MAP_32BIT)
uint8_t* AllocateLow(size_t size) {
  return Keep(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                   -1, 0),
              size);
}
#else
// No flag for low placement: offer a few low addresses as hints; the kernel takes a hint
// when the range is free, and anything it places elsewhere is given back.
constexpr uintptr_t HINTS[] = {0x10000000u, 0x20000000u, 0x40000000u, 0x60000000u, 0x80000000u};

uint8_t* AllocateLow(size_t size) {
  for (uintptr_t hint : HINTS) {
    uint8_t* block = Keep(mmap(reinterpret_cast<void*>(hint), size, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS, -1, 0),
                          size);
    if (block != nullptr) return block;
  }
  return nullptr;
}
#endif
#elif UINTPTR_MAX <= 0xFFFFFFFFu
// A 32-bit program: every address fits.
uint8_t* AllocateLow(size_t size) { return static_cast<uint8_t*>(std::calloc(size, 1)); }
#else
uint8_t* AllocateLow(size_t) { return nullptr; }
#endif
}  // namespace

uint8_t* LowMemoryAllocate(size_t size) {
  if (size == 0) return nullptr;
  return AllocateLow(size);
}

void LowMemoryFree(uint8_t* block, size_t size) {
  if (block == nullptr) return;
#if defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu
  (void)size;
  VirtualFree(block, 0, MEM_RELEASE);
#elif (defined(__unix__) || defined(__APPLE__)) && UINTPTR_MAX > 0xFFFFFFFFu
  munmap(block, size);
#elif UINTPTR_MAX <= 0xFFFFFFFFu
  (void)size;
  std::free(block);
#else
  (void)size;
#endif
}
