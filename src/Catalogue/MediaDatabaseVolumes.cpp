// MediaDatabase: the volume items, path lookup, path refreshes and mounts (see MediaDatabase.h).

#include <algorithm>

#include "Catalogue/FileSystemVolumeMO.h"
#include "Catalogue/MediaDatabase.h"
#include "Catalogue/MediaDatabaseRecursiveUpdater.h"
#include "Catalogue/WrittenFolderPace.h"
#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/Volumes/ZovVolumeManager.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Gui/PlatformApplication.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/NotificationQueue.h"

namespace vistel {

namespace {

// Passed as the fetch limit where every matching volume row is wanted; a store holding more rows
// than this would have its result cut short.
constexpr std::size_t NoLimit = 1000000;

// A missing result (no vector) gives an empty list, and objects of any other type are dropped, so
// callers need no separate failure check.
std::vector<Ref<FileSystemItemMO>> itemsOf(const std::optional<std::vector<Ref<store::ManagedObject>>>& objects)
{
    std::vector<Ref<FileSystemItemMO>> items;
    if (objects)
        for (const auto& object : *objects)
            if (auto item = dynamicRefCast<FileSystemItemMO>(object))
                items.push_back(item);
    return items;
}

} // namespace

// --- the volume list --------------------------------------------------------------------------

Ref<FileSystemItemMO> MediaDatabase::volumesFolder()
{
    checkThread();
    // Looked up by its fixed UUID with a limit of one, so only the first row found is used.
    auto found = itemsOf(searchObjectsBy("uuid==%@", {Value(VolumesFolderUUID)}, 1, EntityFolder));
    Ref<FileSystemItemMO> folder = found.empty() ? Ref<FileSystemItemMO>() : found.front();
    // When no row is found, or the row is not a FileSystemItemMO, a hidden folder named "Volumes"
    // is inserted. A missing context or a failed insert gives null.
    if (!folder) {
        auto context = managedObjectContext();
        if (!context)
            return {};
        folder = dynamicRefCast<FileSystemItemMO>(context->insertNewObject(EntityFolder));
        if (!folder)
            return {};
        folder->setName("Volumes");
        folder->setUuid(std::string(VolumesFolderUUID));
        folder->setVisible(false);
    }
    // Set on found and new folders alike on every call, so the folder answers to this database and
    // its refresh status is 0 whichever way it was obtained.
    folder->setMediaDatabase(this);
    folder->setRefreshStatus(0);
    return folder;
}

// Only drops the cached list; the next volumes() call rebuilds it from the volume manager and the
// store.
void MediaDatabase::resetVolumes()
{
    checkThread();
    volumes_.reset();
}

const std::vector<Ref<FileSystemItemMO>>& MediaDatabase::volumes()
{
    checkThread();
    if (!volumes_) {
        // Emplaced before building, and buildVolumes assigns the list only at its end. A throw
        // therefore leaves an empty list cached, so the error is shown once and callers see no
        // volumes until resetVolumes.
        volumes_.emplace();
        try {
            buildVolumes();
        } catch (const Exception& exception) {
            // The exception's reason becomes the failure reason. It is presented to the user only
            // when the store is not found damaged; otherwise it is only logged.
            ErrorRecord error;
            error.domain = "NSPOSIXErrorDomain";
            error.userInfo = Value::dictionary({{"NSLocalizedFailureReason", exception.reason()}});
            // A store that met damage fails its statements: the damage path tells.
            if (storeFoundDamaged())
                ZovLog("MediaDatabase::volumes " + exception.reason());
            else
                PlatformApplication::presentError(error);
        }
    }
    // The reference stays valid only until the next resetVolumes and rebuild replace the cached
    // list.
    return *volumes_;
}

void MediaDatabase::buildVolumes()
{
    // The device list is read before the store is touched; each entry's key is matched against a
    // volume row's uuid below.
    const std::vector<Ref<ZovDeviceInfo>> infos = ZovVolumeManager::sharedVolumeManager().volumeInfos();
    Ref<FileSystemItemMO> folder = volumesFolder();
    auto context = managedObjectContext();
    // Without the folder or a context, the list stays the empty one volumes() emplaced.
    if (!folder || !context)
        return;
    // Both caches are cleared because the parent links set below can change the folder's children.
    folder->resetCache();
    folder->resetByNameCache();

    // Every volume row starts invalid and is marked valid again only if a present device matches
    // it. Rows of absent devices stay in the store but drop out of the list.
    for (const auto& item : itemsOf(searchObjectsBy("", {}, NoLimit, EntityVolume)))
        item->setValid(false);
    for (const auto& info : infos) {
        auto same = itemsOf(searchObjectsBy("uuid==%@", {Value(info->key())}, NoLimit, EntityVolume));
        Ref<FileSystemItemMO> item;
        // A new row takes everything from the device info. A row that is already known gets only
        // its name refreshed here; didMount applies the full info.
        if (same.empty()) {
            item = dynamicRefCast<FileSystemItemMO>(context->insertNewObject(EntityVolume));
            if (!item)
                continue;
            applyVolumeInfo(info.get(), item.get());
        } else {
            item = same.front();
            // Rows sharing one key are collapsed: the first fetched is kept and the rest are
            // deleted.
            for (std::size_t i = 1; i < same.size(); ++i)
                context->deleteObject(same[i].get());
            item->setName(info->relativePath());
        }
        item->setValid(true);
        // The device mounted at "/" becomes the Volumes folder's parent, and every other device
        // becomes its child, so the root volume sits above the folder that holds the rest.
        if (info->mountPoint() == "/")
            folder->setParent(item.get());
        else
            item->setParent(folder.get());
        item->setMediaDatabase(this);
    }

    std::vector<Ref<FileSystemItemMO>> valid;
    // The list is re-fetched from the store and filtered on the valid flag set above, rather than
    // built from the loop's items.
    for (const auto& item : itemsOf(searchObjectsBy("", {}, NoLimit, EntityVolume)))
        if (item->isValid())
            valid.push_back(item);
    // Stable sort on display name, with only an Ascending comparison counting as less, so names
    // that compare equal keep their fetch order.
    std::stable_sort(valid.begin(), valid.end(), [](const auto& a, const auto& b) {
        return a->compareDisplayName(b.get()) == FileSystemItemMO::ComparisonResult::Ascending;
    });
    *volumes_ = std::move(valid);
}

// Used both for new rows and, on mount, for rows that already exist, so key, name and writability
// follow the device each time.
void MediaDatabase::applyVolumeInfo(ZovDeviceInfo* info, FileSystemItemMO* item)
{
    item->setUuid(info->key());
    item->setName(info->relativePath());
    item->setWritable(info->isWritable());
}

Ref<FileSystemItemMO> MediaDatabase::rootItem(std::size_t index)
{
    checkThread();
    const auto& list = volumes();
    // An index past the end gives null rather than throwing; indices follow the name-sorted list.
    return index < list.size() ? list[index] : Ref<FileSystemItemMO>();
}

Ref<FileSystemItemMO> MediaDatabase::rootItem()
{
    checkThread();
    // The first listed volume whose full path is "/", or null when no such volume is listed.
    for (const auto& item : volumes())
        if (item->fullPath() == "/")
            return item;
    return {};
}

// --- paths --------------------------------------------------------------------------------------

Ref<FileSystemItemMO> MediaDatabase::volumeItemForPath(std::string_view path)
{
    checkThread();
    // The volume manager decides which device holds the path; a path on no known device gives
    // null.
    const Ref<ZovDeviceInfo> info = ZovVolumeManager::sharedVolumeManager().volumeInfoForPath(std::string(path));
    if (!info)
        return {};
    for (const auto& item : volumes())
        if (item->uuid() == info->key())
            return item;
    // A device with no row in the cached list, for instance one marked invalid, is still found by
    // its key in the store.
    return objectExistingForUUID(info->key());
}

Ref<FileSystemItemMO> MediaDatabase::findExistingItemForPath(std::string_view path)
{
    checkThread();
    try {
        if (NSStringDevices::isICADevicePath(path)) {
            // A camera answers its volume item; the files inside are not walked.
            const auto camera = NSStringDevices::icaDevicePath(path);
            Ref<FileSystemItemMO> found;
            // Every listed volume is compared, so when several share the camera's path, the last
            // one in the list wins.
            if (camera)
                for (const auto& item : volumes())
                    if (item->fullPath() == *camera)
                        found = item;
            return found;
        }
        // Paths that are neither camera paths nor on a volume are not looked up.
        if (!NSStringDevices::isVolumePath(path))
            return {};
        const std::string normalized = normalizedPath(path);
        const Ref<ZovDeviceInfo> info = ZovVolumeManager::sharedVolumeManager().volumeInfoForPath(normalized);
        if (!info)
            return {};
        Ref<FileSystemItemMO> item = volumeItemForPath(normalized);
        const std::vector<std::string> components = pathComponents(normalized);
        // The walk skips as many components as the mount point has, then looks up each remaining
        // component as a child by name. A missing child ends the walk with null.
        const std::size_t inside = pathComponents(info->mountPoint()).size();
        for (std::size_t i = inside; item && i < components.size(); ++i)
            item = item->childWithName(components[i]);
        return item;
    } catch (const Exception& exception) {
        // Any exception from the lookups is logged and answered as "not found".
        ZovLog("MediaDatabase::findExistingItemForPath " + exception.reason());
        return {};
    }
}

// --- written files -----------------------------------------------------------------------------

void MediaDatabase::receiveFileSystemNotification(const std::string& path,
                                                  const std::optional<std::vector<std::string>>& names)
{
    checkThread();
    if (path.empty())
        return;
    Ref<FileSystemItemMO> item = findExistingItemForPath(path);
    // Paths with no item, and the Volumes folder itself, are not refreshed.
    if (!item || item->uuid() == VolumesFolderUUID)
        return;
    // A folder nobody looks at that keeps changing waits for its pace; the listing then takes
    // in every change meanwhile. Until then its watch goes: the kernel tells nobody of changes
    // that listing will read anyway (it watches the folder again before it reads it, as every
    // refresh of a folder does).
    if (item->isFolder() && !isLookedAt(*item)) {
        // The pace says whether this change is passed on now. The timer is re-aimed at the next
        // due folder whether or not it is.
        const bool now = writtenFolderPace_->changeHeard(*item, RunLoop::Clock::now());
        schedulePacedFolders();
        if (!now) {
            // The watch is dropped only for a change held back; the folder's later listing
            // re-watches it.
            FNSubscribeFileObserver::sharedFileObserver().removePath(item->fullPath());
            return;
        }
    }
    // A file, a looked-at folder, or a folder whose pace allows it now goes straight on.
    passOnWrittenItem(item.get(), names);
}

void MediaDatabase::passOnWrittenItem(FileSystemItemMO* item, const std::optional<std::vector<std::string>>& names)
{
    // When a refresher callback is set, it takes the item instead of either refresh below, names
    // or not.
    if (writtenItemRefresher_) {
        writtenItemRefresher_(item);
        return;
    }
    // A folder whose changed entries the kernel named has them looked at, and only them.
    if (names && item->isFolder()) {
        // A named, empty list of changed entries refreshes nothing.
        if (!names->empty())
            refreshWrittenEntries(item, *names);
        return;
    }
    // Passed on even while the item has requests pending: a write seen during a listing must
    // not be lost (the folder thread replaces or restarts that listing).
    refreshWrittenItem(item);
}

void MediaDatabase::setWrittenFolderIntervalForTesting(double seconds)
{
    // Converting through duration<double> keeps fractions of a second: 0.5 becomes 500 ms in the
    // clock's ticks, and duration_cast truncates anything finer than a tick.
    writtenFolderPace_->setInterval(
        std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(seconds)));
}

