#include "Platform/AbandonedItems.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <set>
#include <thread>

#include "Platform/Log.h"
#include "Platform/RegularFile.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

namespace {

// How long a folder's lock is waited for: a writer holds it shared for the few system calls
// that make and lock an item, a sweep exclusively while it looks at the items of ours.
constexpr auto kFolderWait = std::chrono::seconds(2);

bool lockFolder(int folder, int operation)
{
    const auto deadline = std::chrono::steady_clock::now() + kFolderWait;
    while (::flock(folder, operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool writeWhole(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

struct Record {
    Mutex lock;
    std::string path GUARDED_BY(lock);
    SideFileOpening opening GUARDED_BY(lock) = SideFileOpening::Refuse;
    ItemFolderRecordFile rewrite GUARDED_BY(lock);
    std::set<std::string> folders GUARDED_BY(lock); // this run's, as written to the file
};

Record& record()
{
    static Record* state = new Record; // writers may still work while the process exits
    return *state;
}

// The path of the folder open as `folder`; "" when it has none any more.
std::string pathOfOpenFolder(int folder)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link, path.data(), path.size());
    if (length <= 0 || std::size_t(length) >= path.size())
        return {};
    path.resize(std::size_t(length));
    if (path.front() != '/' || path.ends_with(" (deleted)"))
        return {};
    return path;
}

void recordFolder(int folder)
{
    Record& state = record();
    Locker guard(state.lock);
    if (state.path.empty())
        return;
    std::string path = pathOfOpenFolder(folder);
    if (path.empty() || state.folders.count(path))
        return;
    // On disk before the item exists: a crash right after its making finds it recorded.
    FileDescriptor file;
    openSideFile(state.path, state.opening, O_WRONLY | O_APPEND, file);
    path.push_back('\0');
    if (!file || !writeWhole(file.get(), path) || ::fdatasync(file.get()) != 0)
        return; // tried again at the next item
    path.pop_back();
    state.folders.insert(std::move(path));
}

} // namespace

ItemMaking::ItemMaking(int folder)
{
    recordFolder(folder);
    held_ = FileDescriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Without the lock (no locks here, or a folder someone else holds), the sweep goes by age.
    if (held_ && !lockFolder(held_.get(), LOCK_SH))
        held_ = FileDescriptor();
}

bool holdWhileWritten(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int sweepAbandonedItems(int folder, const std::function<bool(std::string_view name)>& isOurs,
                        const std::function<void(int folder, const std::string& name)>& removeFolder)
{
    FileDescriptor listed;
    std::vector<std::string> names;
    readFolderAt(folder, ".", listed, names); // what could be read is enough
    std::erase_if(names, [&isOurs](const std::string& name) { return !isOurs(name); });
    if (names.empty())
        return 0;
    // With the folder held, no writer is between making an item and locking it: an item nobody
    // holds is abandoned, however young.
    const FileDescriptor guard(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool settled = guard && lockFolder(guard.get(), LOCK_EX);
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    for (const std::string& name : names) {
        const FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0)
            continue;
        if (!settled && now - info.st_mtime < kAbandonedAfterSeconds)
            continue;
        const bool folderItem = S_ISDIR(info.st_mode);
        if (!S_ISREG(info.st_mode) && !(folderItem && removeFolder))
            continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue; // a live writer holds it, or the file system has no locks
        // Only the item that was locked: the name may have been given to another meanwhile.
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != info.st_dev
            || named.st_ino != info.st_ino)
            continue;
        if (folderItem)
            removeFolder(folder, name);
        else if (::unlinkat(folder, name.c_str(), 0) != 0)
            continue;
        ++removed;
    }
    return removed;
}

void recordItemFoldersIn(const ItemFolderRecordFile& file, const ItemFolderRecordFile& rewrite)
{
    Record& state = record();
    Locker guard(state.lock);
    state.path = file.path;
    state.opening = file.opening;
    state.rewrite = rewrite;
    state.folders.clear();
}

void stopRecordingItemFoldersIn(const std::string& path)
{
    Record& state = record();
    Locker guard(state.lock);
    if (state.path != path)
        return;
    state.path.clear();
    state.folders.clear();
}

std::vector<std::string> recordedItemFolders()
{
    std::string path;
    {
        Record& state = record();
        Locker guard(state.lock);
        path = state.path;
    }
    std::vector<std::string> folders;
    // What a run records: folders, one path each. Anything else at the name (a FIFO, a link, a
    // file larger than any record) names none, and goes: the name is this run's record's.
    std::string bytes;
    if (path.empty())
        return folders;
    if (readRegularFile(path, bytes, MaximumItemFolderRecordBytes, AtLink::Refuse) != 0) {
        const int error = errno;
        if (error != ENOENT)
            ZovLog("recordedItemFolders: " + path + " is no record of folders (" + regularFileFailureText(error) + ")"
                   + (error != EISDIR && ::unlink(path.c_str()) == 0 ? "; it was removed" : ""));
        return folders;
    }
    std::set<std::string> seen;
    for (std::size_t start = 0, end; start < bytes.size(); start = end + 1) {
        end = bytes.find('\0', start);
        if (end == std::string::npos)
            break; // a path cut by a crash while it was written
        std::string folder = bytes.substr(start, end - start);
        if (folder.starts_with('/') && seen.insert(folder).second)
            folders.push_back(std::move(folder));
    }
    return folders;
}

void forgetItemFoldersOfEarlierRuns()
{
    Record& state = record();
    Locker guard(state.lock);
    if (state.path.empty())
        return;
    std::string bytes;
    for (const std::string& folder : state.folders)
        (bytes += folder) += '\0';
    if (bytes.empty()) {
        ::unlink(state.path.c_str());
        return;
    }
    // Whole or not at all: the old record stays until the new one is on disk.
    const std::string& next = state.rewrite.path;
    FileDescriptor file;
    openSideFile(next, state.rewrite.opening, O_WRONLY | O_TRUNC, file);
    if (!file || !writeWhole(file.get(), bytes) || ::fdatasync(file.get()) != 0
        || ::rename(next.c_str(), state.path.c_str()) != 0)
        ::unlink(next.c_str());
}

} // namespace vistel
