/*
 * Reads a picture file's bytes either from memory or from a file descriptor with pread. The cursor
 * keeps one buffered piece of the source at start_, of which filled_ bytes are valid and at_ have
 * been consumed; fill() moves on to the next piece. find() scans each piece with memchr, and for a
 * non-zero value asks nextData() to jump over file holes before refilling.
 */
#include "Platform/Imaging/StructureSource.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vistel {

std::size_t StructureSource::read(std::uint64_t offset, void* out, std::size_t count) const
{
    if (offset >= size_)
        return 0;
    // Clamps the request to the bytes left so no read passes size_; with size 100, offset 90 and
    // count 64, count becomes 10.
    count = std::size_t(std::min<std::uint64_t>(count, size_ - offset));
    if (bytes_) {
        std::memcpy(out, bytes_ + offset, count);
        return count;
    }
    std::size_t done = 0;
    while (done < count) {
        // pread may return fewer bytes than asked, so the loop carries on from offset + done.
        // Interrupted calls are retried, and an error or end of file stops the loop with the
        // partial count.
        const ssize_t got = ::pread(file_, static_cast<std::uint8_t*>(out) + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

std::uint64_t StructureSource::nextData(std::uint64_t offset) const
{
    if (bytes_ || offset >= size_)
        return offset;
    const off_t data = ::lseek(file_, off_t(offset), SEEK_DATA);
    if (data >= 0)
        return std::min<std::uint64_t>(std::uint64_t(data), size_);
    return errno == ENXIO ? size_ : offset; // only a hole follows; or holes are not told
}

bool StructureCursor::find(std::uint8_t value, std::uint64_t limit)
{
    for (;;) {
        if (position() >= limit)
            return false;
        if (at_ == filled_) {
            // Only non-zero searches skip holes, because a hole reads as zeros and a search for
            // zero must meet them. When nextData() gives a farther offset, seek() drops the
            // buffer, so fill() reads from there.
            if (value != 0)
                seek(source_.nextData(position()));
            if (position() >= limit || !fill())
                return false;
        }
        // Bounding the scan by limit keeps a match at or past limit from being reported; with 4096
        // bytes buffered and limit 100 bytes ahead, only 100 are searched.
        const std::size_t span = std::size_t(std::min<std::uint64_t>(filled_ - at_, limit - position()));
        if (const void* hit = std::memchr(buffer_.data() + at_, value, span)) {
            at_ = std::size_t(static_cast<const std::uint8_t*>(hit) - buffer_.data());
            return true;
        }
        at_ += span;
    }
}

bool StructureCursor::fill()
{
    // Called only when the piece is used up (at_ == filled_), so the next piece starts right after
    // it; a seek() outside the buffer has already set filled_ to 0, so start_ stays at the sought
    // position.
    start_ += filled_;
    at_ = 0;
    filled_ = source_.read(start_, buffer_.data(), buffer_.size());
    return filled_ > 0;
}

} // namespace vistel
