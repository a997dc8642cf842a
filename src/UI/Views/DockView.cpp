/*
 * Builds a scrolling column of collapsible panels and a thumbnail preview. DockView sizes its
 * VerticalLayout to the viewport width, and the layout stacks the panels and takes their total
 * height, which sets the scroll extent. Each DockPanel paints its own caption bar and splitter and
 * runs a small press, move and release state machine. That machine resizes the panel by splitter
 * drag and, through setOpen and animateTo, collapses or expands it. The layout restacks whenever a
 * listed view posts a frame-change notification or the layout itself is resized.
 */
#include "UI/Views/DockView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyleOption>

#include "Platform/Gui/View.h"
#include "Platform/NotificationCenter.h"

namespace vistel {

// ---- VerticalLayout ------------------------------------------------------------------------

VerticalLayout::VerticalLayout(QWidget* parent) : QWidget(parent) { }

VerticalLayout::~VerticalLayout()
{
    // Drops every observation made in addView, so no captured `this` is called after destruction.
    NotificationCenter::defaultCenter().removeObserver(this);
}

void VerticalLayout::addView(QWidget* view)
{
    if (!view)
        return;
    View::addSubview(this, view);
    views_.emplace_back(view);
    // One observation per listed view, keyed by View::viewObject(view); removeView must pass the
    // same view to remove it.
    NotificationCenter::defaultCenter().addObserver(this, [this](const Notification&) { layoutViews(); }, NSViewFrameDidChangeNotification,
                                                    View::viewObject(view));
    layoutViews();
}

void VerticalLayout::removeView(QWidget* view)
{
    NotificationCenter::defaultCenter().removeObserver(this, NSViewFrameDidChangeNotification, View::viewObject(view));
    // Also prunes entries whose widget was already destroyed (null QPointer), along with every
    // entry equal to `view`.
    std::erase_if(views_, [view](const QPointer<QWidget>& listed) { return !listed || listed == view; });
    layoutViews();
}

std::vector<QWidget*> VerticalLayout::views() const
{
    // A snapshot of the views still alive; layoutViews iterates this, not views_.
    std::vector<QWidget*> views;
    for (const QPointer<QWidget>& view : views_)
        if (view)
            views.push_back(view);
    return views;
}

void VerticalLayout::layoutViews()
{
    // Frames set here announce themselves again: one pass at a time.
    if (layingOut_)
        return;
    layingOut_ = true;
    int y = 0;
    for (QWidget* view : views()) {
        // Each view sits at x 0 at the full layout width and keeps its own height. For example,
        // heights 130 and 22 give y 0 and 130 and a layout height of 152.
        View::setFrame(view, QRectF(0, y, width(), view->height()));
        y += view->height();
    }
    // Keeps the layout's position and width and sets only its height; a resulting resizeEvent
    // re-enters layoutViews and is stopped by the guard.
    View::setFrame(this, QRectF(x(), this->y(), width(), y));
    layingOut_ = false;
}

void VerticalLayout::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A width change, as from DockView::fitLayoutToWidth, restretches every view to the new width.
    layoutViews();
}

// ---- DockPanel -----------------------------------------------------------------------------

namespace {
// Shared by every DockPanel in the process; a value of 0 or below makes open and close jump
// without animating.
int gAnimationDuration = 200;
}

int DockPanel::animationDuration()
{
    return gAnimationDuration;
}

void DockPanel::setAnimationDuration(int milliseconds)
{
    gAnimationDuration = milliseconds;
}

// Open (the current state) keeps the frame; closed restores the saved content height plus 30 for
// the caption and splitter, e.g. 100 gives 130, at the same top-left and width.
QRect DockPanel::Geometry::expandedFrame(const QRect& frame, bool open, QSize savedContent)
{
    if (open)
        return frame;
    return {frame.topLeft(), QSize(frame.width(), savedContent.height() + 30)};
}

// An open panel collapses to its 22-point caption; an already closed one keeps its frame.
QRect DockPanel::Geometry::collapsedFrame(const QRect& frame, bool open)
{
    if (!open)
        return frame;
    return {frame.topLeft(), QSize(frame.width(), 22)};
}

DockPanel::DockPanel(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption)
{
    setMouseTracking(true);
    setMinimumHeight(0);
}

