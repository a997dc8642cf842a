#pragma once
// SealedFileCopy: a snapshot of a regular file's bytes in a sealed memory file (a memfd that
// can no longer be written, grown or shrunk), mapped read-only.
//
// The kernel copies the file (sendfile, only the parts that hold data: holes stay holes), so
// the bytes never pass through the heap, and the process's resident memory holds only the
// pages it reads: a codec that looks at the first bytes and hands the descriptor to a decoder
// process costs a page, whatever the file's size. The copy is the file as it was when read: a
// writer that changes or cuts the file later changes nothing here, and no page of the mapping
// can go away under a reader (which a mapping of the file itself would allow).
//
// Immutable once made: safe on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Platform/FolderListing.h"

namespace vistel {

class SealedFileCopy {
public:
    // The bytes of the regular file open as `file` (read from its start, at most `size`
    // bytes, fewer when it ends earlier); null with errno set when the copy could not be made.
    static std::shared_ptr<const SealedFileCopy> copyOf(int file, std::uint64_t size);

    ~SealedFileCopy();
    SealedFileCopy(const SealedFileCopy&) = delete;
    SealedFileCopy& operator=(const SealedFileCopy&) = delete;

    // Null for an empty copy.
    const std::uint8_t* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }
    // The sealed memory file: open for reading, close-on-exec, valid as long as this object.
    int descriptor() const noexcept { return memory_.get(); }

private:
    SealedFileCopy() = default;

    FileDescriptor memory_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace vistel
