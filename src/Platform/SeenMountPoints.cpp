#include "Platform/SeenMountPoints.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>

#include "Platform/FilePaths.h"
#include "Platform/RegularFile.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

constexpr const char* SystemMountTable = "/etc/fstab";
// Far more than any system's table.
constexpr std::size_t MaximumSystemMountTableBytes = 1 << 20;

struct Record {
    // Mount point (its components joined under "/") → the name of the volume mounted there.
    std::map<std::string, std::string> noted;
    // The system's table, read at its first use.
    std::optional<std::vector<std::string>> system;
    // Tests: the system table's text.
    std::optional<std::string> systemText;
};

// Never destroyed: the volume manager's thread notes mounts until the process is gone.
Guarded<Record>& record()
{
    static auto* noted = new Guarded<Record>();
    return *noted;
}

// `path` as its components joined under "/" ("." left out, ".." taken away); empty for a
// relative path.
std::string recordedForm(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return {};
    std::string form;
    for (const std::string& component : pathComponents(normalizedPath(path)))
        form += "/" + component;
    return form.empty() ? "/" : form;
}

// Every folder on the way to `form` ("/a/b/c": "/a/b/c", "/a/b", "/a", "/"), deepest first.
std::vector<std::string> foldersUp(const std::string& form)
{
    std::vector<std::string> folders;
    for (std::string at = form;; at = parentFolderPath(at)) {
        folders.push_back(at);
        if (at == "/" || at.empty() || at == ".")
            break;
    }
    return folders;
}

// `path` with the links of its existing part resolved (what is missing below it appended), or
// empty when nothing of it resolves.
std::string resolvedPath(const std::string& path)
{
    std::string missing;
    for (std::string at = path;; at = parentFolderPath(at)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(at.c_str(), nullptr), &std::free);
        if (resolved)
            return missing.empty() ? std::string(resolved.get()) : joinPath(resolved.get(), missing);
        if (at == "/" || at == "." || at.empty())
            return {};
        missing = missing.empty() ? lastPathComponent(at) : joinPath(lastPathComponent(at), missing);
    }
}

std::vector<std::string> readSystemMountTable(const std::optional<std::string>& text)
{
    if (text)
        return mountPointsOfFstab(*text);
    std::string bytes;
    if (readRegularFile(SystemMountTable, bytes, MaximumSystemMountTableBytes) != 0)
        return {};
    return mountPointsOfFstab(bytes);
}

// The folders noted and those the system's table names, with their volumes' names.
std::map<std::string, std::string> knownMountPoints()
{
    std::optional<std::string> text;
    const bool read = record().withLock([&](Record& held) {
        text = held.systemText;
        return held.system.has_value();
    });
    std::optional<std::vector<std::string>> system;
    if (!read)
        system = readSystemMountTable(text);
    return record().withLock([&](Record& held) {
        if (!held.system)
            held.system = std::move(system);
        std::map<std::string, std::string> known = held.noted;
        for (const std::string& mountPoint : *held.system)
            known.emplace(mountPoint, std::string());
        return known;
    });
}

std::optional<LeftMountPoint> leftAlongTheWay(const std::string& form, const std::map<std::string, std::string>& known)
{
    for (const std::string& folder : foldersUp(form)) {
        if (isMountRoot(folder))
            return std::nullopt;
        if (const auto found = known.find(folder); found != known.end())
            return LeftMountPoint {folder, found->second.empty() ? lastPathComponent(folder) : found->second};
    }
    return std::nullopt;
}

void noteMountRoot(const std::string& form, const std::string& volumeName)
{
    record().withLock([&](Record& held) {
        std::string& name = held.noted[form];
        if (!volumeName.empty())
            name = volumeName;
    });
}

} // namespace

std::string mountTableFieldUnescaped(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> mountPointsOfFstab(std::string_view text)
{
    std::vector<std::string> mountPoints;
    std::istringstream lines {std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string source, mountPoint, type;
        if (!(fields >> source >> mountPoint) || source.front() == '#')
            continue;
        fields >> type;
        const std::string form = recordedForm(mountTableFieldUnescaped(mountPoint));
        if (!form.empty() && form != "/" && type != "swap")
            mountPoints.push_back(form);
    }
    return mountPoints;
}

bool isMountRoot(const std::string& path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_INO, &info) != 0)
        return false;
    if (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A system that does not tell: another device than the folder above, or the root itself.
    struct statx above {};
    if (::statx(AT_FDCWD, (path + "/..").c_str(), AT_NO_AUTOMOUNT, STATX_INO, &above) != 0)
        return false;
    return above.stx_dev_major != info.stx_dev_major || above.stx_dev_minor != info.stx_dev_minor
        || above.stx_ino == info.stx_ino;
}

void noteMountPoint(const std::string& mountPoint, const std::string& volumeName)
{
    const std::string form = recordedForm(mountPoint);
    if (!form.empty() && form != "/" && isMountRoot(form))
        noteMountRoot(form, volumeName);
}

void noteMountPointsOnTheWay(const std::string& path)
{
    const std::string form = recordedForm(path);
    if (form.empty())
        return;
    for (const std::string& way : {form, recordedForm(resolvedPath(form))})
        for (const std::string& folder : foldersUp(way))
            if (folder != "/" && isMountRoot(folder))
                noteMountRoot(folder, {});
}

std::optional<LeftMountPoint> leftMountPointOf(const std::string& path)
{
    const std::string form = recordedForm(path);
    if (form.empty())
        return std::nullopt;
    const std::map<std::string, std::string> known = knownMountPoints();
    if (std::optional<LeftMountPoint> left = leftAlongTheWay(form, known))
        return left;
    // A link on the way (a folder of the user's that leads to the stick) is where it leads.
    const std::string resolved = recordedForm(resolvedPath(form));
    return resolved.empty() || resolved == form ? std::nullopt : leftAlongTheWay(resolved, known);
}

ScopedSystemMountTable::ScopedSystemMountTable(std::string fstab)
{
    record().withLock([&](Record& held) {
        previous_ = std::exchange(held.systemText, std::move(fstab));
        held.system.reset();
    });
}

ScopedSystemMountTable::~ScopedSystemMountTable()
{
    record().withLock([&](Record& held) {
        held.systemText = std::move(previous_);
        held.system.reset();
    });
}

} // namespace vistel
