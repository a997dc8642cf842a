/*
 * Builds a docking main window on a host widget. The host gets a vertical box layout of toolbar,
 * ZovMainWindowLayout and a fixed-height status bar, and one boxed ZovDockArea is created for each
 * of four positions. A ZovDock wraps a content widget and a caption view in a ZovDockItemLayout it
 * owns while undocked. Docking moves that layout into a stacked area's layout, and releasing the
 * dock hands it back. Areas form a tree through parent_ and areas_ that mirrors their boxed
 * layouts: splitBy grows it, and collapseIfEmpty prunes emptied branches. A floating dock returns
 * to its former area, or to a new one on its former side, when its window closes. Every relayout
 * recollects the splitter bars used for cursors, and a host event filter turns mouse and paint
 * events into splitter drags and drawing.
 */
#include "UI/Views/ZovMainWindow.h"

#include <algorithm>
#include <cstdio>

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QTabBar>

#include "Common/Strings/Gui/NSImageNamedImageExtended.h"
#include "Platform/Exception.h"
#include "Platform/Gui/UserDefaultsController.h"
#include "Platform/Gui/Window.h"
#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "UI/Views/GTBottomToolbarStyle.h"
#include "UI/Views/ZovViewLayout.h"

namespace vistel {

namespace {

// Fixed height, in layout units, of the status bar item.
constexpr float StatusBarHeight = 26;
const QColor BorderColor = QColor::fromRgbF(0.741f, 0.741f, 0.741f);
const QColor LightGrey = QColor::fromRgbF(0.667f, 0.667f, 0.667f);

// Formats a pointer as hex for dump(); 32 characters hold any 64-bit value.
std::string pointerText(const void* pointer)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// The item's absolute layout frame as an integer pixel rectangle, used both for border drawing and
// for the hit rectangles of bars.
QRect absoluteRect(const ZovLayoutItem& item)
{
    return View::pixelRect(toQRectF(item.calculateAbsoluteFrame()));
}

// A 1-pixel ring just outside the item: the views on top are transparent, so only the ring is
// painted and nothing grey shows through them.
void drawBorder(QPainter& painter, const ZovLayoutItem& item)
{
    const LayoutRect frame = item.calculateAbsoluteFrame();
    // Items less than one unit wide or high, such as collapsed ones, get no border.
    if (frame.width < 1 || frame.height < 1)
        return;
    // Grown by one pixel on each side. QRect's right() and bottom() are inclusive, so an item at
    // (10,10) of size 20x20 gets border lines at 9 and 30, just outside pixels 10 to 29.
    const QRect r = absoluteRect(item).adjusted(-1, -1, 1, 1);
    painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), BorderColor);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), BorderColor);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), BorderColor);
    painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), BorderColor);
}

const QImage& splitterDot()
{
    // Loaded once on first use; if the image is null, no splitter is drawn.
    static const QImage image = NSImageNamedImageExtended::imageNamed("splitter_dot.png", "images");
    return image;
}

// The splitter cell: the dot image, upright, centred in the bar.
void drawSplitter(QPainter& painter, const ZovLayoutItem& item)
{
    const QImage& dot = splitterDot();
    if (dot.isNull())
        return;
    const QRectF frame = toQRectF(item.calculateAbsoluteFrame());
    const QPointF centre = frame.center();
    // Rounding keeps the dot on whole pixels. Example: a 5-pixel dot centred at 100.5 is drawn
    // from 98.
    painter.drawImage(QPointF(std::round(centre.x() - dot.width() / 2.0), std::round(centre.y() - dot.height() / 2.0)), dot);
}

} // namespace

// ---- ZovDockCaptionView ----

ZovDockCaptionView::ZovDockCaptionView(ZovDock* dock)
    : dock_(dock)
{
    // A 1x1 placeholder; the real frame comes from the layout item the view is attached to.
    setGeometry(0, 0, 1, 1);
}

void ZovDockCaptionView::setTextAlignment(unsigned alignment)
{
    alignment_ = alignment;
    update();
}

void ZovDockCaptionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect bounds = rect();
    // A view without a dock, or one whose dock has an empty caption, paints flat grey and no text.
    const std::string caption = dock_ ? dock_->caption() : std::string();
    if (caption.empty()) {
        painter.fillRect(bounds, LightGrey);
        return;
    }
    // A vertical gradient, light at the top and bottom and darker in the middle.
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0.0, LightGrey);
    gradient.setColorAt(0.5, QColor::fromRgbF(0.6f, 0.6f, 0.6f));
    gradient.setColorAt(1.0, LightGrey);
    painter.fillRect(bounds, gradient);
    QFont font = painter.font();
    // Example: a 13-point default font becomes 11 points.
    font.setPointSizeF(font.pointSizeF() * 11.0 / 13.0);
    painter.setFont(font);
    // The text starts 4 pixels below the top, with the caption's horizontal alignment.
    const QRect textRect = bounds.adjusted(4, 4, -4, 0);
    // Any alignment other than right or centre draws left-aligned.
    Qt::Alignment horizontal = Qt::AlignLeft;
    if (alignment_ == NSRightTextAlignment)
        horizontal = Qt::AlignRight;
    else if (alignment_ == NSCenterTextAlignment)
        horizontal = Qt::AlignHCenter;
    painter.drawText(textRect, horizontal | Qt::AlignTop, QString::fromStdString(caption));
}

