// Fuzzes the reader of an icon theme's index.theme: any bytes are read or refused without
// crashing; every folder kept has sizes within their bounds, and matching it against the
// sizes icons are asked for never overflows.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Common/Icons/IconThemeIndex.h"
#include "FuzzScratch.h"

namespace {

const std::string& folder()
{
    static const std::string path = vistel::test::makeFuzzScratchFolder("fuzz_IconThemeIndex");
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A new name for each input: the settings reader caches what it read by file name.
    static unsigned long long counter = 0;
    const std::string path = folder() + "/index-" + std::to_string(++counter) + ".theme";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const vistel::ThemeIndex index = vistel::readThemeIndex(path);
    ::unlink(path.c_str());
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
