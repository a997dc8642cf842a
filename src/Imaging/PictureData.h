#pragma once
// PictureData: the encoded bytes of one picture as the image representation and the codecs
// read them: bytes in memory (a camera's file, a re-encoded picture); a file mapped read-only
// (Platform/MappedFile.h), of which the program's memory holds only the pages a codec reads; or
// a file's bytes as a sealed memory file mapped read-only (Platform/SealedFileCopy.h), which a
// codec that decodes in another process hands over as it is, without a copy. A file too large
// to be a picture is kept as its size alone: every open refuses it
// (RIReperesentation::kMaxPictureFileBytes).
//
// A value: copies share the bytes, which never change. Safe on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "Platform/Value.h"

namespace vistel {

class MappedFile;
class SealedFileCopy;

class PictureData {
public:
    PictureData() = default;
    PictureData(std::nullptr_t) { }
    // Bytes in memory (null: no data).
    PictureData(std::shared_ptr<const Value::Bytes> bytes);
    PictureData(std::shared_ptr<Value::Bytes> bytes) : PictureData(std::shared_ptr<const Value::Bytes>(std::move(bytes))) { }
    // A file's bytes (null: no data).
    explicit PictureData(std::shared_ptr<const SealedFileCopy> file);
    explicit PictureData(std::shared_ptr<const MappedFile> file);
    // A file of `fileSize` bytes that was not read: too large to be a picture.
    static PictureData tooLargeFile(std::uint64_t fileSize);

    // False for no data (a file that could not be read).
    explicit operator bool() const noexcept { return owner_ != nullptr || tooLargeFileSize_ != 0; }

    const std::uint8_t* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_, size_}; }
    // A copy of the bytes on the heap.
    Value::Bytes toBytes() const { return Value::Bytes(bytes_, bytes_ + size_); }

    // The sealed memory file holding the bytes (open for reading, never written, valid as
    // long as this value or a copy lives); -1 for bytes in memory.
    int sealedDescriptor() const noexcept { return sealedDescriptor_; }
    // The mapped file itself, open for reading, valid as long as this value or a copy lives
    // (a codec may pread the bytes instead of touching the mapping's pages); -1 for bytes that
    // are not a mapped file's.
    int mappedFileDescriptor() const noexcept;
    // Whether a read of a mapped file met zeros in place of its bytes (the file was cut shorter
    // while it was read, or its volume failed): what was decoded from it is not the picture.
    bool readFailed() const noexcept;
    // The size of a file refused unread (tooLargeFile()); 0 otherwise.
    std::uint64_t tooLargeFileSize() const noexcept { return tooLargeFileSize_; }
    // What keeps the bytes alive.
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    int sealedDescriptor_ = -1;
    const MappedFile* mapped_ = nullptr;
    std::uint64_t tooLargeFileSize_ = 0;
};

} // namespace vistel
