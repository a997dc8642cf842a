/*
 * Keeps the registry of mounted volumes and attached cameras, and the thread that keeps it
 * current. A manager's thread watches the mount table and, when configured, udev for cameras. Each
 * mount-table change runs diffMountTable, which compares the table with the registry, drops the
 * volumes that went, describes new mounts as ZovVolumeInfo, and emits mounted or unmounted
 * notifications. Volumes are held in three maps (by key, mount point and reference number) under
 * mutex_, so lookups work from any thread. Cameras join only the key and mount-point maps. Their
 * file and thumbnail services are bound to the manager that installed them last.
 */
#include "Common/Volumes/ZovVolumeManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "Common/Alert/NSAlertFileError.h"
#include "Common/FileSystem/FSRef.h"
#include "Platform/NSStringDevices.h"
#include "Common/Tools/Threads/ThreadMessages.h"
#include "Common/Volumes/VolumeSources.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Exception.h"
#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/SeenMountPoints.h"

namespace vistel {

namespace {

// The managers whose thread runs. Made once and never destroyed, so that the exit handler
// finds it whatever was destroyed before.
struct RunningManagers {
    Mutex mutex;
    std::set<ZovVolumeManager*> managers GUARDED_BY(mutex);
};
// The pointer is leaked on purpose, so the set and its mutex stay valid however late the exit
// handler runs.
RunningManagers& runningManagers()
{
    static RunningManagers* running = new RunningManagers;
    return *running;
}

// The USB volumes, listed as removable volumes and picture frames: what they hold someone else
// prepared, so their links never take the program off them (Platform/ConfinedVolumes.h).
bool confinesItsLinks(const ZovDeviceInfo& info)
{
    return info.type() == DeviceType::USB;
}

} // namespace

ZovVolumeManager::ZovVolumeManager() = default;

// Order matters. The manager first leaves the running set, so the exit handler can no longer reach
// it. Next its thread stops, before the mount-table descriptor that thread's loop watches is
// closed. Last, the confinement of every USB volume still registered is released.
ZovVolumeManager::~ZovVolumeManager()
{
    {
        RunningManagers& running = runningManagers();
        Locker lock(running.mutex);
        running.managers.erase(this);
    }
    haltThread();
    if (mountTableFd_ >= 0)
        ::close(mountTableFd_);
    Locker lock(mutex_);
    for (const auto& [refNum, info] : volumeInfoForRefNumHash_)
        if (confinesItsLinks(*info))
            releaseConfinedVolume(info->mountPoint());
}

void ZovVolumeManager::haltThread()
{
    // The exchange lets only the first caller stop the thread: a destructor that runs after the
    // exit handler, or a second call, returns at once. A manager whose thread was never made has
    // nothing to stop.
    if (!thread_ || stopping_.exchange(true, std::memory_order_acq_rel))
        return;
    loop_->stop();
    thread_->abort(); // waits for the body
}

// Runs as the exit handler. It stops every running manager's thread under the set's lock, then
// empties the set, so a destructor that runs later finds nothing to erase.
void ZovVolumeManager::haltAllThreads()
{
    RunningManagers& running = runningManagers();
    Locker lock(running.mutex);
    for (ZovVolumeManager* manager : running.managers)
        manager->haltThread();
    running.managers.clear();
}

ZovVolumeManager& ZovVolumeManager::sharedVolumeManager()
{
    // Made once and never destroyed: its thread serves the whole run, up to the process's exit.
    static ZovVolumeManager* shared = [] {
        Ref<ZovVolumeManager> manager = create();
        // Only the shared manager installs the camera services and the alert's volume lookup; a
        // manager made by create alone gets neither.
        manager->installMountHandler();
        return manager.leak();
    }();
    return *shared;
}

Ref<ZovVolumeManager> ZovVolumeManager::create()
{
    Ref<ZovVolumeManager> manager = Ref<ZovVolumeManager>::adopt(new ZovVolumeManager());
    ZovVolumeManager* self = manager.get();
    // The thread captures a raw pointer. It cannot outlive the manager, because the destructor
    // halts and joins it before any member goes.
    manager->thread_ = NSThreadExt::create([self] { self->threadBody(); });
    manager->thread_->start();
    {
        UniqueLock lock(manager->startMutex_);
        // Blocks until the thread has made its first listing of the table and run its first camera
        // detection, so every caller gets a filled registry.
        lock.wait(manager->started_, [&]() REQUIRES(manager->startMutex_) { return manager->listed_; });
    }
    // The first listing always holds "/", so every path lookup has a volume to fall back to.
    ZOV_ASSERT(manager->volumeInfoForMountPoint("/"), "Missed volume mounted to '/' (root)");
    // Registered once the thread has listed the table, so after the statics that listing made.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&ZovVolumeManager::haltAllThreads); });
    {
        RunningManagers& running = runningManagers();
        Locker lock(running.mutex);
        running.managers.insert(self);
    }
    return manager;
}

void ZovVolumeManager::threadBody()
{
    loop_ = Ref<RunLoop>(RunLoop::current());
    // The table file is always readable; a change of the table raises its priority event. It
    // reports a change only to a watcher that was in place before it (polling the file
    // consumes the change), so the source is armed first and the table listed afterwards:
    // whatever changes in between is in the listing.
    bool listed = false;
    // O_CLOEXEC keeps the descriptor out of any child process the program starts.
    mountTableFd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountTableFd_ >= 0)
        mountTableSource_ = loop_->addFileDescriptor(mountTableFd_, RunLoop::Priority, [this, &listed](int, std::uint32_t) {
            if (listed)
                diffMountTable(true);
        });
    else
        ZovLog("ZovVolumeManager::threadBody can't watch the mount table");
    loop_->runMode(NSDefaultRunLoopMode, RunLoop::Clock::now());
    // The volumes present at start are registered without mounted notifications; only later
    // changes signal.
    diffMountTable(false);
    // Cameras: udev is watched before the first detection, for the same reason.
    if (cameraDiscoverySources().watchUdev) {
        udevMonitor_ = std::make_unique<UdevUsbMonitor>();
        if (udevMonitor_->fileDescriptor() >= 0)
            udevSource_ = loop_->addFileDescriptor(udevMonitor_->fileDescriptor(), RunLoop::Readable,
                                                   [this](int, std::uint32_t) {
                                                       if (std::optional<UdevDeviceEvent> event = udevMonitor_->receive())
                                                           handleUdevEvent(*event);
                                                   });
        else
            ZovLog("ZovVolumeManager::threadBody can't watch udev for cameras");
    }
    // Empty port and path: there is no triggering event whose device path could be matched.
    detectCameras({}, {});
    listed = true;
    {
        Locker lock(startMutex_);
        listed_ = true;
    }
    started_.notify_all();
    // run can return before a stop is asked for; the loop re-enters until stopping_ is set by
    // haltThread.
    while (!stopping_.load(std::memory_order_acquire))
        loop_->run();
    // Sources are removed on this thread before it ends, so no callback runs after the body
    // returns.
    if (mountTableSource_)
        loop_->removeFileDescriptor(mountTableSource_);
    if (udevSource_)
        loop_->removeFileDescriptor(udevSource_);
    udevMonitor_.reset();
}