// ---- ZovDock ----

std::unique_ptr<ZovDock> ZovDock::create(QWidget* view)
{
    return std::unique_ptr<ZovDock>(new ZovDock(view));
}

ZovDock::ZovDock(QWidget* view)
{
    // The dock owns its item layout only while undocked. dockItemLayout_ keeps pointing at that
    // layout after a stacked area takes ownership of it.
    ownedLayout_ = ZovDockItemLayout::create();
    dockItemLayout_ = ownedLayout_.get();
    dockItemLayout_->setDelegate(this);
    // The dock's address is stored on its layout as an integer so layout code can find the dock;
    // the destructor clears it.
    dockItemLayout_->setCustomProperty(Value(static_cast<long long>(reinterpret_cast<std::intptr_t>(this))), ZovLayoutItemDockKey);
    auto* caption = new ZovDockCaptionView(this);
    captionView_ = caption;
    // The caption must have no parent before it is attached to the layout's caption item.
    View::removeFromSuperview(caption);
    ZovViewLayoutItem::attachView(caption, *dockItemLayout_->captionItem());
    setView(view);
}

ZovDock::~ZovDock()
{
    // Tells dealloc that the layout going away now is expected.
    destroying_ = true;
    // The dock leaves its area or window before its views are deleted, so the area hands the item
    // layout back first.
    takeOut();
    delete view_.data();
    delete captionView_.data();
    // The delegate and property are cleared before the layout is released, so no callback reaches
    // a dock being destroyed.
    dockItemLayout_->setDelegate(nullptr);
    dockItemLayout_->setCustomProperty(Value(), ZovLayoutItemDockKey);
    ownedLayout_.reset();
}

void ZovDock::setView(QWidget* view)
{
    if (view_ == view)
        return;
    ZovLayoutItem* content = dockItemLayout_->contentItem();
    // The dock owns its view: a replaced view is detached from the content item and deleted.
    if (QWidget* old = view_.data()) {
        ZovViewLayoutItem::detachViewFromItem(*content);
        delete old;
    }
    view_ = view;
    if (!view)
        return;
    ZovLayout* top = dockItemLayout_->topLevelLayout();
    // The view is parented to the widget that hosts the top-level layout, if there is one;
    // otherwise it stays parentless until the layout is attached to a view.
    QWidget* host = top ? ZovViewLayout::findViewForLayout(top) : nullptr;
    if (host)
        View::addSubview(host, view);
    else
        View::removeFromSuperview(view);
    ZovViewLayoutItem::attachView(view, *content);
    if (host)
        ZovViewLayoutItem::applyFrame(*content);
    updateViewVisibility();
}

void ZovDock::setCaption(std::string caption)
{
    // The caption lives on the layout and is pushed to the caption view, the area's tabs and a
    // floating window's title.
    dockItemLayout_->setCaption(std::move(caption));
    if (captionView_)
        captionView_->update();
    if (dockArea_)
        dockArea_->updateTabs();
    if (window_)
        window_->setWindowTitle(QString::fromStdString(dockItemLayout_->caption()));
}

void ZovDock::setCaptionTextAlignment(unsigned alignment)
{
    if (captionView_)
        captionView_->setTextAlignment(alignment);
}

void ZovDock::updateViewVisibility()
{
    // Content is shown only when both the dock layout and its content item are visible. The
    // caption is hidden while floating, where the window title carries it.
    const bool shown = dockItemLayout_->isVisible();
    if (view_)
        View::setHidden(view_, !(shown && dockItemLayout_->contentItem()->isVisible()));
    if (captionView_)
        View::setHidden(captionView_, !shown || state_ == ZovDockStateFloating);
}

void ZovDock::visibilityChanged(ZovLayoutItem&)
{
    updateViewVisibility();
}

void ZovDock::dealloc(ZovLayoutItem&)
{
    // Called from a destructor: reported, never thrown.
    if (!destroying_)
        ZovLog("Dock's layout must not be destroyed before dock. Use [ZovDock release].");
}

void ZovDock::takeOut()
{
    // A dock that is not placed is left as it is.
    if (state_ == ZovDockStateDocked && dockArea_)
        dockArea_->removeDock(*this);
    else if (state_ == ZovDockStateFloating)
        leaveWindow();
}

void ZovDock::leaveWindow(bool deferred)
{
    // window_ and the state are cleared before teardown, so callbacks during it see an unplaced
    // dock.
    Window* window = window_.data();
    window_ = nullptr;
    state_ = ZovDockStateNotPlaced;
    if (!window)
        return;
    NotificationCenter::defaultCenter().removeObserver(this);
    if (QWidget* content = window->contentView())
        ZovViewLayout::detachLayoutFromView(content);
    if (view_)
        View::removeFromSuperview(view_);
    updateViewVisibility();
    // Deferred deletion is for the window-close path, where the window is still handling its own
    // close.
    if (deferred)
        window->deleteLater();
    else
        delete window;
}

