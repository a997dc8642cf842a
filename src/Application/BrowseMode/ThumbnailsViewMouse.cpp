// ThumbnailsView: mouse presses, the rubber band, autoscroll, drags and the context menu.

#include <algorithm>
#include <cmath>

#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetricsF>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include "Application/BrowseMode/ThumbnailDecorations.h"
#include "Application/BrowseMode/ThumbnailsView.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Platform/Gui/Pasteboard.h"
#include "Platform/Imaging/MultiImage.h"

namespace vistel {

namespace {

// Motion below this many points in both directions neither drags nor draws a band.
constexpr double kDragThreshold = 6.0;
// Seconds between autoscroll ticks. The repeating timer runs while a band is drawn and the pointer
// has left the visible rect.
constexpr double kAutoscrollInterval = 0.1;
// Least scroll per tick, in points. A pointer farther out scrolls by its distance: 40 above the
// top scrolls up 40, 10 above scrolls up 16.
constexpr int kAutoscrollStep = 16;

// Takes the representation best suited to size and converts its pixels. Returns a null QImage when
// the image, the representation or its pixels are missing, which dragImageForItem replaces with a
// plain square.
QImage pixelsOf(const Ref<MultiImage>& image, QSizeF size)
{
    if (!image)
        return {};
    Ref<ImageRep> rep = image->bestRepresentationForSize(size);
    Ref<PlatformImage> pixels = rep ? rep->cgImage() : Ref<PlatformImage>();
    return pixels ? pixels->toQImage() : QImage();
}

} // namespace

// --- press, motion, release ------------------------------------------------------------------------

void ThumbnailsView::mousePressEvent(QMouseEvent* event)
{
    // A right press never starts a drag or band; it only records the clicked item and asks the
    // delegate for a menu.
    if (event->button() == Qt::RightButton) {
        // The context menu: the control selects the item (or nothing) and asks the handler.
        const QPointF point = event->position();
        const std::uint64_t index = itemIndexForPoint(point);
        // An index beyond int's range becomes -1, so the early return below skips the menu.
        setControlClickedItem(index > 0x7fffffffu ? -1 : int(index));
        if (controlClickedItem_ < 0 || !userActionsDelegate_)
            return;
        if (QMenu* menu = userActionsDelegate_->itemsViewPerformControlClick(this)) {
            // A menu with no parent is deleted when it closes; a parented menu is left to its
            // parent.
            if (!menu->parent())
                menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(event->globalPosition().toPoint());
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Every left press starts from clean tracking state; a double click's second press comes
    // through here too.
    clickCount_ = 1;
    soleSelectionOnRelease_ = -1;
    flags_.isMouseDown = true;
    flags_.startDrag = false;
    flags_.startSelectionFrame = false;
    trackedDecoration_ = nullptr;
    const QPointF point = event->position();
    startMouseDownPoint_ = currentMouseDownPoint_ = point;
    lastPointerGlobal_ = event->globalPosition();
    const std::uint64_t index = itemIndexForPoint(point);
    // The hit needs both a real item and the point inside its active rect, so the margin around a
    // thumbnail counts as background and starts a band.
    const bool hit = index < itemsCount() && activeRectForItemIndex(index).contains(point);
    IndexSet selection = selectedItemsIndexes();
    // Recorded even on a miss, as -1 when the index does not fit an int.
    setClickedItem(index > 0x7fffffffu ? -1 : int(index));
    if (hit) {
        // A press on a thumbnail mark (decoration) is tracked by the mark instead of selecting.
        if (Ref<FileSystemItemMO> item = itemAtIndex(index))
            if (startTrackingForDecorationWithItem(*item, itemRectForIndex(index), point))
                return; // the mark took the press: selection, drag and band stay as they are
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        if (modifiers & Qt::ControlModifier) {
            if (selection.containsIndex(index))
                selection.removeIndex(index);
            else
                selection.addIndex(index);
        } else if (modifiers & Qt::ShiftModifier) {
            if (selection.empty()) {
                selection.addIndex(index);
            } else {
                // Extends from the highest selected index, not from an anchor. With {3, 8}
                // selected, a shift-click on 5 gives from 5, to 8 and adds 5..8 (count 4).
                const std::uint64_t last = selection.lastIndex();
                const std::uint64_t from = std::min(index, last), to = std::max(index, last);
                selection.addRange(from, to - from + 1);
            }
        } else if (!selection.containsIndex(index)) {
            selection = IndexSet(index);
        } else if (selection.count() > 1) {
            // Never narrowed on the press: a drag from here carries the whole selection.
            soleSelectionOnRelease_ = static_cast<std::int64_t>(index);
        }
        flags_.startDrag = true;
    } else {
        // With Shift or Ctrl held, the band adds to the existing selection on release; otherwise
        // the press clears it first.
        if (!(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
            selection.removeAllIndexes();
        flags_.startSelectionFrame = true;
    }
    // Set and queued on every left press, even when the selection is unchanged.
    setSelectedItemIndexes(selection);
    enqueueReorderRequestsForItemsWithIndexes(selection);
}

void ThumbnailsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The second press of a double click acts as a press, and its release reports the double click.
    mousePressEvent(event);
    // Set after the call because mousePressEvent resets clickCount_ to 1.
    clickCount_ = 2;
}

void ThumbnailsView::mouseMoveEvent(QMouseEvent* event)
{
    if (!flags_.isMouseDown || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF previous = currentMouseDownPoint_;
    currentMouseDownPoint_ = event->position();
    lastPointerGlobal_ = event->globalPosition();
    // Ignored only while both axes stay under the threshold: 5 right and 7 down already counts as
    // a move.
    if (std::abs(currentMouseDownPoint_.x() - startMouseDownPoint_.x()) < kDragThreshold
        && std::abs(currentMouseDownPoint_.y() - startMouseDownPoint_.y()) < kDragThreshold)
        return;
    // While a mark tracks the press, motion neither drags nor draws a band.
    if (trackedDecoration_)
        return;
    if (flags_.startDrag) {
        // The first move past the threshold starts the drag. It runs to the drop inside
        // startDragOfSelection, which resets the press state afterwards.
        startDragOfSelection();
        return;
    }
    if (flags_.startSelectionFrame) {
        redrawBandChange(previous);
        // Started once, the first time the pointer leaves the visible rect. It keeps running until
        // autoscrollTick or finishPress stops it.
        if (!autoScrollTimer_ && !visibleRect().contains(currentMouseDownPoint_)) {
            // The timer holds only a guarded pointer, so a tick after the view is destroyed does
            // nothing.
            QPointer<ThumbnailsView> self(this);
            autoScrollTimer_ = RunLoop::main()->scheduleTimer(
                kAutoscrollInterval, true,
                [self](RunLoop::Timer&) {
                    if (self)
                        self->autoscrollTick();
                },
                {NSEventTrackingRunLoopMode, NSDefaultRunLoopMode});
        }
    }
}

void ThumbnailsView::redrawBandChange(QPointF previous)
{
    // Repaints the old and new band rectangles and the item areas under both, so items leaving the
    // band lose their highlight. The area is grown by one point on each side.
    QRectF area = updateItemsRectWithPoints(startMouseDownPoint_, currentMouseDownPoint_)
                      .united(updateItemsRectWithPoints(startMouseDownPoint_, previous))
                      .united(makeRectFromPoints(startMouseDownPoint_, previous))
                      .united(makeRectFromPoints(startMouseDownPoint_, currentMouseDownPoint_));
    update(area.adjusted(-1, -1, 1, 1).toAlignedRect());
}

void ThumbnailsView::autoscrollTick()
{
    QScrollArea* area = enclosingScrollArea();
    // The timer outlives the press unless stopped here: a release or end of band stops it on the
    // next tick.
    if (!flags_.isMouseDown || !flags_.startSelectionFrame || !area) {
        stopAutoscroll();
        return;
    }
    const QPointF pointer = mapFromGlobal(lastPointerGlobal_);
    const QRectF visible = visibleRect();
    QScrollBar* bar = area->verticalScrollBar();
    int step = 0;
    if (pointer.y() < visible.top())
        step = -std::max(kAutoscrollStep, int(visible.top() - pointer.y()));
    else if (pointer.y() > visible.bottom())
        step = std::max(kAutoscrollStep, int(pointer.y() - visible.bottom()));
    // The pointer is back inside: no scroll this tick, but the timer keeps running.
    if (step == 0)
        return;
    const int before = bar->value();
    bar->setValue(before + step);
    const int moved = bar->value() - before;
    // At either end of the scroll range the value does not move, and nothing is redrawn.
    if (moved == 0)
        return;
    // The pointer stays where it is on screen: in the grid it moved by the scroll distance.
    const QPointF previous = currentMouseDownPoint_;
    // The same screen point maps to a new grid point after scrolling, so the band grows with the
    // scroll.
    currentMouseDownPoint_ = mapFromGlobal(lastPointerGlobal_);
    redrawBandChange(previous);
}

void ThumbnailsView::stopAutoscroll()
{
    if (autoScrollTimer_) {
        autoScrollTimer_->invalidate();
        autoScrollTimer_ = nullptr;
    }
}

void ThumbnailsView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !flags_.isMouseDown) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // Only a single click narrows the selection; after a drag, finishPress has already set
    // soleSelectionOnRelease_ to -1.
    if (soleSelectionOnRelease_ >= 0 && clickCount_ == 1) {
        // A click without a drag on one of several selected items selects it alone.
        const IndexSet sole(static_cast<std::uint64_t>(soleSelectionOnRelease_));
        soleSelectionOnRelease_ = -1;
        setSelectedItemIndexes(sole);
        enqueueReorderRequestsForItemsWithIndexes(sole);
    }
    // The delegate hears the click before any band selection below is applied.
    if (userActionsDelegate_) {
        if (clickCount_ == 1)
            userActionsDelegate_->itemsViewPerformClick(this);
        else if (clickCount_ == 2)
            userActionsDelegate_->itemsViewPerformDoubleClick(this);
    }
    if (flags_.startSelectionFrame) {
        const QRectF band = selectionFrame();
        IndexSet selection = selectedItemsIndexes();
        // Items the band touches are added to the selection held at release, which the press
        // cleared unless Shift or Ctrl was down.
        selection.addIndexes(itemsIndexRangeForRect(band));
        flags_.startSelectionFrame = false;
        setSelectedItemIndexes(selection);
        enqueueReorderRequestsForItemsWithIndexes(selection);
        // Repaints the items under the last band so its outline and highlight are erased.
        update(updateItemsRectWithPoints(startMouseDownPoint_, currentMouseDownPoint_).adjusted(-1, -1, 1, 1).toAlignedRect());
    }
    finishPress();
}

// Ends a press; called on release and after a drag returns. It also stops autoscroll.
void ThumbnailsView::finishPress()
{
    flags_.isMouseDown = false;
    flags_.startDrag = false;
    flags_.startSelectionFrame = false;
    trackedDecoration_ = nullptr;
    soleSelectionOnRelease_ = -1;
    stopAutoscroll();
}

void ThumbnailsView::contextMenuEvent(QContextMenuEvent* event)
{
    // Right presses are handled as they come (mousePressEvent); the menu key opens the menu of
    // the first selected item.
    if (event->reason() != QContextMenuEvent::Keyboard || !userActionsDelegate_)
        return;
    // An empty selection gives NSNotFound and opens no menu.
    const std::uint64_t first = selectedItemsIndexes().firstIndex();
    if (first == NSNotFound || first >= itemsCount())
        return;
    setControlClickedItem(int(first));
    if (QMenu* menu = userActionsDelegate_->itemsViewPerformControlClick(this)) {
        if (!menu->parent())
            menu->setAttribute(Qt::WA_DeleteOnClose);
        // The menu opens at the centre of the item's grid rect, in screen coordinates.
        menu->popup(mapToGlobal(gridRectForItemIndex(first).center().toPoint()));
    }
}

// --- drags ---------------------------------------------------------------------------------------------------

QImage ThumbnailsView::dragImageForItem(std::uint64_t index, std::uint64_t count, int* pictureShift) const
{
    Ref<MultiImage> image = imageAtIndex(index, QSizeF(itemSize_, itemSize_));
    QSizeF scaled = scaledItemSizeForSize(pixelSizeOf(image.get()), itemSize_);
    QImage picture = pixelsOf(image, scaled);
    // A missing or empty picture becomes an orange square of the item size, rounded and at least 1
    // point.
    if (picture.isNull() || scaled.isEmpty()) {
        const int side = std::max(1, int(std::lround(itemSize_)));
        picture = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(255, 128, 0)); // orange
        scaled = QSizeF(side, side);
    }
    const int w = std::max(1, int(std::lround(scaled.width())));
    const int h = std::max(1, int(std::lround(scaled.height())));
    int shift = 0, growth = 0;
    QString countText;
    QFont badgeFont(QStringLiteral("Lucida Grande"));
    badgeFont.setPointSizeF(12);
    QSizeF textSize;
    int diameter = 0;
    int circleX = 0;
    // Badge geometry, for example with w = 100, h = 100 and count 12 with text about 14 by 15: d =
    // 15, diameter = 20, circleX = 95 - 20 = 75. For w = 10, circleX = -15, so the image is
    // widened by shift = 15 on the left.
    if (count > 1) {
        countText = QString::number(count);
        const QFontMetricsF metrics(badgeFont);
        textSize = QSizeF(metrics.horizontalAdvance(countText), metrics.height());
        const int d = int(std::max(std::ceil(textSize.width()), std::ceil(textSize.height())));
        diameter = d + 5;
        circleX = int(std::trunc(w - 5.0)) - diameter;
        if (circleX < 0) {
            shift = -circleX;
            circleX = 0;
        }
        // A picture shorter than d + 10 gets extra rows above it, so the badge fits: h = 20 and d
        // = 15 give growth = 5.
        if (d + 10 > h)
            growth = d + 10 - h;
    }
    QImage drag(w + shift, h + growth, QImage::Format_ARGB32_Premultiplied);
    drag.fill(Qt::transparent);
    QPainter painter(&drag);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Source mode with opacity 0.5 writes the picture half transparent over the transparent fill;
    // SourceOver is restored for the badge.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setOpacity(0.5);
    painter.drawImage(QRectF(shift, growth, w, h), picture);
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (count > 1) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The circle's lower edge 5 points above the picture's bottom.
        const QRectF circle(circleX, drag.height() - 5.0 - diameter, diameter, diameter);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1.0f, 0.111f, 0.111f, 0.777f));
        painter.drawEllipse(circle);
        // The centre is floored so the count's text starts on whole points.
        const double cx = std::floor(circle.center().x()), cy = std::floor(circle.center().y());
        painter.setPen(Qt::white);
        painter.setFont(badgeFont);
        painter.drawText(QRectF(cx - 1 - textSize.width() / 2, cy - textSize.height() / 2 - 2, textSize.width() + 2,
                                textSize.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, countText);
    }
    painter.end();
    if (pictureShift)
        *pictureShift = shift;
    return drag;
}