void MediaDatabase::schedulePacedFolders()
{
    const std::optional<RunLoop::TimePoint> when = writtenFolderPace_->nextDue();
    // With nothing due, the timer is invalidated and released, so it cannot fire on an empty pace.
    if (!when) {
        if (writtenFolderTimer_)
            writtenFolderTimer_->invalidate();
        writtenFolderTimer_ = nullptr;
        return;
    }
    // A new timer is made only when none is live; a live one is only moved to the new date below.
    if (!writtenFolderTimer_ || !writtenFolderTimer_->isValid())
        // Default mode only, as the listings' results: not inside a modal alert or a drag.
        writtenFolderTimer_ = RunLoop::main()->scheduleTimer(
            WrittenFolderInterval, false, [this, alive = std::weak_ptr<bool>(alive_)](RunLoop::Timer&) {
                // The weak flag lets a timer outliving the database, or one whose flag was
                // cleared, fire without touching it.
                if (const auto living = alive.lock(); living && *living)
                    listPacedFolders();
            });
    // The fire date is the earliest due time, replacing the interval the timer was created with.
    writtenFolderTimer_->setFireDate(*when);
}

void MediaDatabase::listPacedFolders()
{
    checkThread();
    // Folders of another context, such as one from a catalogue since replaced, are dropped rather
    // than refreshed.
    for (const Ref<FileSystemItemMO>& folder : writtenFolderPace_->takeDue(RunLoop::Clock::now()))
        if (folder->managedObjectContext() == managedObjectContext_.get())
            passOnWrittenItem(folder.get());
    // Re-aimed after taking, so folders still pending keep a timer and an empty pace stops it.
    schedulePacedFolders();
}

