/*
 * Lays out and paints one outline-view row made of an icon, a middle-elided title and an optional
 * subtitle, count badge, progress area and eject button, and tracks the mouse on the eject button.
 * The geometry functions take plain sizes and flags, and each *RectForBounds method feeds them the
 * cell's fields. They chain from right to left: the eject width feeds the progress square, both
 * feed the badge, and all of them plus the icon width bound the title. Painting, hit testing,
 * editing and tracking all recompute these rectangles from the frame they are given, so nothing is
 * cached between calls. The pressed flag set while tracking picks the eject image used on the next
 * paint.
 */
#include "UI/Views/ImageAndTextCell.h"

#include <cmath>

#include <QPainter>

#include "Common/Strings/Gui/NSImageNamedImageExtended.h"

namespace vistel {

namespace ImageAndTextCellGeometry {

// Example: with bounds 0,0,200x18, a 32x32 image exceeds the limit of 18, so scale = 18/32 and the
// icon becomes 18x18 at x 5, y 0. A 16x16 image fits, is shifted right by 2 and down by 2 - 2 = 0,
// and lands at x 7.
QRectF imageRect(const QRectF& bounds, QSizeF imageSize)
{
    if (imageSize.isEmpty())
        return {};
    // The limit is the row height with its fraction dropped, so in a 17.6-high row any side above
    // 17 triggers scaling.
    const double limit = std::trunc(bounds.height());
    QRectF rect(bounds.x() + 5, bounds.y(), imageSize.width(), imageSize.height());
    if (imageSize.width() > limit || imageSize.height() > limit) {
        // The smaller ratio keeps the aspect ratio and makes the longer side exactly equal to the
        // limit.
        const double scale = std::min(limit / imageSize.height(), limit / imageSize.width());
        rect.setSize(imageSize * scale);
        rect.moveTop(bounds.y() + (bounds.height() - rect.height()) / 2);
        return rect;
    }
    // A small icon is centred in a 20 x 20 square, then lifted by 2.
    const double right = std::round((20 - imageSize.width()) / 2);
    const double down = std::round((20 - imageSize.height()) / 2);
    // A side larger than 20 gives a negative centring offset, which is clamped to 0, so such an
    // icon is never pushed left; it is still lifted by 2.
    rect.translate(std::max(right, 0.0), std::max(down, 0.0) - 2);
    return rect;
}

QRectF ejectButtonRect(const QRectF& bounds, bool hasEjectButton)
{
    const double left = bounds.x() + bounds.width() - kEjectButtonSide;
    // The button's left edge is compared with 0 itself. For example, bounds at x 0 and 15 wide
    // give -2, and the cell then has no button.
    if (!hasEjectButton || left <= 0)
        return {};
    // Only x is rounded. The 17x17 square starts at the row's top and can be taller than a short
    // row.
    return {std::round(left), bounds.y(), kEjectButtonSide, kEjectButtonSide};
}

QRectF progressRect(const QRectF& bounds, bool drawProgress, double ejectWidth)
{
    if (!drawProgress)
        return {};
    const double side = bounds.height();
    // The square's side equals the row height, and it sits 2 left of the eject button, or 2 left
    // of the right edge when ejectWidth is 0.
    return {bounds.x() + bounds.width() - ejectWidth - side - 2, bounds.y(), side, side};
}

QRectF countRect(const QRectF& bounds, std::optional<QSizeF> numberSize, double ejectWidth, double progressWidth)
{
    if (!numberSize)
        return {};
    // Example: a number 14 wide and 13 high gives max(14, 20) + 15 = 35, and a number 7 wide gives
    // max(14, 13) + 15 = 29, so short counts still get a minimum width.
    const double width = std::trunc(std::max(numberSize->height() + 1, numberSize->width() + 6) + 15);
    // The extra 4 separates the badge from a progress square. With bounds 0..200, eject 17, no
    // progress and width 35, x = trunc(200 - 17 - 35 - 2) = 146.
    const double x = std::trunc(bounds.x() + bounds.width() - ejectWidth - progressWidth - width - 2 - (progressWidth > 0 ? 4 : 0));
    return {x, bounds.y(), width, bounds.height()};
}

QPainterPath countPath(const QRectF& countRect, double numberHeight)
{
    // An empty badge box yields an empty path, so filling it in drawInteriorWithFrame draws
    // nothing.
    return countRect.isEmpty() ? QPainterPath() : roundedRect(countRect, numberHeight / 2);
}

QRectF titleRect(const QRectF& bounds, double imageWidth, double ejectWidth, double countWidth, double progressWidth)
{
    // The offset counts only the icon's width from bounds.x, not the icon's own x. With no image
    // the width is 0 and the title starts at bounds.x + 11.
    const double left = std::trunc(imageWidth + 11);
    // The progress area (and the badge's gap before it) is kept free too, so a long title never
    // runs under the mark.
    const double gapBeforeProgress = progressWidth > 0 && countWidth > 0 ? 4 : 0;
    // Example: eject 17, badge 35 and progress 18 bring in the 4 gap, so right = 78, and a
    // 200-wide row without an icon leaves the title 200 - 11 - 78 = 111 wide.
    const double right = std::trunc(ejectWidth + countWidth + progressWidth + gapBeforeProgress + 4);
    return {bounds.x() + left, bounds.y() + 2, bounds.width() - left - right, bounds.height()};
}

QRectF subTitleRect(const QRectF& titleRect, const QRectF& bounds, std::optional<double> subTitleWidth)
{
    if (!subTitleWidth)
        return {};
    const double maxX = bounds.x() + bounds.width();
    // The subtitle keeps the title's x and starts 13 below its top. Its width is the text width,
    // cut at the cell's right edge and floored at 0, so it is not limited by the title's right
    // edge.
    const double width = std::max(0.0, std::min(*subTitleWidth, maxX - titleRect.x()));
    return {titleRect.x(), titleRect.y() + 13, width, titleRect.height() - 13};
}

QSizeF cellSize(const QRectF& bounds, double titleWidth)
{
    // The preferred width is the title's text width padded by 50 and capped at the bounds; the
    // height is at most 20.
    return {std::min(titleWidth + 50, bounds.width()), std::min(bounds.height(), 20.0)};
}

QPainterPath roundedRect(const QRectF& rect, double radius)
{
    QPainterPath path;
    // Example: a 10-high badge with a 13-high number asks for a radius of 6.5 but gets 5, which
    // makes fully round ends.
    const double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    path.addRoundedRect(rect, r, r);
    return path;
}

} // namespace ImageAndTextCellGeometry

namespace G = ImageAndTextCellGeometry;

ImageAndTextCell::ImageAndTextCell()
{
    setLineBreakMode(Qt::ElideMiddle);
}

std::string ImageAndTextCell::ejectButtonImageName() const
{
    const char* state = isHighlighted() ? "selected" : "normal";
    // Pressed takes precedence over hovered, so a selected row pressed on the button asks for
    // eject-selected-mouse.PNG.
    const char* suffix = mouseDownInEjectButton_ ? "-mouse" : mouseHoveredInEjectButton_ ? "-hovered" : "";
    return std::string("eject-") + state + suffix + ".PNG";
}

QImage ImageAndTextCell::ejectButtonImage() const
{
    return NSImageNamedImageExtended::imageNamed(ejectButtonImageName(), "images");
}

QFont ImageAndTextCell::badgeFont(double pointSize)
{
    QFont font(QStringLiteral("Lucida Grande"));
    font.setPointSizeF(pointSize);
    return font;
}

QSizeF ImageAndTextCell::countNumberSize(const QWidget* view) const
{
    // The number is measured in the badge font at the cell font's size; the same size feeds both
    // the badge width and the centring of the number when drawing.
    const QFontMetricsF metrics(badgeFont(font(view).pointSizeF()));
    return {metrics.horizontalAdvance(countNumberString()), metrics.height()};
}

QRectF ImageAndTextCell::imageRectForBounds(const QRectF& bounds) const
{
    // A high-DPI image is measured in device-independent units: a 64x64 image at ratio 2 counts as
    // 32x32.
    return G::imageRect(bounds, image_.isNull() ? QSizeF() : QSizeF(image_.size()) / image_.devicePixelRatio());
}

QRectF ImageAndTextCell::ejectButtonRectForBounds(const QRectF& bounds) const
{
    return G::ejectButtonRect(bounds, hasEjectButton_);
}

QRectF ImageAndTextCell::progressRectForBounds(const QRectF& bounds) const
{
    return G::progressRect(bounds, drawProgress_, ejectButtonRectForBounds(bounds).width());
}

QRectF ImageAndTextCell::countRectForBounds(const QRectF& bounds, const QWidget* view) const
{
    return G::countRect(bounds, hasCount_ ? std::optional<QSizeF>(countNumberSize(view)) : std::nullopt,
                        ejectButtonRectForBounds(bounds).width(), progressRectForBounds(bounds).width());
}

QRectF ImageAndTextCell::titleRectForBounds(const QRectF& bounds, const QWidget* view) const
{
    return G::titleRect(bounds, imageRectForBounds(bounds).width(), ejectButtonRectForBounds(bounds).width(),
                        countRectForBounds(bounds, view).width(), progressRectForBounds(bounds).width());
}

QRectF ImageAndTextCell::subTitleRectForBounds(const QRectF& bounds, const QWidget* view) const
{
    std::optional<double> width;
    // An empty subtitle leaves width unset, and subTitleRect then returns an empty rectangle.
    if (!subTitle_.isEmpty())
        width = QFontMetricsF(font(view)).horizontalAdvance(subTitle_);
    return G::subTitleRect(titleRectForBounds(bounds, view), bounds, width);
}

QSizeF ImageAndTextCell::cellSizeForBounds(const QRectF& bounds, const QWidget* view) const
{
    return G::cellSize(bounds, QFontMetricsF(font(view)).horizontalAdvance(stringValue()));
}

void ImageAndTextCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, OutlineView& view)
{
    // The row's highlight is the view's: it draws the selection under every cell.
    painter.save();
    // Smooth scaling matters because imageRect can shrink a large icon to the row height;
    // antialiasing smooths the badge's rounded ends and the star-free icon edges.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF imageRect = imageRectForBounds(frame);
    // Without an image the padlock is skipped too, even when showPadlock_ is set.
    if (!image_.isNull()) {
        painter.drawImage(imageRect, image_);
        if (showPadlock_) {
            // Loaded once, kept for the process by the named-image registry.
            const QImage padlock = NSImageNamedImageExtended::imageNamed("LockLocked.icns", "images");
            if (!padlock.isNull())
                painter.drawImage(QRectF(imageRect.x() - 0.3 * imageRect.width(), imageRect.y() + 0.2 * imageRect.height(),
                                         0.8 * imageRect.width(), 0.8 * imageRect.height()),
                                  padlock);
        }
    }

    const QRectF titleRect = titleRectForBounds(frame, &view);
    const QString title = stringValue();
    // The cell font is set before eliding so that painter.fontMetrics measures the title in that
    // font.
    painter.setFont(font(&view));
    if (!title.isEmpty()) {
        painter.setPen(textColor(&view));
        // The title is elided to the integer width of its rectangle using the cell's line break
        // mode, which the constructor sets to middle elision.
        const QString shown = painter.fontMetrics().elidedText(title, lineBreakMode(), static_cast<int>(titleRect.width()));
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop, shown);
    }
    if (!subTitle_.isEmpty()) {
        painter.setPen(isHighlighted() ? QColor(Qt::lightGray) : QColor(Qt::gray));
        painter.drawText(subTitleRectForBounds(frame, &view), Qt::AlignLeft | Qt::AlignTop, subTitle_);
    }
    if (hasEjectButton_) {
        const QImage eject = ejectButtonImage();
        const QRectF ejectRect = ejectButtonRectForBounds(frame);
        // A row too narrow for the button yields an empty rectangle, and nothing is drawn; a
        // missing image also skips the drawing.
        if (!eject.isNull() && !ejectRect.isEmpty())
            painter.drawImage(ejectRect, eject);
    }

    if (drawProgress_)
        if (const ProgressMarkDrawing* mark = view.progressIndicator())
            mark->drawInteriorInFrame(painter, progressRectForBounds(frame), &view);

    if (hasCount_) {
        const QRectF badge = countRectForBounds(frame, &view);
        const QSizeF number = countNumberSize(&view);
        painter.fillPath(G::countPath(badge, number.height()), view.palette().color(QPalette::Highlight));
        painter.setPen(Qt::white);
        painter.setFont(badgeFont(font(&view).pointSizeF()));
        // The number's measured box is centred on the badge's centre.
        const QPointF origin = badge.center() - QPointF(number.width() / 2, number.height() / 2);
        painter.drawText(QRectF(origin, number), Qt::AlignLeft | Qt::AlignTop, countNumberString());
    }
    // Restoring undoes the font, pen and render hints set above for the caller.
    painter.restore();
}

