#include "Application/Viewer/FullScreenController.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "Application/MainMenu.h"
#include "Application/Viewer/CachedPicturesViewController.h"
#include "Platform/Log.h"

namespace vistel {

// --- the window ---------------------------------------------------------------------------------

FullScreenWindow::FullScreenWindow(FullScreenController& controller)
    : Window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , controller_(controller)
{
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowController(&controller);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    // The main menu's entries, as the window's own actions: their shortcuts work while the
    // window is in front, its (hidden) menu bar never shows.
    MainMenu::install(menuBar(), MainMenu::WindowKind::Main);
    menuBar()->hide();
    for (QAction* top : menuBar()->actions())
        if (QMenu* menu = top->menu())
            addActions(menu->actions());
}

void FullScreenWindow::keyPressEvent(QKeyEvent* event)
{
    if (!controller_.keyDown(*event))
        Window::keyPressEvent(event);
}

void FullScreenWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (!controller_.keyUp(*event))
        Window::keyReleaseEvent(event);
}

void FullScreenWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    controller_.mouseUp(2);
    event->accept();
}

void FullScreenImageView::paintEvent(QPaintEvent* event)
{
    CachedImageView::paintEvent(event);
    if (afterNextFrame_ && !drawingElsewhere_)
        QMetaObject::invokeMethod(this, std::exchange(afterNextFrame_, nullptr), Qt::QueuedConnection);
}

void FullScreenImageView::drawElsewhere(QPainter& painter, QPoint origin)
{
    drawingElsewhere_ = true;
    render(&painter, origin, QRegion(), QWidget::DrawChildren);
    drawingElsewhere_ = false;
}

namespace {

// What the full-screen window will show, over `owner` (a window on the screen already) until
// that window's first frame: the view drawn where it will be on the screen, black around it.
// Takes no input.
class FullScreenShield : public QWidget {
public:
    FullScreenShield(FullScreenImageView& view, QWidget& owner, QPoint screenOrigin)
        : QWidget(&owner), view_(view), screenOrigin_(screenOrigin)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(owner.rect());
        raise();
        view_.setDrawnElsewhere(true);
    }
    ~FullScreenShield() override { view_.setDrawnElsewhere(false); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        view_.drawElsewhere(painter, screenOrigin_ - mapToGlobal(QPoint(0, 0)));
    }

private:
    FullScreenImageView& view_;
    QPoint screenOrigin_;
};

} // namespace

// --- the controller -----------------------------------------------------------------------------

FullScreenController::KeyAction FullScreenController::actionForKey(int key)
{
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Right:
    case Qt::Key_PageDown:
        return KeyAction::Next;
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        return KeyAction::Previous;
    case Qt::Key_Home:
        return KeyAction::First;
    case Qt::Key_End:
        return KeyAction::Last;
    default:
        return KeyAction::None;
    }
}

FullScreenController::FullScreenController(FullScreenModeDataSource& owner)
    : owner_(owner)
    , window_(std::make_unique<FullScreenWindow>(*this))
{
    view_ = new FullScreenImageView(owner.browsingCachedPicturesViewController());
    window_->setContentView(view_);
    setActionHandler("rotateLeft:", [this](QObject*) {
        if (CachedPicturesViewController* list = cachedPicturesViewController())
            list->rotateImageLeft(currentImageInformation());
    });
    setActionHandler("rotateRight:", [this](QObject*) {
        if (CachedPicturesViewController* list = cachedPicturesViewController())
            list->rotateImageRight(currentImageInformation());
    });
    setActionHandler("zoomIn:", [this](QObject*) { view_->zoomIn(); });
    setActionHandler("zoomOut:", [this](QObject*) { view_->zoomOut(); });
    // Best Fit: the whole picture on the screen again, as each picture starts.
    setActionHandler("bestFit:", [this](QObject*) { view_->setZoomMode(ImageZoomMode::FitImage); });
    if (RunLoop* loop = RunLoop::current()) {
        prepareTimer_ = loop->scheduleTimer(MakeAheadDelay, false, [this](RunLoop::Timer&) {
            prepareTimer_ = nullptr;
            if (!prepareNextRows())
                return;
            // The rest a band per pass, in the default mode: never while a menu or a drag tracks.
            if (RunLoop* loop = RunLoop::current())
                prepareTimer_ = loop->scheduleTimer(0.001, true, [this](RunLoop::Timer&) {
                    if (!prepareNextRows())
                        stopPreparing();
                });
        });
    }
}

