#pragma once
// EncodedStream: a codec's reading of a picture's bytes from start to end. Where the bytes are
// a mapped file's (EncodedData::mappedFile), they are read with pread into a buffer of the
// stream's own, a piece at a time: the pages of the mapping are never touched, which spares a
// fault for each (the faults of a mapping cost more than the copy), and the memory the
// stream holds is the buffer, whatever the file's size. Other bytes are read where they lie.
//
// A file cut shorter since it was mapped ends the stream early, as a truncated file would. A
// stream never reads past EncodedData::size. One reader at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ImageCodec.h"

namespace vistel::codec {

class EncodedStream {
public:
    explicit EncodedStream(const EncodedData& data);

    // The next bytes, at most `limit`, which the stream consumes; they stay valid until the
    // next call. Empty at the end (or where the file ended or could not be read).
    std::span<const std::uint8_t> next(std::size_t limit = SIZE_MAX);
    // Copies the next bytes, at most `size`, to `out`; answers how many (fewer only at the end).
    std::size_t read(std::uint8_t* out, std::size_t size);
    // Passes over `count` bytes (up to the end).
    void skip(std::size_t count);
    // How many bytes were consumed.
    std::size_t position() const noexcept { return position_; }

private:
    const EncodedData& data_;
    std::size_t position_ = 0; // consumed
    std::size_t read_ = 0;     // offset of the buffer's end in the file
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferStart_ = 0, bufferEnd_ = 0; // unconsumed bytes of the buffer
};

} // namespace vistel::codec
