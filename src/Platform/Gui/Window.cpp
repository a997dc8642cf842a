/*
 * Implements the program's top-level window. Content limits are kept as float sizes in minSize_
 * and maxSize_ and converted to whole pixels on the central widget; they are reapplied whenever
 * the limits or the content view change, so the order of those calls does not matter. Screens get
 * numbers from a hash of their names. The window also handles full screen that the user turns on,
 * with Escape to leave it, keeps a newly shown window on its screen, and posts a notification on
 * close. A small event filter gives other windows Escape and Ctrl+W to close.
 */
#include "Platform/Gui/Window.h"

#include <cfloat>
#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include "Platform/Gui/View.h"
#include "Platform/Gui/WindowFrameAutosave.h"
#include "Platform/NotificationCenter.h"

namespace vistel {

Window::Window(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , maxSize_(FLT_MAX, FLT_MAX)
{
}

int Window::pixelLimit(double value)
{
    // The negated test also catches NaN: NaN < x is false, so NaN, like FLT_MAX, becomes no limit.
    if (!(value < QWIDGETSIZE_MAX))
        return QWIDGETSIZE_MAX;
    // Rounds to the nearest pixel (99.5 gives 100); zero and negative values give 0.
    return value <= 0 ? 0 : static_cast<int>(std::lround(value));
}

void Window::setContentView(QWidget* view)
{
    setCentralWidget(view);
    // Reapplied so a new view takes the current limits.
    applyContentLimits();
}

void Window::setContentMinSize(QSizeF size)
{
    minSize_ = size;
    applyContentLimits();
}

void Window::setContentMaxSize(QSizeF size)
{
    maxSize_ = size;
    applyContentLimits();
}

void Window::applyContentLimits()
{
    if (QWidget* content = centralWidget()) {
        content->setMinimumSize(pixelLimit(minSize_.width()), pixelLimit(minSize_.height()));
        content->setMaximumSize(pixelLimit(maxSize_.width()), pixelLimit(maxSize_.height()));
    }
}

void Window::setContentSize(QSizeF size)
{
    const QSize content(pixelLimit(size.width()), pixelLimit(size.height()));
    QWidget* view = centralWidget();
    // The extra is what the window adds around its content, such as a menu bar. With a window of
    // 800x600 and a view of 800x560 it is 0x40, so 640x480 of content resizes the window to
    // 640x520. Without a visible view the content size becomes the window size.
    const QSize extra = view && view->isVisible() ? this->size() - view->size() : QSize(0, 0);
    resize(content + extra);
}

std::optional<std::uint32_t> Window::screenNumber(const QScreen* screen)
{
    if (!screen)
        return std::nullopt;
    // FNV-1a over the screen's name: the same number for the same output in every run.
    const QByteArray name = screen->name().toUtf8();
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

std::optional<std::uint32_t> Window::screenNumber() const
{
    return screenNumber(screen());
}

QScreen* Window::screenWithNumber(std::uint32_t number)
{
    // Returns the first screen with that number, in Qt's order.
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screenNumber(screen) == number)
            return screen;
    }
    return nullptr;
}

namespace {

class CloseKeys : public QObject {
public:
    explicit CloseKeys(QWidget* window)
        : QObject(window)
        , window_(window)
    {
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is ignored, so a keypad key still counts.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool escape = key->key() == Qt::Key_Escape && modifiers == Qt::NoModifier;
        const bool closeKey = (key->key() == Qt::Key_W && modifiers == Qt::ControlModifier) ||
                              key->matches(QKeySequence::Close);
        if (!escape && !closeKey)
            return false;
        window_->close();
        // The key is consumed once the window is asked to close.
        return true;
    }

private:
    QWidget* window_;
};

} // namespace

void closeWithEscapeAndCloseKey(QWidget* window)
{
    // The filter is a child of the window and goes with it.
    if (window)
        window->installEventFilter(new CloseKeys(window));
}

void Window::toggleFullScreen()
{
    // Entering sets the flag and leaving clears it, so only full screen the user asked for leaves
    // on Escape.
    userFullScreen_ = !isFullScreen();
    // XOR flips only the full-screen bit and keeps states such as maximised.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void Window::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Any other full screen, or any other key, goes to QMainWindow unchanged.
    if (userFullScreen_ && isFullScreen() && event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        userFullScreen_ = false;
        setWindowState(windowState() & ~Qt::WindowFullScreen);
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

QMargins Window::decorationMargins(const QWidget* window)
{
    auto marginsOf = [](const QWidget* shown) {
        const QRect frame = shown->frameGeometry();
        const QRect client = shown->geometry();
        return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                        frame.bottom() - client.bottom());
    };
    auto decorated = [](const QWidget* shown) {
        return shown->isVisible() && !shown->isFullScreen() && !(shown->windowFlags() & Qt::FramelessWindowHint);
    };
    // The window's own frame comes first; a null frame (not yet decorated) falls back to another
    // decorated window.
    if (window && decorated(window) && !marginsOf(window).isNull())
        return marginsOf(window);
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isWindow() && decorated(other) && !marginsOf(other).isNull())
            return marginsOf(other);
    return {};
}

void Window::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only a window in its normal state is adjusted.
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        return;
    QScreen* shownOn = screen();
    if (!shownOn)
        return;
    // The available area is shrunk by the frame, so the frame fits on the screen too.
    const QRect available = shownOn->availableGeometry().marginsRemoved(decorationMargins(this));
    const QRect placed = clampedWindowFrame(geometry(), available);
    if (placed != geometry())
        setGeometry(placed);
}

void Window::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // Posted only when the close goes ahead, that is, when the event is still accepted after the
    // base handler.
    if (event->isAccepted()) {
        Ref<Object> object(View::viewObject(this));
        NotificationCenter::defaultCenter().postNotificationName(NSWindowWillCloseNotification, object);
    }
}

} // namespace vistel
