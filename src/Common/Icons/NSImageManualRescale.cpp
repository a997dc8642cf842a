/*
 * Implements the per-class rescaling image and a process-wide cache of such images per icon
 * reference. Construction sorts the icon's representations into four class slots and builds the
 * bitmap for the image's own size. Every draw first validates, which may swap the bitmap of the
 * target's class inside the wrapped multi-image, and then lets that image pick its best
 * representation. Slot reads and writes happen under the object's lock, while the cache map has
 * its own lock and is only ever added to.
 */
#include "Common/Icons/NSImageManualRescale.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QPaintDevice>

#include "Common/Icons/NSImageIconRef.h"
#include "Common/Icons/WorkspaceIcons.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

// A null picture gives null. The bitmap reports a point size equal to its pixel size, with 8-bit
// RGBA samples.
Ref<NSImageManualRescaleBitmap> NSImageManualRescaleBitmap::create(Ref<PlatformImage> image)
{
    if (!image)
        return nullptr;
    Ref<NSImageManualRescaleBitmap> rep = Ref<NSImageManualRescaleBitmap>::adopt(new NSImageManualRescaleBitmap(image));
    rep->setSize(QSizeF(double(image->width()), double(image->height())));
    rep->setPixelsWide(image->width());
    rep->setPixelsHigh(image->height());
    rep->setBitsPerSample(8);
    rep->setAlpha(true);
    rep->setColorSpaceName(kDeviceRGBColorSpace);
    return rep;
}

// Classes follow the larger pixel side: 16 gives 0, 20 gives 1, 100 gives 2 and 129 gives 3. Zero
// and negative values fall in class 0.
int NSImageManualRescale::sizeClassForPixels(int pixels) noexcept
{
    if (pixels <= 16)
        return 0;
    if (pixels <= 32)
        return 1;
    if (pixels <= 128)
        return 2;
    return 3;
}

Ref<NSImageManualRescale> NSImageManualRescale::createWithRepresentations(QSizeF size,
                                                                           const std::vector<Ref<ImageRep>>& reps)
{
    // An empty list gives null, but a list of only null entries still gives an image with no
    // drawings.
    if (reps.empty())
        return nullptr;
    Ref<MultiImage> image = MultiImage::create(size);
    Ref<NSImageManualRescale> icon = Ref<NSImageManualRescale>::adopt(new NSImageManualRescale(image));
    for (const Ref<ImageRep>& rep : reps) {
        if (!rep)
            continue;
        image->addRepresentation(rep);
        // Representations come smallest first: a later one of the same class replaces the
        // earlier, so each class keeps its largest drawing (scaling down stays sharp).
        Locker guard(icon->lock_);
        // The class comes from the width alone, so a tall narrow drawing is sorted by its width.
        icon->originalReps_[std::size_t(sizeClassForPixels(int(rep->pixelsWide())))] = rep;
    }
    image->setCacheMode(MultiImage::CacheMode::Always);
    image->setDataRetained(true);
    // The bitmap for the image's own size is built up front, so a 128 by 128 point image gets a
    // 128-pixel bitmap in class 2.
    icon->validateDrawInRect(QRectF(QPointF(), size), QRectF());
    return icon;
}

Ref<NSImageManualRescale> NSImageManualRescale::createWithSize(QSizeF size, const IconRef& icon)
{
    std::vector<Ref<ImageRep>> reps;
    for (Ref<BitmapImageRep>& rep : NSBitmapImageRepIconRef::imageRepsWithIconRef(icon))
        reps.push_back(std::move(rep));
    return createWithRepresentations(size, reps);
}

Ref<NSImageManualRescale> NSImageManualRescale::iconImageWithIconRef(const IconRef& icon)
{
    using Cache = std::map<IconRef, Ref<NSImageManualRescale>>;
    // The cache is keyed by the whole reference, so references that compare equal share one image.
    static auto* const cache = new Guarded<Cache>; // lives for the process
    Ref<NSImageManualRescale> cached = cache->withLock([&](const Cache& icons) {
        const auto found = icons.find(icon);
        return found != icons.end() ? found->second : nullptr;
    });
    if (cached)
        return cached;
    // Made outside the lock (reading theme files); the first one stored wins.
    Ref<NSImageManualRescale> made = createWithSize(QSizeF(128, 128), icon);
    // Failures are not stored, so an icon with no drawing is tried again on every call.
    if (!made)
        return nullptr;
    // emplace leaves an existing entry untouched and returns it, so a thread that lost the race
    // drops its own image.
    return cache->withLock([&](Cache& icons) { return icons.emplace(icon, std::move(made)).first->second; });
}

Ref<ImageRep> NSImageManualRescale::originalRep(int sizeClass) const
{
    Locker guard(lock_);
    // Out-of-range classes answer null instead of indexing past the array.
    return sizeClass >= 0 && sizeClass < kSizeClassCount ? originalReps_[std::size_t(sizeClass)] : nullptr;
}

