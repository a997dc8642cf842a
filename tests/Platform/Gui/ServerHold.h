#pragma once
// Another client's hold of the X server (a grab) for the tests under Xvfb: while it lasts the
// server answers none of the test program's requests.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vistel::test {

// Grabs the server from `other` and lets it go after `ms` from a thread of its own (join it).
inline std::thread holdTheServer(xcb_connection_t* other, int ms)
{
    xcb_grab_server(other);
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr)); // held from here
    return std::thread([other, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        xcb_ungrab_server(other);
        xcb_flush(other);
    });
}

} // namespace vistel::test
