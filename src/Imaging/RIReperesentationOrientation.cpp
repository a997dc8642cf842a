// RIReperesentation: EXIF orientation, size and drawing transforms, upright copies.

#include <QImage>
#include <QPainter>

#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImageProperties.h"

namespace vistel {

std::uint32_t RIReperesentation::imageOrientationFromMetadata(const Value& metadata)
{
    const Value& tiff = metadata.get(kImagePropertyTIFFDictionary);
    if (!tiff.isDictionary())
        return 1;
    const Value& value = tiff.get(kImagePropertyTIFFOrientation);
    if (!value.isNumber())
        return 1;
    const std::int64_t orientation = value.toInt64();
    return orientation >= 1 && orientation <= 8 ? std::uint32_t(orientation) : 1;
}

QSizeF RIReperesentation::convertSizeWithOrientation(std::uint32_t orientation, QSizeF sourceSize)
{
    return orientation > 4 ? sourceSize.transposed() : sourceSize;
}

QTransform RIReperesentation::contextTransformForOrientation(std::uint32_t orientation)
{
    // The y-up table (rotate pi/2 = a quarter turn anticlockwise on screen) in a y-down
    // coordinate system: the same steps in the same order, every angle negated. QTransform's
    // scale() and rotate() compose like QPainter's: the later step applies to points first.
    QTransform t;
    switch (orientation) {
    case 2:
        t.scale(-1, 1);
        break;
    case 3:
        t.rotate(-180);
        break;
    case 4:
        t.scale(1, -1);
        break;
    case 5:
        t.scale(1, -1);
        t.rotate(-90);
        break;
    case 6:
        t.rotate(-270);
        break;
    case 7:
        t.scale(-1, 1);
        t.rotate(-90);
        break;
    case 8:
        t.rotate(-90);
        break;
    default:
        break;
    }
    return t;
}

QImage RIReperesentation::uprightImage(const QImage& stored, std::uint32_t orientation)
{
    // Whole-pixel mirrors and quarter turns (QImage's exact paths, never a resampling).
    const QTransform clockwise = QTransform().rotate(90);
    switch (orientation) {
    case 2:
        return stored.mirrored(true, false);
    case 3:
        return stored.mirrored(true, true);
    case 4:
        return stored.mirrored(false, true);
    case 5: // transposed
        return stored.transformed(clockwise).mirrored(true, false);
    case 6:
        return stored.transformed(clockwise);
    case 7: // transverse
        return stored.transformed(clockwise).mirrored(false, true);
    case 8:
        return stored.transformed(QTransform().rotate(-90));
    default:
        return stored;
    }
}

void RIReperesentation::applyContectTransformForOrientation(std::uint32_t orientation, QPainter& painter)
{
    painter.setWorldTransform(contextTransformForOrientation(orientation), true);
}

} // namespace vistel
