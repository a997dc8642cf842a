#pragma once
// UndecodableFiles: the files a listing could not read as pictures, told once per folder.
//
// The file updater threads note each file whose thumbnail could not be made because the file
// is no picture (empty, truncated, another format): its name and cause go to the log at debug
// level at once, and each folder's count waits (a file noted again meanwhile, its large
// thumbnail after its small one, counts once). Once no file of any folder was noted for
// QuietSeconds, every waiting folder gets one line, "<count> files in <folder> could not be
// read as pictures", so that a folder of 200,000 broken files writes one line, not 200,000.
//
// Thread rules: note() from any thread; the waiting lines are written by a timer on the main
// run loop (its common modes), or by flush() on any thread (the only way where the process
// recorded no main thread).

#include <map>
#include <string>
#include <unordered_set>

#include "Platform/RunLoop.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class UndecodableFiles {
public:
    static constexpr double QuietSeconds = 2.0;

    static UndecodableFiles& shared();

    void note(const std::string& path, const std::string& cause);
    // Writes the waiting folder lines now.
    void flush();

private:
    UndecodableFiles() = default;
    void tick();

    Mutex lock_;
    // folder -> the names noted since its last line (a file whose small and large thumbnails
    // both failed counts once)
    std::map<std::string, std::unordered_set<std::string>> waiting_ GUARDED_BY(lock_);
    RunLoop::TimePoint lastNote_ GUARDED_BY(lock_) {};
    Ref<RunLoop::Timer> timer_ GUARDED_BY(lock_);
};

} // namespace vistel
