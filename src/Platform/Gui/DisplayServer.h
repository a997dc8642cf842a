#pragma once
// DisplayServer: what the program asks of the display server it draws through.
//
// whenCaughtUp(done): `done` runs on the main thread once the display server has handled every
// request the program sent it before the call: a frame drawn and flushed before it is on the
// screen by then (it may still be copying from the program's drawing memory until then, which
// takes a loaded machine's processor for tens of milliseconds at full screen). Under X the
// question is one round trip on the application's own connection, whose answer is looked for
// every couple of milliseconds by a main-loop timer (the main thread never waits); `done` runs
// anyway after a second without an answer. Without a display server to ask (the offscreen
// platform of the tests) it runs on the next pass of the main loop. Call it after the frame's
// flush: from a perform queued by the paint, not from inside the paint.
//
// prepareNextPaint(view, painted): Qt's shared-memory backing store waits for the display
// server (a round trip) before it paints over pixels it has sent, which the server may still be
// copying; under load that wait costs milliseconds of each answer to input. A view painted
// again at the user's next input (the grid, at each notch of the wheel) calls this from its
// paint with the region it painted: once the view has not been painted for `QuietSeconds`, the
// window's backing store begins and ends a paint of what it painted meanwhile, with nothing
// drawn, so the wait is made then, while nobody waits for a frame (a view painted in a stream,
// thumbnails landing, makes it once the stream pauses). Nothing is sent to the screen, and the
// region's pixels are the ones painted. Only under X, for a shown window without alpha (whose
// begun paint would be cleared). A view its scroll area scrolls by copying pixels on the server
// must not call it: a paint begun over copied pixels that are not in the backing store's image
// would send the image's stale ones.
//
// Thread rules: main thread only.

#include <functional>

class QRegion;
class QWidget;

namespace vistel {

class DisplayServer {
public:
    static void whenCaughtUp(std::function<void()> done);
    static void prepareNextPaint(QWidget* view, const QRegion& painted);

    // How long an answer is waited for before `done` runs anyway, in seconds.
    static constexpr double LongestWait = 1.0;
    // How long a view stays unpainted before its next paint is prepared, in seconds.
    static constexpr double QuietSeconds = 0.03;
};

} // namespace vistel
