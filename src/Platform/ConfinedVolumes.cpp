#include "Platform/ConfinedVolumes.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "Platform/FilePaths.h"
#include "Platform/FolderListing.h"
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

// The components of `path` below `root` joined ("." for the root itself), when `path` lies
// below it as text.
bool relativeBelow(const std::string& root, std::string_view path, std::string& relative)
{
    const std::vector<std::string> rootComponents = pathComponents(root);
    const std::vector<std::string> components = pathComponents(path);
    if (path.empty() || path.front() != '/' || components.size() < rootComponents.size()
        || !std::equal(rootComponents.begin(), rootComponents.end(), components.begin()))
        return false;
    relative.clear();
    for (auto at = components.begin() + std::ptrdiff_t(rootComponents.size()); at != components.end(); ++at)
        relative += (relative.empty() ? "" : "/") + *at;
    if (relative.empty())
        relative = ".";
    return true;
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
            if (root.size() > best.size() && relativeBelow(root, path, relative)) {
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

// A component still to resolve, and the component of the path asked for that it stands for (a
// link's target stands for the link).
struct Step {
    std::string name;
    std::size_t component;
};

// Links followed on the way to one item at most, as the system does.
constexpr int MaxLinks = 40;

// Resolves `relative` on the volume mounted at `volume` (open as `root`) a component at a time,
// as openat2 would with RESOLVE_BENEATH and RESOLVE_NO_XDEV, except that an absolute link that
// names a place below the mount point is followed there, from the volume's root. A relative
// link is followed from its folder, ".." never climbs above the root, and no other file system
// is entered: EXDEV then, with what leads off in `exit`.
int resolveOnVolume(int root, const std::string& volume, const std::string& relative, int flags,
                    FileDescriptor& opened, Exit& exit)
{
    std::deque<Step> pending;
    const std::vector<std::string> components = pathComponents(relative);
    for (std::size_t at = 0; at < components.size(); ++at)
        pending.push_back({components[at], at});
    // The folders reached from the root, and their names on the volume.
    std::vector<FileDescriptor> folders;
    std::vector<std::string> names;
    folders.emplace_back(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folders.back())
        return errno;
    auto leave = [&](const Step& step, bool mount) {
        exit.component = step.component;
        if (mount) {
            exit.mountedAt = volume;
            for (const std::string& name : names)
                exit.mountedAt = joinPath(exit.mountedAt, name);
            exit.mountedAt = joinPath(exit.mountedAt, step.name);
        }
        return EXDEV;
    };
    int links = 0;
    while (!pending.empty()) {
        const Step step = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        if (step.name == "..") {
            if (folders.size() == 1)
                return leave(step, false);
            folders.pop_back();
            names.pop_back();
            continue;
        }
        const int folder = folders.back().get();
        // One name, not followed: EXDEV only where another file system is mounted.
        FileDescriptor item;
        const int error = openBeneath(folder, step.name, O_PATH | O_NOFOLLOW, item);
        if (error == EXDEV)
            return leave(step, true);
        if (error == ENOENT && last && (flags & O_CREAT))
            return openBeneath(folder, step.name, flags | O_NOFOLLOW, opened);
        if (error != 0)
            return error;
        struct stat info {};
        if (::fstat(item.get(), &info) != 0)
            return errno;
        if (S_ISLNK(info.st_mode)) {
            // The link itself where the caller asks not to follow it, or to make a new item.
            if (last && ((flags & O_NOFOLLOW) || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)))
                return openBeneath(folder, step.name, flags, opened);
            if (++links > MaxLinks)
                return ELOOP;
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(item.get(), "", target.data(), target.size());
            if (length < 0)
                return errno;
            if (length == 0 || std::size_t(length) >= target.size())
                return ENOENT;
            target.resize(std::size_t(length));
            std::string below = target;
            if (target.front() == '/') {
                if (!relativeBelow(volume, target, below))
                    return leave(step, false);
                folders.resize(1);
                names.clear();
            }
            const std::vector<std::string> parts = pathComponents(below);
            for (auto part = parts.rbegin(); part != parts.rend(); ++part)
                pending.push_front({*part, step.component});
            continue;
        }
        if (last)
            return openBeneath(folder, step.name, flags, opened);
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
        folders.push_back(std::move(item));
        names.push_back(step.name);
    }
    // The path ends on a folder reached (the root, "..", a link to a folder).
    return openBeneath(folders.back().get(), ".", flags, opened);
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
    relativeBelow(volume, path, relative);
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
    relativeBelow("/", path, relative);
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
