#include "Platform/FileDataCopy.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vistel {

namespace {

constexpr off_t kLargestStep = off_t(1) << 30;
constexpr off_t kReportedStep = off_t(1) << 20;

// How far the kernel may go in copying between two files; each way, once refused, is not tried
// again in this copy.
enum class Splice { Range, Sendfile, None };

bool refusedByFileSystems(int error)
{
    return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP || error == EBADF;
}

// Copies `source` from `offset` up to `end` into `target` at `at` onwards. Answers the offset
// reached (short of `end` when the source ends first), or -1 with errno set.
off_t copyRange(int source, off_t offset, off_t end, int target, off_t at, Splice& splice,
                const std::function<bool(off_t)>& progress)
{
    const off_t shift = at - offset;
    const off_t largest = progress ? kReportedStep : kLargestStep;
    while (offset < end) {
        const std::size_t step = std::size_t(std::min(end - offset, largest));
        ssize_t done = -1;
        if (splice == Splice::Range) {
            off_t out = offset + shift;
            done = ::copy_file_range(source, &offset, target, &out, step, 0);
            if (done < 0 && errno == EINTR)
                continue;
            // Some file systems answer 0 instead of refusing (their files' sizes are not their
            // contents'): sendfile tells an end for sure.
            if ((done < 0 && refusedByFileSystems(errno)) || done == 0) {
                splice = Splice::Sendfile;
                continue;
            }
        } else if (splice == Splice::Sendfile) {
            if (::lseek(target, offset + shift, SEEK_SET) < 0)
                return -1;
            done = ::sendfile(target, source, &offset, step);
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0 && (errno == EINVAL || errno == ENOSYS)) {
                splice = Splice::None; // a file system that cannot splice: through the buffer from here
                continue;
            }
        } else {
            char buffer[64 * 1024];
            done = ::pread(source, buffer, std::min(step, sizeof buffer), offset);
            if (done < 0 && errno == EINTR)
                continue;
            if (done > 0) {
                if (const int error = writeAllAt(target, buffer, std::size_t(done), offset + shift)) {
                    errno = error;
                    return -1;
                }
                offset += done;
            }
        }
        if (done < 0)
            return -1;
        if (done == 0)
            break;
        if (progress && !progress(offset)) {
            errno = ECANCELED;
            return -1;
        }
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

off_t copyFileData(int source, off_t from, off_t to, int target, off_t at,
                   const std::function<bool(off_t reached)>& progress)
{
    Splice splice = Splice::Range;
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
        if (start > reached && progress && !progress(start)) {
            errno = ECANCELED;
            return -1;
        }
        const off_t copied = copyRange(source, start, end, target, at + (start - from), splice, progress);
        if (copied < 0)
            return -1;
        if (copied < end)
            return copied;
        reached = copied;
    }
    return reached;
}

} // namespace vistel
