#include "Platform/SealedFileCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "Platform/FileDataCopy.h"

namespace vistel {

std::shared_ptr<const SealedFileCopy> SealedFileCopy::copyOf(int file, std::uint64_t size)
{
    if (size > std::uint64_t(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return nullptr;
    }
    std::shared_ptr<SealedFileCopy> copy(new SealedFileCopy);
    copy->memory_ = FileDescriptor(::memfd_create("vistel-file", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    const int memory = copy->memory_.get();
    if (memory < 0 || ::ftruncate(memory, off_t(size)) != 0)
        return nullptr;
    // Only what holds data is copied: a hole of the file stays a hole of the copy, which
    // takes no memory until someone reads it.
    const off_t wanted = off_t(size);
    const off_t reached = copyFileData(file, 0, wanted, memory, 0);
    if (reached < 0)
        return nullptr;
    const bool ended = reached < wanted;
    // The snapshot ends where the file ended while it was read.
    struct stat status {};
    if (::fstat(file, &status) != 0)
        return nullptr;
    off_t length = std::min<off_t>(wanted, status.st_size);
    if (ended)
        length = std::min(length, reached);
    if (length != wanted && ::ftruncate(memory, length) != 0)
        return nullptr;
    if (::fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return nullptr;
    if (length > 0) {
        void* mapped = ::mmap(nullptr, std::size_t(length), PROT_READ, MAP_SHARED, memory, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        copy->bytes_ = static_cast<const std::uint8_t*>(mapped);
        copy->size_ = std::size_t(length);
    }
    return copy;
}

SealedFileCopy::~SealedFileCopy()
{
    if (bytes_)
        ::munmap(const_cast<std::uint8_t*>(bytes_), size_);
}

} // namespace vistel