// --- path refreshes ------------------------------------------------------------------------------

Ref<MediaDatabaseRecursiveUpdater> MediaDatabase::enqueueRefreshPath(std::string_view path,
                                                                     IMediaDatabaseRefreshPathObserver* observer)
{
    checkThread();
    // A path the updater cannot take gives null, and no observer is registered.
    Ref<MediaDatabaseRecursiveUpdater> updater = MediaDatabaseRecursiveUpdater::recursivelyUpdatePath(path, this);
    if (!updater)
        return {};
    if (observer) {
        // The catalogue stops its updaters as it goes, so none can post after it.
        MediaDatabase* self = this;
        // The observer hears only this updater's notification. After reporting the item, path and
        // status, it removes itself, so it is told once.
        NotificationCenter::defaultCenter().addObserver(
            observer,
            [self, observer](const Notification& n) {
                observer->notifyFSItemUpdated(n.userInfo.get("item").toObject<FileSystemItemMO>().get(),
                                              n.userInfo.get("path").toString(), n.userInfo.get("status").toBool());
                self->removeRefreshPathObserver(observer, static_cast<MediaDatabaseRecursiveUpdater*>(n.object.get()));
            },
            kMediaDatabaseRecursiveUpdaterNotification, updater.get());
    }
    // Started only after the observer is registered, so its first notification cannot be missed.
    updater->start();
    return updater;
}

