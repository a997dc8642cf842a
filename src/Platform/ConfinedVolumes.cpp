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
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// A registered mount point: how often it is, and the device of the volume mounted there when
// it was registered (none when it could not be read).
struct Registration {
    int count = 0;
    std::optional<dev_t> device;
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

int openBeneath(int root, const std::string& relative, int flags, FileDescriptor& opened)
{
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? 0666 : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    const std::string path = relative.empty() ? std::string(".") : relative;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
        if (fd >= 0) {
            opened = FileDescriptor(static_cast<int>(fd));
            return 0;
        }
        // EAGAIN: a rename elsewhere on the file system raced with a "..": the kernel asks again.
        if (errno == EAGAIN)
            continue;
        if (errno == ENOSYS || errno == EPERM)
            break;
        return errno;
    }
    return openWithoutLinks(root, path, flags, opened);
}

int openOnItsVolume(const std::string& path, int flags, FileDescriptor& opened)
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
    return openBeneath(root.get(), relative, flags, opened);
}

StatusCode statusOfOpenOnItsVolume(int error)
{
    return error == EXDEV ? status::LinkLeavesVolume : statusFromErrno(error);
}

std::string linkLeavingVolume(const std::string& path)
{
    const std::string volume = confiningVolumeOf(path);
    std::string relative;
    if (volume.empty() || !relativeBelow(volume, path, relative) || relative == ".")
        return {};
    const FileDescriptor root(::open(volume.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return {};
    // The whole path first: most paths stay on their volume, and are answered in one call.
    FileDescriptor item;
    if (openBeneath(root.get(), relative, O_PATH, item) != EXDEV)
        return {};
    std::string prefix;
    for (const std::string& component : pathComponents(relative)) {
        prefix += (prefix.empty() ? "" : "/") + component;
        const int error = openBeneath(root.get(), prefix, O_PATH, item);
        if (error == EXDEV)
            return joinPath(volume, prefix);
        if (error != 0)
            return {};
    }
    return {};
}

} // namespace vistel
