#include "Platform/ConfinedVolumes.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
#include "Platform/PathWalk.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// A registered mount point: how often it is, and the device of the volume mounted there when
// it was registered (none when it could not be read).
struct Registration {
    int count = 0;
    std::optional<dev_t> device;
};

// What leaves a confined volume: the volume, the path below it as asked, the component of it
// that leads off and, when another file system is mounted on the way, the folder where it is.
struct Exit {
    std::string volume;
    std::string relative;
    std::size_t component = 0;
    std::string mountedAt;
};

// Registered mount points (as their components joined under "/"). Never destroyed: the volume
// manager's thread registers and releases volumes until the process is gone, exit() included.
Guarded<std::map<std::string, Registration>>& registry()
{
    static auto* volumes = new Guarded<std::map<std::string, Registration>>();
    return *volumes;
}

// Opens the mount point of a confined volume; ENODEV when another file system is there now than
// when it was registered: the volume went away (a stick pulled) and left its bare folder, which
// is never written in its name.
int openVolumeRoot(const std::string& volume, const std::optional<dev_t>& device, FileDescriptor& root)
{
    FileDescriptor opened(::open(volume.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        return errno;
    struct stat info {};
    if (device && (::fstat(opened.get(), &info) != 0 || info.st_dev != *device))
        return ENODEV;
    root = std::move(opened);
    return 0;
}

std::string registeredForm(std::string_view mountPoint)
{
    if (mountPoint.empty() || mountPoint.front() != '/')
        return {};
    std::string form;
    for (const std::string& component : pathComponents(mountPoint))
        form += "/" + component;
    return form;
}

// Without openat2: every component opened on its own, no link followed, no "..".
int openWithoutLinks(int root, const std::string& relative, int flags, FileDescriptor& opened)
{
    std::vector<std::string> components = pathComponents(relative);
    if (std::find(components.begin(), components.end(), "..") != components.end())
        return EXDEV;
    FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return errno;
    for (std::size_t at = 0; at < components.size(); ++at) {
        const bool last = at + 1 == components.size();
        const int how = last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        FileDescriptor next(::openat(current.get(), components[at].c_str(), how, 0666));
        if (!next)
            return errno;
        current = std::move(next);
    }
    if (components.empty()) {
        FileDescriptor itself(::openat(root, ".", flags | O_CLOEXEC));
        if (!itself)
            return errno;
        current = std::move(itself);
    }
    opened = std::move(current);
    return 0;
}

} // namespace

void confineVolume(const std::string& mountPoint)
{
    const std::string form = registeredForm(mountPoint);
    if (form.empty())
        return;
    struct stat info {};
    const bool read = ::stat(form.c_str(), &info) == 0;
    registry().withLock([&](std::map<std::string, Registration>& volumes) {
        Registration& registration = volumes[form];
        if (registration.count++ == 0 && read)
            registration.device = info.st_dev;
    });
}

void releaseConfinedVolume(const std::string& mountPoint)
{
    const std::string form = registeredForm(mountPoint);
    registry().withLock([&](std::map<std::string, Registration>& volumes) {
        const auto found = volumes.find(form);
        if (found != volumes.end() && --found->second.count <= 0)
            volumes.erase(found);
    });
}

namespace {

// The registered mount point `path` lies on (the longest), and the device registered with it.
std::string confiningRegistration(std::string_view path, std::optional<dev_t>& device)
{
    return registry().withLock([&](const std::map<std::string, Registration>& volumes) {
        std::string best;
        std::string relative;
        for (const auto& [root, registration] : volumes)
            if (root.size() > best.size() && relativePathBelow(root, path, relative)) {
                best = root;
                device = registration.device;
            }
        return best;
    });
}

} // namespace

std::string confiningVolumeOf(std::string_view path)
{
    std::optional<dev_t> device;
    return confiningRegistration(path, device);
}

namespace {

// openat2 of `path` from `folder` with `resolve`: 0 or errno, ENOSYS where the system has no
// openat2, forbids it or keeps asking again.
int openResolving(int folder, const std::string& path, int flags, std::uint64_t resolve, FileDescriptor& opened)
{
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = resolve;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            opened = FileDescriptor(static_cast<int>(fd));
            return 0;
        }
        // EAGAIN: a rename elsewhere on the file system raced with a "..": the kernel asks again.
        if (errno == EAGAIN)
            continue;
        return errno == EPERM ? ENOSYS : errno;
    }
    return ENOSYS;
}

} // namespace

