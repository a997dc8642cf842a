/*
 * Holds a picture as a list of shared representations plus a size and drawing and caching flags,
 * all behind one mutex that each accessor takes. Readers of the list use the copy returned by
 * representations(), so choosing a representation or encoding TIFF runs without the lock and sees
 * the list as it was when copied. size() falls back to the first representation while no size is
 * set.
 */
#include "Platform/Imaging/MultiImage.h"

#include <algorithm>

#include "Platform/Imaging/ImageDestination.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel {

Ref<MultiImage> MultiImage::create(QSizeF size)
{
    Ref<MultiImage> image = Ref<MultiImage>::adopt(new MultiImage());
    image->setSize(size);
    return image;
}

Ref<MultiImage> MultiImage::createWithPlatformImage(Ref<PlatformImage> platformImage, QSizeF size)
{
    // A null rep makes the whole call return null, with no image made.
    Ref<BitmapImageRep> rep = BitmapImageRep::create(std::move(platformImage));
    if (!rep)
        return nullptr;
    // The given size may be empty, and size() then answers from this bitmap representation.
    Ref<MultiImage> image = create(size);
    image->addRepresentation(rep);
    return image;
}

QSizeF MultiImage::size() const
{
    Locker guard(lock_);
    // QSizeF::isEmpty is true when either side is zero or less, so a set size of 0 by 50 also
    // defers to the first representation.
    if (size_.isEmpty() && !reps_.empty())
        return reps_.front()->size();
    return size_;
}

void MultiImage::setSize(QSizeF size)
{
    Locker guard(lock_);
    size_ = size;
}

bool MultiImage::isFlipped() const
{
    Locker guard(lock_);
    return flipped_;
}

void MultiImage::setFlipped(bool flipped)
{
    Locker guard(lock_);
    flipped_ = flipped;
}

MultiImage::CacheMode MultiImage::cacheMode() const
{
    Locker guard(lock_);
    return cacheMode_;
}

void MultiImage::setCacheMode(CacheMode mode)
{
    Locker guard(lock_);
    cacheMode_ = mode;
}

bool MultiImage::isDataRetained() const
{
    Locker guard(lock_);
    return dataRetained_;
}

void MultiImage::setDataRetained(bool retained)
{
    Locker guard(lock_);
    dataRetained_ = retained;
}

bool MultiImage::scalesWhenResized() const
{
    Locker guard(lock_);
    return scalesWhenResized_;
}

void MultiImage::setScalesWhenResized(bool scales)
{
    Locker guard(lock_);
    scalesWhenResized_ = scales;
}

bool MultiImage::cacheDepthMatchesImageDepth() const
{
    Locker guard(lock_);
    return cacheDepthMatchesImageDepth_;
}

void MultiImage::setCacheDepthMatchesImageDepth(bool matches)
{
    Locker guard(lock_);
    cacheDepthMatchesImageDepth_ = matches;
}

void MultiImage::addRepresentation(Ref<ImageRep> rep)
{
    // Null reps are dropped, so every stored entry can be called through by the pickers below.
    if (!rep)
        return;
    Locker guard(lock_);
    // Duplicates are not checked, so the same rep can be listed twice.
    reps_.push_back(std::move(rep));
}

void MultiImage::removeRepresentation(const Ref<ImageRep>& rep)
{
    Locker guard(lock_);
    // Erases every entry equal to rep, duplicates included; nothing changes when none matches.
    reps_.erase(std::remove(reps_.begin(), reps_.end(), rep), reps_.end());
}

std::vector<Ref<ImageRep>> MultiImage::representations() const
{
    Locker guard(lock_);
    return reps_;
}

Ref<ImageRep> MultiImage::bestRepresentationForSize(QSizeF size) const
{
    const auto reps = representations();
    Ref<ImageRep> covering, largest;
    // largestArea starts at -1 so even a zero-area rep can be taken as largest; with no reps both
    // stay null. For reps 100x100, 200x200 and 50x400, size 80x80 gives 100x100 (the smallest
    // covering area), while 300x300, covered by none, gives 200x200 (40000 beats 20000).
    double coveringArea = 0, largestArea = -1;
    for (const auto& rep : reps) {
        const double wide = double(rep->pixelsWide()), high = double(rep->pixelsHigh());
        const double area = wide * high;
        // Strict less-than keeps the earlier of two covering reps of equal area.
        if (wide >= size.width() && high >= size.height() && (!covering || area < coveringArea)) {
            covering = rep;
            coveringArea = area;
        }
        if (area > largestArea) {
            largest = rep;
            largestArea = area;
        }
    }
    return covering ? covering : largest;
}

std::vector<std::uint8_t> MultiImage::tiffRepresentation(int compression) const
{
    const auto reps = representations();
    if (reps.empty())
        return {};
    // Only the first representation is encoded, whatever others are held.
    Ref<PlatformImage> image = reps.front()->cgImage();
    Ref<ImageDestination> destination = ImageDestination::createWithData("public.tiff");
    if (!image || !destination)
        return {};
    destination->addImage(image,
        Value::dictionary({{kImagePropertyTIFFDictionary, Value::dictionary({{kImagePropertyTIFFCompression, compression}})}}));
    // data() is read only after a successful finalize; a failure gives an empty result.
    if (!destination->finalize())
        return {};
    return destination->data();
}

} // namespace vistel
