// Memory whose address fits in 32 bits, as the kernel driver's records carry
// addresses in 32-bit fields: the simulated PC's physical memory lives there so the
// driver stand-in can hand out real mapped addresses.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim {

// size bytes, zeroed, below 4 GiB; nullptr when the system gives none there.
uint8_t* LowMemoryAllocate(size_t size);
void LowMemoryFree(uint8_t* memory, size_t size);

}  // namespace sim