void ZovDock::setFloating()
{
    if (state_ == ZovDockStateFloating)
        return;
    LayoutSize size;
    float origin = 50;
    // An unplaced dock takes its calculated size and opens at 50,50; a docked one keeps its
    // current frame size and opens at 250,250.
    if (state_ == ZovDockStateNotPlaced) {
        dockItemLayout_->calculateSizes(nullptr, nullptr, &size);
    } else {
        size = dockItemLayout_->frame().size();
        origin = 250;
    }
    // The main window is read before takeOut clears dockArea_.
    ZovMainWindow* frame = dockArea_ ? dockArea_->mainWindow() : mainWindow_;
    if (dockArea_) {
        formerArea_ = Ref<ZovDockArea>(dockArea_);
        const auto& docks = dockArea_->docks();
        // Example: a dock that was third in its area gets formerIndex_ 2, and windowWillClose
        // later asks addToStack for index 1, which inserts after it, back at position 2.
        formerIndex_ = static_cast<std::int32_t>(std::find(docks.begin(), docks.end(), this) - docks.begin());
        ZovDockArea* top = dockArea_->topLevelArea();
        // The remembered side is the position whose top-level area contains this area; it stays
        // unchanged when none matches.
        for (std::int32_t position = 0; frame && position < 4; ++position) {
            if (frame->dockAreaForPosition(position) == top)
                formerPosition_ = position;
        }
    }
    takeOut();

    auto* window = new Window(nullptr, Qt::Window);
    window->setWindowTitle(QString::fromStdString(caption()));
    auto* content = new QWidget;
    window->setContentView(content);
    window_ = window;
    state_ = ZovDockStateFloating;
    ZovViewLayout::attachLayout(*dockItemLayout_, content);
    updateViewVisibility();
    // Only the close of this dock's own window is observed.
    NotificationCenter::defaultCenter().addObserver(this, [this](const Notification&) { windowWillClose(); },
        NSWindowWillCloseNotification, View::viewObject(window));
    window->move(static_cast<int>(origin), static_cast<int>(origin));
    // The content size is at least 1x1, even for a zero calculated size.
    window->setContentSize({std::max(size.width, 1.0f), std::max(size.height, 1.0f)});
    window->show();
    // The main window relays out to close the gap the dock left.
    if (frame)
        frame->relayout();
}

void ZovDock::windowWillClose()
{
    // Clearing formerArea_ means a stale area is never reused, while the local Ref keeps the area
    // alive during leaveWindow.
    Ref<ZovDockArea> area = std::exchange(formerArea_, nullptr);
    leaveWindow(true);
    // The area is reused only if its layout still exists and it is still stacked.
    if (area && area->layout() && area->isStacked()) {
        const auto count = static_cast<std::int32_t>(area->docks().size());
        // Capped to the current count. Example: formerIndex_ 5 with two docks left gives 1, so the
        // dock is inserted last.
        area->addToStack(*this, std::min(formerIndex_ - 1, count - 1));
    } else if (mainWindow_) {
        // Its area went away meanwhile: a new one at the side it came from.
        const std::int32_t orientation = formerPosition_ <= ZovDockAreaPositionRight ? ZovLayoutOrientationVertical
                                                                                    : ZovLayoutOrientationHorizontal;
        mainWindow_->dockAreaForPosition(formerPosition_)->splitBy(orientation, *this, false);
    }
}

// ---- ZovDockArea ----

ZovDockArea::ZovDockArea(ZovMainWindow* frame)
    : mainWindow_(frame)
{
}

ZovDockArea::~ZovDockArea()
{
    // The area owns its tab bar.
    delete tabBar_.data();
}

ZovDockArea* ZovDockArea::areaOfLayout(const ZovLayoutItem* layout)
{
    // An area is stored in its layout's custom property, so any layout item leads back to its
    // area.
    return layout ? layout->customProperty(ZovLayoutItemDockAreaKey).toObject<ZovDockArea>().get() : nullptr;
}

bool ZovDockArea::isStacked() const
{
    return dynamic_cast<ZovDockAreaStackedLayout*>(layout_) != nullptr;
}

bool ZovDockArea::isEmpty() const
{
    // Empty means a boxed area with no child areas; a stacked area is never empty here.
    return !isStacked() && areas_.empty();
}

ZovDockAreaBoxedLayout* ZovDockArea::boxed() const
{
    return dynamic_cast<ZovDockAreaBoxedLayout*>(layout_);
}

ZovDockAreaStackedLayout* ZovDockArea::stacked() const
{
    return dynamic_cast<ZovDockAreaStackedLayout*>(layout_);
}

ZovDockArea* ZovDockArea::topLevelArea()
{
    ZovDockArea* area = this;
    while (area->parent_)
        area = area->parent_;
    return area;
}