void MediaDatabase::removeRefreshPathObserver(IMediaDatabaseRefreshPathObserver* observer,
                                              MediaDatabaseRecursiveUpdater* updater)
{
    checkThread();
    NotificationCenter::defaultCenter().removeObserver(observer, kMediaDatabaseRecursiveUpdaterNotification, updater);
}

// --- mounts ---------------------------------------------------------------------------------------

void MediaDatabase::didMount(const Notification& notification)
{
    checkThread();
    const auto info = notification.userInfo.get(ZovVolumeManagerVolumeInfoKey).toObject<ZovDeviceInfo>();
    if (!info)
        return;
    // A known row takes the device's current info, and its whole subtree is marked not verified
    // before the list is rebuilt.
    if (auto item = objectExistingForUUID(info->key())) {
        applyVolumeInfo(info.get(), item.get());
        markItemAsNotVerified(item.get());
    }
    // Reset before handleMount, whose volumes() call then rebuilds the list with the new device in
    // it.
    resetVolumes();
    handleMount(true, info.get());
}

void MediaDatabase::didUnmount(const Notification& notification)
{
    checkThread();
    const auto info = notification.userInfo.get(ZovVolumeManagerVolumeInfoKey).toObject<ZovDeviceInfo>();
    if (!info)
        return;
    // Run before the reset, so handleMount still works from the cached list; the reset afterwards
    // drops the device on the next rebuild.
    handleMount(false, info.get());
    resetVolumes();
}

