#pragma once
// IdleSave: when the catalogue saves what its context holds unsaved between its batches.
//
// What it is. The catalogue saves in batches when many changes wait (MediaDatabase.h); whatever
// is left is saved here, Delay seconds after the last change, and never later than LongestWait
// seconds after the first change it saves, however changes keep coming: a rating never waits
// for the next burst (or a crash). The thumbnails wait for neither: once the thumbnail work is
// idle (ThumbnailWork.h), what it left unsaved is saved at the next pass. Changes that only
// listings of watched folders nobody looks at made (a temporary folder other programs keep
// filling and emptying; ListingNobodyLooksAt counts them apart) neither move the save on nor call
// for one: they are saved with the next save something else calls for (or a batch, when they
// pile up), or at quit, and what a kill loses of them the next listing finds again. A save that
// failed (a full disk, a file that cannot be written) is tried again on its own, with no change
// to call for it: at waits that double from FirstRetryWait up to LongestRetryWait, and, when the
// failure can tell what would end it (room made on a full disk), as soon as a cheap look every
// RoomCheckInterval (no write) says so; a save that succeeds ends the retries.
//
// The trap it closes. Saving at every change would write the file many times a second while a
// folder is listed; saving only after a quiet spell would never save while changes keep coming;
// and saves that the changes of a folder nobody looks at called for would keep an idle program
// writing its catalogue for nothing anyone sees. A failed save that waited for the next change
// left the user's ratings in memory only for as long as the user changed nothing (a crash or a
// logout lost them), though the disk had room again; trying the whole save again every second
// would keep an idle program writing to a full disk.
//
// Thread rules: main thread only, as the catalogue that owns it. Its timer runs in the main
// loop's default mode only: not inside a modal alert or a drag.

#include <cstdint>
#include <functional>
#include <optional>

#include "Platform/ObjectStore/ObjectStore.h"
#include "Platform/RunLoop.h"

namespace vistel {

class IdleSave {
public:
    static constexpr double Delay = 1.0;
    static constexpr double LongestWait = 3.0;
    static constexpr double FirstRetryWait = 2.0;
    static constexpr double LongestRetryWait = 300.0;
    static constexpr double RoomCheckInterval = 2.0;
    struct Delays {
        double delay = Delay;
        double longestWait = LongestWait;
        double firstRetryWait = FirstRetryWait;
        double longestRetryWait = LongestRetryWait;
    };

    // `save` saves what the context holds (and tells a failure); called only when it holds
    // changes.
    explicit IdleSave(std::function<void()> save);
    ~IdleSave();
    IdleSave(const IdleSave&) = delete;
    IdleSave& operator=(const IdleSave&) = delete;

    // A new context: its changes are counted from 0.
    void start(Ref<store::ManagedObjectContext> context);
    // The context is let go: nothing is planned, and nothing is saved until the next start.
    void stop();
    // After the context's change notification: a change someone made moves the save to Delay
    // from now, or to LongestWait after the first such change not saved yet when that comes
    // first; the changes of listings nobody looks at alone plan nothing.
    void noteChange();
    // Everything the context held is saved: the save waits for the next change.
    void noteSaved();
    // The save failed: it is tried again FirstRetryWait from now, or twice the last wait after
    // another failure (LongestRetryWait at most; both of the delays), or as soon as `worthTrying` (when given, asked
    // every RoomCheckInterval: it must cost nothing) says the failure may be over.
    void noteSaveFailed(std::function<bool()> worthTrying = {});
    // Whether a failed save waits to be tried again.
    bool retrying() const { return retry_.has_value(); }
    // Where the thumbnail work may have ended (a file's result applied, a background walk at
    // its end): once it is idle, the changes someone made that wait are saved at the next pass.
    void thumbnailWorkMayHaveEnded();
    // When the save comes, or when a failed one is looked at again; none while it waits for a
    // change.
    std::optional<RunLoop::TimePoint> date() const;
    // Tests lengthen the delays, so that only what does not wait for them saves.
    void setDelaysForTesting(const Delays& delays) { delays_ = delays; }

    // While it lives, what the context changes (applying a listing a watch asked for, of a
    // folder no view observes) is counted apart: it plans no save. `counted` false: nothing is.
    class ListingNobodyLooksAt {
    public:
        ListingNobodyLooksAt(IdleSave& save, bool counted);
        ~ListingNobodyLooksAt();
        ListingNobodyLooksAt(const ListingNobodyLooksAt&) = delete;
        ListingNobodyLooksAt& operator=(const ListingNobodyLooksAt&) = delete;

    private:
        IdleSave& save_;
        Ref<store::ManagedObjectContext> context_;
        std::uint64_t before_ = 0;
    };

private:
    // Changes of the context in all, and those listings nobody looks at made.
    struct ChangeMark {
        std::uint64_t all = 0;
        std::uint64_t watched = 0;
    };
    ChangeMark changeMark() const;
    // Changes since `mark` that listings nobody looks at did not make.
    bool changedBySomeoneSince(const ChangeMark& mark) const;
    // Puts the timer at `when` (made when missing).
    void setDate(RunLoop::TimePoint when);
    // The timer: saves what the context holds unsaved, unless the plan moved on meanwhile.
    void fire();
    void forgetDates();
    // When the save that changes called for comes (none while it waits for a change).
    std::optional<RunLoop::TimePoint> plannedDate() const;

    std::function<void()> save_;
    Ref<store::ManagedObjectContext> context_;
    Delays delays_;
    Ref<RunLoop::Timer> timer_;
    // When the first change someone made after the last save was noted, and when the save
    // comes for such changes; none while they are saved.
    std::optional<RunLoop::TimePoint> firstUnsavedChange_;
    std::optional<RunLoop::TimePoint> promptDate_;
    // When the thumbnail work went idle with such changes unsaved: they are saved at once.
    std::optional<RunLoop::TimePoint> thumbnailsDate_;
    // A failed save tried again: when at the latest, after which wait, when worthTrying is asked
    // next (the save's own date when there is none).
    struct Retry {
        RunLoop::TimePoint saveDate;
        RunLoop::Clock::duration wait {};
        RunLoop::TimePoint lookDate;
        std::function<bool()> worthTrying;
    };
    std::optional<Retry> retry_;
    // Changes the listings nobody looks at made, in all; the marks at the last save and at the
    // last change notification.
    std::uint64_t watchedChanges_ = 0;
    ChangeMark savedMark_;
    ChangeMark notedMark_;
};

} // namespace vistel