void ZovVolumeManager::installMountHandler()
{
    installCameraServices();
    Ref<ZovVolumeManager> self(this);
    // The lookup holds a counted reference to the manager. The alert gets the volume's name and
    // whether it answers now, which can take up to two seconds on a dead share. Paths no volume
    // holds give no volume.
    NSAlertFileError::setVolumeLookup([self](const std::string& path) -> std::optional<NSAlertFileError::Volume> {
        const Ref<ZovDeviceInfo> info = self->volumeInfoForPath(path);
        if (!info)
            return std::nullopt;
        return NSAlertFileError::Volume {info->displayName(), info->verifySynchronously()};
    });
}

// Must be called with mutex_ held, because it reads volumeInfoForRefNumHash_. Numbers count down
// and wrap: after INT16_MIN (-32768) comes -1. A taken candidate is skipped, and 0 comes back when
// every number tried is taken.
std::int16_t ZovVolumeManager::nextRefNumLocked()
{
    // At most 32768 volumes can be mounted at once in this scheme; a
    // number in use is skipped.
    for (int tries = 0; tries < 32768; ++tries) {
        const std::int16_t candidate = nextRefNum_;
        // Advanced before the check, so a free number is handed out once, and the next call starts
        // one below it.
        nextRefNum_ = candidate == INT16_MIN ? std::int16_t(-1) : std::int16_t(candidate - 1);
        if (!volumeInfoForRefNumHash_.count(candidate))
            return candidate;
    }
    return 0;
}

void ZovVolumeManager::rescanMountTable()
{
    // diffMountTable runs on the manager's loop with notifications on, like a change the table
    // watcher reports.
    ThreadMessages::performSelector([this] { diffMountTable(true); }, loop_.get(), true);
}

