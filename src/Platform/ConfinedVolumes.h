#pragma once
// Confined volumes: volumes whose symbolic links never take the program off them. Removable
// volumes and picture frames hold folders and links that someone else prepared: a stick's
// "DCIM" may be a link to a folder in the user's home, a picture on it a link to the user's
// file. The volume manager registers the mount point of each such volume while it is mounted;
// below a registered mount point, the paths the program writes through are resolved from the
// mount point one component at a time, and a symbolic link is followed only while it stays on
// the volume (openat2 with RESOLVE_BENEATH and RESOLVE_NO_XDEV: no ".." above the mount point,
// no other file system mounted inside the volume). An absolute link stays on the volume when
// it names a place below the mount point ("/media/user/STICK/PICS" on STICK), and is followed
// there from the volume's root; any other leads off. Paths elsewhere resolve as usual: a link
// the user made on a fixed disk is followed.
//
// A path belongs to the registered mount point it lies below as text (its components, "."
// left out); a ".." below the mount point is resolved on the volume, never above it.
//
// Thread rules: any thread.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/StatusCodes.h"

namespace vistel {

class FileDescriptor;

// Registers the mount point of a removable volume (counted: each registration is released
// once). "/" and relative paths are never registered.
void confineVolume(const std::string& mountPoint);
void releaseConfinedVolume(const std::string& mountPoint);

// The registered mount point that `path` lies below or is, the longest one; empty when none.
std::string confiningVolumeOf(std::string_view path);

// Opens `relative` (a path below the folder open as `root`; "." for the folder itself) with
// the open(2) `flags`, every component reached from `root` and a link followed only while it
// stays below `root` on its file system. Answers 0, or errno: EXDEV when the path leaves
// `root` (an absolute link, a ".." above it, another mount), that of the failing call
// otherwise. Where the system has no openat2, no link is followed at all (ELOOP).
int openBeneath(int root, const std::string& relative, int flags, FileDescriptor& opened);

// Opens `path` as the program resolves it: on a confined volume from the volume's mount point,
// as openBeneath does, its absolute links back onto the volume followed as well; elsewhere with
// open(2). Answers 0 or errno (EXDEV: the path leaves its confined volume, by a link or into
// another file system mounted inside it; ENODEV: the volume went away, leaving its bare
// mount-point folder).
int openOnItsVolume(const std::string& path, int flags, FileDescriptor& opened);
// Opens `path` never through a link that someone may have put on it since the program noted
// it: on a confined volume as openOnItsVolume does, elsewhere following no link at all (ELOOP,
// or ENOTDIR where the system has no openat2, when the path holds one). For the sweep of the
// folders where earlier runs wrote.
int openWhereItIs(const std::string& path, int flags, FileDescriptor& opened);
// What openOnItsVolume answered, as a file service's status: LinkLeavesVolume for EXDEV (not
// the DifferentVolumes of a move), the errno's status otherwise (NoSuchVolume for ENODEV).
StatusCode statusOfOpenOnItsVolume(int error);

// What takes a path off its confined volume: the shortest part of the path whose resolution
// leaves (a link that leads off, the item itself included, or a folder where another file
// system is mounted), the volume's mount point, and when the way enters another file system
// mounted inside the volume, the folder where it is mounted (as reached on the volume).
struct VolumeExit {
    std::string part;
    std::string volume;
    std::string mountedAt;
};
// When `path` lies on a confined volume and resolving it leaves the volume: what does. None
// when the path stays on its volume, is on none, or is missing before it would leave.
std::optional<VolumeExit> wayOffItsVolume(const std::string& path);
// The part of wayOffItsVolume, or empty.
std::string linkLeavingVolume(const std::string& path);

// Tests: registers a mount point for the object's lifetime.
class ScopedConfinedVolume {
public:
    explicit ScopedConfinedVolume(std::string mountPoint) : mountPoint_(std::move(mountPoint))
    {
        confineVolume(mountPoint_);
    }
    ~ScopedConfinedVolume() { releaseConfinedVolume(mountPoint_); }
    ScopedConfinedVolume(const ScopedConfinedVolume&) = delete;
    ScopedConfinedVolume& operator=(const ScopedConfinedVolume&) = delete;

private:
    std::string mountPoint_;
};

} // namespace vistel
