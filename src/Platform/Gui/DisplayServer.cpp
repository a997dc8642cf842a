#include "Platform/Gui/DisplayServer.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include <QBackingStore>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>
#include <xcb/xcbext.h> // xcb_poll_for_reply

#include "Platform/RunLoop.h"

namespace vistel {

namespace {

xcb_connection_t* applicationConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    return connection && !xcb_connection_has_error(connection) ? connection : nullptr;
}

// Gathers what a view paints, and once it has been quiet for `QuietSeconds` lets the window's
// backing store begin and end a paint of it (see DisplayServer.h).
class PaintPreparer : public QObject {
public:
    explicit PaintPreparer(QWidget* view) : QObject(view), view_(view)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(int(DisplayServer::QuietSeconds * 1000));
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { prepare(); });
    }

    void painted(const QRegion& region)
    {
        region_ += region;
        timer_.start();
    }

private:
    void prepare()
    {
        const QRegion painted = std::exchange(region_, QRegion());
        QWidget* window = view_->window();
        QWindow* handle = window->windowHandle();
        QBackingStore* store = view_->backingStore();
        if (!view_->isVisible() || !handle || !handle->isExposed() || !store || handle->format().hasAlpha())
            return;
        const QRegion region = painted.translated(view_->mapTo(window, QPoint())) & window->rect();
        if (region.isEmpty())
            return;
        store->beginPaint(region);
        store->endPaint();
    }

    QWidget* view_;
    QTimer timer_;
    QRegion region_;
};

} // namespace

void DisplayServer::whenCaughtUp(std::function<void()> done)
{
    RunLoop* main = RunLoop::main();
    if (!main)
        return;
    xcb_connection_t* connection = applicationConnection();
    if (!connection) {
        main->perform(std::move(done), {NSRunLoopCommonModes});
        return;
    }
    // The server answers requests in the order they came: this one's answer comes after every
    // request sent before it has been handled.
    const unsigned sequence = xcb_get_input_focus(connection).sequence;
    xcb_flush(connection);
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(LongestWait));
    main->scheduleTimer(0.002, true, [connection, sequence, deadline, done = std::move(done)](RunLoop::Timer& timer) {
        bool answered = false;
        // The application's connection outlives its main loop's timers; one broken meanwhile
        // answers no more.
        if (applicationConnection() == connection) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            answered = xcb_poll_for_reply(connection, sequence, &reply, &error) == 1;
            std::free(reply);
            std::free(error);
        }
        const bool connected = applicationConnection() == connection;
        if (!answered && connected && std::chrono::steady_clock::now() < deadline)
            return;
        if (!answered && connected)
            xcb_discard_reply(connection, sequence); // an answer after the wait is not kept
        timer.invalidate(); // it fires no more: `done` runs once
        done();
    }, {NSRunLoopCommonModes});
}

void DisplayServer::prepareNextPaint(QWidget* view, const QRegion& painted)
{
    if (!view || !applicationConnection())
        return;
    auto* preparer = view->findChild<PaintPreparer*>(QString(), Qt::FindDirectChildrenOnly);
    if (!preparer)
        preparer = new PaintPreparer(view);
    preparer->painted(painted);
}

} // namespace vistel