void ZovDockArea::dealloc(ZovLayoutItem&)
{
    // The layout is going away; a null layout_ marks the area as detached, which splitBy and
    // collapseIfEmpty check.
    layout_ = nullptr;
}

std::unique_ptr<ZovDockAreaStackedLayout> ZovDockArea::makeStacked(ZovMainWindow* frame, std::vector<ZovDock*> docks)
{
    std::vector<std::unique_ptr<ZovDockItemLayout>> layouts;
    // Each dock's owned layout moves into the new stacked layout.
    for (ZovDock* dock : docks)
        layouts.push_back(std::move(dock->ownedLayout_));
    auto layout = ZovDockAreaStackedLayout::createWithDockItems(std::move(layouts));
    auto* area = new ZovDockArea(frame);
    area->layout_ = layout.get();
    layout->setDelegate(area);
    // The new area's reference is adopted into the layout's property, which keeps it alive for as
    // long as the layout holds it.
    layout->setCustomProperty(Value(Ref<Object>::adopt(area)), ZovLayoutItemDockAreaKey);
    area->docks_ = docks;
    for (ZovDock* dock : docks) {
        dock->dockArea_ = area;
        dock->state_ = ZovDockStateDocked;
        if (!dock->mainWindow_)
            dock->mainWindow_ = frame;
    }
    auto* tabBar = new QTabBar;
    tabBar->setDrawBase(false);
    tabBar->setExpanding(false);
    tabBar->setShape(QTabBar::RoundedSouth);
    tabBar->setFocusPolicy(Qt::NoFocus);
    area->tabBar_ = tabBar;
    View::removeFromSuperview(tabBar);
    ZovViewLayoutItem::attachView(tabBar, *layout->tabItem());
    View::setHidden(tabBar, !layout->tabItem()->isVisible());
    // updatingTabs_ stops tab changes made by updateTabs itself from feeding back into
    // setCurrentIndex.
    QObject::connect(tabBar, &QTabBar::currentChanged, tabBar, [area](int index) {
        if (!area->updatingTabs_ && index >= 0)
            area->setCurrentIndex(index);
    });
    area->updateTabs();
    return layout;
}

std::unique_ptr<ZovDockAreaBoxedLayout> ZovDockArea::makeBoxed(ZovMainWindow* frame, std::int32_t orientation)
{
    auto layout = ZovDockAreaBoxedLayout::create();
    layout->setOrientation(orientation);
    auto* area = new ZovDockArea(frame);
    area->layout_ = layout.get();
    layout->setDelegate(area);
    // Same linkage as a stacked area, but with no docks and no tab bar.
    layout->setCustomProperty(Value(Ref<Object>::adopt(area)), ZovLayoutItemDockAreaKey);
    return layout;
}

void ZovDockArea::updateTabs()
{
    QTabBar* tabBar = tabBar_.data();
    ZovDockAreaStackedLayout* layout = stacked();
    if (!tabBar || !layout)
        return;
    updatingTabs_ = true;
    // Tabs are trimmed, renamed and appended to match the docks. Example: three tabs and two docks
    // means the last tab is removed and the other two are renamed.
    while (tabBar->count() > static_cast<int>(docks_.size()))
        tabBar->removeTab(tabBar->count() - 1);
    for (std::size_t i = 0; i < docks_.size(); ++i) {
        const QString caption = QString::fromStdString(docks_[i]->caption());
        if (static_cast<int>(i) < tabBar->count())
            tabBar->setTabText(static_cast<int>(i), caption);
        else
            tabBar->addTab(caption);
    }
    // The selected tab always follows the layout's current index.
    tabBar->setCurrentIndex(layout->currentIndex());
    updatingTabs_ = false;
}

void ZovDockArea::relayoutRoot()
{
    // The main window's relayout is preferred, because it also recollects the splitter bars;
    // otherwise the top-level layout is relaid out directly.
    if (mainWindow_)
        mainWindow_->relayout();
    else if (layout_)
        if (ZovLayout* top = layout_->topLevelLayout())
            top->performRelayout();
}

void ZovDockArea::setCurrentIndex(std::int32_t index)
{
    ZOV_ASSERT(stacked(), "Not a stacked area");
    stacked()->setCurrentIndex(index);
    updateTabs();
    relayoutRoot();
}

void ZovDockArea::addToStack(ZovDock& dock, std::int32_t index)
{
    ZOV_ASSERT(stacked(), "Not a stacked area");
    // takeOut may remove the dock from this same area, which hands its layout back before it is
    // inserted again.
    dock.takeOut();
    ZovDockAreaStackedLayout* layout = stacked();
    ZOV_ASSERT(layout, "Not a stacked area"); // taking the dock out emptied and removed this area
    // Index -1 inserts at the front and index i inserts after dock i. Example: with three docks, 7
    // clamps to 2 and the dock becomes fourth.
    index = std::clamp(index, -1, static_cast<std::int32_t>(docks_.size()) - 1);
    layout->insertDockItem(std::move(dock.ownedLayout_), index);
    docks_.insert(docks_.begin() + (index + 1), &dock);
    dock.dockArea_ = this;
    dock.state_ = ZovDockStateDocked;
    if (!dock.mainWindow_)
        dock.mainWindow_ = mainWindow_;
    updateTabs();
    relayoutRoot();
}

