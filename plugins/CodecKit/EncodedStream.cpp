#include "EncodedStream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vistel::codec {

namespace {

// A piece of a file read at once: enough that the calls cost nothing beside the copy, small
// enough to stay in the processor's cache while it is decoded.
constexpr std::size_t kPieceBytes = 64 * 1024;

} // namespace

EncodedStream::EncodedStream(const EncodedData& data)
    : data_(data)
{
}

std::span<const std::uint8_t> EncodedStream::next(std::size_t limit)
{
    if (data_.mappedFile < 0) {
        const std::size_t available = data_.bytes && position_ < data_.size ? data_.size - position_ : 0;
        const std::size_t n = std::min(limit, available);
        const std::span<const std::uint8_t> piece(data_.bytes + position_, n);
        position_ += n;
        read_ = position_;
        return piece;
    }
    if (bufferStart_ == bufferEnd_ && read_ < data_.size) {
        buffer_.resize(kPieceBytes);
        const std::size_t wanted = std::min(kPieceBytes, data_.size - read_);
        ssize_t got = 0;
        do
            got = ::pread(data_.mappedFile, buffer_.data(), wanted, off_t(read_));
        while (got < 0 && errno == EINTR);
        if (got <= 0) {
            read_ = data_.size; // the file ended early, or cannot be read: the stream ends here
            return {};
        }
        bufferStart_ = 0;
        bufferEnd_ = std::size_t(got);
        read_ += std::size_t(got);
    }
    const std::size_t n = std::min(limit, bufferEnd_ - bufferStart_);
    const std::span<const std::uint8_t> piece(buffer_.data() + bufferStart_, n);
    bufferStart_ += n;
    position_ += n;
    return piece;
}

std::size_t EncodedStream::read(std::uint8_t* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::span<const std::uint8_t> piece = next(size - done);
        if (piece.empty())
            break;
        std::memcpy(out + done, piece.data(), piece.size());
        done += piece.size();
    }
    return done;
}

void EncodedStream::skip(std::size_t count)
{
    const std::size_t buffered = std::min(count, bufferEnd_ - bufferStart_);
    bufferStart_ += buffered;
    position_ += buffered;
    count -= buffered;
    const std::size_t left = data_.size > position_ ? data_.size - position_ : 0;
    count = std::min(count, left);
    position_ += count;
    read_ = std::max(read_, position_);
}

} // namespace vistel::codec