void DockPanel::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void DockPanel::setView(QWidget* view)
{
    // Only a different, existing view is taken off; passing the current view again just reframes
    // it.
    if (view_ && view_ != view)
        View::removeFromSuperview(view_);
    view_ = view;
    if (view) {
        View::setHidden(view, !isOpen_);
        View::addSubview(this, view);
        // Content starts below the caption and leaves 8 points for the splitter: a 130-high panel
        // gives {0, 22, W, 100}.
        View::setFrame(view, QRectF(Geometry::content(size())));
    }
    update();
}

void DockPanel::setOpen(bool open)
{
    if (open == isOpen_)
        return;
    // Both targets are computed from the current geometry and the old flag before isOpen_ changes,
    // because the helpers branch on the state being left.
    const QRect expanded = Geometry::expandedFrame(geometry(), isOpen_, viewSize_);
    const QRect collapsed = Geometry::collapsedFrame(geometry(), isOpen_);
    isOpen_ = open;
    update();
    // Without a view only the flag and the painted triangle change; the frame stays.
    if (!view_)
        return;
    if (!open) {
        // Saved before hiding so that a later open animates back to this content height.
        viewSize_ = view_->size();
        View::setHidden(view_, true);
        animateTo(collapsed);
    } else {
        View::setHidden(view_, false);
        animateTo(expanded);
    }
}

void DockPanel::animateTo(const QRect& frame)
{
    if (gAnimationDuration <= 0) {
        View::setFrame(this, QRectF(frame));
        return;
    }
    // No start value is set, so the animation runs from the current geometry; the animation is
    // parented to the panel and deletes itself when it stops.
    auto* animation = new QPropertyAnimation(this, "geometry", this);
    animation->setDuration(gAnimationDuration);
    animation->setEndValue(frame);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DockPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Reframes the content only while it is still this panel's child.
    if (view_ && view_->parentWidget() == this)
        View::setFrame(view_, QRectF(Geometry::content(size())));
}

// Draws a disclosure triangle: pointing down when on, right when off, pressed when mixed.
static void drawDisclosure(QPainter& painter, const QRect& rect, int state, const QWidget* widget)
{
    QStyleOption option;
    option.initFrom(widget);
    // Insets the arrow by 6 horizontally and 4 vertically inside the given box.
    option.rect = rect.adjusted(6, 4, -6, -4);
    if (state < 0)
        option.state |= QStyle::State_Sunken;
    // Any nonzero state points down, so the pressed (negative) state also draws the down arrow.
    const QStyle::PrimitiveElement arrow = state == 0 ? QStyle::PE_IndicatorArrowRight : QStyle::PE_IndicatorArrowDown;
    if (state < 0)
        option.palette.setColor(QPalette::ButtonText, option.palette.color(QPalette::Dark));
    widget->style()->drawPrimitive(arrow, &option, &painter, widget);
}

void DockPanel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    painter.fillRect(event->rect(), colours.color(QPalette::Midlight));
    // One-point separator at y 21, the last row of the 22-point caption.
    painter.fillRect(QRect(0, 21, width(), 1), colours.color(QPalette::Mid));
    drawDisclosure(painter, Geometry::triangle(), inMixedState_ ? -1 : isOpen_ ? 1 : 0, this);
    painter.setPen(colours.color(QPalette::WindowText));
    painter.drawText(Geometry::captionText(width()), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(caption_, Qt::ElideRight, Geometry::captionText(width()).width() - 24));
    QStyleOption button;
    button.initFrom(this);
    button.rect = Geometry::closeButton(width());
    if (closeButtonPressed_)
        button.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_PanelButtonTool, &button, &painter, this);
    drawDisclosure(painter, Geometry::closeButton(width()), closeButtonPressed_ ? -1 : closeButtonOn_ ? 1 : 0, this);
    // Closed panels get an empty splitter rect, so nothing is drawn.
    painter.fillRect(Geometry::splitter(size(), isOpen_), colours.color(QPalette::Mid));
}

void DockPanel::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() != Qt::LeftButton)
        return;
    // Order matters: the close button lies inside the caption rect, so it must be tested first; a
    // press elsewhere leaves press_ None.
    if (Geometry::closeButton(width()).contains(point)) {
        press_ = Press::CloseButton;
        closeButtonPressed_ = true;
    } else if (Geometry::splitter(size(), isOpen_).contains(point)) {
        press_ = Press::Splitter;
        // Global coordinates stay fixed while the panel's own frame changes during the drag.
        pressPoint_ = event->globalPosition().toPoint();
        pressFrame_ = geometry();
    } else if (Geometry::caption(width()).contains(point)) {
        press_ = Press::Caption;
        inMixedState_ = true;
    }
    update();
}

