/*
 * Decides which mounts of the mount table are volumes and where their facts come from. The facts
 * sources (mount table reader, block device facts, free space, home folder, user name) sit in one
 * guarded process-wide store; volumeFactsSources() copies it and fills each empty part with the
 * defaults here, udev for block devices and statvfs for free space. ScopedVolumeFactsSources swaps
 * a set in and puts the previous one back when it ends. volumeMounts() keeps, in table order, only
 * the last entry for each mount point, and only those that isVolumeMount() accepts.
 */
#include "Common/Volumes/VolumeSources.h"

#include <libudev.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "Platform/FilePaths.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// Starts empty, so volumeFactsSources() supplies every default until a ScopedVolumeFactsSources
// installs something; all access goes through Guarded's get, exchange and set.
Guarded<VolumeFactsSources>& installedSources()
{
    // Never destroyed: threads may use it until the process is gone.
    static auto* sources = new Guarded<VolumeFactsSources>();
    return *sources;
}

// Matched against the whole file system name, so "fuse.sshfs" counts but plain "fuse" does not.
constexpr std::array<std::string_view, 9> networkFileSystems {
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "davfs", "9p", "afs",
};

// Kernel and desktop file systems that hold no user files.
constexpr std::array<std::string_view, 24> pseudoFileSystems {
    "proc",      "sysfs",    "devtmpfs",   "devpts",     "cgroup",      "cgroup2",    "securityfs", "debugfs",
    "tracefs",   "pstore",   "bpf",        "mqueue",     "hugetlbfs",   "configfs",   "fusectl",    "autofs",
    "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",     "fuse.gvfsd-fuse", "fuse.portal", "selinuxfs", "ramfs",
};

// getpwuid_r: the volume manager's thread asks while others may read the user database too, and
// getpwuid hands every caller the same static entry.
std::string loginName()
{
    // sysconf gives -1 when the system sets no size; the buffer then starts at 16384 bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // On ERANGE the buffer doubles (16384, 32768, …) until it reaches 1 MiB. Any other failure, or
    // no entry for the user, leaves found null and yields an empty name.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    return found ? std::string(found->pw_name) : std::string();
}

// `path` lies strictly below `folder`.
bool isStrictlyUnder(std::string_view path, std::string_view folder)
{
    // The size test drops the folder itself and the folder plus a slash: "/media/" (7 = 6 + 1)
    // fails, "/media/x" (8) goes on to isPathUnder.
    return path.size() > folder.size() + 1 && isPathUnder(path, folder);
}

bool isVolumePlace(const std::string& mountPoint, const VolumeFactsSources& sources)
{
    if (mountPoint == "/")
        return true;
    if (isStrictlyUnder(mountPoint, "/media") || isStrictlyUnder(mountPoint, "/mnt"))
        return true;
    // Skipped without a user name, since "/run/media/" plus an empty name would take in every
    // user's mounts.
    if (!sources.userName.empty() && isStrictlyUnder(mountPoint, "/run/media/" + sources.userName))
        return true;
    const std::string& home = sources.homeFolder;
    // A HOME that is empty, relative or just "/" adds nothing; otherwise isPathUnder is used
    // without the strictness test applied to /media and /mnt.
    return home.size() > 1 && home.starts_with('/') && isPathUnder(mountPoint, home);
}