std::string ZovDockArea::dump(int depth) const
{
    // Debug text of the area tree, nested one tab per depth level.
    std::string text = "{ZovDockArea " + pointerText(this) + " items{";
    auto line = [&](std::size_t i, const std::string& item) {
        text += "\n" + std::string(static_cast<std::size_t>(depth), '\t') + "[" + std::to_string(i) + "]" + item;
    };
    for (std::size_t i = 0; i < areas_.size(); ++i)
        line(i, areas_[i]->dump(depth + 1));
    for (std::size_t i = 0; i < docks_.size(); ++i)
        line(i, "{ZovDoc " + pointerText(docks_[i]) + " area{" + pointerText(docks_[i]->dockArea_) + "}}");
    return text + "}}";
}

void ZovDockArea::removeDock(ZovDock& dock)
{
    auto found = std::find(docks_.begin(), docks_.end(), &dock);
    // A dock missing from this area, or an area that is not stacked, is logged with both trees and
    // then asserted.
    if (found == docks_.end() || !stacked()) {
        const ZovDockArea* other = dock.dockArea_ ? dock.dockArea_->parent_ : nullptr;
        ZovLog("ZovDockArea::removeDock " + (other ? other->dump() : std::string("(null)")) + " " + dump());
        ZOV_ASSERT(false, "No such dock in area");
    }
    releaseDockAt(static_cast<std::int32_t>(found - docks_.begin()));
    // Saved first, because collapseIfEmpty may destroy this area.
    ZovMainWindow* frame = mainWindow_;
    collapseIfEmpty(); // may destroy this area
    if (frame)
        frame->relayout();
}

void ZovDockArea::releaseDockAt(std::int32_t index)
{
    ZovDock& dock = *docks_[static_cast<std::size_t>(index)];
    docks_.erase(docks_.begin() + index);
    // The reverse of docking: the stacked layout hands the dock's item layout back to the dock.
    dock.ownedLayout_ = stacked()->removeDockItem(index);
    dock.dockArea_ = nullptr;
    dock.state_ = ZovDockStateNotPlaced;
    dock.updateViewVisibility();
    updateTabs();
}

void ZovDockArea::adopt(ZovDockArea& child, std::int32_t index)
{
    child.parent_ = this;
    // Same convention as insertDockArea: the child goes after index, so -1 puts it first.
    areas_.insert(areas_.begin() + (index + 1), &child);
}

void ZovDockArea::removeDockArea(ZovDockArea& area)
{
    auto found = std::find(areas_.begin(), areas_.end(), &area);
    ZOV_ASSERT(found != areas_.end() && boxed(), "No such area in area");
    // Docks still inside become unplaced first: their layouts must not die with the area.
    std::vector<ZovDock*> inside;
    // Every dock anywhere in the removed subtree is gathered, depth-first.
    std::vector<ZovDockArea*> pending {&area};
    while (!pending.empty()) {
        ZovDockArea* next = pending.back();
        pending.pop_back();
        inside.insert(inside.end(), next->docks_.begin(), next->docks_.end());
        pending.insert(pending.end(), next->areas_.begin(), next->areas_.end());
    }
    for (ZovDock* dock : inside) {
        ZovDockArea* holder = dock->dockArea_;
        // Each dock is released by the area that actually holds it.
        holder->releaseDockAt(static_cast<std::int32_t>(std::find(holder->docks_.begin(), holder->docks_.end(), dock) - holder->docks_.begin()));
    }
    // The position in areas_ matches the child index in the boxed layout.
    const auto index = static_cast<std::int32_t>(std::find(areas_.begin(), areas_.end(), &area) - areas_.begin());
    areas_.erase(areas_.begin() + index);
    area.parent_ = nullptr;
    boxed()->removeDockArea(index).reset(); // the area goes with its layout
    ZovMainWindow* frame = mainWindow_;
    // Collapsing can cascade up through parents that are now empty.
    collapseIfEmpty();
    if (frame)
        frame->relayout();
}

void ZovDockArea::collapseIfEmpty()
{
    // Only a non-top-level area with a parent and a live layout collapses, so the four position
    // areas always remain.
    if (!docks_.empty() || !areas_.empty() || !layout_ || layout_->isTopLevel() || !parent_)
        return;
    parent_->removeDockArea(*this);
}

ZovDockArea* ZovDockArea::splitBy(std::int32_t orientation, std::unique_ptr<ZovDock> dock, bool prepend)
{
    ZOV_ASSERT(dock != nullptr && mainWindow_, "Must be"); // every area is made by a frame
    // The main window takes ownership of the dock; a dock it already holds is not added twice.
    ZovDock& raw = *mainWindow_->adoptDock(std::move(dock));
    return splitBy(orientation, raw, prepend);
}