void DockPanel::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    switch (press_) {
    case Press::None:
        // The splitter carries the up-down cursor.
        if (Geometry::splitter(size(), isOpen_).contains(point))
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        return;
    case Press::CloseButton: closeButtonPressed_ = Geometry::closeButton(width()).contains(point); break;
    case Press::Splitter: {
        const int moved = event->globalPosition().toPoint().y() - pressPoint_.y();
        // The height follows the vertical drag, floored at 30. For example, a 130-high panel
        // dragged up 120 gives 10, which becomes 30 and leaves a zero-high content area.
        const int height = std::max(pressFrame_.height() + moved, Geometry::minimalSize().height());
        View::setFrame(this, QRectF(pressFrame_.x(), pressFrame_.y(), pressFrame_.width(), height));
        break;
    }
    // The pressed triangle follows whether the pointer is still over the caption.
    case Press::Caption: inMixedState_ = Geometry::caption(width()).contains(point); break;
    }
    update();
}

void DockPanel::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // press_ is reset before acting, so setOpen and any nested events see no press in progress.
    const Press press = std::exchange(press_, Press::None);
    if (press == Press::CloseButton) {
        // An on-off button: a click inside flips it.
        if (Geometry::closeButton(width()).contains(point))
            closeButtonOn_ = !closeButtonOn_;
        closeButtonPressed_ = false;
    } else if (press == Press::Caption) {
        inMixedState_ = false;
        // A release outside the caption cancels; a splitter release needs nothing, since moves
        // already set the frame.
        if (Geometry::caption(width()).contains(point))
            setOpen(!isOpen_);
    }
    update();
}

// ---- DockView ------------------------------------------------------------------------------

DockView::DockView(QWidget* parent) : QScrollArea(parent), layout_(new VerticalLayout)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The scroll area does not size the layout; fitLayoutToWidth sets its width and the layout
    // sets its own height, which gives the scroll extent.
    setWidgetResizable(false);
    setWidget(layout_);
    fitLayoutToWidth();
}

DockPanel* DockView::addPanel(QWidget* view, const QString& caption)
{
    auto* panel = new DockPanel(caption);
    // The starting height is the view's height plus caption and splitter, or 30 without a view;
    // layout_->addView then restretches the width.
    panel->resize(layout_->width(), view ? view->height() + 30 : 30);
    panel->setView(view);
    layout_->addView(panel);
    return panel;
}

void DockView::removePanel(QWidget* view)
{
    for (QWidget* listed : layout_->views()) {
        // Views that are not panels, such as those added through layoutView(), are skipped.
        auto* panel = dynamic_cast<DockPanel*>(listed);
        if (!panel || panel->view() != view)
            continue;
        // Unlisted first, so the layout stops observing the panel before it is deleted.
        layout_->removeView(panel);
        // Off the screen: the view goes back to its owner detached, the panel is gone.
        if (view)
            View::removeFromSuperview(view);
        delete panel;
        return;
    }
}

void DockView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    fitLayoutToWidth();
}

void DockView::fitLayoutToWidth()
{
    // Matches the viewport width and keeps the height that the layout computed.
    View::setFrame(layout_, QRectF(0, 0, viewport()->width(), layout_->height()));
}

// ---- MDObjectPreviewPanel ------------------------------------------------------------------

MDObjectPreviewPanel::MDObjectPreviewPanel(QWidget* parent) : QWidget(parent) { }

void MDObjectPreviewPanel::setInfoWithItem(const ThumbnailImageProvider* item)
{
    // Cleared first, so a null item or a null thumbnail leaves no previous image behind.
    image_ = QImage();
    if (item)
        image_ = item->thumbnailImage();
    if (!image_.isNull())
        update();
}

QRectF MDObjectPreviewPanel::fittedRect(QSizeF image, const QRectF& bounds)
{
    if (image.isEmpty() || bounds.isEmpty())
        return {};
    // Scaled to fit: a 200x100 image in {0, 0, 100, 100} becomes 100x50 at y 25, giving {0, 25,
    // 100, 50}; either size empty gives a null rect.
    const QSizeF fitted = image.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.x() + (bounds.width() - fitted.width()) / 2, bounds.y() + (bounds.height() - fitted.height()) / 2, fitted.width(),
            fitted.height()};
}

void MDObjectPreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (image_.isNull())
        return;
    // The image is almost always rescaled, so smooth filtering is used.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fittedRect(QSizeF(image_.size()), QRectF(rect())), image_);
}

} // namespace vistel
