#include "Catalogue/BackgroundThumbnails.h"

#include <algorithm>

#include "Catalogue/DecodePool.h"
#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/ThumbnailWork.h"
#include "Platform/PreferenceKeys.h"
#include "Platform/UserDefaults.h"

namespace vistel {

BackgroundThumbnails::~BackgroundThumbnails()
{
    stopTimer();
    if (walking_)
        ThumbnailWork::end();
}

void BackgroundThumbnails::noteWalk()
{
    const bool walking = next_ < items_.size();
    if (walking == walking_)
        return;
    walking_ = walking;
    if (walking) {
        ThumbnailWork::begin();
        return;
    }
    ThumbnailWork::end();
    // What is outstanding may all be answered already.
    ThumbnailWork::mayHaveEnded();
}

std::size_t BackgroundThumbnails::window()
{
    return WindowPerWorker * std::max(1u, DecodePool::shared().workerCount());
}

bool BackgroundThumbnails::isWanted()
{
    return UserDefaults::standard().boolForKey(prefs::GenerateHighQualityThumbnails);
}

void BackgroundThumbnails::setItems(Items items)
{
    if (!isWanted()) {
        stop();
        return;
    }
    items_ = std::move(items);
    next_ = 0; // what was considered is skipped quickly
    noteWalk();
    if (!isIdle())
        startTimer();
}

void BackgroundThumbnails::stop()
{
    stopTimer();
    items_.clear();
    next_ = 0;
    outstanding_.clear();
    consideredSet_.clear();
    considered_.clear();
    askedCount_ = 0;
    noteWalk();
}

void BackgroundThumbnails::tick()
{
    // Answered: the high-quality bit went (a not-verified word was reset by a mount or a
    // delete: nothing of it is pending any more).
    std::erase_if(outstanding_, [](const Ref<FileSystemItemMO>& item) {
        const std::int32_t word = item->refreshStatus();
        return word == kRefreshStatusNotVerified || !(word & FileSystemItemMO::RefreshHighQualityQueued);
    });
    const std::size_t room = window();
    if (outstanding_.size() < room) {
        // Items considered before (the list was given again) are skipped at the cost of a
        // lookup; the new ones, so many per tick and among so many looked at, are asked of the
        // store in one question whether they have their stored thumbnails.
        std::vector<std::size_t> fresh;
        std::vector<const FileSystemItemMO*> freshItems;
        std::size_t walked = next_;
        for (std::size_t looks = LookedAtPerTick; walked < items_.size() && fresh.size() < ConsideredPerTick && looks > 0;
             --looks) {
            const Ref<FileSystemItemMO>& item = items_[walked++];
            if (!item || item->isFolder() || consideredSet_.count(item.get()))
                continue;
            fresh.push_back(walked - 1);
            freshItems.push_back(item.get());
        }
        next_ = walked;
        const std::vector<bool> stored = FileSystemItemMO::haveCachedThumbnailLargeData(freshItems);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            if (outstanding_.size() >= room) {
                next_ = fresh[i]; // the rest waits for room
                break;
            }
            const Ref<FileSystemItemMO>& item = items_[fresh[i]];
            if (!consideredSet_.insert(item.get()).second)
                continue; // twice in the list
            considered_.push_back(item);
            if (!stored[i] && item->enqueueBackgroundThumbnail()) {
                outstanding_.push_back(item);
                ++askedCount_;
            }
        }
    }
    if (isIdle())
        stopTimer();
    noteWalk();
}

void BackgroundThumbnails::startTimer()
{
    if (timer_)
        return;
    // The callback holds no reference: stopTimer() (at the latest the destructor) invalidates it.
    timer_ = RunLoop::current()->scheduleTimer(TickSeconds, true, [this](RunLoop::Timer&) { tick(); },
                                               {NSDefaultRunLoopMode, NSModalPanelRunLoopMode, NSEventTrackingRunLoopMode});
}

void BackgroundThumbnails::stopTimer()
{
    if (timer_)
        timer_->invalidate();
    timer_ = nullptr;
}

} // namespace vistel