// Every shown call runs on the manager's thread, which is why unregistered_ is used without the
// lock. `signal` is false only for the first listing.
void ZovVolumeManager::diffMountTable(bool signal)
{
    const VolumeFactsSources sources = volumeFactsSources();
    const std::vector<MountTableEntry> table = parseMountTable(sources.mountTableText());
    // Every folder something is mounted at, so that it is never written to once it is bare.
    for (const MountTableEntry& mount : table)
        noteMountPoint(mount.mountPoint);
    const std::vector<MountTableEntry> mounts = volumeMounts(table, sources);

    // A mount is the same one while its id and mount point stay.
    auto identity = [](const MountTableEntry& mount) { return std::to_string(mount.mountId) + " " + mount.mountPoint; };
    std::set<std::string> present;
    for (const MountTableEntry& mount : mounts)
        present.insert(identity(mount));

    std::vector<std::int16_t> gone;
    std::set<std::string> registered;
    {
        Locker lock(mutex_);
        for (const auto& [refNum, info] : volumeInfoForRefNumHash_) {
            if (present.count(identity(info->mount())))
                registered.insert(identity(info->mount()));
            else
                gone.push_back(refNum);
        }
    }
    // Removals come before additions, so keys and mount points the departed volumes held are free
    // for new ones.
    for (std::int16_t refNum : gone)
        removeVolumeInfo(refNum);

    // Mounts that could not be registered (the same file system mounted twice) are not
    // described again at every change, only when a volume went (its key may be free now).
    if (gone.empty())
        std::erase_if(unregistered_, [&](const std::string& mount) { return !present.count(mount); });
    else
        unregistered_.clear();
    for (const MountTableEntry& mount : mounts) {
        if (registered.count(identity(mount)) || unregistered_.count(identity(mount)))
            continue;
        std::int16_t refNum = 0;
        {
            Locker lock(mutex_);
            refNum = nextRefNumLocked();
        }
        // Every reference number is taken. The mounts left are not put in unregistered_, so the
        // next table change tries them again.
        if (refNum == 0)
            break;
        // Described outside the lock: udev, sysfs and the identity file are read here.
        const Ref<ZovVolumeInfo> info = ZovVolumeInfo::volumeInfoWithMount(mount, refNum);
        // A mount that could not be described or was rejected by addVolumeInfo is remembered, and
        // not described again until a volume goes or the mount leaves the table.
        if (!info || !addVolumeInfo(info))
            unregistered_.insert(identity(mount));
        else if (signal)
            emitVolumeSignal(ZovVolumeManagerMountedNotification, info);
    }
}

void ZovVolumeManager::emitVolumeSignal(const char* name, const Ref<ZovDeviceInfo>& info)
{
    emitSignal(name, Value::dictionary({{ZovVolumeManagerVolumeInfoKey, Value(info)}}));
}

// Returns false for a null info, a reference number in use, or a key that is taken and cannot be
// told apart. On success the info is in all three maps, its USB mount point is confined, and its
// name is recorded for the mount point.
bool ZovVolumeManager::addVolumeInfo(const Ref<ZovVolumeInfo>& info)
{
    if (!info)
        return false;
    Locker lock(mutex_);
    if (volumeInfoForRefNumHash_.count(info->refNum()))
        return false;
    if (const auto taken = volumeInfoForKeyHash_.find(info->key()); taken != volumeInfoForKeyHash_.end()) {
        // The same file system mounted twice is one volume; another device with the same facts
        // (a card cloned from another: same file system UUID, same size) is a volume of its
        // own, told apart by its mount point.
        const auto* other = dynamic_cast<const ZovVolumeInfo*>(taken->second.get());
        // Same device number means the same file system mounted a second time, which is rejected.
        // A key held by something that is not a volume (a camera) also rejects it.
        if (!other || other->mount().device == info->mount().device)
            return false;
        // This changes info->key() to include the mount point. If even that key is taken, the
        // volume is rejected.
        info->setKeyWithMountPoint();
        if (volumeInfoForKeyHash_.count(info->key()))
            return false;
    }
    volumeInfoForKeyHash_[info->key()] = info;
    // A later volume at the same mount point replaces the earlier one in this map;
    // removeVolumeInfo checks for that.
    volumeInfoForMountPointHash_[info->mountPoint()] = info;
    volumeInfoForRefNumHash_[info->refNum()] = info;
    if (confinesItsLinks(*info))
        confineVolume(info->mountPoint());
    noteMountPoint(info->mountPoint(), info->displayName());
    return true;
}

