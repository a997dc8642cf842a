#include "Platform/FileDataCopy.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vistel {

namespace {

constexpr off_t kLargestStep = off_t(1) << 30;

// Copies `source` from `offset` up to `end` into `target` at `at` onwards. Answers the offset
// reached (short of `end` when the source ends first), or -1 with errno set.
off_t copyRange(int source, off_t offset, off_t end, int target, off_t at)
{
    const off_t shift = at - offset;
    if (::lseek(target, at, SEEK_SET) < 0)
        return -1;
    bool spliced = true;
    while (offset < end) {
        const std::size_t step = std::size_t(std::min(end - offset, kLargestStep));
        if (spliced) {
            const ssize_t sent = ::sendfile(target, source, &offset, step);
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
        const ssize_t got = ::pread(source, buffer, std::min(step, sizeof buffer), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        if (const int error = writeAllAt(target, buffer, std::size_t(got), offset + shift)) {
            errno = error;
            return -1;
        }
        offset += got;
    }
    return offset;
}

} // namespace

int writeAllAt(int file, const void* bytes, std::size_t size, off_t offset)
{
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const ssize_t written = ::pwrite(file, next, size, offset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written == 0 ? ENOSPC : errno; // a write that takes nothing and reports nothing: the disk is full
        next += written;
        size -= std::size_t(written);
        offset += written;
    }
    return 0;
}

off_t copyFileData(int source, off_t from, off_t to, int target, off_t at)
{
    off_t reached = from;
    bool holesTold = true;
    while (reached < to) {
        off_t start = reached, end = to;
        if (holesTold) {
            start = ::lseek(source, reached, SEEK_DATA);
            if (start < 0 && errno == ENXIO)
                return to; // nothing but a hole up to the source's end
            if (start < 0) {
                holesTold = false; // the file system does not tell its holes
                start = reached;
            } else {
                const off_t hole = ::lseek(source, start, SEEK_HOLE);
                end = hole < 0 ? to : std::min(hole, to);
            }
        }
        if (start >= to)
            return to;
        const off_t copied = copyRange(source, start, end, target, at + (start - from));
        if (copied < 0)
            return -1;
        if (copied < end)
            return copied;
        reached = copied;
    }
    return reached;
}

} // namespace vistel