int openBeneath(int root, const std::string& relative, int flags, FileDescriptor& opened)
{
    const std::string path = relative.empty() ? std::string(".") : relative;
    const int error = openResolving(root, path, flags, RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS, opened);
    return error == ENOSYS ? openWithoutLinks(root, path, flags, opened) : error;
}

namespace {

// Resolves `relative` on the volume mounted at `volume` (open as `root`) a component at a time,
// as openat2 would with RESOLVE_BENEATH and RESOLVE_NO_XDEV, except that an absolute link that
// names a place below the mount point is followed there, from the volume's root (walkPath). A
// relative link is followed from its folder, ".." never climbs above the root, and no other file
// system is entered: EXDEV then, with what leads off in `exit`.
int resolveOnVolume(int root, const std::string& volume, const std::string& relative, int flags,
                    FileDescriptor& opened, Exit& exit)
{
    // The link itself where the caller asks not to follow it, or to make a new item.
    const bool followLast = !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
    WalkEnd end;
    const int error = walkPath(root, relative, {.rootPath = volume, .confined = true, .followLast = followLast}, end);
    if (error == EXDEV) {
        exit.component = end.component;
        if (end.mounted) {
            exit.mountedAt = volume;
            for (const std::string& name : end.names)
                exit.mountedAt = joinPath(exit.mountedAt, name);
            exit.mountedAt = joinPath(exit.mountedAt, end.name);
        }
        return EXDEV;
    }
    if (error != 0)
        return error;
    const int folder = end.folders.back().get();
    if (end.name.empty())
        return openBeneath(folder, ".", flags, opened);
    if (!end.item)
        return (flags & O_CREAT) ? openBeneath(folder, end.name, flags | O_NOFOLLOW, opened) : ENOENT;
    return openBeneath(folder, end.name, flags, opened);
}

// openOnItsVolume, telling on EXDEV what leads off (`exit.volume` empty off the confined
// volumes).
int openOnItsVolume(const std::string& path, int flags, FileDescriptor& opened, Exit& exit)
{
    std::optional<dev_t> device;
    const std::string volume = confiningRegistration(path, device);
    if (volume.empty()) {
        FileDescriptor fd(::open(path.c_str(), flags | O_CLOEXEC, 0666));
        if (!fd)
            return errno;
        opened = std::move(fd);
        return 0;
    }
    std::string relative;
    relativePathBelow(volume, path, relative);
    FileDescriptor root;
    if (const int error = openVolumeRoot(volume, device, root))
        return error;
    // Most paths resolve in one call; one that leaves may still come back onto the volume by
    // its mount point, and otherwise is resolved again to tell what leads off.
    const int error = openBeneath(root.get(), relative, flags, opened);
    if (error != EXDEV)
        return error;
    exit.volume = volume;
    exit.relative = relative;
    return resolveOnVolume(root.get(), volume, relative, flags, opened, exit);
}

} // namespace

int openOnItsVolume(const std::string& path, int flags, FileDescriptor& opened)
{
    Exit exit;
    return openOnItsVolume(path, flags, opened, exit);
}

int openWhereItIs(const std::string& path, int flags, FileDescriptor& opened)
{
    if (!confiningVolumeOf(path).empty())
        return openOnItsVolume(path, flags, opened);
    if (path.empty() || path.front() != '/')
        return EINVAL;
    if (const int error = openResolving(AT_FDCWD, path, flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS, opened);
        error != ENOSYS)
        return error;
    const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return errno;
    std::string relative;
    relativePathBelow("/", path, relative);
    return openWithoutLinks(root.get(), relative, flags, opened);
}

StatusCode statusOfOpenOnItsVolume(int error)
{
    return error == EXDEV ? status::LinkLeavesVolume : statusFromErrno(error);
}

std::optional<VolumeExit> wayOffItsVolume(const std::string& path)
{
    FileDescriptor item;
    Exit exit;
    if (openOnItsVolume(path, O_PATH, item, exit) != EXDEV || exit.volume.empty())
        return std::nullopt;
    const std::vector<std::string> components = pathComponents(exit.relative);
    std::string part = exit.volume;
    for (std::size_t at = 0; at <= exit.component && at < components.size(); ++at)
        part = joinPath(part, components[at]);
    return VolumeExit {std::move(part), std::move(exit.volume), std::move(exit.mountedAt)};
}

std::string linkLeavingVolume(const std::string& path)
{
    std::optional<VolumeExit> exit = wayOffItsVolume(path);
    return exit ? std::move(exit->part) : std::string();
}

} // namespace vistel
