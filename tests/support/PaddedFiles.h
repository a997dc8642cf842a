#pragma once
// Pictures padded with a hole: a small real file followed by a hole up to hundreds of megabytes
// (it takes no disk), and how a file differs from such a one, read without reading its holes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/FolderListing.h"

namespace vistel::test {

// A copy of `fixture` at `path` with a hole after it up to `size` bytes.
inline void copyPadded(const std::string& fixture, const std::string& path, std::uint64_t size)
{
    std::filesystem::copy_file(fixture, path);
    std::filesystem::resize_file(path, size);
}

// How the file at `path` differs from `head` followed by zeros up to `size` bytes; "" when it
// does not. Only the parts that hold data are read: a hole reads as zeros.
inline std::string differenceFromPadded(const std::string& path, const std::vector<std::uint8_t>& head, std::uint64_t size)
{
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0)
        return "cannot be read";
    if (std::uint64_t(status.st_size) != size)
        return std::to_string(status.st_size) + " bytes, not " + std::to_string(size);
    std::vector<char> buffer(1 << 20);
    const std::vector<char> zeros(buffer.size());
    for (off_t at = ::lseek(file.get(), 0, SEEK_DATA); at >= 0 && at < status.st_size;
         at = ::lseek(file.get(), at, SEEK_DATA)) {
        const off_t end = ::lseek(file.get(), at, SEEK_HOLE);
        while (at < end) {
            const ssize_t got
                = ::pread(file.get(), buffer.data(), std::size_t(std::min<off_t>(end - at, off_t(buffer.size()))), at);
            if (got <= 0)
                return "cannot be read at byte " + std::to_string(at);
            const std::size_t first = std::min(std::size_t(at), head.size());
            const std::size_t inHead = std::min(std::size_t(got), head.size() - first);
            if (std::memcmp(buffer.data(), head.data() + first, inHead) != 0
                || std::memcmp(buffer.data() + inHead, zeros.data(), std::size_t(got) - inHead) != 0)
                return "differs within the " + std::to_string(got) + " bytes from byte " + std::to_string(at);
            at += got;
        }
    }
    return "";
}

} // namespace vistel::test
