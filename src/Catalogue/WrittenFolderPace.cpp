/*
 * Paces the relisting of changing folders. changeHeard lists a folder's first change at once and
 * marks later changes as waiting. takeDue hands out the waiting folders whose interval has passed
 * and forgets the quiet ones. nextDue tells when takeDue next has work.
 */
#include "Catalogue/WrittenFolderPace.h"

#include <algorithm>

#include "Catalogue/FileSystemItemMO.h"

namespace vistel {

bool WrittenFolderPace::changeHeard(FileSystemItemMO& folder, TimePoint now)
{
    // try_emplace builds an entry only for an unknown folder, and that folder counts as listed
    // now.
    const auto [found, added] = folders_.try_emplace(&folder, Folder {Ref<FileSystemItemMO>(&folder), now, false});
    if (added)
        return true;
    Folder& known = found->second;
    // Example with a 2 s interval: if the folder was listed at 10 s and takeDue has not run, a
    // change at 13 s is listed at once, while a change at 11 s waits.
    if (!known.waiting && now >= known.listed + intervalOf(known)) {
        known.listed = now;
        return true;
    }
    known.waiting = true;
    return false;
}

std::vector<Ref<FileSystemItemMO>> WrittenFolderPace::takeDue(TimePoint now)
{
    std::vector<Ref<FileSystemItemMO>> due;
    for (auto it = folders_.begin(); it != folders_.end();) {
        Folder& folder = it->second;
        if (now < folder.listed + intervalOf(folder)) {
            ++it;
        } else if (folder.waiting) {
            folder.waiting = false;
            folder.listed = now;
            // Each round spent waiting doubles the interval, and the counter stops once the
            // longest interval is reached.
            if (intervalOf(folder) < longest_)
                ++folder.slower;
            due.push_back(folder.item);
            ++it;
        } else {
            // The folder stayed quiet for a whole interval, so its entry and its reference are
            // dropped.
            it = folders_.erase(it);
        }
    }
    return due;
}

RunLoop::Clock::duration WrittenFolderPace::intervalOf(const Folder& folder) const
{
    RunLoop::Clock::duration interval = interval_;
    for (unsigned i = 0; i < folder.slower && interval < longest_; ++i)
        interval *= 2;
    // Example with a 2 s first interval, a 60 s longest and slower 5: the interval goes 4, 8, 16,
    // 32, 64, then is capped to 60.
    return std::max(interval_, std::min(interval, longest_));
}

std::optional<WrittenFolderPace::TimePoint> WrittenFolderPace::nextDue() const
{
    std::optional<TimePoint> next;
    for (const auto& [key, folder] : folders_)
        next = std::min(next.value_or(TimePoint::max()), folder.listed + intervalOf(folder));
    return next;
}

} // namespace vistel
