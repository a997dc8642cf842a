#pragma once
// PictureData: the encoded bytes of one picture as the image representation and the codecs
// read them: bytes in memory (a camera's file, a re-encoded picture); a file mapped read-only
// (Platform/MappedFile.h), of which the program's memory holds only the pages a codec reads; or
// a file's bytes as a sealed memory file mapped read-only (Platform/SealedFileCopy.h), which a
// codec that decodes in another process hands over as it is, without a copy. A file too large
// to be a picture is kept as its size alone: every open refuses it
// (RIReperesentation::kMaxPictureFileBytes).
//
// Read from a file, it keeps which file that was (PictureFileIdentity): a holder that lets go
// of the bytes (so that nothing of the file stays open: a stick can be ejected) opens the file
// again for its next decode, and RIReperesentation::dataAtPath then answers a changed file when
// it is not the same one any more.
//
// A value: copies share the bytes, which never change. Safe on any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "Platform/Value.h"

namespace vistel {

class MappedFile;
class SealedFileCopy;

// A file as it was when opened: its device and inode, its size and modification time. The
// same identity later means the same file, unchanged (as far as a writer that keeps the
// modification time can tell).
struct PictureFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    static PictureFileIdentity of(const struct stat& status);
    bool operator==(const PictureFileIdentity&) const = default;
};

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
    // A file opened again that is no longer the one read before: no bytes, and readFailed(), so
    // that every open fails as for a file changed while it was read.
    static PictureData changedFile();

    // False for no data (a file that could not be read).
    explicit operator bool() const noexcept { return owner_ != nullptr || tooLargeFileSize_ != 0 || changed_; }

    const std::uint8_t* data() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_, size_}; }
    // A copy of the bytes on the heap.
    Value::Bytes toBytes() const { return Value::Bytes(bytes_, bytes_ + size_); }
    // Writes the bytes from `from` on into `file` from `at` on, and makes the file at least that
    // long: copied by the kernel from the file they are a mapping or a sealed copy of, a piece at
    // a time and holes kept (Platform/FileDataCopy.h), or written from memory. Nothing goes
    // through the heap. 0, or the errno of what failed: EIO when a mapped file is no longer as
    // long as it was when mapped, or a read of it failed.
    int copyTo(int file, std::size_t from = 0, off_t at = 0) const;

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
    // The file the bytes were read from, as it was opened; none for bytes that are no file's.
    const std::optional<PictureFileIdentity>& file() const noexcept { return file_; }
    void setFile(const PictureFileIdentity& file) { file_ = file; }
    // What keeps the bytes alive.
    const std::shared_ptr<const void>& owner() const noexcept { return owner_; }

private:
    std::shared_ptr<const void> owner_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    int sealedDescriptor_ = -1;
    const MappedFile* mapped_ = nullptr;
    std::uint64_t tooLargeFileSize_ = 0;
    bool changed_ = false;
    std::optional<PictureFileIdentity> file_;
};

} // namespace vistel