ZovDockArea* ZovDockArea::splitBy(std::int32_t orientation, ZovDock& dock, bool prepend)
{
    ZOV_ASSERT(orientation == ZovLayoutOrientationHorizontal || orientation == ZovLayoutOrientationVertical, "Invalid direction");
    // Taking the dock out may empty and remove this very area: then its top-level area splits.
    Ref<ZovDockArea> self(this);
    ZovDockArea* top = topLevelArea();
    Ref<ZovDockArea> topRef(top);
    dock.takeOut();
    if (!layout_)
        return top->layout() ? top->splitBy(orientation, dock, prepend) : nullptr;
    ZOV_ASSERT(boxed() || !layout_->isTopLevel(), "Not a boxed area");

    std::unique_ptr<ZovDockAreaStackedLayout> newLayout = makeStacked(mainWindow_, {&dock});
    ZovDockArea* created = areaOfLayout(newLayout.get());
    ZovDockAreaBoxedLayout* box = boxed();
    ZovDockArea* answer = nullptr;

    if (layout_->isTopLevel()) {
        const auto count = static_cast<std::int32_t>(areas_.size());
        // With fewer than two children, or the same orientation, the new area is simply added.
        // Example: appending with three children inserts after index 2.
        if (count < 2 || orientation == box->orientation()) {
            box->setOrientation(orientation);
            box->insertDockArea(std::move(newLayout), prepend ? -1 : count - 1);
            adopt(*created, prepend ? -1 : count - 1);
        } else {
            // The children move, in order, into a boxed area that keeps the old orientation.
            auto wrapperLayout = makeBoxed(mainWindow_, box->orientation());
            ZovDockArea* wrapper = areaOfLayout(wrapperLayout.get());
            std::vector<ZovDockArea*> children = std::move(areas_);
            areas_.clear();
            for (ZovDockArea* child : children) {
                std::unique_ptr<ZovDockAreaLayout> childLayout = box->removeDockArea(0);
                wrapperLayout->insertDockArea(std::move(childLayout), wrapperLayout->count() - 1);
                wrapper->adopt(*child, static_cast<std::int32_t>(wrapper->areas_.size()) - 1);
            }
            box->setOrientation(orientation);
            box->insertDockArea(std::move(wrapperLayout), -1);
            adopt(*wrapper, -1);
            box->insertDockArea(std::move(newLayout), prepend ? -1 : 0);
            adopt(*created, prepend ? -1 : 0);
        }
        // Only this branch returns the new area; a nested split returns null.
        answer = created;
    } else {
        // A nested area is replaced in its parent by a wrapper in the requested orientation that
        // holds this area and the new one.
        ZovDockArea* parent = parent_;
        const auto index = static_cast<std::int32_t>(std::find(parent->areas_.begin(), parent->areas_.end(), this) - parent->areas_.begin());
        parent->areas_.erase(parent->areas_.begin() + index);
        std::unique_ptr<ZovDockAreaLayout> ownLayout = parent->boxed()->removeDockArea(index);
        auto wrapperLayout = makeBoxed(mainWindow_, orientation);
        ZovDockArea* wrapper = areaOfLayout(wrapperLayout.get());
        wrapperLayout->insertDockArea(std::move(ownLayout), -1);
        wrapper->adopt(*this, -1);
        wrapperLayout->insertDockArea(std::move(newLayout), prepend ? -1 : 0);
        wrapper->adopt(*created, prepend ? -1 : 0);
        // Inserting after index - 1 puts the wrapper into the slot this area left.
        parent->boxed()->insertDockArea(std::move(wrapperLayout), index - 1);
        parent->adopt(*wrapper, index - 1);
    }
    relayoutRoot();
    return answer;
}

// ---- ZovMainWindow ----

class ZovMainWindow::HostFilter : public QObject {
public:
    explicit HostFilter(ZovMainWindow& frame) : frame_(frame) { }

    // Only the left button starts and ends drags, and moves with it held are drags. Returning
    // false lets the host handle every event as well, so its own painting follows the frame's
    // drawing.
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                frame_.mouseDown(static_cast<QMouseEvent*>(event)->position().toPoint());
            break;
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->buttons() & Qt::LeftButton)
                frame_.mouseDragged(mouse->position().toPoint());
            else
                frame_.mouseMoved(mouse->position().toPoint());
            break;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                frame_.mouseUp();
            break;
        case QEvent::Paint:
            if (QWidget* host = frame_.parentView()) {
                QPainter painter(host);
                frame_.draw(painter);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    ZovMainWindow& frame_;
};

ZovMainWindow* ZovMainWindow::create()
{
    // A fresh host view that points back to the frame.
    auto* view = new ZovMainWindowView;
    view->setGeometry(0, 0, 1, 1);
    auto* frame = new ZovMainWindow(view);
    view->mainWindow_ = frame;
    return frame;
}

ZovMainWindow* ZovMainWindow::createWithParentView(QWidget* view)
{
    ZOV_ASSERT(view, "Must be");
    return new ZovMainWindow(view);
}

