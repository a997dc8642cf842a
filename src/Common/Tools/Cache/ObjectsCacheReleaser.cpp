/*
 * Keeps registered cache holders in a doubly linked recency list, head most recent, with running
 * totals of entries and recorded bytes that addObject, removeObject and moveUpObjectLocked keep in
 * step under one recursive lock. Registration and refused releases move an entry to the head
 * through moveUpObjectLocked, which refreshes its size and last use; removals go through
 * unlinkLocked. The policy owns the repeating timer and, on each tick, walks from the tail, asks
 * objects through clearObjectCache to release, and only after the walk removes cleared entries and
 * moves refused ones up. Entries read time from the releaser's CacheClock, so a test clock drives
 * their ages.
 */
#include "Common/Tools/Cache/ObjectsCacheReleaser.h"

#include <vector>

#include "Platform/Log.h"

namespace vistel {

// --- CacheClock ------------------------------------------------------------------------------

Ref<CacheClock> CacheClock::system()
{
    // One clock object for the whole process, made on the first call and shared by every releaser
    // built without its own clock.
    static const Ref<CacheClock> clock = makeRef<CacheClock>();
    return clock;
}

CacheClock::TimePoint CacheClock::now() const
{
    // Steady, so ages never go backwards when the wall clock is changed.
    return std::chrono::steady_clock::now();
}

// --- ObjectWithCacheInfo ---------------------------------------------------------------------

ObjectWithCacheInfo::ObjectWithCacheInfo(ObjectWithCacheProtocol* object, Ref<CacheClock> clock)
    : objectWithCache_(object)
    , lastObjectUsedTime_(clock->now())
    , cacheSize_(object->cacheSize())
    , clock_(std::move(clock))
{
}

ObjectWithCacheInfo::~ObjectWithCacheInfo()
{
    // An entry dies only after it left the list, but a chain hanging off it must not be torn
    // down recursively: a list can hold hundreds of thousands of entries.
    Ref<ObjectWithCacheInfo> next = std::move(nextObject_);
    // Only a next entry held by nothing but this chain would be freed by the assignment below; its
    // own next link is taken out first, so its destruction goes no further. An entry someone else
    // still holds stops the walk with its chain intact.
    while (next && next->retainCount() == 1) {
        Ref<ObjectWithCacheInfo> after = std::move(next->nextObject_);
        next = std::move(after);
    }
}

Ref<ObjectWithCacheInfo> ObjectWithCacheInfo::createWithObject(ObjectWithCacheProtocol* object, Ref<CacheClock> clock)
{
    return makeRef<ObjectWithCacheInfo>(object, std::move(clock));
}

double ObjectWithCacheInfo::cacheLiveTime() const
{
    // Example: a last use 3.5 s before now gives 3.5, which the trim compares with
    // maxObjectLiveTime_.
    return std::chrono::duration<double>(clock_->now() - lastObjectUsedTime_).count();
}

void ObjectWithCacheInfo::updateCacheLiveTimeAndSize()
{
    // The caller must adjust the releaser's total around this call, as moveUpObjectLocked does, or
    // the total drifts from the recorded sizes.
    cacheSize_ = objectWithCache_->cacheSize();
    lastObjectUsedTime_ = clock_->now();
}

// --- ObjectsCachePolicy ----------------------------------------------------------------------

ObjectsCachePolicy::ObjectsCachePolicy(std::uint32_t maxObjectCount, std::int64_t memorySizeMaxInBytes,
                                       double objectLiveTimeMax)
    : minObjectsCount_(maxObjectCount)
    , maxMemorySizeInBytes_(memorySizeMaxInBytes)
    , maxObjectLiveTime_(objectLiveTimeMax)
{
}

ObjectsCachePolicy::~ObjectsCachePolicy()
{
    // Stops the timer so its callback, which captures this, cannot fire after the policy is gone.
    if (resetCacheTimer_)
        resetCacheTimer_->invalidate();
}

void ObjectsCachePolicy::setCacheReleaser(ObjectsCacheReleaser* releaser, RunLoop* runLoop)
{
    cacheReleaser_ = releaser;
    // Any earlier timer is stopped first, so re-pointing the policy never leaves two timers or one
    // calling into an old releaser.
    if (resetCacheTimer_) {
        resetCacheTimer_->invalidate();
        resetCacheTimer_ = nullptr;
    }
    if (!releaser || !runLoop)
        return;
    resetCacheTimer_ = runLoop->scheduleTimer(
        TimerInterval, true, [this](RunLoop::Timer&) { releaseCacheTimerProc(); },
        {NSDefaultRunLoopMode, NSConnectionReplyMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode});
}

bool ObjectsCachePolicy::isObjectTimeExpared(const ObjectWithCacheInfo& info) const
{
    return info.cacheLiveTime() > maxObjectLiveTime_;
}

bool ObjectsCachePolicy::isMemoryOverflowed() const
{
    return usedMemorySize() > maxMemorySizeInBytes_;
}

std::int64_t ObjectsCachePolicy::usedMemorySize() const
{
    // Zero when no releaser is attached, so isMemoryOverflowed is then false for any non-negative
    // limit.
    return cacheReleaser_ ? cacheReleaser_->totalCacheSize() : 0;
}

void ObjectsCachePolicy::releaseCacheTimerProc()
{
    ObjectsCacheReleaser* releaser = cacheReleaser_;
    if (!releaser)
        return;
    // The lock is held for the whole pass, including inside each releaseCache; being recursive, it
    // lets an object call removeObject from there.
    Locker guard(releaser->lock_);

    // Example: 1005 entries with a count limit of 1000 give excess 5, so five dropped entries end
    // the count pressure; kept entries do not count towards it.
    const std::int64_t excess = std::int64_t(releaser->totalObjectsCount_) - std::int64_t(minObjectsCount_);
    const std::int64_t total = releaser->totalCacheSize_;
    std::int64_t freed = 0;
    // Both flags keep the value of the last entry at which they were computed: the memory
    // branch reuses them.
    bool expired = false;
    bool countOver = false;
    // References, not pointers: an object may drop its entry (and remove it) inside
    // releaseCache().
    std::vector<Ref<ObjectWithCacheInfo>> toDrop;
    std::vector<Ref<ObjectWithCacheInfo>> toKeep;

    Ref<ObjectWithCacheInfo> entry(releaser->lastObjectInfo_);
    while (entry) {
        Ref<ObjectWithCacheInfo> previous(entry->prevObject_);
        int level;
        // Over the memory limit any entry is asked, at level 4 or 5; below it the walk stops at
        // the first entry that is not over the count or not idle long enough, since entries nearer
        // the head were used later.
        if (total - freed > maxMemorySizeInBytes_) {
            level = expired ? 5 : 4;
        } else {
            countOver = excess - std::int64_t(toDrop.size()) > 0;
            if (!countOver)
                break;
            expired = isObjectTimeExpared(*entry);
            if (!expired)
                break;
            // Example below the limit: countOver gives level 1 + 2 = 3, so a catalogue item with
            // option 2 is asked and camera data with option 4 is skipped.
            level = 1;
        }
        // Over the memory limit this adds 2 only when the last below-limit entry was over the
        // count.
        if (countOver)
            level += 2;

        // An entry whose option is above the level stays in place, registered and counted.
        if (level >= entry->releaseOption()) {
            if (releaser->clearObjectCache(entry.get()) == ObjectsCacheReleaser::Kept) {
                toKeep.push_back(entry);
            } else {
                // Only cleared entries reduce the bytes counted against the limit, so a walk past
                // refusing entries keeps going towards the head.
                freed += entry->cacheSize_;
                toDrop.push_back(entry);
            }
        }
        // A releaseCache() that removed other entries may have cut the walk short.
        if (previous && !previous->listed_)
            break;
        entry = std::move(previous);
    }

    // Removal and move-up wait until the walk is over so the pass does not change the links it is
    // following; the references in both vectors keep the entries alive until then.
    for (const Ref<ObjectWithCacheInfo>& dropped : toDrop)
        releaser->removeObject(dropped.get());
    for (const Ref<ObjectWithCacheInfo>& kept : toKeep) {
        // A kept entry that has since left the list is not put back.
        if (kept->listed_)
            releaser->moveUpObjectLocked(kept.get());
    }
}

// --- ObjectsCacheReleaser --------------------------------------------------------------------

ObjectsCacheReleaser& ObjectsCacheReleaser::sharedCacheReleaser()
{
    // Made once under the static-initialisation guard; never destroyed, so objects may
    // unregister during process exit.
    static ObjectsCacheReleaser* const shared = [] {
        RunLoop* loop = RunLoop::main();
        if (!loop) {
            ZovLog("ObjectsCacheReleaser::sharedCacheReleaser no main run loop recorded, the trim timer runs on "
                   "the calling thread's run loop");
            loop = RunLoop::current();
        }
        return new ObjectsCacheReleaser(
            std::make_unique<ObjectsCachePolicy>(SharedMaxObjectCount, SharedMaxMemorySize, SharedMaxObjectLiveTime),
            loop);
    }();
    return *shared;
}

ObjectsCacheReleaser::ObjectsCacheReleaser(std::unique_ptr<ObjectsCachePolicy> policy, RunLoop* runLoop,
                                           Ref<CacheClock> clock)
    : cachePolicy_(std::move(policy))
    , clock_(clock ? std::move(clock) : CacheClock::system())
{
    // Runs after every member is set, because the timer it schedules calls back into this
    // releaser.
    cachePolicy_->setCacheReleaser(this, runLoop);
}

ObjectsCacheReleaser::~ObjectsCacheReleaser()
{
    // Detaches the policy and stops its timer before the list is torn down, so no trim pass runs
    // on a half-destroyed releaser.
    cachePolicy_->setCacheReleaser(nullptr, nullptr);
    Locker guard(lock_);
    // Iteratively, so that a long list does not recurse through its owning links.
    Ref<ObjectWithCacheInfo> entry = std::move(firstObjectInfo_);
    lastObjectInfo_ = nullptr;
    while (entry) {
        Ref<ObjectWithCacheInfo> next = std::move(entry->nextObject_);
        entry->prevObject_ = nullptr;
        // Entries still held by objects survive with listed_ false, so a later removeObject on
        // them does nothing.
        entry->listed_ = false;
        entry = std::move(next);
    }
}

Ref<ObjectWithCacheInfo> ObjectsCacheReleaser::addObject(ObjectWithCacheProtocol* object)
{
    if (!object)
        return nullptr;
    Locker guard(lock_);
    // An object that already holds its entry gets the same one back; the totals grow only for an
    // entry not yet listed, and moveUpObjectLocked then corrects the bytes by the size difference.
    Ref<ObjectWithCacheInfo> info = object->cacheInformation();
    if (!info)
        info = ObjectWithCacheInfo::createWithObject(object, clock_);
    if (!info->listed_) {
        totalCacheSize_ += info->cacheSize_;
        ++totalObjectsCount_;
    }
    moveUpObjectLocked(info.get());
    checkListSoundnessLocked();
    return info;
}

void ObjectsCacheReleaser::removeObject(ObjectWithCacheInfo* info)
{
    if (!info)
        return;
    Locker guard(lock_);
    if (!info->listed_)
        return;
    // Unlinking drops the list's reference; without this one, an entry whose object already let go
    // would be freed before cacheSize_ is read.
    Ref<ObjectWithCacheInfo> keepAlive(info);
    unlinkLocked(info);
    totalCacheSize_ -= info->cacheSize_;
    --totalObjectsCount_;
}

int ObjectsCacheReleaser::clearObjectCache(ObjectWithCacheInfo* info)
{
    if (!info)
        return NoEntry;
    return info->objectWithCache_->releaseCache() ? Cleared : Kept;
}

void ObjectsCacheReleaser::moveUpObjectLocked(ObjectWithCacheInfo* info)
{
    Ref<ObjectWithCacheInfo> keepAlive(info);
    // Example: recorded 10 bytes and the object now holds 25, so the total goes down 10 and up 25,
    // a net change of 15.
    totalCacheSize_ -= info->cacheSize_;
    info->updateCacheLiveTimeAndSize();
    totalCacheSize_ += info->cacheSize_;
    // The head stays where it is; its size and time were still refreshed above.
    if (firstObjectInfo_.get() == info)
        return;
    if (info->listed_)
        unlinkLocked(info);
    info->prevObject_ = nullptr;
    // firstObjectInfo_ is moved out here, so the head is restored from keepAlive, which also holds
    // an entry that unlinkLocked just detached from its only list reference.
    info->nextObject_ = std::move(firstObjectInfo_);
    if (info->nextObject_)
        info->nextObject_->prevObject_ = info;
    else
        lastObjectInfo_ = info;
    firstObjectInfo_ = keepAlive;
    info->listed_ = true;
}

void ObjectsCacheReleaser::unlinkLocked(ObjectWithCacheInfo* info)
{
    // The caller holds a reference: dropping the list's one below must not free `info`.
    ObjectWithCacheInfo* previous = info->prevObject_;
    Ref<ObjectWithCacheInfo> next = std::move(info->nextObject_);
    if (next)
        next->prevObject_ = previous;
    else
        lastObjectInfo_ = previous;
    if (previous)
        previous->nextObject_ = std::move(next);
    else
        firstObjectInfo_ = std::move(next);
    info->prevObject_ = nullptr;
    info->listed_ = false;
}

void ObjectsCacheReleaser::checkListSoundnessLocked() const
{
    // With one entry the head has no next and the tail no previous, so the check fails for 0 or 1
    // entries; that is why only counts above 1 are logged.
    const bool sound = firstObjectInfo_ && !firstObjectInfo_->prevObject_ && firstObjectInfo_->nextObject_
                       && lastObjectInfo_ && !lastObjectInfo_->nextObject_ && lastObjectInfo_->prevObject_;
    if (!sound && totalObjectsCount_ > 1)
        ZovLog("error!!! ObjectsCacheReleaser : the objects list is corrupted");
}

ObjectWithCacheInfo* ObjectsCacheReleaser::firstObjectInfo() const
{
    Locker guard(lock_);
    return firstObjectInfo_.get();
}

ObjectWithCacheInfo* ObjectsCacheReleaser::lastObjectInfo() const
{
    Locker guard(lock_);
    return lastObjectInfo_;
}

std::int32_t ObjectsCacheReleaser::totalObjectsCount() const
{
    Locker guard(lock_);
    return totalObjectsCount_;
}

std::int64_t ObjectsCacheReleaser::totalCacheSize() const
{
    Locker guard(lock_);
    return totalCacheSize_;
}

} // namespace vistel
