/*
 * Builds PictureData values over one of three owners. Each constructor takes the byte pointer and
 * size from its owner and keeps the owner in owner_, so the bytes stay valid; a null owner leaves
 * the empty value.
 */
#include "Imaging/PictureData.h"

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
    // Only this form records a sealed descriptor; the others leave it at -1.
    sealedDescriptor_ = file->descriptor();
    owner_ = std::move(file);
}

PictureData::PictureData(std::shared_ptr<const MappedFile> file)
{
    if (!file)
        return;
    bytes_ = file->data();
    size_ = file->size();
    // A raw pointer kept beside owner_, which keeps the mapping alive.
    mapped_ = file.get();
    owner_ = std::move(file);
}

int PictureData::mappedFileDescriptor() const noexcept
{
    return mapped_ ? mapped_->descriptor() : -1;
}

bool PictureData::readFailed() const noexcept
{
    return mapped_ && mapped_->readFailed();
}

// Has no owner and no bytes, so size() is 0, yet the value tests true through tooLargeFileSize_.
PictureData PictureData::tooLargeFile(std::uint64_t fileSize)
{
    PictureData data;
    data.tooLargeFileSize_ = fileSize;
    return data;
}

} // namespace vistel
