// Fuzzes the reading of the system's mount table (/etc/fstab): any text is read without
// crashing, and every mount point read is an absolute path without ".", ".." or empty
// components, never "/" itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Platform/SeenMountPoints.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::string& mountPoint : vistel::mountPointsOfFstab(input)) {
        if (mountPoint.size() < 2 || mountPoint.front() != '/' || mountPoint.back() == '/'
            || mountPoint.find("//") != std::string::npos || (mountPoint + "/").find("/./") != std::string::npos
            || (mountPoint + "/").find("/../") != std::string::npos)
            std::abort();
    }
    (void)vistel::mountTableFieldUnescaped(input);
    return 0;
}