void ZovVolumeManager::removeVolumeInfo(std::int16_t refNum)
{
    Ref<ZovVolumeInfo> removed;
    {
        Locker lock(mutex_);
        const auto found = volumeInfoForRefNumHash_.find(refNum);
        if (found == volumeInfoForRefNumHash_.end())
            return;
        removed = found->second;
        volumeInfoForRefNumHash_.erase(found);
        volumeInfoForKeyHash_.erase(removed->key());
        // The name stays after the volume goes, so departedDisplayName can still show it; a later
        // departure with the same key overwrites it.
        departedNames_[removed->key()] = removed->displayName();
        const auto atMountPoint = volumeInfoForMountPointHash_.find(removed->mountPoint());
        // Erased only when this very volume is the one the mount point maps to. Another volume
        // mounted over the same folder may have taken that slot.
        if (atMountPoint != volumeInfoForMountPointHash_.end() && atMountPoint->second.get() == removed.get())
            volumeInfoForMountPointHash_.erase(atMountPoint);
        if (confinesItsLinks(*removed))
            releaseConfinedVolume(removed->mountPoint());
    }
    // Outside the lock: a receiver on this thread may look the registry up.
    emitVolumeSignal(ZovVolumeManagerUnmountedNotification, removed);
}

// Rebuilds a registered volume from its current table entry, matched by mount id and mount point,
// and keeps its reference number. Does nothing when the mount has left the table, describing
// fails, or the number is no longer registered. Emits no notification. The new info is described
// before the lock is taken.
void ZovVolumeManager::updateVolumeInfo(const Ref<ZovVolumeInfo>& info)
{
    if (!info)
        return;
    const VolumeFactsSources sources = volumeFactsSources();
    std::optional<MountTableEntry> current;
    for (const MountTableEntry& mount : parseMountTable(sources.mountTableText()))
        if (mount.mountId == info->mount().mountId && mount.mountPoint == info->mountPoint())
            current = mount;
    if (!current)
        return;
    const Ref<ZovVolumeInfo> fresh = ZovVolumeInfo::volumeInfoWithMount(*current, info->refNum());
    if (!fresh)
        return;
    Locker lock(mutex_);
    const auto found = volumeInfoForRefNumHash_.find(info->refNum());
    if (found == volumeInfoForRefNumHash_.end())
        return;
    // A clone keeps the key that tells it apart.
    if (found->second->hasKeyWithMountPoint())
        fresh->setKeyWithMountPoint();
    // The old entries are dropped under the old key and mount point before the new ones go in,
    // because re-reading the facts may change the key.
    volumeInfoForKeyHash_.erase(found->second->key());
    volumeInfoForMountPointHash_.erase(found->second->mountPoint());
    if (confinesItsLinks(*found->second))
        releaseConfinedVolume(found->second->mountPoint());
    if (confinesItsLinks(*fresh))
        confineVolume(fresh->mountPoint());
    found->second = fresh;
    volumeInfoForKeyHash_[fresh->key()] = fresh;
    volumeInfoForMountPointHash_[fresh->mountPoint()] = fresh;
}

// Taken from the key map, so cameras are included. The order is whatever the map gives.
std::vector<Ref<ZovDeviceInfo>> ZovVolumeManager::volumeInfos() const
{
    Locker lock(mutex_);
    std::vector<Ref<ZovDeviceInfo>> infos;
    for (const auto& [key, info] : volumeInfoForKeyHash_)
        infos.push_back(info);
    return infos;
}

Ref<ZovDeviceInfo> ZovVolumeManager::volumeInfoForKey(const std::string& key) const
{
    Locker lock(mutex_);
    const auto found = volumeInfoForKeyHash_.find(key);
    return found == volumeInfoForKeyHash_.end() ? nullptr : found->second;
}

Ref<ZovDeviceInfo> ZovVolumeManager::volumeInfoForMountPoint(const std::string& mountPoint) const
{
    Locker lock(mutex_);
    const auto found = volumeInfoForMountPointHash_.find(mountPoint);
    return found == volumeInfoForMountPointHash_.end() ? nullptr : found->second;
}

Ref<ZovVolumeInfo> ZovVolumeManager::volumeInfoForRefNum(std::int16_t refNum) const
{
    Locker lock(mutex_);
    const auto found = volumeInfoForRefNumHash_.find(refNum);
    return found == volumeInfoForRefNumHash_.end() ? nullptr : found->second;
}