bool FullScreenController::prepareNextRows()
{
    // A start makes and draws the window itself.
    if (fullScreenIsActive_ || window_->isVisible())
        return false;
    if (preparedSize_.isEmpty()) {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return false;
        window_->setGeometry(screen->geometry());
        (void)window_->winId(); // the platform window, hidden
        QBackingStore* store = window_->backingStore();
        if (!store || screen->geometry().isEmpty())
            return false;
        preparedSize_ = screen->geometry().size();
        store->resize(preparedSize_);
    }
    QBackingStore* store = window_->backingStore();
    if (!store || store->size() != preparedSize_ || preparedRows_ >= preparedSize_.height())
        return false;
    constexpr int kRowsAPass = 128;
    const QRect band(0, preparedRows_, preparedSize_.width(), std::min(kRowsAPass, preparedSize_.height() - preparedRows_));
    store->beginPaint(band);
    if (QPaintDevice* device = store->paintDevice()) {
        QPainter painter(device);
        painter.fillRect(band, Qt::black);
    }
    store->endPaint();
    preparedRows_ += band.height();
    return preparedRows_ < preparedSize_.height();
}

void FullScreenController::stopPreparing()
{
    if (prepareTimer_)
        prepareTimer_->invalidate();
    prepareTimer_ = nullptr;
}

FullScreenController::~FullScreenController()
{
    stopPreparing();
    delete shield_; // it draws the view
    // The view goes with the window; it must not outlive its attachment to the list.
    window_.reset();
}

CachedPicturesViewController* FullScreenController::cachedPicturesViewController() const
{
    return owner_.browsingCachedPicturesViewController();
}

ImageInformation* FullScreenController::currentImageInformation() const
{
    CachedPicturesViewController* list = cachedPicturesViewController();
    return list ? list->currentImageInformation() : nullptr;
}

void FullScreenController::startFullScreen()
{
    stopPreparing();
    fullScreenIsActive_ = true;
    QWidget* reference = owner_.fullScreenReferenceWindow();
    QScreen* screen = reference && reference->screen() ? reference->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        window_->setScreen(screen);
        window_->setGeometry(screen->geometry());
        // The view has the screen's size now, before the window manager answers: the picture
        // list attached next asks for the picture at that size.
        view_->resize(screen->geometry().size());
    }
    // Shown full screen, activated only once its first frame is drawn (showFullScreen would
    // activate it now).
    window_->setWindowState((window_->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
    const auto showWindow = [this] {
        window_->setVisible(true);
        window_->raise();
        view_->setFocus();
        view_->update();
    };
    if (reference && reference->isVisible() && screen && reference->screen() == screen) {
        delete shield_;
        shield_ = new FullScreenShield(*view_, *reference->window(), screen->geometry().topLeft());
        shield_->show();
        // Drawn at once on the next pass of the loop (the owner attaches the picture list first),
        // not after the delay of a window's next frame; the window is shown after it, so that
        // the display server puts the shield's frame on the screen before it maps the window
        // (and the window manager answers the map).
        // (A stop meanwhile leaves the window hidden; a shield gone with its owner's window
        // leaves the window to come alone.)
        QMetaObject::invokeMethod(window_.get(), [this, showWindow] {
            if (shield_)
                shield_->repaint();
            if (fullScreenIsActive_)
                showWindow();
        }, Qt::QueuedConnection);
    } else {
        showWindow();
    }
    view_->afterNextFrame([this] {
        delete shield_;
        if (fullScreenIsActive_)
            window_->activateWindow();
    });
}

void FullScreenController::stopFullScreen()
{
    fullScreenIsActive_ = false;
    view_->afterNextFrame(nullptr);
    delete shield_;
    window_->hide();
    if (QWidget* reference = owner_.fullScreenReferenceWindow(); reference && reference->isVisible()) {
        reference->raise();
        reference->activateWindow();
    }
}

void FullScreenController::applicationWillTerminate()
{
    fullScreenIsActive_ = false;
    view_->afterNextFrame(nullptr);
    delete shield_;
    window_->hide();
}

bool FullScreenController::keyDown(const QKeyEvent& event)
{
    ZovDebugLog("ViewModeController::keyDown " + event.text().toStdString());
    CachedPicturesViewController* list = cachedPicturesViewController();
    if (!list)
        return false;
    switch (actionForKey(event.key())) {
    case KeyAction::Next:
        list->nextImage();
        return true;
    case KeyAction::Previous:
        list->previousImage();
        return true;
    case KeyAction::First:
        list->firstImage();
        return true;
    case KeyAction::Last:
        list->lastImage();
        return true;
    case KeyAction::None:
        break;
    }
    return false;
}

bool FullScreenController::keyUp(const QKeyEvent& event)
{
    if (event.key() != Qt::Key_Escape || event.isAutoRepeat() || !fullScreenIsActive_)
        return false;
    leave();
    return true;
}

void FullScreenController::mouseUp(int clickCount)
{
    if (clickCount >= 2 && fullScreenIsActive_)
        leave();
}

void FullScreenController::leave() { owner_.setFullScreenModeState(*this, false); }

bool FullScreenController::respondsToAction(const std::string& action) const
{
    return action != "terminate:";
}

bool FullScreenController::validateUserInterfaceItem(const UserInterfaceItem& item)
{
    const std::string action = item.action();
    if (action == "rotateLeft:" || action == "rotateRight:" || action == "zoomIn:" || action == "zoomOut:"
        || action == "bestFit:")
        return currentImageInformation() != nullptr;
    return false;
}

} // namespace vistel