// The order matters: a network mount counts wherever it is mounted, pseudo file systems are
// dropped before their place is looked at, and the bind-mount stat runs last, only on mounts that
// passed the rest.
bool isVolumeMount(const MountTableEntry& entry, const VolumeFactsSources& sources)
{
    if (isNetworkFileSystem(entry.fileSystem))
        return true;
    if (std::find(pseudoFileSystems.begin(), pseudoFileSystems.end(), entry.fileSystem) != pseudoFileSystems.end())
        return false;
    if (!isVolumePlace(entry.mountPoint, sources))
        return false;
    // A bind mount of one file: only a mount of a part of a file system can be one, so the
    // whole file systems are never looked at (a mount point may hang on a dead device).
    if (entry.root != "/") {
        struct stat info {};
        // A failing stat keeps the entry; only a mount point that exists and is no directory is
        // dropped.
        if (::stat(entry.mountPoint.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

} // namespace

VolumeFactsSources volumeFactsSources()
{
    // The defaults below go into this copy only; the installed set stays as it was.
    VolumeFactsSources sources = installedSources().get();
    if (!sources.mountTableText)
        sources.mountTableText = readMountTableText;
    if (!sources.blockDevice)
        sources.blockDevice = udevBlockDeviceFacts;
    if (!sources.freeBytes)
        sources.freeBytes = statvfsFreeBytes;
    // With no HOME the folder stays empty and isVolumePlace skips the home rule.
    if (sources.homeFolder.empty())
        if (const char* home = std::getenv("HOME"))
            sources.homeFolder = home;
    if (sources.userName.empty())
        sources.userName = loginName();
    return sources;
}

ScopedVolumeFactsSources::ScopedVolumeFactsSources(VolumeFactsSources sources)
{
    // exchange hands back the set that was installed, which the destructor restores, so nested
    // scopes unwind in reverse order.
    previous_ = installedSources().exchange(std::move(sources));
}

ScopedVolumeFactsSources::~ScopedVolumeFactsSources()
{
    installedSources().set(std::move(previous_));
}

std::optional<BlockDeviceFacts> udevBlockDeviceFacts(dev_t device)
{
    // Major number 0 is the kernel's anonymous devices (tmpfs, network file systems), which have
    // no block device to ask udev about.
    if (major(device) == 0)
        return std::nullopt;
    struct udev* context = ::udev_new();
    if (!context)
        return std::nullopt;
    std::optional<BlockDeviceFacts> facts;
    // A device udev cannot find yields nullopt; one it finds yields facts even when both maps stay
    // empty.
    if (struct udev_device* block = ::udev_device_new_from_devnum(context, 'b', device)) {
        facts.emplace();
        struct udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, ::udev_device_get_properties_list_entry(block))
        {
            const char* name = ::udev_list_entry_get_name(entry);
            const char* value = ::udev_list_entry_get_value(entry);
            if (name && value)
                facts->properties[name] = value;
        }
        // Owned by `block`; not unreferenced here.
        if (struct udev_device* usb = ::udev_device_get_parent_with_subsystem_devtype(block, "usb", "usb_device")) {
            // Each of the four attributes is copied only when the USB parent has it.
            for (const char* attribute : {"idVendor", "idProduct", "serial", "product"})
                if (const char* value = ::udev_device_get_sysattr_value(usb, attribute))
                    facts->usbDevice[attribute] = value;
        }
        ::udev_device_unref(block);
    }
    ::udev_unref(context);
    return facts;
}

std::optional<std::uint64_t> statvfsFreeBytes(const std::string& path)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // Blocks free for unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
    // 4096000.
    return std::uint64_t(info.f_bavail) * info.f_frsize;
}

bool isNetworkFileSystem(std::string_view fileSystem)
{
    return std::find(networkFileSystems.begin(), networkFileSystems.end(), fileSystem) != networkFileSystems.end();
}

std::vector<MountTableEntry> volumeMounts(const std::vector<MountTableEntry>& table, const VolumeFactsSources& sources)
{
    // Later table lines overwrite earlier ones, so each mount point maps to its last entry, the
    // mount that covers the others there. The string_view keys point into `table`'s strings.
    std::unordered_map<std::string_view, std::size_t> topmost;
    for (std::size_t i = 0; i < table.size(); ++i)
        topmost[table[i].mountPoint] = i;
    std::vector<MountTableEntry> volumes;
    // Table order is kept: with /mnt/a at 0 and again at 1, only entry 1 is looked at and possibly
    // kept.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (topmost[table[i].mountPoint] == i && isVolumeMount(table[i], sources))
            volumes.push_back(table[i]);
    return volumes;
}

} // namespace vistel