// Example: with "/" and "/media/u/Card" registered, "/media/u/Card/DCIM" gives the card (longer
// mount point), and "/home/u" gives "/". Only mount points that isPathUnder accepts for the path
// compete.
Ref<ZovDeviceInfo> ZovVolumeManager::volumeInfoForPath(const std::string& path) const
{
    Locker lock(mutex_);
    if (NSStringDevices::isICADevicePath(path)) {
        // A camera answers for its own paths only; never the boot volume.
        Ref<ZovDeviceInfo> best;
        for (const auto& [mountPoint, info] : volumeInfoForMountPointHash_)
            if (mountPoint.starts_with("ICA:/") && isPathUnder(path, mountPoint)
                && (!best || mountPoint.size() > best->mountPoint().size()))
                best = info;
        return best;
    }
    // Any other text belongs to the boot volume unless a longer mount point holds it.
    const auto root = volumeInfoForMountPointHash_.find("/");
    Ref<ZovDeviceInfo> best = root == volumeInfoForMountPointHash_.end() ? nullptr : root->second;
    for (const auto& [mountPoint, info] : volumeInfoForMountPointHash_)
        if (mountPoint.starts_with('/') && isPathUnder(path, mountPoint)
            && (!best || mountPoint.size() > best->mountPoint().size()))
            best = info;
    return best;
}

// Empty when no volume with this key has left during this manager's life.
std::string ZovVolumeManager::departedDisplayName(const std::string& key) const
{
    Locker lock(mutex_);
    const auto found = departedNames_.find(key);
    return found == departedNames_.end() ? std::string() : found->second;
}

// Only an exact mount point gives a volume's name; any other path gives its last component.
std::string ZovVolumeManager::displayNameFromPath(const std::string& path) const
{
    if (const Ref<ZovDeviceInfo> info = volumeInfoForMountPoint(path))
        return info->displayName();
    return lastPathComponent(path);
}

// A snapshot of the volumes at this moment, without the boot volume and cameras; later changes in
// the manager do not alter it.
AttachedVolumes::AttachedVolumes(ZovVolumeManager& manager)
    : manager_(&manager)
{
    for (const Ref<ZovDeviceInfo>& device : manager.volumeInfos())
        if (auto volume = dynamicRefCast<ZovVolumeInfo>(device); volume && volume->mountPoint() != "/")
            volumes_.push_back(std::move(volume));
}

// Picks the snapshot volume with the longest mount point holding `path`, then asks the manager. It
// comes back empty while that volume is still registered under the same key and mount point and
// still on top there. Otherwise the snapshot volume is returned as having left.
Ref<ZovVolumeInfo> AttachedVolumes::leftVolumeOf(const std::string& path) const
{
    Ref<ZovVolumeInfo> lay;
    for (const Ref<ZovVolumeInfo>& volume : volumes_)
        if (isPathUnder(path, volume->mountPoint()) && (!lay || volume->mountPoint().size() > lay->mountPoint().size()))
            lay = volume;
    if (!lay)
        return {};
    const auto now = dynamicRefCast<ZovVolumeInfo>(manager_->volumeInfoForKey(lay->key()));
    return now && now->mountPoint() == lay->mountPoint() && now->isStillMounted() ? Ref<ZovVolumeInfo>() : lay;
}

std::optional<std::string> AttachedVolumes::nameOfVolumeLeft(const std::string& path) const
{
    if (const Ref<ZovVolumeInfo> left = leftVolumeOf(path))
        return left->displayName();
    // Only when no snapshot volume holds the path, the names of mount points seen earlier are
    // tried.
    if (std::optional<LeftMountPoint> left = leftMountPointOf(path))
        return std::move(left->volumeName);
    return std::nullopt;
}

} // namespace vistel

// --- cameras -----------------------------------------------------------------------------------

