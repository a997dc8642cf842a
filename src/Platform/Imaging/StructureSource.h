#pragma once
// StructureSource: the bytes a picture file's structure is read from, a file (pread) or bytes in
// memory, and StructureCursor, which reads them from front to back a piece at a time. The
// readers of segment, chunk and box headers (PictureExtent, PNGChunks) read through them.
//
// A source reads the caller's file or bytes, which must outlive it; a cursor is one reader's:
// any thread, one cursor per thread.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vistel {

// The bytes a structure is read from: a file, read with pread (its holes, read as zeros, are
// skipped where a search would only meet zeros), or bytes in memory (a mapping: only the pages
// read are touched).
class StructureSource {
public:
    StructureSource(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(bytes ? size : 0) { }
    StructureSource(int file, std::uint64_t size) : file_(file), size_(size) { }

    std::uint64_t size() const noexcept { return size_; }
    bool isFile() const noexcept { return !bytes_ && file_ >= 0; }
    // Copies up to `count` bytes from `offset` to `out`; answers how many (fewer at the end, or
    // where a read of the file failed).
    std::size_t read(std::uint64_t offset, void* out, std::size_t count) const;
    // The first offset from `offset` on that may hold anything but zeros: past a file's hole
    // (its size when only a hole follows); `offset` itself for bytes in memory.
    std::uint64_t nextData(std::uint64_t offset) const;

private:
    const std::uint8_t* bytes_ = nullptr;
    int file_ = -1;
    std::uint64_t size_ = 0;
};

// A 32-bit big-endian number at `p`.
inline std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Reads the bytes of a source from front to back, a piece at a time: small pieces of memory
// (a mapping's pages are touched only where read), larger ones of a file (fewer reads).
class StructureCursor {
public:
    explicit StructureCursor(const StructureSource& source) : source_(source), buffer_(source.isFile() ? 64 * 1024 : 4096) { }

    std::uint64_t position() const noexcept { return start_ + at_; }
    void seek(std::uint64_t position)
    {
        if (position >= start_ && position - start_ <= filled_) {
            at_ = std::size_t(position - start_);
        } else {
            start_ = position;
            at_ = filled_ = 0;
        }
    }
    // The next byte; -1 at the end of the data.
    int next()
    {
        if (at_ == filled_ && !fill())
            return -1;
        return buffer_[at_++];
    }
    // Copies the next `count` bytes to `out`; how many there were.
    std::size_t take(std::uint8_t* out, std::size_t count)
    {
        std::size_t done = 0;
        for (int byte; done < count && (byte = next()) >= 0;)
            out[done++] = std::uint8_t(byte);
        return done;
    }
    // Moves to the next byte `value` before `limit` and answers true; false (somewhere short of
    // `limit`, or at the end) when there is none. A search for anything but zero passes over a
    // file's holes unread.
    bool find(std::uint8_t value, std::uint64_t limit);

private:
    bool fill();

    const StructureSource& source_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t start_ = 0;
    std::size_t at_ = 0, filled_ = 0;
};

} // namespace vistel