bool ThumbnailsView::startDragOfSelection()
{
    // With no delegate or no drag types, no drag starts and the press flags stay as they are.
    if (!userActionsDelegate_)
        return false;
    // The picture shows the pressed item, while the count badge shows the whole selection.
    const std::uint64_t index = itemIndexForPoint(startMouseDownPoint_);
    const IndexSet selection = selectedItemsIndexes();
    if (userActionsDelegate_->pasteboardDragTypesForItemsView(this).empty())
        return false;
    Ref<Pasteboard> board = Pasteboard::dragPasteboard();
    // The drag pasteboard is emptied before the delegate writes the selection to it through
    // "copyToDrag:".
    board->declareTypes({});
    userActionsDelegate_->processItems(selection, "copyToDrag:", this);
    // The drag takes a copy of what the delegate put on the drag pasteboard.
    auto* data = new QMimeData;
    const QMimeData* source = board->mimeData();
    for (const QString& format : source->formats())
        data->setData(format, source->data(format));

    int shift = 0;
    const QImage image = dragImageForItem(index, selection.count(), &shift);
    const QRectF thumb = itemRectForIndex(index);
    // The previous drag is deleted only later, so lastDragMimeData refers to the newest drag.
    if (lastDrag_)
        lastDrag_->deleteLater();
    auto* drag = new QDrag(this);
    lastDrag_ = drag;
    drag->setMimeData(data);
    drag->setPixmap(QPixmap::fromImage(image));
    // The pointer keeps its place over the picture.
    const QPointF grab = startMouseDownPoint_ - thumb.topLeft();
    // Hot spot = press offset in the thumbnail, plus shift and the rows the image has beyond the
    // thumbnail's height. Grab (30, 40), shift 15, image height 105, thumbnail 100 give (45, 45).
    drag->setHotSpot(QPoint(int(grab.x()) + shift, int(grab.y()) + (image.height() - int(thumb.height()))));
    QPointer<ThumbnailsView> self(this);
    // A move the receiver reports means it moved the files itself: nothing is deleted here.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    // The view may be destroyed during the drag's event loop, so the reset runs only if it still
    // exists.
    if (self)
        finishPress();
    return true;
}

QMimeData* ThumbnailsView::lastDragMimeData() const
{
    // Null until the first drag starts.
    return lastDrag_ ? lastDrag_->mimeData() : nullptr;
}

} // namespace vistel