namespace vistel {

// Linear search of the key map; volumes are skipped by the cast.
Ref<ZovImageCaptureDeviceInfo> ZovVolumeManager::imageCaptureDeviceInfoByICAObject(std::int64_t identifier) const
{
    Locker lock(mutex_);
    for (const auto& [key, info] : volumeInfoForKeyHash_)
        if (auto* camera = dynamic_cast<ZovImageCaptureDeviceInfo*>(info.get()); camera && camera->isEqual(identifier))
            return Ref<ZovImageCaptureDeviceInfo>(camera);
    return nullptr;
}

Ref<ZovImageCaptureDeviceInfo> ZovVolumeManager::icaDeveceWithPath(std::string_view path) const
{
    if (!NSStringDevices::isICADevicePath(path))
        return nullptr;
    // Identifiers are always positive, so a path that gives zero or less matches no camera.
    const std::int64_t identifier = NSStringDevices::icaDeviceID(path);
    return identifier > 0 ? imageCaptureDeviceInfoByICAObject(identifier) : nullptr;
}

// An empty port or path is not compared. The first camera matching either one wins; with both
// empty, none matches.
Ref<ZovImageCaptureDeviceInfo> ZovVolumeManager::cameraOnPort(const std::string& port,
                                                              const std::string& devicePath) const
{
    Locker lock(mutex_);
    for (const auto& [key, info] : volumeInfoForKeyHash_)
        if (auto* camera = dynamic_cast<ZovImageCaptureDeviceInfo*>(info.get()))
            if ((!port.empty() && camera->port() == port) || (!devicePath.empty() && camera->devicePath() == devicePath))
                return Ref<ZovImageCaptureDeviceInfo>(camera);
    return nullptr;
}

// Cameras go only into the key and mount-point maps. They get no reference number, so
// diffMountTable never sees them as gone, and they are not confined.
bool ZovVolumeManager::addImageCaptureDevice(const Ref<ZovImageCaptureDeviceInfo>& camera)
{
    if (!camera)
        return false;
    Locker lock(mutex_);
    if (volumeInfoForKeyHash_.count(camera->key()) || volumeInfoForMountPointHash_.count(camera->mountPoint()))
        return false;
    volumeInfoForKeyHash_[camera->key()] = camera;
    volumeInfoForMountPointHash_[camera->mountPoint()] = camera;
    return true;
}

void ZovVolumeManager::removeImageCaptureDevice(std::int64_t identifier)
{
    Ref<ZovImageCaptureDeviceInfo> removed;
    {
        Locker lock(mutex_);
        // Erasing inside the loop is followed at once by break, so the invalidated iterator is
        // never advanced.
        for (auto entry = volumeInfoForKeyHash_.begin(); entry != volumeInfoForKeyHash_.end(); ++entry) {
            auto* camera = dynamic_cast<ZovImageCaptureDeviceInfo*>(entry->second.get());
            if (camera && camera->type() == DeviceType::ImageCapture && camera->isEqual(identifier)) {
                removed = Ref<ZovImageCaptureDeviceInfo>(camera);
                volumeInfoForKeyHash_.erase(entry);
                volumeInfoForMountPointHash_.erase(removed->mountPoint());
                break;
            }
        }
    }
    // Outside the lock: a receiver on this thread may look the registry up.
    if (removed)
        emitVolumeSignal(ZovVolumeManagerUnmountedNotification, removed);
}

// Off the manager's thread, the call is forwarded to the manager's loop and its answer read from
// `added`. On the thread, a camera already known by port or device path is reloaded, not opened
// again.
Ref<ZovImageCaptureDeviceInfo> ZovVolumeManager::handleDeviceAdded(const std::string& model, const std::string& port,
                                                                   const std::string& devicePath)
{
    if (RunLoop::current() != loop_.get()) {
        Ref<ZovImageCaptureDeviceInfo> added;
        ThreadMessages::performSelector([&] { added = handleDeviceAdded(model, port, devicePath); }, loop_.get(), true);
        return added;
    }
    if (Ref<ZovImageCaptureDeviceInfo> known = cameraOnPort(port, devicePath)) {
        known->reloadFileSystemObjectsAndDevicePropertiesDictionary(true);
        return known;
    }
    std::shared_ptr<ImageCaptureCamera> opened = cameraDiscoverySources().open(model, port);
    if (!opened)
        return nullptr;
    std::uint32_t identifier = 0;
    {
        // Low 16 bits in 1..32767 (read as a signed 16-bit number they are positive), below
        // 2^31, never given twice in a run.
        Locker lock(mutex_);
        // Example: counter 0x7FFF steps to 0x8000 (low half too big), then 0x10000 (low half
        // zero), and stops at 0x10001.
        do
            ++cameraCounter_;
        while ((cameraCounter_ & 0xFFFF) == 0 || (cameraCounter_ & 0xFFFF) >= 0x8000);
        // Once the counter reaches 2^31 no more identifiers are given, and the camera is not
        // added.
        if (cameraCounter_ < 0x80000000u)
            identifier = cameraCounter_;
    }
    if (identifier == 0)
        return nullptr;
    const Ref<ZovImageCaptureDeviceInfo> camera =
        ZovImageCaptureDeviceInfo::create(identifier, std::move(opened), port, devicePath, cameraCacheReleaser_);
    if (!camera || !addImageCaptureDevice(camera))
        return nullptr;
    // Sent for cameras found at start too, unlike volumes in the first listing.
    emitVolumeSignal(ZovVolumeManagerMountedNotification, camera);
    return camera;
}

void ZovVolumeManager::handleDeviceRemoved(std::int64_t identifier)
{
    // Zero is never an identifier handed out by handleDeviceAdded, so it is ignored.
    if (identifier == 0)
        return;
    if (RunLoop::current() != loop_.get()) {
        ThreadMessages::performSelector([&] { handleDeviceRemoved(identifier); }, loop_.get(), true);
        return;
    }
    removeImageCaptureDevice(identifier);
}

// Adds each camera the autodetection reports that is not yet registered by port. An event's device
// path goes only to the camera on that event's port. Other "usb:" ports look theirs up, and other
// ports get none.
void ZovVolumeManager::detectCameras(const std::string& eventPort, const std::string& eventDevicePath)
{
    const CameraDiscoverySources sources = cameraDiscoverySources();
    for (const DetectedCamera& detected : sources.autodetect()) {
        if (cameraOnPort(detected.port, {}))
            continue; // already here
        const std::string devicePath = !eventPort.empty() && detected.port == eventPort
            ? eventDevicePath
            : (detected.port.starts_with("usb:") ? sources.devicePathForPort(detected.port) : std::string());
        handleDeviceAdded(detected.model, detected.port, devicePath);
    }
}

void ZovVolumeManager::handleUdevEvent(const UdevDeviceEvent& event)
{
    if (RunLoop::current() != loop_.get()) {
        ThreadMessages::performSelector([&] { handleUdevEvent(event); }, loop_.get(), true);
        return;
    }
    // Without a port, cameras are matched by the event's device path only.
    const std::string port = usbPortOfEvent(event).value_or(std::string());
    if (event.action == "remove") {
        // Removal events need not carry the camera mark: the device is matched by its port
        // or path.
        if (const Ref<ZovImageCaptureDeviceInfo> camera = cameraOnPort(port, event.devpath))
            removeImageCaptureDevice(camera->icaObject());
        return;
    }
    // Additions and changes count only for devices udev marks as gphoto2 cameras.
    if (!event.properties.count("ID_GPHOTO2"))
        return;
    // An addition runs a full detection rather than opening the one device, so every new camera
    // reported then is registered.
    if (event.action == "add")
        detectCameras(port, event.devpath);
    else if (event.action == "change")
        if (const Ref<ZovImageCaptureDeviceInfo> camera = cameraOnPort(port, event.devpath))
            camera->reloadFileSystemObjectsAndDevicePropertiesDictionary(true);
}

// --- camera services ---------------------------------------------------------------------------

namespace {

// A camera file together with its camera, handed to the image representation.
class CameraFileHandle final : public Object {
public:
    // Holding the camera alongside the file keeps the camera alive as long as the image
    // representation keeps the handle.
    CameraFileHandle(Ref<ZovImageCaptureDeviceInfo> camera, Ref<CameraFileObject> object)
        : camera(std::move(camera)), object(std::move(object))
    {
    }
    Ref<ZovImageCaptureDeviceInfo> camera;
    Ref<CameraFileObject> object;
};

// Serves camera thumbnails, data and sizes to the image representation. Objects it did not make
// give null or an empty size.
class CameraThumbnailSource final : public ICADeviceThumbnailSource {
public:
    explicit CameraThumbnailSource(Ref<ZovVolumeManager> manager) : manager_(std::move(manager)) { }
    Ref<Object> icaFileSystemObjectAtPath(std::string_view path) override
    {
        const Ref<ZovImageCaptureDeviceInfo> camera = manager_->icaDeveceWithPath(path);
        Ref<CameraFileObject> object = camera ? camera->fileSystemObjectAtPath(std::string(path)) : nullptr;
        if (!object)
            return nullptr;
        return makeRef<CameraFileHandle>(camera, std::move(object));
    }
    std::shared_ptr<const Value::Bytes> fileSystemObjectThumbnailData(const Ref<Object>& object) override
    {
        const auto* handle = dynamic_cast<const CameraFileHandle*>(object.get());
        return handle ? handle->camera->fileSystemObjectThumbnailData(handle->object) : nullptr;
    }
    std::shared_ptr<const Value::Bytes> dataAtPath(std::string_view path) override
    {
        // Goes through the manager that installed its services last, not necessarily manager_.
        return ZovVolumeManager::dataOfCameraPath(path);
    }
    QSizeF fileSystemObjectResolution(const Ref<Object>& object) override
    {
        const auto* handle = dynamic_cast<const CameraFileHandle*>(object.get());
        if (!handle)
            return {};
        return QSizeF(handle->object->entry().width, handle->object->entry().height);
    }

private:
    Ref<ZovVolumeManager> manager_;
};

// The manager that installed its camera services last.
Guarded<Ref<ZovVolumeManager>>& installedRegistry()
{
    static Guarded<Ref<ZovVolumeManager>> registry;
    return registry;
}

} // namespace

// Every service holds a counted reference to this manager, so installed services keep it alive. A
// path of a camera that is gone gives no object, a missing file, no size or NoSuchObject.
void ZovVolumeManager::installCameraServices()
{
    Ref<ZovVolumeManager> self(this);
    auto objectAt = [self](const std::string& path) -> Ref<CameraFileObject> {
        const Ref<ZovImageCaptureDeviceInfo> camera = self->icaDeveceWithPath(path);
        return camera ? camera->fileSystemObjectAtPath(path) : nullptr;
    };
    CameraFileServices services;
    services.fileAttributes = [objectAt](const std::string& path) {
        return ZovImageCaptureDeviceInfo::fileSytemAttributesForObject(objectAt(path));
    };
    services.fileExists = [objectAt](const std::string& path) { return bool(objectAt(path)); };
    // True only for the camera's mount point itself, not for files below it.
    services.deviceAttached = [self](const std::string& path) {
        const Ref<ZovImageCaptureDeviceInfo> camera = self->icaDeveceWithPath(path);
        return camera && camera->mountPoint() == path;
    };
    services.fileSize = [objectAt](const std::string& path) -> std::optional<std::uint64_t> {
        const Ref<CameraFileObject> object = objectAt(path);
        return object ? std::optional<std::uint64_t>(object->size()) : std::nullopt;
    };
    services.deleteObject = [self](const std::string& path) -> StatusCode {
        const Ref<ZovImageCaptureDeviceInfo> camera = self->icaDeveceWithPath(path);
        if (!camera)
            return status::NoSuchObject;
        return camera->deleteFileSystemObject(camera->fileSystemObjectAtPath(path));
    };
    services.mountPoint = [self](const std::string& path) {
        const Ref<ZovImageCaptureDeviceInfo> camera = self->icaDeveceWithPath(path);
        return camera ? camera->mountPoint() : std::string();
    };
    services.startDownload = [self](const std::string& source, const std::string& folder,
                                    const std::optional<std::string>& name, const Ref<FileOperationRecord>& record,
                                    FSFileOperationStatusCallback callback, double, Ref<Object> info) -> StatusCode {
        // Started whatever the source: a missing camera or file ends in one final report (-43).
        ZovImageCaptureDeviceInfo::startDownload(
            self->icaDeveceWithPath(source),
            ZovImageCaptureDeviceInfo::Transfer {source, folder, name, record, std::move(callback), std::move(info)});
        // Always NoError here; failures reach the caller through the callback.
        return status::NoError;
    };
    setCameraFileServices(std::move(services));
    RIReperesentation::setCameraThumbnailSource(std::make_shared<CameraThumbnailSource>(self));
    installedRegistry().set(self);
}

Ref<ZovImageCaptureDeviceInfo> ZovVolumeManager::cameraOfPath(std::string_view path)
{
    // Null when no manager has installed its services.
    const Ref<ZovVolumeManager> registry = installedRegistry().get();
    return registry ? registry->icaDeveceWithPath(path) : nullptr;
}

ZovImageCaptureDeviceInfo::Data ZovVolumeManager::dataOfCameraPath(std::string_view path, StatusCode* error)
{
    const Ref<ZovImageCaptureDeviceInfo> camera = cameraOfPath(path);
    const Ref<CameraFileObject> object = camera ? camera->fileSystemObjectAtPath(std::string(path)) : nullptr;
    // `error` is optional. When given, it gets NoSuchObject for a missing camera or file, and the
    // file's read sets it otherwise.
    if (!object) {
        if (error)
            *error = status::NoSuchObject;
        return nullptr;
    }
    return camera->fileSystemObjectData(object, error);
}

} // namespace vistel
