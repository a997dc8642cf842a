#pragma once
// The process's memory as a whole: how much the machine has, and handing freed memory back to
// the system. Safe on any thread.

#include <cstdint>

namespace vistel {

// The machine's physical memory in bytes (0 when unknown).
std::uint64_t physicalMemoryBytes();

// Gives the system back the pages the allocator keeps free, in every thread's arena: after a
// burst of large allocations (a batch of pictures) they would otherwise stay resident while the
// process idles. Takes a few milliseconds; call it when such work has ended, not in a loop.
void releaseFreeMemory();

} // namespace vistel
