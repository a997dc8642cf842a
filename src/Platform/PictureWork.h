#pragma once
// PictureWork: the work on one picture spread over threads (a turn's cells, a PNG's compression,
// a TIFF's strips, a HEIF grid's tiles): the one place that starts threads for such work.
//
// The work is cut into shares (0, 1, ... shares - 1), each taken once, by whichever thread is
// free first: the calling thread and up to `threads` - 1 helpers started for the work. The
// rules:
// - A helper the system will not start (a limit on the user's tasks, no room left for its
//   stack) is left out: its shares go to the threads that run, the calling thread at least.
// - No exception leaves a thread. A thread that runs out of memory (std::bad_alloc) stops the
//   work: no share is handed out after it (a long share asks stopped()), and the answer is
//   status::MemoryFull, "not enough memory". Any other exception stops the work too and is
//   thrown again on the calling thread.
// - A thread may stop the work itself (stop(): a piece found damaged makes the rest pointless).
// - Every thread has ended when the call returns, whatever happened in them.
//
// Thread rules: any thread; `body` runs on several threads at once, and each call of it keeps
// to the shares it took.

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

#include "Platform/Outcome.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class PictureWork {
public:
    explicit PictureWork(std::size_t shares) : shares_(shares) {}
    PictureWork(const PictureWork&) = delete;
    PictureWork& operator=(const PictureWork&) = delete;

    // The next share nobody took yet; none once every share is taken or the work stopped.
    std::optional<std::size_t> nextShare();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    void stop() { stopped_.store(true, std::memory_order_release); }

    // `body(work, thread)` on the calling thread (thread 0) and on up to `threads` - 1 helpers
    // (numbered 1, 2, ... as they start; never more helpers than shares less one), every share
    // done once unless the work stopped. status::MemoryFull when a thread ran out of memory.
    using Body = std::function<void(PictureWork& work, unsigned thread)>;
    [[nodiscard]] static Outcome<> spread(std::size_t shares, unsigned threads, const Body& body);

    // Tests: how every helper started from now on fails, as the system would fail it (None:
    // as it comes). CannotStart: its start throws std::system_error (EAGAIN), as std::thread's
    // does at a task limit. OutOfMemory: it throws std::bad_alloc before its first share.
    enum class HelperFault { None, CannotStart, OutOfMemory };
    static void setHelperFaultForTesting(HelperFault fault);

private:
    // Keeps the first exception a thread met, and stops the work.
    void failed(std::exception_ptr error);
    // The outcome once every thread ended: the failure of a thread out of memory, or its
    // exception thrown again.
    Outcome<> outcome();

    const std::size_t shares_;
    std::atomic<std::size_t> next_ {0};
    std::atomic<bool> stopped_ {false};
    Mutex lock_;
    std::exception_ptr error_ GUARDED_BY(lock_);
};

} // namespace vistel
