#include "Platform/Gui/DisplayServer.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include <QGuiApplication>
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
    auto pending = std::make_shared<std::function<void()>>(std::move(done));
    main->scheduleTimer(0.002, true, [connection, sequence, deadline, pending](RunLoop::Timer& timer) {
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
        if (!answered && std::chrono::steady_clock::now() < deadline && applicationConnection() == connection)
            return;
        timer.invalidate();
        if (*pending) {
            std::function<void()> callback = std::move(*pending);
            *pending = nullptr;
            callback();
        }
    }, {NSRunLoopCommonModes});
}

} // namespace vistel
