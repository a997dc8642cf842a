// Fuzzes the reader of an icon theme's index.theme: any bytes are read or refused without
// crashing; every folder kept has sizes within their bounds, and matching it against the
// sizes icons are asked for never overflows.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Common/Icons/IconThemeIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const vistel::ThemeIndex index = vistel::parseThemeIndex(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const vistel::ThemeDirectory& directory : index.directories) {
        if (directory.size < 1 || directory.size > vistel::ThemeDirectory::MaximumSize || directory.scale < 1
            || directory.scale > vistel::ThemeDirectory::MaximumScale || directory.minSize < 0
            || directory.maxSize > vistel::ThemeDirectory::MaximumSize || directory.threshold < 0)
            std::abort();
        for (int wanted : {0, 1, 16, 22, 24, 32, 48, 64, 96, 128, 256, 512, 1024, 65535})
            (void)(directory.matches(wanted), directory.distance(wanted));
    }
    return 0;
}