Ref<NSImageManualRescaleBitmap> NSImageManualRescale::bitmapRep(int sizeClass) const
{
    Locker guard(lock_);
    return sizeClass >= 0 && sizeClass < kSizeClassCount ? bitmapReps_[std::size_t(sizeClass)] : nullptr;
}

void NSImageManualRescale::validateDrawInRect(QRectF target, QRectF fromRect)
{
    double wide = target.width();
    double high = target.height();
    // With a source rectangle, the bitmap is sized for the whole image at that zoom. A 128-point
    // image whose 32-point part fills 64 points needs 256 pixels, which is class 3.
    if (fromRect.width() != 0 && fromRect.height() != 0) {
        const QSizeF size = image_->size();
        wide = size.width() * target.width() / fromRect.width();
        high = size.height() * target.height() / fromRect.height();
    }
    // Nothing to draw, or a size no bitmap can have (checked before the conversion to int,
    // which is undefined for values out of its range and for NaN).
    if (!(wide >= 1 && high >= 1 && wide < 16385 && high < 16385))
        return;
    const int pixelsWide = int(wide);
    const int pixelsHigh = int(high);
    const int sizeClass = sizeClassForPixels(std::max(pixelsWide, pixelsHigh));

    // The lock stays held while the new bitmap is painted, so two threads never build a slot at
    // the same time.
    Locker guard(lock_);
    Ref<NSImageManualRescaleBitmap>& current = bitmapReps_[std::size_t(sizeClass)];
    // Only an exact pixel match is reused, so a draw at 30 pixels after one at 32 rebuilds the
    // class-1 bitmap.
    if (current && int(current->pixelsWide()) == pixelsWide && int(current->pixelsHigh()) == pixelsHigh)
        return;
    // The drawing of this class; else the nearest larger class, else the largest smaller one.
    Ref<ImageRep> source;
    for (int c = sizeClass; c < kSizeClassCount && !source; ++c)
        source = originalReps_[std::size_t(c)];
    for (int c = sizeClass - 1; c >= 0 && !source; --c)
        source = originalReps_[std::size_t(c)];
    const Ref<PlatformImage> sourcePixels = source ? source->cgImage() : nullptr;
    if (!sourcePixels)
        return;

    QImage bitmap(pixelsWide, pixelsHigh, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return;
    bitmap.fill(Qt::transparent);
    {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRectF(0, 0, pixelsWide, pixelsHigh), sourcePixels->toQImage());
    }
    Ref<NSImageManualRescaleBitmap> made = NSImageManualRescaleBitmap::create(PlatformImage::fromQImage(bitmap));
    if (!made)
        return;
    // The old bitmap leaves the multi-image before the new one enters, so each class contributes
    // at most one bitmap there.
    if (current)
        image_->removeRepresentation(current);
    image_->addRepresentation(made);
    // Assigning through the reference updates the slot in the array itself.
    current = std::move(made);
}

void NSImageManualRescale::drawInRect(QPainter& painter, QRectF target, QRectF fromRect,
                                      QPainter::CompositionMode operation, double fraction)
{
    // Sizes are in device pixels, so a 32-point target on a device with ratio 2 validates a
    // 64-pixel bitmap. Without a device the ratio is 1.
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QRectF devicePixels(target.topLeft(), target.size() * scale);
    validateDrawInRect(devicePixels, fromRect);
    // The multi-image chooses among the originals and every bitmap made so far, so the fresh
    // bitmap is only a candidate.
    Ref<ImageRep> rep = image_->bestRepresentationForSize(devicePixels.size());
    const Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
    if (!pixels)
        return;
    const QImage picture = pixels->toQImage();
    // The source rectangle is in the image's points; map it onto the representation's pixels.
    QRectF source(0, 0, picture.width(), picture.height());
    const QSizeF size = image_->size();
    // With a 128-point image and a 256-pixel representation the scale is 2, so a fromRect of
    // 0,0,64,64 reads pixels 0,0,128,128. Without a usable fromRect, the whole picture is drawn.
    if (fromRect.width() > 0 && fromRect.height() > 0 && size.width() > 0 && size.height() > 0) {
        const double sx = picture.width() / size.width();
        const double sy = picture.height() / size.height();
        source = QRectF(fromRect.x() * sx, fromRect.y() * sy, fromRect.width() * sx, fromRect.height() * sy);
    }
    painter.save();
    painter.setCompositionMode(operation);
    // The clamped fraction multiplies the painter's existing opacity, and save and restore leave
    // the mode and opacity as they were.
    painter.setOpacity(painter.opacity() * std::clamp(fraction, 0.0, 1.0));
    painter.drawImage(target, picture, source);
    painter.restore();
}

namespace NSWorkspaceCustomIcons {

Ref<NSImageManualRescale> iconDataForPath(const std::string& path, bool onlyCustom, std::uint32_t)
{
    if (onlyCustom)
        return nullptr;
    const auto icon = WorkspaceIcons::iconRefForFile(path);
    return icon ? NSImageManualRescale::iconImageWithIconRef(*icon) : nullptr;
}

} // namespace NSWorkspaceCustomIcons
} // namespace vistel
