/*
 * Works out the bytes the process may use: the physical memory, capped by the smallest memory
 * limit among its control groups. Also hands the allocator's free pages back.
 */
#include "Platform/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "Platform/ControlGroups.h"
#include "Platform/FilePaths.h"

namespace vistel {

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

std::optional<std::uint64_t> memoryLimitInText(std::string_view text)
{
    // Trailing newlines and spaces are dropped, so "1073741824\n" gives 1073741824. "max" fails
    // from_chars, and 0 or text after the digits count as no limit.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || bytes == 0)
        return std::nullopt;
    return bytes;
}

std::uint64_t usableMemoryBytes()
{
    return usableMemoryBytes(physicalMemoryBytes(), controlGroupFileText("/proc/self/cgroup"), "/sys/fs/cgroup");
}

std::uint64_t usableMemoryBytes(std::uint64_t physical, std::string_view procSelfCgroup, const std::string& cgroupRoot)
{
    std::uint64_t usable = physical;
    for (const ControlGroupFolder& folder : controlGroupFolders(procSelfCgroup, cgroupRoot, "memory")) {
        const auto limit = memoryLimitInText(
            controlGroupFileText(joinPath(folder.path, folder.v2 ? "memory.max" : "memory.limit_in_bytes")));
        // When the physical memory is unknown (0), the first limit found stands in its place.
        if (limit)
            usable = usable == 0 ? *limit : std::min(usable, *limit);
    }
    return usable;
}

void releaseFreeMemory() { ::malloc_trim(0); }

} // namespace vistel
