/*
 * Gathers undecodable files by folder from any thread and logs one count line per folder after a
 * quiet pause: the first note starts a main-loop timer whose tick flushes once notes stop, and
 * flush takes the map and timer under the lock, then logs outside it.
 */
#include "Catalogue/UndecodableFiles.h"

#include <chrono>

#include "Platform/FilePaths.h"
#include "Platform/Log.h"

namespace vistel {

UndecodableFiles& UndecodableFiles::shared()
{
    // Never deleted, so threads noting late at exit still find it.
    static UndecodableFiles* files = new UndecodableFiles; // used by worker threads until exit
    return *files;
}

void UndecodableFiles::note(const std::string& path, const std::string& cause)
{
    Locker guard(lock_);
    // Only a name new to its folder gets a debug line.
    if (waiting_[parentFolderPath(path)].insert(lastPathComponent(path)).second)
        ZovDebugLog("UndecodableFiles " + path + ": " + cause);
    lastNote_ = RunLoop::Clock::now();
    RunLoop* mainLoop = RunLoop::main();
    if ((timer_ && timer_->isValid()) || !mainLoop)
        return; // without a main loop (a tool, some tests) the lines wait for flush()
    timer_ = mainLoop->scheduleTimer(QuietSeconds, true, [this](RunLoop::Timer&) { tick(); }, {NSRunLoopCommonModes});
}

void UndecodableFiles::tick()
{
    {
        Locker guard(lock_);
        const auto quiet = std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(QuietSeconds));
        // A note within QuietSeconds keeps the lines waiting for a later tick.
        if (RunLoop::Clock::now() - lastNote_ < quiet)
            return;
    }
    flush();
}

void UndecodableFiles::flush()
{
    std::map<std::string, std::unordered_set<std::string>> waiting;
    {
        Locker guard(lock_);
        waiting.swap(waiting_);
        if (timer_)
            timer_->invalidate();
        timer_ = nullptr;
    }
    for (const auto& [folder, names] : waiting) {
        const std::size_t count = names.size();
        ZovLog("UndecodableFiles " + std::to_string(count) + (count == 1 ? " file in " : " files in ") + folder +
               " could not be read as pictures");
    }
}

} // namespace vistel
