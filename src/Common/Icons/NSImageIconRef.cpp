/*
 * Turns an icon reference into square bitmaps. A reference names either a theme icon or a file,
 * and a file whose name ends in .icns (any case) is read as an icon family, while any other file
 * goes through Qt's image readers. The drawings' pixel sizes are rounded up into the classes 8,
 * 16, 32, 64 and 128, and one bitmap is rendered per class by placing, fading, tinting or
 * darkening the drawing chosen for it. The two image builders gather those bitmaps into one
 * multi-representation image of 32 or 512 points.
 */
#include "Common/Icons/NSImageIconRef.h"

#include <algorithm>
#include <cmath>

#include <QImageReader>
#include <QPainter>

#include "Common/Icons/IconFamily.h"
#include "Common/Icons/IconTheme.h"

namespace vistel {
namespace {

// Rounds a pixel size up to the next of 8, 16, 32 or 64, and anything larger is 128. For example,
// 20 becomes 32 and 200 becomes 128.
int sizeClassOf(int pixels)
{
    for (int bit : {8, 16, 32, 64})
        if (pixels <= bit)
            return bit;
    return 128;
}

bool isIconFamilyFile(const std::string& path)
{
    // Under five characters the name cannot hold the extension, and the check keeps the substr
    // below from starting before the string.
    if (path.size() < 5)
        return false;
    std::string extension = path.substr(path.size() - 5);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".icns";
}

// The pixel sizes of the drawings an icon file holds.
std::vector<int> fileImageSizes(const std::string& path)
{
    std::vector<int> sizes;
    // An icon family lists its drawings, and each one adds its larger side. A family that cannot
    // be read gives an empty list.
    if (isIconFamilyFile(path)) {
        if (Ref<IconFamily> family = IconFamily::iconFamilyWithContentsOfFile(path))
            if (Ref<MultiImage> image = family->imageWithAllReps())
                for (const Ref<ImageRep>& rep : image->representations())
                    sizes.push_back(int(std::max(rep->pixelsWide(), rep->pixelsHigh())));
        return sizes;
    }
    IconFileReader file(path);
    QImageReader& reader = file.reader();
    // A reader may report zero images for a single-image format, so at least the first is read. At
    // most 64 are examined, and a failed jump ends the list.
    const int count = std::max(1, reader.imageCount());
    for (int index = 0; index < count && index < 64; ++index) {
        if (index > 0 && !reader.jumpToImage(index))
            break;
        const QSize size = reader.size();
        // An SVG has no fixed size, so when no size is known it counts as 128 pixels, the largest
        // class. Other images without a size are left out.
        if (size.isValid())
            sizes.push_back(std::max(size.width(), size.height()));
        else if (reader.format() == "svg" || reader.format() == "svgz")
            sizes.push_back(128);
    }
    return sizes;
}

// The icon drawn into a `size` square, from its drawing nearest to that size.
QImage iconImage(const IconRef& icon, int size)
{
    // A theme name wins over a file. With neither, the result is a null image, which callers treat
    // as no icon.
    if (!icon.themeName.empty())
        return IconTheme::loadIcon(icon.themeName, size);
    if (icon.file.empty())
        return {};
    if (isIconFamilyFile(icon.file)) {
        Ref<IconFamily> family = IconFamily::iconFamilyWithContentsOfFile(icon.file);
        Ref<MultiImage> image = family ? family->imageWithAllReps() : nullptr;
        // The family's image picks a representation for the square, which is then scaled to fit
        // `size` keeping its proportions, so a non-square drawing leaves part of the square empty.
        Ref<ImageRep> rep = image ? image->bestRepresentationForSize(QSizeF(size, size)) : nullptr;
        Ref<PlatformImage> pixels = rep ? rep->cgImage() : nullptr;
        if (!pixels)
            return {};
        return pixels->toQImage().scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return IconTheme::loadImageFile(icon.file, size);
}

} // namespace

namespace NSBitmapImageRepIconRef {

std::vector<int> iconSizeClasses(const IconRef& icon)
{
    std::vector<int> sizes;
    if (!icon.themeName.empty())
        sizes = IconTheme::availableSizes(icon.themeName);
    else if (!icon.file.empty())
        sizes = fileImageSizes(icon.file);
    // Non-positive sizes are dropped, and the rest map to classes that are sorted and
    // de-duplicated. Drawings of 20 and 30 pixels thus yield only the class 32.
    std::vector<int> classes;
    for (int size : sizes)
        if (size > 0)
            classes.push_back(sizeClassOf(size));
    std::sort(classes.begin(), classes.end());
    classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
    return classes;
}

Ref<BitmapImageRep> initWithIconRefExt(const IconRef& icon, double width, double height, IconAlignmentType align,
                                       IconTransformType transform, const RGBColor* color)
{
    // The test is written so that NaN fails too. Sizes below one pixel or over 16384 give null,
    // and the int conversions then truncate, so 31.9 becomes 31.
    if (!(width >= 1 && height >= 1) || width > 16384 || height > 16384)
        return nullptr;
    const int pixelsWide = int(width);
    const int pixelsHigh = int(height);
    // The icon is drawn as a square of the smaller side. For a 48 by 32 bitmap the side is 32, and
    // centring places it at x 8, y 0.
    const int side = std::min(pixelsWide, pixelsHigh);
    const QImage drawing = iconImage(icon, side);
    if (drawing.isNull())
        return nullptr;
    QImage bitmap(pixelsWide, pixelsHigh, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return nullptr;
    bitmap.fill(Qt::transparent);

    int x = (pixelsWide - side) / 2;
    int y = (pixelsHigh - side) / 2;
    // The low two bits of `align` choose top or bottom, and the next two choose left or right. Any
    // other value in a pair leaves that axis centred.
    switch (align & 0x03) {
    case kAlignTop: y = 0; break;
    case kAlignBottom: y = pixelsHigh - side; break;
    default: break;
    }
    switch (align & 0x0C) {
    case kAlignLeft: x = 0; break;
    case kAlignRight: x = pixelsWide - side; break;
    default: break;
    }

    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The low four bits of `transform` hold the state, and disabled and offline icons are drawn at
    // half opacity. The selected bit is tested separately below.
    if ((transform & 0x0F) == kTransformDisabled || (transform & 0x0F) == kTransformOffline)
        painter.setOpacity(0.5);
    const QRect target(x, y, side, side);
    painter.drawImage(target, drawing);
    // Opacity returns to full before the colour passes, so the tint and darkening are not halved
    // again.
    painter.setOpacity(1.0);
    // Tints and the selected look change the colour of the icon's own pixels only.
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    if (color) {
        QColor tint = NSColorRGBColor::colorWithRGBColor(*color);
        tint.setAlphaF(0.5f);
        painter.fillRect(target, tint);
    }
    if (transform & kTransformSelected)
        painter.fillRect(target, QColor(0, 0, 0, 85));
    painter.end();

    Ref<PlatformImage> image = PlatformImage::fromQImage(bitmap);
    return image ? BitmapImageRep::create(std::move(image)) : nullptr;
}

std::vector<Ref<BitmapImageRep>> imageRepsWithIconRef(const IconRef& icon, IconAlignmentType align,
                                                      IconTransformType transform, const RGBColor* color)
{
    std::vector<Ref<BitmapImageRep>> reps;
    // Classes whose bitmap cannot be made are skipped, so the list may be shorter than the classes
    // or empty.
    for (int bit : iconSizeClasses(icon))
        if (Ref<BitmapImageRep> rep = initWithIconRefExt(icon, bit, bit, align, transform, color))
            reps.push_back(std::move(rep));
    return reps;
}

} // namespace NSBitmapImageRepIconRef

namespace NSImageIconRef {

Ref<MultiImage> initWithIconRefExt(const IconRef& icon)
{
    std::vector<Ref<BitmapImageRep>> reps = NSBitmapImageRepIconRef::imageRepsWithIconRef(icon);
    if (reps.empty())
        return nullptr;
    Ref<MultiImage> image = MultiImage::create(QSizeF(32, 32));
    for (Ref<BitmapImageRep>& rep : reps)
        image->addRepresentation(std::move(rep));
    return image;
}

Ref<MultiImage> initWithIconRefExt(const IconRef& icon, IconTransformType style, const QColor* tint)
{
    RGBColor record;
    // The tint is turned into the colour record the renderer takes. Without a tint, no colour pass
    // is made.
    if (tint)
        record = NSColorRGBColor::approximateRGBColor(*tint);
    std::vector<Ref<BitmapImageRep>> reps
        = NSBitmapImageRepIconRef::imageRepsWithIconRef(icon, kAlignNone, style, tint ? &record : nullptr);
    if (reps.empty())
        return nullptr;
    Ref<MultiImage> image = MultiImage::create(QSizeF(512, 512));
    for (Ref<BitmapImageRep>& rep : reps)
        image->addRepresentation(std::move(rep));
    // This builder marks its image to scale when resized and to keep its data, which the plain
    // builder above does not.
    image->setScalesWhenResized(true);
    image->setDataRetained(true);
    return image;
}

} // namespace NSImageIconRef
} // namespace vistel
