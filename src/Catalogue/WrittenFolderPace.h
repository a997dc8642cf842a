#pragma once
// WrittenFolderPace: how often a folder that nobody looks at is listed again for its changes.
//
// What it is for. The folder-change watcher tells the catalogue of every change of every folder
// it lists (the folders on the way to the one shown among them), a notice per folder at most
// every 0.15 s. A folder no view shows may keep changing for as long as the program runs (a
// temporary folder other programs fill and empty, a home where a program rewrites a file every
// tenth of a second): listed again at each notice, it would keep an idle program busy for
// nothing anyone sees. Such a folder is listed at once for the first change after a quiet spell,
// and then at most once per interval for the changes that keep coming: one listing at the
// interval's end takes in all of them. A folder that kept changing through a whole interval
// waits twice as long for its next listing, up to the longest interval: a folder that never rests
// costs a listing a minute, not one every few seconds. A folder quiet for a whole interval since
// its last listing is forgotten, so its next change is listed at once again, at the first pace.
// While a folder waits, the catalogue lets its watch go: a change the kernel would report wakes
// the program for nothing, since the listing at the interval's end watches the folder again
// before it reads it.
//
// Who decides who looks. The catalogue asks the pace only for folders no view observes
// (MediaDatabase::receiveFileSystemNotification); a folder someone looks at is listed at every
// notice, as before.
//
// Thread rules: main thread only, as the catalogue. It keeps the folders it waits for alive
// until their listing is asked for or it is cleared.

#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/RunLoop.h"

namespace vistel {

class FileSystemItemMO;

class WrittenFolderPace {
public:
    using TimePoint = RunLoop::TimePoint;

    // The first interval, and the longest a folder that keeps changing comes to (never shorter
    // than the first).
    WrittenFolderPace(RunLoop::Clock::duration interval, RunLoop::Clock::duration longest)
        : interval_(interval)
        , longest_(longest)
    {
    }

    // A change of `folder` was heard at `now`: answers whether it is to be listed now. If not,
    // takeDue hands it out once the interval since its last listing has passed.
    bool changeHeard(FileSystemItemMO& folder, TimePoint now);
    // The folders whose changes waited and whose interval has passed at `now`, each counted as
    // listed now; the folders quiet for an interval are forgotten.
    std::vector<Ref<FileSystemItemMO>> takeDue(TimePoint now);
    // When takeDue has something to do next (a folder to hand out or to forget); none when it
    // holds no folder.
    std::optional<TimePoint> nextDue() const;
    void clear() { folders_.clear(); }
    RunLoop::Clock::duration interval() const { return interval_; }
    // One interval that never grows (tests).
    void setInterval(RunLoop::Clock::duration interval) { interval_ = longest_ = interval; }

private:
    struct Folder {
        Ref<FileSystemItemMO> item;
        TimePoint listed;
        bool waiting = false; // a change came after that listing
        unsigned slower = 0;  // how many times its interval doubled
    };
    RunLoop::Clock::duration intervalOf(const Folder& folder) const;

    RunLoop::Clock::duration interval_;
    RunLoop::Clock::duration longest_;
    std::unordered_map<const FileSystemItemMO*, Folder> folders_;
};

} // namespace vistel
