/*
 * Builds FSObjectInfo records that identify items for size totals and permanent deletion. A volume
 * item (type 1) is kept as its path plus device and inode, and a camera file (type 2) as its ICA
 * path. collectFolderItems lstats a volume path and walks folders depth-first in sorted name
 * order, appending each item after everything inside it and adding regular-file sizes to the
 * caller's total; a camera path yields one item. deletePermanentlyFSObject clears the lock flags
 * recorded at listing time. It then reopens the parent on its own volume and removes the entry
 * only if its device and inode still match the listing.
 */
#include "Common/FileSystem/FSObjectInfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Common/FileSystem/FNSubscribeFileObserver.h"
#include "Common/FileSystem/FileSystemFunctions.h"
#include "Common/FileSystem/ObjectLock.h"
#include "Platform/ConfinedVolumes.h"
#include "Platform/FileOperations/FileTree.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/NSStringDevices.h"
#include "Platform/NotificationCenter.h"

namespace vistel {

namespace {

// The identity of the item itself, a link not followed.
FSRef listedRef(const std::string& path, const struct stat& info)
{
    return FSRef {path, info.st_dev, info.st_ino};
}

// Links are never checked for the lock flag and count as unlocked; anything else is locked only
// when CheckObjectLocked answers ObjectLocked, and any other status counts as unlocked.
bool lockedItem(const FSRef& ref, const struct stat& info)
{
    return !S_ISLNK(info.st_mode) && CheckObjectLocked(ref) == status::ObjectLocked;
}

// Only regular files carry a size, so folders, links and devices add 0 and a folder's total is the
// sum of the regular files beneath it.
std::uint64_t sizeOf(const struct stat& info)
{
    return S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// `objects` may be null to compute only the total; an unreadable folder adds nothing, and an entry
// gone between listing and lstat is skipped.
void collectContents(const std::string& folder, const FSRef& folderRef, bool folderLocked,
                     std::vector<Ref<FSObjectInfo>>* objects, std::uint64_t& totalSize)
{
    std::vector<std::string> names;
    if (listFolder(folder, names) != 0)
        return;
    // Sorting makes the list order, and so the deletion order, independent of the order listFolder
    // returns names in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = joinPath(folder, name);
        struct stat info {};
        // lstat keeps a link to a folder a link, so the walk never descends through links and
        // cannot loop through them.
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        const FSRef ref = listedRef(path, info);
        const bool locked = lockedItem(ref, info);
        // Recursing before the push puts a folder's contents ahead of the folder, so a caller
        // deleting in list order reaches each folder only after its contents, as the AT_REMOVEDIR
        // removal needs.
        if (S_ISDIR(info.st_mode))
            collectContents(path, ref, locked, objects, totalSize);
        if (objects)
            objects->push_back(
                FSObjectInfo::createWithFSRef(&ref, &folderRef, sizeOf(info), S_ISDIR(info.st_mode), locked, folderLocked));
        // Example: a folder holding a.txt (10 bytes) and sub/ with b (5 bytes) adds 5 + 0 + 10 =
        // 15 in sorted order.
        totalSize += sizeOf(info);
    }
}

} // namespace

Ref<FSObjectInfo> FSObjectInfo::createWithFSRef(const FSRef* objectRef, const FSRef* parentRef, std::uint64_t objectSize,
                                                bool isFolder, bool isLocked, bool isParentLocked)
{
    Ref<FSObjectInfo> item = Ref<FSObjectInfo>::adopt(new FSObjectInfo());
    item->isFolder_ = isFolder;
    item->isLocked_ = isLocked;
    // A folder's size is forced to 0 whatever is passed, matching sizeOf.
    item->objectSize_ = isFolder ? 0 : objectSize;
    item->isParentLocked_ = isParentLocked;
    // Type 1 makes objectPath and the delete read fsRef; a null ref leaves the default FSRef,
    // which the delete tests with isNull.
    item->object_.type = 1;
    item->parent_.type = 1;
    if (objectRef)
        item->object_.fsRef = *objectRef;
    if (parentRef)
        item->parent_.fsRef = *parentRef;
    return item;
}

Ref<FSObjectInfo> FSObjectInfo::createWithICAStringPath(const std::string& path)
{
    // Null for an empty or non-camera path, when no fileSize service is installed, or when the
    // camera reports no such file.
    if (path.empty() || !NSStringDevices::isICADevicePath(path))
        return nullptr;
    const CameraFileServices camera = cameraFileServices();
    if (!camera.fileSize)
        return nullptr;
    const std::optional<std::uint64_t> size = camera.fileSize(path);
    if (!size)
        return nullptr;
    Ref<FSObjectInfo> item = Ref<FSObjectInfo>::adopt(new FSObjectInfo());
    item->objectSize_ = *size;
    item->object_.type = 2;
    item->object_.icaFilePath = path;
    if (camera.fileAttributes)
        item->object_.icaObject = camera.fileAttributes(path);
    // A camera parent carries no ref, and the folder and lock flags keep their defaults.
    item->parent_.type = 2;
    return item;
}

void FSObjectInfo::collectFolderItems(const std::string& path, std::vector<Ref<FSObjectInfo>>* objects,
                                      std::uint64_t& totalSize)
{
    if (NSStringDevices::isICADevicePath(path)) {
        // A camera path yields one item and is never walked.
        if (Ref<FSObjectInfo> item = createWithICAStringPath(path)) {
            // Added like every other item's size, so a selection mixing camera files and
            // volume items sums correctly.
            totalSize += item->objectSize();
            if (objects)
                objects->push_back(item);
        }
        return;
    }
    if (!NSStringDevices::isVolumePath(path)) {
        ZovLog(vistel::format("Unknown device path %@", path));
        return;
    }
    // Without stripping, "dir/link/" would make lstat follow the link, and parentFolderPath would
    // not give the real parent.
    const std::string item = stripTrailingSlashes(path);
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0)
        return;
    const FSRef ref = listedRef(item, info);
    const bool locked = lockedItem(ref, info);
    FSRef parentRef;
    bool parentLocked = false;
    struct stat parentInfo {};
    const std::string parent = parentFolderPath(item);
    // A parent that cannot be lstat'ed leaves parentRef null, so nullptr is passed and the delete
    // never tries to unlock it.
    if (::lstat(parent.c_str(), &parentInfo) == 0) {
        parentRef = listedRef(parent, parentInfo);
        parentLocked = lockedItem(parentRef, parentInfo);
    }
    if (S_ISDIR(info.st_mode))
        collectContents(item, ref, locked, objects, totalSize);
    if (objects)
        objects->push_back(createWithFSRef(&ref, parentRef.isNull() ? nullptr : &parentRef, sizeOf(info),
                                           S_ISDIR(info.st_mode), locked, parentLocked));
    totalSize += sizeOf(info);
}

