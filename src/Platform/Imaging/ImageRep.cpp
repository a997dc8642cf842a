/*
 * Each ImageRep accessor takes lock_ for one read or write of one field, so no single field races
 * between threads. Two reads in a row, such as width and then height, are still separate locked
 * steps and can see values from different writes. BitmapImageRep::create builds a representation
 * over an image that is already decoded. It copies the image's pixel counts as its size in points,
 * copies its bits per component and alpha, and picks a colour-space name from the image's colour
 * space.
 */
#include "Platform/Imaging/ImageRep.h"

namespace vistel {

QSizeF ImageRep::size() const
{
    Locker guard(lock_);
    return size_;
}

void ImageRep::setSize(QSizeF size)
{
    Locker guard(lock_);
    size_ = size;
}

std::size_t ImageRep::pixelsWide() const
{
    Locker guard(lock_);
    return pixelsWide_;
}

std::size_t ImageRep::pixelsHigh() const
{
    Locker guard(lock_);
    return pixelsHigh_;
}

void ImageRep::setPixelsWide(std::size_t pixels)
{
    Locker guard(lock_);
    pixelsWide_ = pixels;
}

void ImageRep::setPixelsHigh(std::size_t pixels)
{
    Locker guard(lock_);
    pixelsHigh_ = pixels;
}

int ImageRep::bitsPerSample() const
{
    Locker guard(lock_);
    return bitsPerSample_;
}

void ImageRep::setBitsPerSample(int bits)
{
    Locker guard(lock_);
    bitsPerSample_ = bits;
}

bool ImageRep::hasAlpha() const
{
    Locker guard(lock_);
    return alpha_;
}

void ImageRep::setAlpha(bool alpha)
{
    Locker guard(lock_);
    alpha_ = alpha;
}

std::string ImageRep::colorSpaceName() const
{
    Locker guard(lock_);
    return colorSpaceName_;
}

void ImageRep::setColorSpaceName(std::string name)
{
    Locker guard(lock_);
    colorSpaceName_ = std::move(name);
}

Ref<BitmapImageRep> BitmapImageRep::create(Ref<PlatformImage> image)
{
    if (!image)
        return nullptr;
    Ref<BitmapImageRep> rep = Ref<BitmapImageRep>::adopt(new BitmapImageRep(image));
    // The size in points equals the pixel counts, so a 640×480 image reports a size of 640×480.
    rep->setSize(QSizeF(double(image->width()), double(image->height())));
    rep->setPixelsWide(image->width());
    rep->setPixelsHigh(image->height());
    rep->setBitsPerSample(int(image->bitsPerComponent()));
    rep->setAlpha(image->hasAlpha());
    const auto& space = *image->colorSpace();
    // Custom is the default. Any colour space with an ICC profile keeps it, and so does a Lab one
    // without a profile.
    const char* name = kCustomColorSpace;
    if (!space.hasICCProfile()) {
        switch (space.model()) {
        // An RGB colour space without a profile becomes device RGB; monochrome becomes device
        // white, and CMYK becomes device CMYK.
        case PlatformColorSpace::Model::RGB: name = kDeviceRGBColorSpace; break;
        case PlatformColorSpace::Model::Monochrome: name = kDeviceWhiteColorSpace; break;
        case PlatformColorSpace::Model::CMYK: name = kDeviceCMYKColorSpace; break;
        case PlatformColorSpace::Model::Lab: break;
        }
    }
    rep->setColorSpaceName(name);
    return rep;
}

} // namespace vistel
