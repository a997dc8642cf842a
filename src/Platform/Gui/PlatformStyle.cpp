/*
 * Paints a Fusion scroll bar's groove once into an image, keeps it in QPixmapCache, and copies it
 * at later paints; the base style then paints the other sub-controls over it. drawComplexControl
 * uses the plain proxy path unless every condition for the cache holds: the control is a scroll
 * bar with a groove and a non-empty rect, the base style is Fusion, the painter copies as it
 * paints, and scroll bars are not transient. The cache key carries every input of the groove, so a
 * changed input misses the cache and paints anew.
 */
#include "Platform/Gui/PlatformStyle.h"

#include <cmath>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyleOptionSlider>

namespace vistel {

namespace {

// Only the base style's name is compared, so a Fusion-derived style under another name takes the
// plain path.
bool paintsGrooveApart(const QStyle* style)
{
    return style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

// A copied image gives the pixels painting would give.
bool copiesAsItPaints(const QPainter* painter)
{
    const qreal ratio = painter->device()->devicePixelRatio();
    // The ratio must be whole because the image is sized with int(ratio): at 1.5 it would truncate
    // to 1 and give too few pixels. Scaling, partial opacity or another composition mode would
    // also make a copied image differ from direct painting.
    return painter->transform().type() <= QTransform::TxTranslate && painter->opacity() == 1.0
        && painter->compositionMode() == QPainter::CompositionMode_SourceOver && ratio == std::round(ratio);
}

// An opaque image is copied, where one with alpha is blended (by Qt's thread pool again, over
// many rows).
bool isOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // Reading the scan line as QRgb holds because the image is made as ARGB32_Premultiplied in
        // drawComplexControl.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 255)
                return false;
    }
    return true;
}

QString grooveKey(const QStyleOptionSlider& bar, qreal ratio)
{
    // A 15x300 vertical bar at ratio 2 gives "vistel-groove-15x300-2-…-2". The palette's cache key
    // changes with the palette, so a recoloured bar gets a new entry.
    return QStringLiteral("vistel-groove-%1x%2-%3-%4-%5-%6-%7")
        .arg(bar.rect.width())
        .arg(bar.rect.height())
        .arg(int(bar.orientation))
        .arg(int(bar.state))
        .arg(int(bar.direction))
        .arg(bar.palette.cacheKey())
        .arg(ratio);
}

} // namespace

PlatformStyle::PlatformStyle(const QString& baseName)
    : QProxyStyle(baseName)
{
}

void PlatformStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || !(bar->subControls & SC_ScrollBarGroove) || bar->rect.isEmpty()
        || !paintsGrooveApart(baseStyle()) || !copiesAsItPaints(painter)
        || proxy()->styleHint(SH_ScrollBar_Transient, option, widget)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    const qreal ratio = painter->device()->devicePixelRatio();
    const QString key = grooveKey(*bar, ratio);
    QPixmap groove;
    if (!QPixmapCache::find(key, &groove)) {
        // The image is in device pixels: 15x300 at ratio 2 makes 30x600. The pixel ratio set below
        // lets painting in logical coordinates fill it.
        QImage image(bar->rect.size() * int(ratio), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // Transparent start: pixels the groove leaves unpainted stay see-through, and isOpaque can
        // detect them.
        image.fill(Qt::transparent);
        QStyleOptionSlider alone(*bar);
        // A copy at the origin, limited to the groove, so it paints into the image's own
        // coordinates.
        alone.rect.moveTo(0, 0);
        alone.subControls = SC_ScrollBarGroove;
        QPainter groovePainter(&image);
        QProxyStyle::drawComplexControl(control, &alone, &groovePainter, widget);
        groovePainter.end();
        groove = QPixmap::fromImage(isOpaque(image) ? image.convertToFormat(QImage::Format_RGB32) : image);
        // If the cache refuses the pixmap, the next paint simply paints it again.
        QPixmapCache::insert(key, groove);
    }
    painter->drawPixmap(bar->rect.topLeft(), groove);
    QStyleOptionSlider rest(*bar);
    // The groove is removed from the rest so it is not painted twice.
    rest.subControls &= ~SC_ScrollBarGroove;
    QProxyStyle::drawComplexControl(control, &rest, painter, widget);
}

} // namespace vistel