std::string FSObjectInfo::objectPath() const
{
    switch (object_.type) {
    case 1: return object_.fsRef.path;
    case 2: return object_.icaFilePath;
    default:
        ZovLog(vistel::format("FSObjectInfo::objectPath unknown type %d", object_.type));
        return {};
    }
}

StatusCode FSObjectInfo::deletePermanentlyFSObject()
{
    if (object_.type == 1) {
        StatusCode result = 0;
        // The parent is unlocked first, and a failure there skips the item's unlock and the
        // removal and returns that status.
        if (isParentLocked_ && !parent_.fsRef.isNull()) {
            result = SetObjectLocked(parent_.fsRef, false);
            NSWorkspaceChanges::noteFileSystemChanged(parent_.fsRef.path);
        }
        if (result == 0 && isLocked_)
            result = SetObjectLocked(object_.fsRef, false);
        if (result != 0)
            return result;
        // An item someone else removed since it was listed is as deleted as it can be: done.
        const auto removed = [](int result) -> StatusCode {
            return result == 0 || errno == ENOENT ? 0 : statusFromErrno(errno);
        };
        const std::string& path = object_.fsRef.path;
        // The item in its folder as the program reaches it: on a removable volume never through
        // a link that leads off the volume (a picture of the user's reached through a stick's
        // "DCIM" that is a link into the home).
        FileDescriptor folder;
        // A parent folder that no longer exists means the item is gone too, which counts as
        // deleted.
        if (const int error = openOnItsVolume(parentFolderPath(path), O_PATH | O_DIRECTORY, folder))
            return error == ENOENT ? 0 : statusOfOpenOnItsVolume(error);
        const std::string name = lastPathComponent(path);
        struct stat info {};
        // Not following links makes a link at the name compare by its own device and inode, as
        // listedRef recorded it.
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return removed(-1);
        // Never delete what took the listed item's place since it was listed.
        if (info.st_dev != object_.fsRef.device || info.st_ino != object_.fsRef.inode)
            return status::NoSuchObject;
        // AT_REMOVEDIR fails on a folder that still has entries, and that errno becomes the
        // returned status.
        return removed(::unlinkat(folder.get(), name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0));
    }
    if (object_.type == 2) {
        const CameraFileServices camera = cameraFileServices();
        if (!camera.deleteObject)
            return status::NoSuchVolume;
        const StatusCode result = camera.deleteObject(object_.icaFilePath);
        if (result == 0) {
            // The notification names the camera's mount point, or an empty path when no mountPoint
            // service is installed, and is posted only after a successful delete.
            const std::string mountPoint = camera.mountPoint ? camera.mountPoint(object_.icaFilePath) : std::string();
            NotificationCenter::defaultCenter().postNotificationName(
                FileIsWrittenToNotification, Ref<Object>(this),
                Value::dictionary({{kFileObserverWriteNotificationPath, Value(mountPoint)}}));
        }
        return result;
    }
    ZovLog("FSObjectInfo::deletePermanentlyFSObject unknown object type");
    return status::NoSuchObject;
}

} // namespace vistel
