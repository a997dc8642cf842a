#pragma once
// DoneSignal: a one-shot "it is done" flag one thread waits on and another raises. Raising it
// more than once is harmless. Used where a caller blocks until work queued to another thread has
// run or been dropped.

#include <chrono>
#include <condition_variable>

#include "Platform/ThreadSafety.h"

namespace vistel {

class DoneSignal {
public:
    void signal()
    {
        Locker lock(mutex_);
        done_ = true;
        condition_.notify_all();
    }
    void wait()
    {
        UniqueLock lock(mutex_);
        lock.wait(condition_, [this]() REQUIRES(mutex_) { return done_; });
    }
    // Waits at most `timeout`; whether it is done.
    bool waitFor(std::chrono::milliseconds timeout)
    {
        UniqueLock lock(mutex_);
        return lock.waitFor(condition_, timeout, [this]() REQUIRES(mutex_) { return done_; });
    }

private:
    Mutex mutex_;
    std::condition_variable condition_;
    bool done_ GUARDED_BY(mutex_) = false;
};

} // namespace vistel
