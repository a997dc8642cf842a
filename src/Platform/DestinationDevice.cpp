/*
 * Records a destination folder by opening the nearest existing folder on the way to it, keeping
 * its descriptor, device, inode, path and the names still to be made. check compares the path's
 * current stat with that record, and openFolder makes the missing folders from a duplicate of the
 * held descriptor. Where nothing could be held, only a device is recorded and compared.
 */
#include "Platform/DestinationDevice.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "Platform/ConfinedVolumes.h"
#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"

namespace vistel {

bool deviceOfNearestExisting(const std::string& path, dev_t& device)
{
    std::string at = path;
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        // Climbs until a stat succeeds; the climb ends unanswered at "/" or ".".
        if (at == "/" || at == ".")
            return false;
        at = parentFolderPath(at);
    }
}

DestinationDevice::DestinationDevice(std::string folder)
    : folder_(std::move(folder))
    , left_(leftMountPointOf(folder_))
{
    std::vector<std::string> missing;
    std::string at = folder_;
    for (;;) {
        FileDescriptor opened;
        const int error = openOnItsVolume(at, O_RDONLY | O_DIRECTORY, opened);
        struct stat info {};
        if (error == 0 && ::fstat(opened.get(), &info) == 0) {
            device_ = info.st_dev;
            heldInode_ = info.st_ino;
            heldPath_ = at;
            held_ = std::make_shared<const FileDescriptor>(std::move(opened));
            // Names were gathered deepest first; reversed, they run from the held folder down: for
            // "/m/S/a/b" with only "/m/S" present, missing_ is {"a", "b"}.
            missing_.assign(missing.rbegin(), missing.rend());
            recorded_ = true;
            return;
        }
        // Only a missing folder makes the climb go on; any other failure, such as EXDEV or EACCES,
        // falls back to the device of the nearest existing item.
        if (error != ENOENT || at == "/" || at == "." || at.empty())
            break;
        missing.push_back(lastPathComponent(at));
        at = parentFolderPath(at);
    }
    recorded_ = deviceOfNearestExisting(folder_, device_);
}

bool DestinationDevice::volumeStillOnTheWay() const
{
    for (std::string at = heldPath_;; at = parentFolderPath(at)) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 && info.st_dev == device_)
            return true;
        if (at == "/" || at == "." || at.empty())
            return false;
    }
}

StatusCode DestinationDevice::check() const
{
    if (!recorded_)
        return status::NoError;
    if (left_)
        return status::NoSuchVolume;
    if (held_) {
        struct stat now {};
        if (::stat(heldPath_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == heldInode_)
            return status::NoError;
        // The held path no longer answers with the same device and inode: if the device still
        // shows on some folder on the way, the volume is mounted and the folder moved.
        return volumeStillOnTheWay() ? status::DestinationMoved : status::NoSuchVolume;
    }
    dev_t now = 0;
    return deviceOfNearestExisting(folder_, now) && now == device_ ? status::NoError : status::NoSuchVolume;
}

StatusCode DestinationDevice::makeMissing(FileDescriptor current, const std::vector<std::string>& missing,
                                          FileDescriptor& opened)
{
    for (const std::string& name : missing) {
        // EEXIST is accepted so a folder made meanwhile is entered rather than failing; with
        // O_NOFOLLOW, a link placed under that name makes the open fail instead of being entered.
        if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
            return statusFromErrno(errno);
        FileDescriptor next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return statusFromErrno(errno);
        current = std::move(next);
    }
    opened = std::move(current);
    return status::NoError;
}

StatusCode DestinationDevice::openFolder(FileDescriptor& opened) const
{
    if (left_)
        return status::NoSuchVolume;
    if (held_) {
        if (const StatusCode changed = check())
            return changed;
        // A duplicate goes to makeMissing, which consumes it, so the shared held descriptor stays
        // open for later calls and other copies.
        FileDescriptor current(::fcntl(held_->get(), F_DUPFD_CLOEXEC, 0));
        if (!current)
            return statusFromErrno(errno);
        return makeMissing(std::move(current), missing_, opened);
    }
    // The nearest existing folder, opened as the user named it: links on the way followed,
    // on a removable volume only while they stay on it.
    std::vector<std::string> missing;
    std::string at = folder_;
    FileDescriptor current;
    for (;;) {
        const int error = openOnItsVolume(at, O_RDONLY | O_DIRECTORY, current);
        if (error == 0)
            break;
        if (error == EXDEV)
            return status::LinkLeavesVolume;
        if (error != ENOENT || at == "/" || at == "." || at.empty())
            return statusFromErrno(error);
        missing.push_back(lastPathComponent(at));
        at = parentFolderPath(at);
    }
    struct stat info {};
    if (::fstat(current.get(), &info) != 0)
        return statusFromErrno(errno);
    // The folder reached by path is compared with the recorded device only when one was recorded.
    if (recorded_ && info.st_dev != device_)
        return status::NoSuchVolume;
    // Made from the checked folder's descriptor, nearest first.
    return makeMissing(std::move(current), std::vector<std::string>(missing.rbegin(), missing.rend()), opened);
}

} // namespace vistel
