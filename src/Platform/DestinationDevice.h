#pragma once
// The folder a group of writes goes to, held from the moment the user chose it and checked before
// each output: the nearest existing folder on the way to the destination, kept open, with its
// device (st_dev) and inode. A volume unmounted meanwhile, even lazily, leaves its bare
// mount-point folder on the volume above it (or no folder at all), so the same path then answers
// another folder; writing there would put the rest of the group on the system disk. What is made
// and written goes through the held folder, never through the path looked up again. The held
// descriptor keeps the volume busy for a plain unmount while a copy of this lives, so owners
// let it go when their writes are done.
//
// Immutable once recorded: copies may be read from any thread.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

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
    // Whether the destination is still where it was chosen: the held folder's path still names
    // the held folder (not its volume's bare mount point, not a folder put in its place). A
    // held folder removed meanwhile is no change while its nearest existing folder is on the
    // recorded device.
    bool isUnchanged() const;
    // Opens the destination folder into `opened`, making it as named where it is missing. The
    // held folder is checked first (isUnchanged) and the missing folders are made from its
    // descriptor: nothing is made once the volume has gone, and a volume unmounted after the
    // check keeps what is made on it, never on the disk below. A held folder removed meanwhile
    // is replaced by the nearest existing folder on the way, opened and compared with the
    // recorded device. On a removable volume the folder is reached from the volume's mount
    // point and never off the volume (status::LinkLeavesVolume). Answers 0,
    // status::NoSuchVolume when the destination is no longer where it was chosen, or the
    // failure's status.
    StatusCode openFolder(FileDescriptor& opened) const;

private:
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
};

} // namespace vistel