unsigned ImageAndTextCell::hitTest(QPointF point, const QRectF& frame, const OutlineView& view) const
{
    // Order settles overlaps. The subtitle lies inside the title's rectangle, 13 below its top, so
    // a point there reports editable text before the subtitle test is reached.
    if (titleRectForBounds(frame, &view).contains(point))
        return NSCellHitContentArea | NSCellHitEditableTextArea;
    if (imageRectForBounds(frame).contains(point))
        return NSCellHitContentArea;
    if (!subTitle_.isEmpty() && subTitleRectForBounds(frame, &view).contains(point))
        return NSCellHitContentArea;
    // Only the eject button reports a trackable area.
    if (ejectButtonRectForBounds(frame).contains(point))
        return NSCellHitContentArea | NSCellHitTrackableArea;
    return NSCellHitNone;
}

QRectF ImageAndTextCell::editingRect(const QRectF& frame, const OutlineView& view) const
{
    const QRectF title = titleRectForBounds(frame, &view);
    // The editor keeps the title's top and width, starts 2 further left and is 3 shorter.
    return {title.x() - 2, title.y(), title.width(), title.height() - 3};
}

bool ImageAndTextCell::startTracking(QPointF point, const QRectF& frame, OutlineView&)
{
    const QRectF eject = ejectButtonRectForBounds(frame);
    // Without a button, tracking is refused. With one, a press anywhere returns true, with the
    // pressed flag set only inside the button.
    if (eject.isEmpty())
        return false;
    mouseDownInEjectButton_ = eject.contains(point);
    return true;
}

void ImageAndTextCell::continueTracking(QPointF point, const QRectF& frame, OutlineView&)
{
    // Dragging out of the button drops the pressed look, and dragging back in restores it.
    mouseDownInEjectButton_ = ejectButtonRectForBounds(frame).contains(point);
}

void ImageAndTextCell::stopTracking(QPointF point, const QRectF& frame, OutlineView& view)
{
    const bool inside = ejectButtonRectForBounds(frame).contains(point);
    // The pressed flag is cleared on every release. The action is sent only when the release is
    // inside the button and an action name is set.
    mouseDownInEjectButton_ = false;
    if (inside && !ejectButtonAction_.empty())
        Responder::sendAction(ejectButtonAction_, target(), &view, view.window());
}

QRectF ImageAndTextCell::trackingRect(const QRectF& frame, const OutlineView&) const
{
    // The tracking area is just the eject button and is empty when the cell has none.
    return ejectButtonRectForBounds(frame);
}

} // namespace vistel
