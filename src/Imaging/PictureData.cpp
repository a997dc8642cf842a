#include "Imaging/PictureData.h"

#include <unistd.h>

#include <cerrno>

#include "Platform/FileDataCopy.h"
#include "Platform/MappedFile.h"
#include "Platform/SealedFileCopy.h"

namespace vistel {

PictureData::PictureData(std::shared_ptr<const Value::Bytes> bytes)
{
    if (!bytes)
        return;
    bytes_ = bytes->data();
    size_ = bytes->size();
    owner_ = std::move(bytes);
}

PictureData::PictureData(std::shared_ptr<const SealedFileCopy> file)
{
    if (!file)
        return;
    bytes_ = file->data();
    size_ = file->size();
    sealedDescriptor_ = file->descriptor();
    owner_ = std::move(file);
}

PictureData::PictureData(std::shared_ptr<const MappedFile> file)
{
    if (!file)
        return;
    bytes_ = file->data();
    size_ = file->size();
    mapped_ = file.get();
    owner_ = std::move(file);
}

int PictureData::mappedFileDescriptor() const noexcept
{
    return mapped_ ? mapped_->descriptor() : -1;
}

bool PictureData::readFailed() const noexcept
{
    return changed_ || (mapped_ && mapped_->readFailed());
}

int PictureData::copyTo(int file, std::size_t from, off_t at) const
{
    if (from >= size_)
        return 0;
    const off_t end = at + off_t(size_ - from);
    const int source = mapped_ ? mapped_->descriptor() : sealedDescriptor_;
    if (source < 0)
        return writeAllAt(file, bytes_ + from, size_ - from, at);
    const off_t reached = copyFileData(source, off_t(from), off_t(size_), file, at);
    if (reached < 0)
        return errno;
    // A file cut shorter than it was mapped, in its data or in a hole at its end.
    struct stat status {};
    if (reached < off_t(size_) || ::fstat(source, &status) != 0 || status.st_size < off_t(size_) || readFailed())
        return EIO;
    // A copy that ends in a hole has not reached its length yet.
    if (::fstat(file, &status) != 0)
        return errno;
    if (status.st_size < end && ::ftruncate(file, end) != 0)
        return errno;
    return 0;
}

PictureFileIdentity PictureFileIdentity::of(const struct stat& status)
{
    return {status.st_dev, status.st_ino, status.st_size, std::int64_t(status.st_mtim.tv_sec),
            std::int64_t(status.st_mtim.tv_nsec)};
}

PictureData PictureData::changedFile()
{
    PictureData data;
    data.changed_ = true;
    return data;
}

PictureData PictureData::tooLargeFile(std::uint64_t fileSize)
{
    PictureData data;
    data.tooLargeFileSize_ = fileSize;
    return data;
}

} // namespace vistel
