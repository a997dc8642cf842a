#pragma once
// The volume a group of writes goes to, recorded when the group starts and checked before each
// output: the device (st_dev) of the nearest existing folder on the way to the destination. A
// volume unmounted meanwhile, even lazily, leaves its bare mount-point folder on the volume
// above it (or no folder at all), so the same path then answers another device; writing there
// would put the rest of the group on the system disk.
//
// Immutable once recorded: copies may be read from any thread.

#include <sys/types.h>

#include <string>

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
    // Records the device of `folder` (of its nearest existing folder when it is not there yet).
    explicit DestinationDevice(std::string folder);

    const std::string& folder() const { return folder_; }
    // Whether the destination still lies on the recorded device. A folder removed meanwhile on
    // the same volume is no change: its nearest existing folder is still there.
    bool isUnchanged() const;
    // Opens the destination folder into `opened`, making it as named where it is missing. The
    // nearest existing folder on the way is opened first and its device compared with the
    // recorded one, and the missing folders are made from that descriptor: nothing is made once
    // the volume has gone, and a volume unmounted after the check keeps what is made on it,
    // never on the disk below. On a removable volume the folder is reached from the volume's
    // mount point and never off the volume (status::LinkLeavesVolume). Answers 0,
    // status::NoSuchVolume when the device changed, or the failure's status.
    StatusCode openFolder(FileDescriptor& opened) const;

private:
    std::string folder_;
    dev_t device_ = 0;
    bool recorded_ = false;
};

} // namespace vistel
