/*
 * Reads print-layout slots from the layout XML and works out where pictures go on a sheet.
 * ZOVPrintLayout wraps a "layout" element and hands out a fresh ZOVLayoutObjectsEnumerator, which
 * yields one ZOVLayoutImage per "image" child in document order. Each slot reads its rectangle in
 * reference-page inches, scales it to the sheet, centres a picture of the print size in it, and
 * maps that through PrintCanvas into device coordinates for drawing. The counting, lookup, overlap
 * check and icon all walk a new enumerator, so the XML is re-read on each call.
 */
#include "Application/Printing/PrintLayout.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include <QPainter>

#include "Catalogue/FileSystemItemMO.h"
#include "Common/XML/XMLNodeEnumerator.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// ASCII case-insensitive equality: lengths must match first, then each byte is lowered through
// unsigned char so that bytes above 127 are valid input to std::tolower.
bool sameName(const char* name, std::string_view wanted)
{
    std::string_view have(name);
    if (have.size() != wanted.size())
        return false;
    for (std::size_t i = 0; i < have.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(have[i])) != std::tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

// A decimal number of the slot element as a 32-bit float; nil when missing, not a number, not
// finite or beyond a float's range.
std::optional<float> floatParameter(const XMLNode& node, std::string_view name)
{
    // strtof stops at the first character it cannot use, so trailing text is ignored ("1.5in"
    // reads 1.5); an end pointer still at the start means no digits were read at all.
    const std::optional<std::string> text = node.getParameterByName(name);
    if (!text)
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(text->c_str(), &end);
    // An out-of-range text makes strtof return an infinity, which the isfinite test turns into nil
    // along with "inf" and "nan".
    if (end == text->c_str() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

// --- sizes --------------------------------------------------------------------------------

int SizeExtensions::compareSizes(QSizeF a, QSizeF b)
{
    // Sorts larger sizes first: for (8, 10) against (8, 12) the widths tie and 10 < 12, so the
    // result is 1 and `b` comes first.
    if (a.width() != b.width())
        return a.width() > b.width() ? -1 : 1;
    if (a.height() != b.height())
        return a.height() > b.height() ? -1 : 1;
    return 0;
}

float SizeExtensions::asFloat(double value)
{
    // For example 1e300 and NaN both give 0, while 8.27 becomes the nearest float; the range test
    // comes before the cast, which would otherwise have no defined result.
    return std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::max() ? float(value) : 0;
}

Value SizeExtensions::serrializeToDictionary(QSizeF size)
{
    // The stored doubles carry float-rounded values, so loadFromDictionary gives back exactly the
    // size that was saved.
    return Value::dictionary({{WidthKey, Value(double(asFloat(size.width())))}, {HeightKey, Value(double(asFloat(size.height())))}});
}

QSizeF SizeExtensions::loadFromDictionary(const Value& dictionary)
{
    return QSizeF(asFloat(dictionary.get(WidthKey).toDouble()), asFloat(dictionary.get(HeightKey).toDouble()));
}

QSizeF SizeExtensions::asFloats(QSizeF size) { return QSizeF(asFloat(size.width()), asFloat(size.height())); }

// --- the canvas ---------------------------------------------------------------------------

QSizeF PrintCanvas::defaultPageSize() { return QSizeF(8.27f, 11.69f); }

QPointF PrintCanvas::convertPointCoordinates(const QRectF& rect, const QRectF& canvasRect, QPointF point)
{
    // Only the canvas's size is used: with rect (10, 20, 827, 1169) and a canvas of 8.27 x 11.69,
    // the point (1, 1) maps to (110, 120).
    return QPointF(rect.x() + rect.width() / canvasRect.width() * point.x(),
                   rect.y() + rect.height() / canvasRect.height() * point.y());
}

QRectF PrintCanvas::convertRectCoordinates(const QRectF& rect, const QRectF& canvasRect, const QRectF& target)
{
    const QPointF origin = convertPointCoordinates(rect, canvasRect, target.topLeft());
    // The far corner is mapped as a point too, so the result scales both size and position; a
    // negative width or height stays negative.
    const QPointF corner = convertPointCoordinates(rect, canvasRect, target.topLeft() + QPointF(target.width(), target.height()));
    return QRectF(origin, corner);
}

// --- layouts ------------------------------------------------------------------------------

Ref<ZOVPrintLayout> ZOVPrintLayout::create(XMLDocumentPtr document, pugi::xml_node node)
{
    // A null document or node gives no layout rather than a wrapper around nothing.
    if (!document || !node)
        return nullptr;
    return Ref<ZOVPrintLayout>::adopt(new ZOVPrintLayout(std::move(document), node));
}

void ZOVPrintLayout::registerWrapperClass()
{
    // call_once makes repeated or concurrent calls register the factory only once.
    static std::once_flag once;
    std::call_once(once, [] {
        XMLNodeEnumerator::registerWrapperClass(XMLNodeType::PrintLayout,
                                                [](XMLDocumentPtr document, pugi::xml_node node) -> Ref<XMLNode> {
                                                    return ZOVPrintLayout::create(std::move(document), node);
                                                });
    });
}

Ref<ZOVLayoutObjectsEnumerator> ZOVPrintLayout::objectsEnumerator() { return ZOVLayoutObjectsEnumerator::create(this); }

std::size_t ZOVPrintLayout::objectsCount()
{
    // Each call walks a new enumerator, so the count follows the XML as it is now.
    std::size_t count = 0;
    const Ref<ZOVLayoutObjectsEnumerator> slotList = objectsEnumerator();
    while (slotList->nextObject())
        ++count;
    return count;
}

std::size_t ZOVPrintLayout::imagesCount()
{
    std::size_t count = 0;
    const Ref<ZOVLayoutObjectsEnumerator> slotList = objectsEnumerator();
    // Every object the enumerator yields is a ZOVLayoutImage, whose isPictureObject returns true,
    // so this count equals objectsCount.
    while (const Ref<ZOVLayoutImage> slot = slotList->nextObject())
        if (slot->isPictureObject())
            ++count;
    return count;
}

Ref<ZOVLayoutImage> ZOVPrintLayout::imageAtIndex(std::size_t index)
{
    const Ref<ZOVLayoutObjectsEnumerator> slotList = objectsEnumerator();
    // Linear walk: index 0 returns the first slot, and an index at or past the count returns the
    // null that ends the enumeration.
    for (std::size_t i = 0;; ++i) {
        Ref<ZOVLayoutImage> slot = slotList->nextObject();
        if (!slot || i == index)
            return slot;
    }
}

// Compares every pair of centred picture rectangles. QRectF::intersects is false for rectangles
// that only touch and for empty ones, so a slot without a rectangle never blocks a size.
bool ZOVPrintLayout::isPictureSizeSupported(QSizeF printSize, QSizeF documentSize)
{
    std::vector<QRectF> rects;
    const Ref<ZOVLayoutObjectsEnumerator> slotList = objectsEnumerator();
    while (const Ref<ZOVLayoutImage> slot = slotList->nextObject()) {
        const QRectF rect = slot->pictureRectWithSize(printSize, documentSize);
        if (debugLogging()) {
            char line[160];
            std::snprintf(line, sizeof line, "theRect: %.0f %.0f %.0f %.0f", std::trunc(rect.x()), std::trunc(rect.y()),
                          std::trunc(rect.width()), std::trunc(rect.height()));
            ZovDebugLog(line);
        }
        rects.push_back(rect);
    }
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::size_t j = i + 1; j < rects.size(); ++j)
            if (rects[i].intersects(rects[j]))
                return false;
    return true;
}

// --- the slot enumerator ------------------------------------------------------------------

Ref<ZOVLayoutObjectsEnumerator> ZOVLayoutObjectsEnumerator::create(ZOVPrintLayout* layout)
{
    if (!layout)
        return nullptr;
    return Ref<ZOVLayoutObjectsEnumerator>::adopt(new ZOVLayoutObjectsEnumerator(layout));
}

Ref<ZOVLayoutImage> ZOVLayoutObjectsEnumerator::nextObject()
{
    pugi::xml_node node;
    // The first call starts at the layout's first child. Later calls resume after the slot last
    // returned; once the walk has ended, current_ is null and every further call returns null.
    if (!started_) {
        started_ = true;
        node = layout_->getXMLNode().first_child();
    } else if (current_) {
        node = current_->getXMLNode().next_sibling();
    }
    for (; node; node = node.next_sibling()) {
        // Text, comment and other non-element nodes, and elements with other names, are skipped.
        if (node.type() == pugi::node_element && sameName(node.name(), "image")) {
            // A slot that cannot be created (its layout has no document) is returned as null and
            // so ends the enumeration.
            current_ = ZOVLayoutImage::create(node, layout_.get());
            return current_;
        }
    }
    current_ = nullptr;
    return nullptr;
}

// --- slotList --------------------------------------------------------------------------------

ZOVLayoutImage::ZOVLayoutImage(XMLDocumentPtr document, pugi::xml_node node, ZOVPrintLayout* layout)
    : ZOVLayoutObject(std::move(document), node)
    , layout_(layout)
{
}

Ref<ZOVLayoutImage> ZOVLayoutImage::create(pugi::xml_node node, ZOVPrintLayout* layout)
{
    // The slot shares its layout's document; without one it has nothing to read.
    if (!node || !layout || !layout->document())
        return nullptr;
    return Ref<ZOVLayoutImage>::adopt(new ZOVLayoutImage(layout->document(), node, layout));
}

QRectF ZOVLayoutImage::imageRect() const
{
    const std::optional<float> x = floatParameter(*this, "XPosition");
    const std::optional<float> y = floatParameter(*this, "YPosition");
    const std::optional<float> width = floatParameter(*this, "width");
    const std::optional<float> height = floatParameter(*this, "height");
    // All four numbers are needed; a rectangle with a negative side is returned as read.
    if (!x || !y || !width || !height)
        return QRectF();
    return QRectF(*x, *y, *width, *height);
}

QRectF ZOVLayoutImage::imageRectForDocumentSize(QSizeF documentSize) const
{
    const QRectF rect = imageRect();
    // A zero side means "no sheet size": the slot stays in reference-page inches.
    if (documentSize.width() == 0 || documentSize.height() == 0)
        return rect;
    const QSizeF page = PrintCanvas::defaultPageSize();
    // Float arithmetic keeps the 32-bit precision of the stored sizes. For a 4 x 6 sheet, xScale =
    // 4 / 8.27 ≈ 0.484, so a slot at x = 1 moves to about 0.484.
    const float xScale = float(documentSize.width()) / float(page.width());
    const float yScale = float(documentSize.height()) / float(page.height());
    return QRectF(float(rect.x()) * xScale, float(rect.y()) * yScale, float(rect.width()) * xScale,
                  float(rect.height()) * yScale);
}

QRectF ZOVLayoutImage::pictureRectWithSize(QSizeF printSize, QSizeF documentSize) const
{
    const QRectF slot = imageRectForDocumentSize(documentSize);
    // A slot without a rectangle holds no picture, and so never blocks a size.
    if (slot.isEmpty())
        return QRectF();
    double width = printSize.width();
    double height = printSize.height();
    // A landscape slot swaps the print size's sides: print size 3 x 5 in a 4 x 2 slot becomes 5 x
    // 3. A square slot keeps the print size as given.
    if (slot.width() > slot.height())
        std::swap(width, height);
    if (width == 0)
        width = slot.width();
    if (height == 0)
        height = slot.height();
    return QRectF(slot.center().x() - width / 2, slot.center().y() - height / 2, width, height);
}

double ZOVLayoutImage::scaleByDrawAttributes(const DrawAttributes& attributes, double xScale, double yScale)
{
    // With a 100 x 50 device and a 200 x 200 picture the scales are 0.5 and 0.25: fitting uses
    // 0.25, cropping 0.5.
    return attributes.crop ? std::max(xScale, yScale) : std::min(xScale, yScale);
}

// The null QImage clears the screen image; printing uses this overload because it passes the
// decoded picture to draw directly.
void ZOVLayoutImage::setCurrentImage(FileSystemItemMO* item) { setCurrentImage(item, QImage()); }

void ZOVLayoutImage::setCurrentImage(FileSystemItemMO* item, QImage image)
{
    item_ = Ref<FileSystemItemMO>(item);
    image_ = std::move(image);
}

QRectF ZOVLayoutImage::deviceRect(const QRectF& pageRect, const QRectF& canvasRect, const DrawAttributes& attributes) const
{
    // The picture rectangle is in sheet inches, and canvasRect is that sheet, so the result lies
    // in pageRect's coordinates.
    const QRectF picture = pictureRectWithSize(attributes.printSize, attributes.documentSize);
    return PrintCanvas::convertRectCoordinates(pageRect, canvasRect, picture);
}

std::pair<double, bool> ZOVLayoutImage::placement(const QRectF& device, const DrawAttributes& attributes,
                                                  QSizeF pictureSize)
{
    const double iw = pictureSize.width();
    const double ih = pictureSize.height();
    // The upright scale matches picture width to device width and picture height to device height.
    const double scale = scaleByDrawAttributes(attributes, device.width() / iw, device.height() / ih);
    if (attributes.autoRotate) {
        const double turned = scaleByDrawAttributes(attributes, device.width() / ih, device.height() / iw);
        // The turned scale swaps the picture's sides. When fitting, it wins when it is at least
        // the upright scale. When cropping, it wins when it is at most the upright scale, which
        // crops less. Ties go to turning. Example, fit: a 100 x 200 device and a 400 x 200 picture
        // give 0.25 upright and 0.5 turned, so the picture is turned.
        if (scaleByDrawAttributes(attributes, scale, turned) == scale)
            return {turned, true};
    }
    return {scale, false};
}

QSizeF ZOVLayoutImage::drawnSize(const QRectF& pageRect, const QRectF& canvasRect, const DrawAttributes& attributes,
                                 QSizeF pictureSize) const
{
    return drawnSizeInDevice(deviceRect(pageRect, canvasRect, attributes), attributes, pictureSize);
}

QSizeF ZOVLayoutImage::drawnSizeInDevice(const QRectF& device, const DrawAttributes& attributes, QSizeF pictureSize)
{
    // An empty picture or device gives an empty size, which also keeps placement from dividing by
    // zero.
    if (pictureSize.isEmpty() || device.isEmpty())
        return QSizeF();
    const double scale = placement(device, attributes, pictureSize).first;
    // The result is the upright picture's size times the scale, even when placement turns it.
    return pictureSize * scale;
}

void ZOVLayoutImage::draw(QPainter& painter, const QRectF& pageRect, const QRectF& canvasRect,
                          const DrawAttributes& attributes, const QImage& picture) const
{
    if (!layout_ || picture.isNull())
        return;
    // normalized turns a rectangle with negative sides around, so clipping and centring work on
    // it.
    const QRectF device = deviceRect(pageRect, canvasRect, attributes).normalized();
    if (device.isEmpty())
        return;
    const QSizeF size = picture.size();
    const auto [scale, turned] = placement(device, attributes, size);
    // save/restore brackets the clip, translation, rotation and opacity, so later slots start from
    // the caller's painter state.
    painter.save();
    painter.setClipRect(device, Qt::IntersectClip);
    painter.translate(device.center());
    // A positive angle turns clockwise on Qt's y-down axes, so the picture's width lies along the
    // device's height.
    if (turned)
        painter.rotate(90);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(1.0);
    const QSizeF drawn = size * scale;
    // The rectangle is centred on the translated origin, so the picture sits at the device
    // rectangle's centre whether or not it is turned.
    painter.drawImage(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()), picture);
    painter.restore();
}

void ZOVLayoutImage::drawNavigation(QPainter& painter)
{
    // The bands run along the positive x and y axes from the current origin, showing where a
    // translation or rotation has put it.
    painter.fillRect(QRectF(0, -2, 8000, 4), Qt::green);
    painter.fillRect(QRectF(-2, 0, 4, 8000), Qt::red);
}

// --- icons --------------------------------------------------------------------------------

QImage renderLayoutIcon(ZOVPrintLayout& layout, QSize size)
{
    // The transparent fill leaves the area around the sheet see-through.
    QImage icon(size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF page = PrintCanvas::defaultPageSize();
    // The sheet, as large as the icon allows with a pixel of margin.
    const QSizeF sheetSize = page.scaled(QSizeF(size) - QSizeF(2, 2), Qt::KeepAspectRatio);
    const QRectF sheet(QPointF((size.width() - sheetSize.width()) / 2, (size.height() - sheetSize.height()) / 2), sheetSize);
    painter.setPen(QPen(QColor(120, 120, 120), 1));
    painter.setBrush(Qt::white);
    // Moving the 1-pixel pen half a pixel inward puts the border on whole pixels, inside the
    // sheet.
    painter.drawRect(sheet.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(70, 120, 190));
    const QRectF canvas(QPointF(), page);
    const Ref<ZOVLayoutObjectsEnumerator> slotList = layout.objectsEnumerator();
    while (const Ref<ZOVLayoutImage> slot = slotList->nextObject())
        painter.drawRect(PrintCanvas::convertRectCoordinates(sheet, canvas, slot->imageRect()));
    // Ending the painter finishes drawing before the image is returned.
    painter.end();
    return icon;
}

} // namespace vistel
