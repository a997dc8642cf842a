#include "Platform/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

namespace vistel {

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : 0;
}

void releaseFreeMemory() { ::malloc_trim(0); }

} // namespace vistel
