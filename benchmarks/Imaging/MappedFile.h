#pragma once
// A picture file mapped read-only as the codecs' encoded data: the decoder touches only the
// pages it reads, as the program's reads of a file do.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ImageCodec.h"

namespace vistel::bench {

inline codec::EncodedData mapFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return {};
    }
    void* base = mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED)
        return {};
    const std::size_t size = std::size_t(st.st_size);
    codec::EncodedData data;
    data.bytes = static_cast<const std::uint8_t*>(base);
    data.size = size;
    data.owner = std::shared_ptr<const void>(base, [size](const void* p) { munmap(const_cast<void*>(p), size); });
    return data;
}

} // namespace vistel::bench
