/*
 * Resolves a path to its catalogue item one component at a time, waiting for folder listings as
 * needed, and posts one notification when the walk ends. recursivelyUpdatePath builds the
 * component list and start item and registers the updater in a per-catalogue map that holds its
 * only lasting reference. start() enters processNextComponent, which advances fsItem_ through
 * components_ from index 1 until a child is missing. While a listing is pending it observes that
 * folder and its parent and runs a repeating recheck timer. Every ending goes through
 * notifyPathStatus and then stop(), which drops the map's reference.
 */
#include "Catalogue/MediaDatabaseRecursiveUpdater.h"

#include <algorithm>
#include <map>

#include "Catalogue/FileSystemItemMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Platform/FilePaths.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"

namespace vistel {

namespace {

// Catalogue -> its running updaters; being here keeps an updater alive. Main thread only.
std::map<MediaDatabase*, std::vector<Ref<MediaDatabaseRecursiveUpdater>>>& recursiveUpdaters()
{
    // Allocated once and never deleted, so no destructor runs for it at exit.
    static auto* updaters = new std::map<MediaDatabase*, std::vector<Ref<MediaDatabaseRecursiveUpdater>>>();
    return *updaters;
}

} // namespace

Ref<MediaDatabaseRecursiveUpdater> MediaDatabaseRecursiveUpdater::recursivelyUpdatePath(std::string_view path,
                                                                                       MediaDatabase* database)
{
    std::vector<std::string> components;
    Ref<FileSystemItemMO> start;
    if (NSStringDevices::isVolumePath(path)) {
        // From the volume item of the longest mount point above the path; component 0 stands
        // for the mount point.
        const std::string normalized = normalizedPath(path);
        start = database->volumeItemForPath(normalized);
        if (start) {
            const std::vector<std::string> all = pathComponents(normalized);
            // The mount point's component count is clamped to the path's, so the insert below
            // never starts past the end; the first component is the mount point's whole path.
            const std::size_t inside = pathComponents(start->fullPath()).size();
            components.push_back(start->fullPath());
            // For example, a mount point of three components under a path of five leaves the mount
            // path followed by the last two names.
            components.insert(components.end(), all.begin() + static_cast<std::ptrdiff_t>(std::min(inside, all.size())),
                              all.end());
        }
    } else if (const auto camera = NSStringDevices::icaDevicePath(path)) {
        // From the hidden "Volumes" folder, which holds the camera's item (named by its path).
        const std::string rest = path.starts_with(*camera) ? std::string(path.substr(camera->size()))
                                                           : NSStringDevices::icaPathWithoutDevice(path).value_or("");
        // Index 1 comes first, so the camera's own name is looked up in the volumes folder before
        // the components of the rest.
        components = {"ICA:", *camera};
        for (std::string& part : pathComponents(rest))
            components.push_back(std::move(part));
        start = database->volumesFolder();
    } else {
        ZovLog(vistel::format("MediaDatabaseRecursiveUpdater::initWithPath unknown path %@", std::string(path)));
        return {};
    }
    if (components.empty() || !start)
        return {};
    // The map's reference is the only one kept once the caller drops the one returned.
    Ref<MediaDatabaseRecursiveUpdater> updater = Ref<MediaDatabaseRecursiveUpdater>::adopt(new MediaDatabaseRecursiveUpdater());
    updater->mediaDatabase_ = database;
    updater->components_ = std::move(components);
    updater->fsItem_ = start;
    updater->fullPath_ = std::string(path);
    recursiveUpdaters()[database].push_back(updater);
    return updater;
}

void MediaDatabaseRecursiveUpdater::stopAllForMediaDatabase(MediaDatabase* database)
{
    // listForMDB returns a copy, so stop() can erase from the map during this loop.
    for (const auto& updater : listForMDB(database))
        updater->stop();
}

std::vector<Ref<MediaDatabaseRecursiveUpdater>> MediaDatabaseRecursiveUpdater::listForMDB(MediaDatabase* database)
{
    auto it = recursiveUpdaters().find(database);
    return it == recursiveUpdaters().end() ? std::vector<Ref<MediaDatabaseRecursiveUpdater>>() : it->second;
}

MediaDatabaseRecursiveUpdater::~MediaDatabaseRecursiveUpdater()
{
    stopObservingItem();
}

void MediaDatabaseRecursiveUpdater::stop()
{
    // Erasing the map's reference could otherwise destroy this object before the method returns.
    Ref<MediaDatabaseRecursiveUpdater> keep(this);
    stopObservingItem();
    auto it = recursiveUpdaters().find(mediaDatabase_);
    if (it == recursiveUpdaters().end())
        return;
    std::erase(it->second, keep);
    // An empty list is removed so that listForMDB and the map hold no entry for a catalogue
    // without updaters.
    if (it->second.empty())
        recursiveUpdaters().erase(it);
}

void MediaDatabaseRecursiveUpdater::processNextComponent()
{
    Ref<MediaDatabaseRecursiveUpdater> keep(this);
    for (;;) {
        Ref<FileSystemItemMO> candidate;
        // A volume path equal to its mount point has one component; the start item itself is the
        // answer and the index check below ends the walk with YES.
        if (components_.size() == 1) {
            candidate = fsItem_;
        } else if (fsItem_->isFolder()) {
            // Asking a folder that was never listed (or changed since) lists it; a stored child
            // is taken at once, a missing one is waited for.
            if (fsItem_->needsRefresh())
                fsItem_->enqueueRefresh();
            // A non-folder with more components left leaves the candidate null, which fails unless
            // a refresh is pending.
            candidate = fsItem_->childWithName(components_[componentIndex_]);
        }
        if (!candidate) {
            if (fsItem_->hasPendingRefreshStatusRequests()) {
                // Its listing is on its way.
                startObservingItem(fsItem_.get());
                return;
            }
            notifyPathStatus(false);
            stop();
            return;
        }
        // Moving on ends any wait on the previous folder, removing its observers and timer.
        stopObservingItem();
        fsItem_ = candidate;
        // With three components, finding the second and then the third raises the index to 3 and
        // ends the walk with YES.
        if (++componentIndex_ >= components_.size()) {
            notifyPathStatus(true);
            stop();
            return;
        }
    }
}

void MediaDatabaseRecursiveUpdater::notifyFSItemChanged(FileSystemItemMO* item, bool)
{
    // Changes that arrive while not waiting are ignored.
    if (!waitingOn_ || !item)
        return;
    if (item == waitingOn_.get()) {
        processNextComponent();
    } else if (item == waitingOnParent_.get() && !waitingOn_->isValid()) {
        // Held because stop() below may drop the last reference before this handler returns.
        Ref<MediaDatabaseRecursiveUpdater> keep(this);
        notifyPathStatus(false);
        stop();
    }
}

void MediaDatabaseRecursiveUpdater::startObservingItem(FileSystemItemMO* item)
{
    // Only one folder is waited on at a time; any earlier observation is removed first.
    stopObservingItem();
    waitingOn_ = Ref<FileSystemItemMO>(item);
    waitingOnParent_ = item->parent();
    // As an item observer of the item and of its parent.
    for (FileSystemItemMO* observed : {waitingOn_.get(), waitingOnParent_.get()})
        if (observed)
            mediaDatabase_->addItemUpdateObserver(this, observed);
    // A listing that ends without a word still ends the wait.
    Ref<MediaDatabaseRecursiveUpdater> self(this);
    // The timer repeats, and its captured reference keeps the updater alive until
    // stopObservingItem invalidates it.
    recheck_ = RunLoop::current()->scheduleTimer(
        RecheckSeconds, true,
        [self](RunLoop::Timer&) {
            // It moves on only once nothing is pending, so a listing still under way keeps the
            // wait.
            if (self->waitingOn_ && !self->waitingOn_->hasPendingRefreshStatusRequests())
                self->processNextComponent();
        },
        {NSDefaultRunLoopMode, NSEventTrackingRunLoopMode});
}

void MediaDatabaseRecursiveUpdater::stopObservingItem()
{
    if (!waitingOn_)
        return;
    for (FileSystemItemMO* observed : {waitingOn_.get(), waitingOnParent_.get()})
        if (observed)
            mediaDatabase_->removeItemUpdateObserver(this, observed);
    waitingOn_ = nullptr;
    waitingOnParent_ = nullptr;
    if (recheck_) {
        recheck_->invalidate();
        recheck_ = nullptr;
    }
}

void MediaDatabaseRecursiveUpdater::notifyPathStatus(bool status)
{
    // On failure, fsItem_ is the deepest item reached, not the one the path names.
    Value info = Value::dictionary({{"path", fullPath_}, {"status", status}});
    if (fsItem_)
        info.set("item", Value(Ref<Object>(fsItem_)));
    NotificationCenter::defaultCenter().postNotificationName(kMediaDatabaseRecursiveUpdaterNotification, Ref<Object>(this),
                                                             info);
}

} // namespace vistel
