/*
 * Draws a twelve-spoke spinning progress mark and tracks which tree items show it.
 * ZOVProgressUpdateInfo pairs an item with the time it must next be rechecked, one second ahead.
 * The first record starts a repeating 0.1 s timer. Each tick only enqueues a coalesced
 * notification, and this indicator's own observer of that notification advances the phase,
 * rechecks expired items with the host and repaints their marks. Removing the last record, or
 * clear(), stops the timer, drops any queued tick and resets the phase to 0. mark() computes the
 * geometry alone, and drawInteriorInFrame paints it.
 */
#include "UI/Views/ZOVProgressIndicator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPen>

#include "Platform/NotificationQueue.h"
#include "UI/Views/ImageAndTextCell.h"

namespace vistel {

// --- ZOVProgressUpdateInfo ---------------------------------------------------------------------

ZOVProgressUpdateInfo::ZOVProgressUpdateInfo(Ref<Object> item) : item_(std::move(item)), updateDate_(nextUpdateTime()) { }

Ref<ZOVProgressUpdateInfo> ZOVProgressUpdateInfo::create(Ref<Object> item)
{
    return makeRef<ZOVProgressUpdateInfo>(std::move(item));
}

RunLoop::TimePoint ZOVProgressUpdateInfo::nextUpdateTime()
{
    return RunLoop::Clock::now() + std::chrono::seconds(1);
}

bool ZOVProgressUpdateInfo::isUpdateExpired() const
{
    // Strict comparison: a record expires only once its check time has passed, not at the exact
    // instant.
    return updateDate_ < RunLoop::Clock::now();
}

// --- ZOVProgressIndicator ----------------------------------------------------------------------

ZOVProgressIndicator::ZOVProgressIndicator(ZOVProgressIndicatorHost* host) : host_(host)
{
    // Registered with the indicator itself as the object, so only ticks posted by this indicator
    // reach its handler; the observer is removed in the destructor.
    NotificationCenter::defaultCenter().addObserver(
        this, [this](const Notification& notification) { updateProgressNotificationHandler(notification); },
        UpdateItemsCellNotification, this);
}

Ref<ZOVProgressIndicator> ZOVProgressIndicator::create(ZOVProgressIndicatorHost* host)
{
    return makeRef<ZOVProgressIndicator>(host);
}

ZOVProgressIndicator::~ZOVProgressIndicator()
{
    // A host-less indicator never registered an observer or scheduled a timer, so there is nothing
    // to undo.
    if (!host_)
        return;
    // No tick can be queued now: a queued one holds the indicator.
    if (redrawTimer_)
        redrawTimer_->invalidate();
    NotificationCenter::defaultCenter().removeObserver(this);
}

ZOVProgressIndicator::Mark ZOVProgressIndicator::mark(const QRectF& frame, unsigned phase, bool topDown)
{
    Mark mark;
    // The horizontal centre is half the smaller side from the left edge, but the vertical centre
    // is the middle of the frame. Example: a 40x20 frame at the origin gives size 20, centre
    // (10,10), line width 1.6, and radii 5.4 and 9.6, since 20 is below 32.
    const double size = std::min(frame.width(), frame.height());
    const QPointF centre(frame.x() + size * 0.5, frame.y() + frame.height() * 0.5);
    mark.lineWidth = size * 0.08;
    mark.innerRadius = size >= 32 ? size * 0.23 : size * 0.27;
    mark.outerRadius = size >= 32 ? size * 0.38 : size * 0.48;
    const double sign = topDown ? 1.0 : -1.0;
    for (int i = 0; i < 12; ++i) {
        // With y growing downwards, phase 0 puts spoke 0 at 270 degrees, pointing straight up, and
        // spoke 1 at 240 degrees. Phase 1 turns every spoke 30 degrees clockwise, and phase 12
        // adds 360 degrees, so it matches phase 0.
        const double degrees = sign * (static_cast<double>(phase) * 30.0 + 270.0 - 30.0 * i);
        const double radians = degrees * std::numbers::pi / 180.0;
        const QPointF direction(std::cos(radians), std::sin(radians));
        // Grey level: spoke 0 is 0 (black), spoke 4 is 0.5, spoke 10 is about 0.79, and only spoke
        // 11 (about 0.83) is capped at 0.8.
        mark.spokes[static_cast<std::size_t>(i)] = {QLineF(centre + mark.innerRadius * direction, centre + mark.outerRadius * direction),
                                                    std::min(std::sqrt(static_cast<double>(i)) * 0.25, 0.8)};
    }
    return mark;
}

void ZOVProgressIndicator::drawInteriorInFrame(QPainter& painter, const QRectF& frame, const QWidget*) const
{
    const Mark spin = mark(frame, progressStep_);
    // Saving and restoring keeps the antialiasing hint and the pens from leaking into the caller's
    // painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Spoke& spoke : spin.spokes) {
        QPen pen(QColor::fromRgbF(static_cast<float>(spoke.greyLevel), static_cast<float>(spoke.greyLevel), static_cast<float>(spoke.greyLevel)));
        pen.setWidthF(spin.lineWidth);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawLine(spoke.line);
    }
    painter.restore();
}

} // namespace vistel

