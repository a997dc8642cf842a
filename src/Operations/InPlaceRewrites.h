#pragma once
// InPlaceRewrites: the pictures the conversion jobs are rewriting where they are, one job at a
// time for each picture.
//
// A job that writes its output over its own input (a Rotate, a resize replacing its picture)
// reads the picture, works, and replaces the file by rename. Two such jobs of one picture that
// overlap both read the picture as it was, and the later write throws the earlier one's work
// away: a Rotate pressed while the one before is still being written would be lost, without a
// word. Such a job therefore holds its picture from before it reads it until it has written it;
// a second job of the same picture waits for the first, and works on what the first wrote.
// Jobs of one picture issued from one worker follow one another anyway; this matters where a
// picture's jobs land on different workers (a Rotate of two pictures, then one of the second).
//
// A picture is known by its file, links resolved: two links to one picture, or a link and the
// picture's own name, are the same picture.
//
// Thread rules: every member may be called from any thread.

#include <condition_variable>
#include <functional>
#include <set>
#include <string>

#include "Platform/ThreadSafety.h"

namespace vistel {

class InPlaceRewrites {
public:
    InPlaceRewrites() = default;
    InPlaceRewrites(const InPlaceRewrites&) = delete;
    InPlaceRewrites& operator=(const InPlaceRewrites&) = delete;

    // The pictures of every conversion engine of the process.
    static InPlaceRewrites& shared();

    // A picture held, let go when the hold goes. Empty when the wait was given up.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();
        explicit operator bool() const noexcept { return rewrites_ != nullptr; }

    private:
        friend class InPlaceRewrites;
        Hold(InPlaceRewrites* rewrites, std::string file) : rewrites_(rewrites), file_(std::move(file)) { }
        InPlaceRewrites* rewrites_ = nullptr;
        std::string file_;
    };

    // Waits until no other job holds the picture at `path` and holds it. `waiting` is called
    // once, when the picture is held by another job, before the wait; `cancelled` is asked now
    // and then while waiting: when it answers true the wait ends with an empty hold.
    Hold acquire(const std::string& path, const std::function<bool()>& cancelled,
                 const std::function<void()>& waiting = {});

private:
    void release(const std::string& file);

    Mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_ GUARDED_BY(mutex_);
};

} // namespace vistel
