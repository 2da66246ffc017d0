/*
 * Provides zeroed, writable memory whose addresses survive being cut to 32 bits. One of three
 * implementations is built, for Windows, for systems with mmap, or for anything else. Apart from
 * the 32-bit Windows case, a block is kept only after a check of where it really landed, and goes
 * back to the system if it reaches too high.
 */
#include "sim/low_memory.h"

#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace sim {
namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;
// Where the search for a free place below 4 GiB starts, and its step.
constexpr uint64_t SEARCH_START = 0x10000000;
constexpr uint64_t SEARCH_STEP = 0x01000000;

// The end is exclusive: a 1 MiB block at 0xFFF00000 gives exactly 2^32 and fits, as its last byte
// is at 0xFFFFFFFF.
bool FitsBelowFourGib(const void* memory, size_t size) {
  const uint64_t start = reinterpret_cast<uintptr_t>(memory);
  return start + size <= FOUR_GIB;
}

}  // namespace

#if defined(_WIN32)

uint8_t* LowMemoryAllocate(size_t size) {
  // With 32-bit pointers any address will do, so the system chooses.
  if (sizeof(void*) == 4) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  }
  // For 1 MiB this tries 0x10000000, 0x11000000 and so on up to 0xFF000000.
  for (uint64_t place = SEARCH_START; place + size <= FOUR_GIB; place += SEARCH_STEP) {
    void* memory = VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), size,
                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (memory == nullptr) continue;
    if (FitsBelowFourGib(memory, size)) return static_cast<uint8_t*>(memory);
    // MEM_RELEASE demands a size of 0 and frees the whole reservation.
    VirtualFree(memory, 0, MEM_RELEASE);
  }
  return nullptr;
}

void LowMemoryFree(uint8_t* memory, size_t) {
  if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

#elif defined(__unix__) || defined(__APPLE__)

namespace {
void* MapAt(uint64_t place, size_t size, int extra_flags) {
  void* memory = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(place)), size,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | extra_flags, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null; callers test for nullptr.
  return memory == MAP_FAILED ? nullptr : memory;
}
}  // namespace

uint8_t* LowMemoryAllocate(size_t size) {
#if defined(MAP_32BIT)
  if (void* memory = MapAt(0, size, MAP_32BIT)) {
    if (FitsBelowFourGib(memory, size)) return static_cast<uint8_t*>(memory);
    munmap(memory, size);
  }
#endif
  // Ask for places below 4 GiB one after another (taken as hints).
  for (uint64_t place = SEARCH_START; place + size <= FOUR_GIB; place += SEARCH_STEP) {
    // Without MAP_FIXED an occupied place is not overwritten: the kernel may map elsewhere, hence
    // the check below.
    void* memory = MapAt(place, size, 0);
    if (memory == nullptr) continue;
    if (FitsBelowFourGib(memory, size)) return static_cast<uint8_t*>(memory);
    munmap(memory, size);
  }
  return nullptr;
}

void LowMemoryFree(uint8_t* memory, size_t size) {
  if (memory != nullptr) munmap(memory, size);
}

#else

uint8_t* LowMemoryAllocate(size_t size) {
  // calloc takes no wish for a place, so there is a single try.
  void* memory = std::calloc(size, 1);
  if (memory != nullptr && FitsBelowFourGib(memory, size)) return static_cast<uint8_t*>(memory);
  std::free(memory);
  return nullptr;
}

void LowMemoryFree(uint8_t* memory, size_t) { std::free(memory); }

#endif

}  // namespace sim