void MediaDatabase::handleMount(bool mount, ZovDeviceInfo* info)
{
    checkThread();
    // A device counts as identified only when it has both a product and a vendor ID.
    const bool identified = !info->parameter(DeviceParameter::ProductID).isNull()
        && !info->parameter(DeviceParameter::VendorID).isNull();
    // Called for its side effect: it makes sure volumes_ holds a list before it is dereferenced
    // below.
    volumes();
    // The list holds the devices present now: an unmounted one is found by its key.
    Ref<FileSystemItemMO> item;
    for (const auto& candidate : *volumes_)
        if (candidate->uuid() == info->key())
            item = candidate;
    if (!item)
        item = objectExistingForUUID(info->key());
    if (!item)
        return;
    // Only this item is marked here; didMount marks the whole subtree itself.
    item->setRefreshStatus(kRefreshStatusNotVerified);
    if (mount)
        if (auto volume = dynamicRefCast<FileSystemVolumeMO>(item))
            volume->loadValuesFromVolumeInfo();
    // An unmount is always announced; a mount only for an identified device. The unmount passes
    // the device info because the volume may no longer give it.
    if (!mount || identified)
        handleMountedMedia(item.get(), mount, mount ? nullptr : info);
}

void MediaDatabase::markItemAsNotVerified(FileSystemItemMO* item)
{
    checkThread();
    item->setRefreshStatus(kRefreshStatusNotVerified);
    if (!item->isFolder())
        return;
    // Recurses through every folder below with no depth limit, marking each element.
    for (const auto& child : item->elements())
        markItemAsNotVerified(child.get());
}

void MediaDatabase::handleMountedMedia(FileSystemItemMO* volumeItem, bool mount, ZovDeviceInfo* gone)
{
    checkThread();
    std::string product;
    std::string vendor;
    Ref<ZovDeviceInfo> info(gone);
    // On mount the device info is null, so it comes from the volume itself; on unmount the passed
    // info is used.
    if (auto volume = dynamic_cast<FileSystemVolumeMO*>(volumeItem); volume && !info)
        info = volume->getDeviceInfo();
    if (info) {
            if (!info->parameter(DeviceParameter::ProductID).isNull())
                product = info->productID();
            if (!info->parameter(DeviceParameter::VendorID).isNull())
                vendor = info->vendorID();
    }
    // Posted when the run loop is idle, in both modal and default modes, without coalescing.
    // Product and vendor are empty strings when unknown.
    NotificationQueue::defaultQueue().enqueueNotification(
        Notification {mount ? "MountMedia" : "UnmountMedia", Ref<Object>(this),
                      Value::dictionary({{"ProductName", product},
                                         {"VendorName", vendor},
                                         {"FileSystemItemMO", Ref<Object>(volumeItem)}})},
        PostingStyle::NSPostWhenIdle, NSNotificationNoCoalescing, {NSModalPanelRunLoopMode, NSDefaultRunLoopMode});
}

} // namespace vistel
