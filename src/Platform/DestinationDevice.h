#pragma once
// The folder a group of writes goes to, held from the moment the user chose it and checked before
// each output: the nearest existing folder on the way to the destination, kept open, with its
// device (st_dev) and inode. A volume unmounted meanwhile, even lazily, leaves its bare
// mount-point folder on the volume above it (or no folder at all), so the same path then answers
// another folder; writing there would put the rest of the group on the system disk. A folder
// chosen once its volume had already left (a stick plugged in after the panel opened and pulled
// before the choice) is the bare folder from the start: one that lies in a folder a volume was
// mounted at is refused as a volume that left. What is made and written goes through the held
// folder, never through the path looked up again. The held
// descriptor keeps the volume busy for a plain unmount while a copy of this lives, so owners
// let it go when their writes are done.
//
// Immutable once recorded: copies may be read from any thread.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/SeenMountPoints.h"
#include "Platform/StatusCodes.h"

namespace vistel {

class FileDescriptor;

// The device of the nearest existing item on the way to `path` (the path itself first).
// False when none answers (a relative path whose folders are all gone).
bool deviceOfNearestExisting(const std::string& path, dev_t& device);

class DestinationDevice {
public:
    // Records nothing: every check passes.
    DestinationDevice() = default;
    // Opens and holds `folder` (its nearest existing folder when it is not there yet), as the
    // user named it: links on the way followed, on a removable volume only while they stay on
    // it. Where nothing can be opened (a folder that cannot be read), only the device of the
    // nearest existing item is recorded.
    explicit DestinationDevice(std::string folder);

    const std::string& folder() const { return folder_; }
    // The path of the folder held (the nearest existing one on the way), empty when none is.
    const std::string& heldFolder() const { return heldPath_; }
    // When the folder lay, as chosen, in the folder a volume left (its mount point, where
    // nothing is mounted now: SeenMountPoints.h), that folder and the volume's name. Such a
    // destination is never written to.
    const std::optional<LeftMountPoint>& leftMountPoint() const { return left_; }
    // Whether the destination is still where it was chosen: 0; status::NoSuchVolume when its
    // volume left (the held folder's path names its bare mount point, another volume, or
    // nothing on the recorded device; or it was chosen in a folder a volume left);
    // status::DestinationMoved when the held folder is no longer at its path while its volume
    // is still mounted (renamed, removed, or replaced by another folder or a link).
    StatusCode check() const;
    bool isUnchanged() const { return check() == status::NoError; }
    // Opens the destination folder into `opened`, making the folders that were missing when it
    // was chosen. The held folder is checked first (check) and the missing folders are made
    // from its descriptor: nothing is made once the volume has gone, and a volume unmounted
    // after the check keeps what is made on it, never on the disk below; a held folder that
    // left its path is never made again there. On a removable volume the folder is reached from
    // the volume's mount point and never off the volume (status::LinkLeavesVolume). Answers 0,
    // the status of check, or the failure's.
    StatusCode openFolder(FileDescriptor& opened) const;

private:
    // Whether the file system of the held folder is still mounted on the way to its path.
    bool volumeStillOnTheWay() const;
    // Makes the `missing` folders, each below the one before, from the folder open as `current`.
    static StatusCode makeMissing(FileDescriptor current, const std::vector<std::string>& missing,
                                  FileDescriptor& opened);

    std::string folder_;
    dev_t device_ = 0;
    bool recorded_ = false;
    // The nearest existing folder when recorded, open; its path, inode and the names of the
    // folders missing below it, in the order they are made.
    std::shared_ptr<const FileDescriptor> held_;
    std::string heldPath_;
    ino_t heldInode_ = 0;
    std::vector<std::string> missing_;
    std::optional<LeftMountPoint> left_;
};

} // namespace vistel