namespace vistel {

std::optional<QRectF> ZOVProgressIndicator::progressMarkRectOfItem(OutlineView& view, const Object* item)
{
    // A negative row means the item is not shown in the outline.
    const int row = view.rowForItem(item);
    if (row < 0)
        return std::nullopt;
    // The prepared cell is owned here and released on return; only a source-list cell that draws
    // progress yields a mark area.
    const std::unique_ptr<Cell> cell = view.preparedCellAtColumn(0, row);
    const auto* source = dynamic_cast<const ImageAndTextCell*>(cell.get());
    if (!source || !source->drawProgress())
        return std::nullopt;
    return source->progressRectForBounds(QRectF(view.frameOfCellAtColumn(0, row)));
}

void ZOVProgressIndicator::insertItemInProgress(const Ref<Object>& item)
{
    // An indicator without a host tracks nothing, and a null item is ignored.
    if (!host_ || !item)
        return;
    // A duplicate insert adds no second record; it only postpones that item's next host check.
    if (ZOVProgressUpdateInfo* info = itemUpdateInfo(item.get())) {
        info->incrementUpdateTime();
        return;
    }
    // An item the host reports neither busy nor waiting for a refresh is never added.
    if (host_->checkProgressForItem(item.get()) || host_->itemNeedsRefresh(item.get()))
        addItem(item);
}

bool ZOVProgressIndicator::isItemInProgress(const Object* item) const
{
    return itemUpdateInfo(item) != nullptr;
}

ZOVProgressUpdateInfo* ZOVProgressIndicator::itemUpdateInfo(const Object* item) const
{
    // Linear search by pointer identity of the item.
    for (const Ref<ZOVProgressUpdateInfo>& info : itemsInProgress_)
        if (info->item() == item)
            return info.get();
    return nullptr;
}

void ZOVProgressIndicator::clear()
{
    // No cell is redrawn here, so rows keep the last mark drawn until the host repaints them.
    itemsInProgress_.clear();
    stopTimer();
}

void ZOVProgressIndicator::addItem(const Ref<Object>& item)
{
    itemsInProgress_.push_back(ZOVProgressUpdateInfo::create(item));
    // startTimer does nothing when the timer is already running; the full cell update lets the row
    // start showing its mark.
    startTimer();
    updateItemCell(item.get(), true);
}

void ZOVProgressIndicator::removeItem(Object* item)
{
    const auto found = std::find_if(itemsInProgress_.begin(), itemsInProgress_.end(),
                                    [item](const Ref<ZOVProgressUpdateInfo>& info) { return info->item() == item; });
    if (found == itemsInProgress_.end())
        return;
    // The record holds the item: keep it alive while its cell is redrawn.
    const Ref<ZOVProgressUpdateInfo> removed = *found;
    itemsInProgress_.erase(found);
    // A full redraw, so the cell drops its mark.
    updateItemCell(item, true);
    if (itemsInProgress_.empty())
        stopTimer();
}

void ZOVProgressIndicator::updateItemCell(Object* item, bool fullCellUpdate)
{
    // Only the mark area is invalidated when the host knows one; a nullopt falls through to a
    // whole-cell update.
    if (!fullCellUpdate)
        if (const std::optional<QRectF> mark = host_->progressRectForItem(item)) {
            host_->setNeedsDisplayInProgressRect(*mark);
            return;
        }
    host_->updateItemCell(item);
}

void ZOVProgressIndicator::startTimer()
{
    if (redrawTimer_)
        return;
    redrawTimer_ = RunLoop::current()->scheduleTimer(
        0.1, true, [this](RunLoop::Timer&) { timerFunction(); },
        {NSDefaultRunLoopMode, NSConnectionReplyMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode});
}

void ZOVProgressIndicator::stopTimer()
{
    if (redrawTimer_) {
        redrawTimer_->invalidate();
        redrawTimer_ = nullptr;
    }
    // A tick already queued would spin a stopped mark (and hold a gone indicator).
    NotificationQueue::defaultQueue().dequeueNotificationsMatching({UpdateItemsCellNotification, Ref<Object>(this), {}},
                                                                   NSNotificationCoalescingOnName | NSNotificationCoalescingOnSender);
    // Resetting to 0 makes the next spin start at phase 1 after its first advance.
    progressStep_ = 0;
}

void ZOVProgressIndicator::timerFunction()
{
    // Coalescing on name keeps at most one tick pending, however long the run loop is busy.
    NotificationQueue::defaultQueue().enqueueNotification({UpdateItemsCellNotification, Ref<Object>(this), {}}, PostingStyle::NSPostASAP,
                                                          NSNotificationCoalescingOnName,
                                                          {NSEventTrackingRunLoopMode, NSDefaultRunLoopMode});
}

void ZOVProgressIndicator::updateProgressNotificationHandler(const Notification&)
{
    // A tick that arrives after the last record went is ignored and leaves the phase alone.
    if (itemsInProgress_.empty())
        return;
    advanceProgressStep();
    // The records are copied: the host's answers may insert or clear items meanwhile.
    const std::vector<Ref<ZOVProgressUpdateInfo>> records = itemsInProgress_;
    std::vector<Ref<Object>> finished;
    for (const Ref<ZOVProgressUpdateInfo>& info : records) {
        // Records whose check time has not passed are redrawn without asking the host.
        if (info->isUpdateExpired()) {
            if (!host_->checkProgressForItem(info->item())) {
                // Finished items are removed only after the loop; the copied records keep them
                // alive until then.
                finished.push_back(Ref<Object>(info->item()));
                continue;
            }
            info->incrementUpdateTime();
        }
        updateItemCell(info->item(), false);
    }
    // Each removal redraws its whole cell, and the last one stops the timer.
    for (const Ref<Object>& item : finished)
        removeItem(item.get());
}

} // namespace vistel
