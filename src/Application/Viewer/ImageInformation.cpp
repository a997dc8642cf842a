/*
 * Keeps a viewer entry's decoder and placeholder in step with the list's requests. startDecode
 * makes the decoder on first use, passing it this entry and the viewer, and reuses it afterwards.
 * A release either detaches and drops the decoder at once or, while it decodes, only raises
 * releaseDecoderFlag_, which state() then reports as NotDecoded. takeDecoder and adoptDecoder move
 * a decoder between entries and re-point its item each time.
 */
#include "Application/Viewer/ImageInformation.h"

#include "Application/Viewer/CachedImage.h"
#include "Application/Viewer/CachedPicturesViewController.h"
#include "Application/Viewer/ImageDecoder.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/RunLoop.h"

namespace vistel {

Ref<ImageInformation> ImageInformation::initWithItem(Ref<FileSystemItemMO> item)
{
    return Ref<ImageInformation>::adopt(new ImageInformation(std::move(item)));
}

ImageInformation::ImageInformation(Ref<FileSystemItemMO> item)
    : imageItem_(std::move(item))
{
}

ImageInformation::~ImageInformation()
{
    // The decoder was given this entry as its item, and a running worker may keep the decoder
    // alive after the entry is gone, so it is unlinked here.
    if (imageDecoder_)
        imageDecoder_->setItem(nullptr);
}

bool ImageInformation::startDecode(CachedPicturesViewController* viewer, ImageZoomParameter* parameter)
{
    if (!parameter || !viewer)
        return false;
    if (!imageDecoder_)
        imageDecoder_ = ImageDecoder::initWithItem(this, viewer);
    // Both flags are cleared before the start, so that a release or expiry raised for an earlier
    // decode does not apply to this one.
    setReleaseDecoderFlag(false);
    setDecodingExpired(false);
    return imageDecoder_->startDecode(parameter);
}

int ImageInformation::state() const
{
    if (!imageDecoder_ || releaseDecoderFlag_)
        return NotDecoded;
    return imageDecoder_->state();
}

void ImageInformation::setReleaseDecoderFlag(bool flag)
{
    if (!flag) {
        releaseDecoderFlag_ = false;
        return;
    }
    decodingExpired_ = false;
    placeholder_ = nullptr;
    placeholderAsked_ = false;
    placeholderDrawn_ = false;
    if (!imageDecoder_)
        return;
    // state() already answers NotDecoded while releaseDecoderFlag_ is set. A second release during
    // the same decode therefore skips this branch and drops the decoder at once.
    if (state() == Decoding) {
        releaseDecoderFlag_ = true; // dropped when its decode finishes
        return;
    }
    // Idle, or a second request while a release is pending: the worker, if any, keeps the
    // decoder alive until it has reported.
    imageDecoder_->setItem(nullptr);
    // The moved Ref lives on in the posted closure. Without a current run loop, it goes out of
    // scope at the end of this call instead.
    Ref<ImageDecoder> dropped = std::move(imageDecoder_);
    releaseDecoderFlag_ = false;
    // Its picture, bytes and bitmap are freed on the next pass of the loop, not in the step
    // that drew the next picture.
    if (RunLoop* loop = RunLoop::current())
        loop->perform([dropped = std::move(dropped)] { });
}

void ImageInformation::setPlaceholder(QImage thumbnail, bool flipped)
{
    if (thumbnail.isNull())
        return;
    QSizeF size = imageSize();
    if (size.isEmpty())
        size = QSizeF(thumbnail.size());
    // Thumbnails with an alpha channel keep it; all others become opaque 32-bit RGB.
    const QImage::Format format = thumbnail.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    Ref<CachedImage> placeholder = CachedImage::create(size, flipped);
    {
        Locker guard(placeholder->mutex());
        placeholder->setBitmap(thumbnail.convertToFormat(format));
    }
    placeholder_ = std::move(placeholder);
}

Ref<ImageDecoder> ImageInformation::takeDecoder()
{
    if (imageDecoder_)
        imageDecoder_->setItem(nullptr);
    releaseDecoderFlag_ = false;
    // This entry is left with no decoder and no pending release.
    return std::move(imageDecoder_);
}

void ImageInformation::adoptDecoder(Ref<ImageDecoder> decoder)
{
    if (!decoder)
        return;
    if (imageDecoder_)
        imageDecoder_->setItem(nullptr);
    imageDecoder_ = std::move(decoder);
    imageDecoder_->setItem(this);
    releaseDecoderFlag_ = false;
    decodingExpired_ = false;
}

std::string ImageInformation::fullPath() const { return imageItem_ ? imageItem_->fullPath() : std::string(); }

Ref<CachedImage> ImageInformation::image() const { return imageDecoder_ ? imageDecoder_->image() : nullptr; }

QSizeF ImageInformation::imageSize() const
{
    if (const Ref<CachedImage> decoded = image())
        return decoded->size();
    if (imageDecoder_) {
        const QSizeF header = imageDecoder_->headerSize();
        if (!header.isEmpty())
            return header;
    }
    // When neither the decoded picture nor the header gives a size, only a decodable item's
    // catalogue dimensions are used; otherwise the size is empty.
    if (!imageItem_ || !imageItem_->isDecodable())
        return {};
    const ItemSize dimensions = imageItem_->itemDimensions();
    return {dimensions.width, dimensions.height};
}

QSizeF ImageInformation::imageSizeWithAngel() const
{
    const QSizeF size = imageSize();
    // setImageAngel keeps the angle in 0..359, so 90 or 270 leaves a remainder and swaps: a
    // 4000x3000 picture at 270 reads as 3000x4000.
    return imageAngel_ % 180 == 0 ? size : size.transposed();
}

} // namespace vistel