ZovMainWindow::ZovMainWindow(QWidget* host)
    : parentView_(host)
{
    // The frame deletes itself when its host view is destroyed.
    destroyHandler_ = ZovViewDestroyHandler::create(host, [this](ZovViewDestroyHandler&) { delete this; });
    hostFilter_ = std::make_unique<HostFilter>(*this);
    host->installEventFilter(hostFilter_.get());
    // Tracking lets button-less moves reach mouseMoved for cursor updates.
    host->setMouseTracking(true);
    NotificationCenter::defaultCenter().addObserver(this, [this](const Notification& notification) {
        // Only the close of the host's own top-level window counts.
        if (parentView_ && View::widgetOf(notification.object.get()) == parentView_->window())
            windowWillClose();
    }, NSWindowWillCloseNotification);

    // Raw pointers to the toolbar, main and status items are kept before the box layout takes
    // ownership.
    boxLayout_ = ZovBoxLayout::createVertical();
    auto toolbarItem = ZovLayoutItem::create();
    toolbarLayoutItem_ = toolbarItem.get();
    auto statusItem = ZovLayoutItem::create();
    statusItem->setVSizePolicy(MakeFixedSizePolicy(StatusBarHeight));
    statusbarLayoutItem_ = statusItem.get();
    auto mainLayout = ZovMainWindowLayout::create();
    layout_ = mainLayout.get();
    boxLayout_->addItem(std::move(toolbarItem));
    boxLayout_->addItem(std::unique_ptr<ZovLayoutItem>(std::move(mainLayout)));
    boxLayout_->addItem(std::move(statusItem));

    ZovViewLayout::attachLayout(*boxLayout_, host);
    // Each finished relayout reports to relayouted.
    boxLayout_->setRelayoutDelegate(this);

    ZovToolBar* toolBar = ZovToolBar::toolBar();
    toolBar_ = toolBar;
    View::addSubview(host, toolBar);
    ZovViewLayoutItem::attachView(toolBar, *toolbarLayoutItem_);

    // Each of the four boxed layouts gets an area held through its custom property.
    for (std::int32_t position = 0; position < 4; ++position) {
        ZovDockAreaBoxedLayout* areaLayout = layout_->dockAreaForPosition(position);
        auto* area = new ZovDockArea(this);
        area->layout_ = areaLayout;
        areaLayout->setDelegate(area);
        areaLayout->setCustomProperty(Value(Ref<Object>::adopt(area)), ZovLayoutItemDockAreaKey);
    }
    relayout();
}

ZovMainWindow::~ZovMainWindow()
{
    // destroying_ turns relayout into a no-op, so removing each dock runs no layout pass.
    destroying_ = true;
    // Every dock takes itself out; emptied areas collapse. No area is walked, so an empty boxed
    // area cannot hold the destruction up.
    while (!docks_.empty()) {
        // The dock leaves docks_ before it is destroyed, so the vector never holds a dying dock.
        std::unique_ptr<ZovDock> dock = std::move(docks_.back());
        docks_.pop_back();
        dock.reset();
    }
    delete centralView_.data();
    // The host may already be destroyed.
    if (QWidget* host = parentView_.data()) {
        host->removeEventFilter(hostFilter_.get());
        ZovViewLayout::detachLayoutFromView(host);
    }
    NotificationCenter::defaultCenter().removeObserver(this);
    boxLayout_.reset();
}

ZovDock* ZovMainWindow::adoptDock(std::unique_ptr<ZovDock> dock)
{
    ZovDock* raw = dock.get();
    // A dock that is already held is left in place, and its pointer is still returned.
    if (std::none_of(docks_.begin(), docks_.end(), [raw](const auto& held) { return held.get() == raw; })) {
        raw->mainWindow_ = this;
        docks_.push_back(std::move(dock));
    }
    return raw;
}

void ZovMainWindow::setCentralView(QWidget* view)
{
    if (centralView_ == view)
        return;
    ZovLayoutItem* content = layout_->contentItem();
    // The frame owns the central view and deletes a replaced one.
    if (QWidget* old = centralView_.data()) {
        ZovViewLayoutItem::detachViewFromItem(*content);
        delete old;
    }
    centralView_ = view;
    if (view) {
        View::addSubview(parentView_, view);
        ZovViewLayoutItem::attachView(view, *content);
        ZovViewLayoutItem::applyFrame(*content);
    }
    relayout();
}

ZovDockArea* ZovMainWindow::dockAreaForPosition(std::int32_t position) const
{
    return ZovDockArea::areaOfLayout(layout_->dockAreaForPosition(position));
}

ZovLayoutItem* ZovMainWindow::dockAreaSplitterForPosition(std::int32_t position) const
{
    return layout_->splitterForPosition(position);
}

void ZovMainWindow::relayout()
{
    // Skipped during teardown and once the box layout is gone.
    if (destroying_ || !boxLayout_)
        return;
    boxLayout_->setNeedsRelayout();
    boxLayout_->performRelayout();
}

