#include "Platform/SealedFileCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vistel {

namespace {

constexpr std::uint64_t kLargestStep = 1u << 30;

// Copies the bytes of `file` from `offset` up to `end` into `memory` at the same offsets, by
// the kernel, or through a small buffer where the file cannot be spliced. Answers the offset
// reached (short of `end` when the file ends first), or -1 with errno set.
off_t copyRange(int file, int memory, off_t offset, off_t end)
{
    if (::lseek(memory, offset, SEEK_SET) < 0)
        return -1;
    bool spliced = true;
    while (offset < end) {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(std::uint64_t(end - offset), kLargestStep));
        if (spliced) {
            const ssize_t sent = ::sendfile(memory, file, &offset, step);
            if (sent > 0)
                continue;
            if (sent == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EINVAL && errno != ENOSYS)
                return -1;
            spliced = false; // a file system that cannot splice: through the buffer from here
        }
        char buffer[64 * 1024];
        const ssize_t got = ::pread(file, buffer, std::min(step, sizeof buffer), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(memory, buffer + written, std::size_t(got - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return -1;
            written += n;
        }
        offset += got;
    }
    return offset;
}

} // namespace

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
    off_t reached = 0;
    bool holesTold = true;
    bool ended = false;
    while (reached < wanted && !ended) {
        off_t start = reached, end = wanted;
        if (holesTold) {
            start = ::lseek(file, reached, SEEK_DATA);
            if (start < 0 && errno == ENXIO)
                break; // nothing but a hole up to the file's end
            if (start < 0) {
                holesTold = false; // the file system does not tell its holes
                start = reached;
            } else {
                const off_t hole = ::lseek(file, start, SEEK_HOLE);
                end = hole < 0 ? wanted : std::min(hole, wanted);
            }
        }
        if (start >= wanted)
            break;
        const off_t copied = copyRange(file, memory, start, end);
        if (copied < 0)
            return nullptr;
        ended = copied < end;
        reached = copied;
    }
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
