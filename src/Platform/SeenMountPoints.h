#pragma once
// The folders where a volume was mounted at some moment of the run, and those the system's mount
// table (/etc/fstab) names. A stick pulled, even lazily unmounted, leaves its mount point a bare
// folder on the disk below: a write there lands on the system disk, hidden under the stick when it
// comes back, and its pictures are then nowhere the user looks. So such a folder, once nothing is
// mounted at it, is never a destination, nor anything below it, in whatever order the stick came
// and went: mounted before or after a panel opened, noticed by the volume manager or not yet.
//
// The volume manager notes the mount point of every mount it reads in the mount table (with the
// name of the volume mounted there, for the alert that tells it left); a panel notes the mounts
// on the way to each folder the user shows in it, so that a stick plugged in and browsed to is
// known even before the manager read the table. Only a folder that is the root of a mount when
// noted is noted.
//
// Thread rules: any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistel {

// Notes `mountPoint` when a file system is mounted there now; `volumeName` is the name of the
// volume mounted there (empty keeps the name noted before).
void noteMountPoint(const std::string& mountPoint, const std::string& volumeName = {});
// Notes the mounts on the way to `path`: `path` and each folder above it that is the root of a
// mount now (links on the way followed).
void noteMountPointsOnTheWay(const std::string& path);

// Whether a file system is mounted at `path` now (its root is there; links followed).
bool isMountRoot(const std::string& path);

// A folder that was a mount point and where nothing is mounted now, and the name of the volume
// that was mounted there (its last component when none was noted).
struct LeftMountPoint {
    std::string mountPoint;
    std::string volumeName;
};
// The folder at or above `path`, as named and as its links resolve, that was a mount point and
// where nothing is mounted now, below the file system mounted nearest above `path`: what is
// written at `path` would go into the folder the volume left. None when `path` lies on a file
// system mounted where it was noted (or below one mounted inside the bare folder since).
std::optional<LeftMountPoint> leftMountPointOf(const std::string& path);

// A field of a mount table (/etc/fstab, /proc/self/mountinfo) with its octal escapes ("\040"
// for a space, "\134" for a backslash) undone.
std::string mountTableFieldUnescaped(std::string_view field);
// The mount points a mount table in the form of /etc/fstab names: each line's second field,
// its octal escapes ("\040") undone; comments, swap, "none" and "/" left out.
std::vector<std::string> mountPointsOfFstab(std::string_view text);

// Tests: the system's mount table is `fstab` (its text) instead of /etc/fstab, for the object's
// lifetime.
class ScopedSystemMountTable {
public:
    explicit ScopedSystemMountTable(std::string fstab);
    ~ScopedSystemMountTable();
    ScopedSystemMountTable(const ScopedSystemMountTable&) = delete;
    ScopedSystemMountTable& operator=(const ScopedSystemMountTable&) = delete;

private:
    std::optional<std::string> previous_;
};

} // namespace vistel