void ZovMainWindow::addBar(ZovLayoutItem* item, std::int32_t orientation)
{
    // Hidden items and empty rectangles give no bar.
    if (!item || !item->isVisibleTo(layout_))
        return;
    const QRect rect = absoluteRect(*item);
    if (!rect.isEmpty())
        bars_.push_back({rect, orientation, item});
}

void ZovMainWindow::collectBars(ZovDockArea& area)
{
    ZovDockAreaBoxedLayout* boxed = area.boxed();
    // Stacked areas have no splitters; boxed ones add theirs and recurse into their children.
    if (!boxed || boxed->isEmpty() || !boxed->isVisibleTo(layout_))
        return;
    for (ZovLayoutItem* bar : boxed->splitters())
        addBar(bar, boxed->orientation());
    for (ZovDockArea* child : area.areas_)
        collectBars(*child);
}

void ZovMainWindow::relayouted(ZovLayout&)
{
    bars_.clear();
    for (std::int32_t position = 0; position < 4; ++position) {
        ZovLayoutItem* splitter = layout_->splitterForPosition(position);
        // Positions up to the right one use orientation 0, which cursorAt shows as a horizontal
        // split cursor.
        addBar(splitter, position <= ZovDockAreaPositionRight ? 0 : 1);
        if (ZovDockArea* area = dockAreaForPosition(position))
            collectBars(*area);
    }
    if (parentView_)
        parentView_->update();
}

Qt::CursorShape ZovMainWindow::cursorAt(QPoint point) const
{
    // The first bar containing the point decides the cursor.
    for (const Bar& bar : bars_) {
        if (bar.rect.contains(point))
            return bar.orientation == 0 ? Qt::SplitHCursor : Qt::SplitVCursor;
    }
    return Qt::ArrowCursor;
}

void ZovMainWindow::mouseDown(QPoint point)
{
    const LayoutPoint p {static_cast<float>(point.x()), static_cast<float>(point.y())};
    // The click is hit-tested in the main layout; only a splitter item starts a drag, pressed in
    // its own coordinates.
    const LayoutPoint inLayout = layout_->convertPointFrom(p, nullptr);
    ZovLayoutItem* item = layout_->itemAtPoint(inLayout);
    pressedSplitter_ = item ? ZovMainWindowLayoutSplitter::splitterOfItem(*item) : nullptr;
    if (pressedSplitter_)
        pressedSplitter_->pressAt(item->convertPointFrom(p, nullptr));
}

void ZovMainWindow::mouseDragged(QPoint point)
{
    if (!pressedSplitter_)
        return;
    const LayoutPoint p {static_cast<float>(point.x()), static_cast<float>(point.y())};
    ZovLayoutItem* item = pressedSplitter_->layoutItem();
    // Drags are given in the pressed splitter's item coordinates.
    pressedSplitter_->moveAt(item->convertPointFrom(p, nullptr));
}

void ZovMainWindow::mouseUp()
{
    pressedSplitter_ = nullptr;
}

void ZovMainWindow::mouseMoved(QPoint point)
{
    if (!parentView_)
        return;
    const Qt::CursorShape shape = cursorAt(point);
    // Unsetting restores the host's own cursor rather than forcing an arrow.
    if (shape == Qt::ArrowCursor)
        parentView_->unsetCursor();
    else
        parentView_->setCursor(shape);
}

void ZovMainWindow::drawArea(QPainter& painter, ZovDockArea& area)
{
    ZovDockAreaLayout* layout = area.layout();
    if (!layout || !layout->isVisibleTo(layout_))
        return;
    // Stacked areas get only a border; boxed ones draw their visible splitters and recurse.
    if (area.isStacked()) {
        drawBorder(painter, *layout);
        return;
    }
    ZovDockAreaBoxedLayout* boxed = area.boxed();
    if (boxed->isEmpty())
        return;
    for (ZovLayoutItem* bar : boxed->splitters()) {
        if (bar->isVisibleTo(layout_))
            drawSplitter(painter, *bar);
    }
    for (ZovDockArea* child : area.areas())
        drawArea(painter, *child);
}

void ZovMainWindow::draw(QPainter& painter)
{
    for (std::int32_t position = 0; position < 4; ++position) {
        ZovLayoutItem* splitter = layout_->splitterForPosition(position);
        if (splitter && splitter->isVisibleTo(layout_))
            drawSplitter(painter, *splitter);
        if (ZovDockArea* area = dockAreaForPosition(position))
            drawArea(painter, *area);
    }
    // The central view gets a border only when one is set.
    if (centralView_)
        drawBorder(painter, *layout_->contentItem());
}

void ZovMainWindow::windowWillClose()
{
    if (!parentView_)
        return;
    // On close, the screen number of the host's window is saved to user defaults, unless no number
    // is returned.
    const auto number = Window::screenNumber(parentView_->window()->screen());
    if (number)
        UserDefaultsController::shared().setValueForKeyPath(Value(static_cast<long long>(*number)), "values.MainWindow.ScreenNumber");
}

} // namespace vistel
