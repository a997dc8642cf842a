#pragma once
// TerminationSignals: SIGTERM and SIGINT as run-loop events instead of asynchronous handlers.
//
// block() takes both signals out of the calling thread's mask; called first thing in main(),
// before any thread starts, every later thread inherits the mask, so the signals stay pending
// for the process until a signalfd reads them. watch() makes that signalfd and serves it from
// a descriptor source of the loop (all common modes, so also during a modal alert): the
// callback runs on the loop's thread with the signal's number, where it may save and quit
// in the ordinary way.
//
// Before a loop serves them, the start may keep the main thread busy for a while (the catalogue
// opened, a channel that does not answer, the first window made) with nothing to save yet:
// watchTheStart() has a thread of its own wait for the signals until then, and a signal it gets
// ends the program at once. The first pass of a loop that watch() serves hands the signals over
// to it (one the start's thread took meanwhile is raised again for the loop).
//
// Thread rules: block() and then watchTheStart() on the main thread before other threads start;
// watch() and the destructor on the loop's thread.

#include <functional>

#include "Platform/RunLoop.h"

namespace vistel {

class TerminationSignals {
public:
    static void block();
    // Until a loop serves the signals, SIGTERM or SIGINT ends the program at once (with the
    // status below, the standard streams flushed, nothing else run). Once per process.
    static void watchTheStart();
    // The status such an end exits with: 0 unless the start already failed.
    static void setExitStatusOfTheStart(int status);

    using Handler = std::function<void(int signal)>;
    TerminationSignals() = default;
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Starts serving the signals on `loop`; false (logged) when no signalfd could be made.
    bool watch(RunLoop* loop, Handler handler);

private:
    int fd_ = -1;
    RunLoop* loop_ = nullptr;
    RunLoop::SourceId source_ = 0;
    Handler handler_;
};

} // namespace vistel
