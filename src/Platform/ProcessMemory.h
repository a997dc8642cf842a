#pragma once
// The process's memory as a whole: how much it may use, and handing freed memory back to the
// system. Safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vistel {

// The machine's physical memory in bytes (0 when unknown).
std::uint64_t physicalMemoryBytes();

// What the process may use: the physical memory, less when its control group or a group above
// it has a memory limit (a container's --memory, systemd's MemoryMax; cgroup v2 "memory.max",
// v1 "memory.limit_in_bytes"), the smallest limit winning. 0 when unknown.
std::uint64_t usableMemoryBytes();
// The same from `physical`, the text of /proc/self/cgroup and the folder holding the hierarchies.
std::uint64_t usableMemoryBytes(std::uint64_t physical, std::string_view procSelfCgroup, const std::string& cgroupRoot);

// The bytes a limit file grants; nothing for no limit ("max") or text that is not a limit.
std::optional<std::uint64_t> memoryLimitInText(std::string_view text);

// Gives the system back the pages the allocator keeps free, in every thread's arena: after a
// burst of large allocations (a batch of pictures) they would otherwise stay resident while the
// process idles. Takes a few milliseconds; call it when such work has ended, not in a loop.
void releaseFreeMemory();

} // namespace vistel
