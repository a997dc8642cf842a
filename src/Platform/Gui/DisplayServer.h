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
// Thread rules: main thread only.

#include <functional>

namespace vistel {

class DisplayServer {
public:
    static void whenCaughtUp(std::function<void()> done);

    // How long an answer is waited for before `done` runs anyway, in seconds.
    static constexpr double LongestWait = 1.0;
};

} // namespace vistel
