// The store's file and the files beside it readied before SQLite opens them (StoreFileGuard.h).

#include "Platform/ObjectStore/StoreFileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "Platform/FileDataCopy.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSideFiles.h"
#include "Platform/ProcessesUsingPath.h"
#include "Platform/RegularFile.h"

namespace vistel::store {

namespace {

// Why a side file of the store is not the store's alone, in a few words for a log line; empty
// when it is: a regular file of the user's with no other name. A hard link at the name would
// have SQLite write its log or index into the user's file under its other name.
std::string notTheStoresAlone(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return "it is no regular file";
    if (info.st_uid != ::geteuid())
        return "it is another user's";
    if (info.st_nlink > 1)
        return "it is a file with another name";
    return {};
}

// Whether a process (this one included) holds a lock on the store at `path` or its log's
// index: SQLite's connections do for as long as they are open.
bool storeInUse(const std::string& path)
{
    for (const std::string& file : {path, path + sideFile::LogIndex}) {
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0 && !lockHolders(info).empty())
            return true;
    }
    return false;
}

// Whether the log at `file` (a regular file of `size` bytes) may hold changes of the store: it
// begins with a log's header, or it cannot be read to tell. SQLite takes nothing from a file
// without one: it writes its own log over it.
bool holdsLog(const std::string& file, off_t size)
{
    if (size == 0)
        return false;
    const FileDescriptor log(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    unsigned char magic[4] {};
    if (!log || ::pread(log.get(), magic, sizeof magic, 0) < 0)
        return true;
    return magic[0] == 0x37 && magic[1] == 0x7f && magic[2] == 0x06 && (magic[3] == 0x82 || magic[3] == 0x83);
}

// A store of the user's with another name (a backup of the data folder made with hard links keeps
// one) gets a file of its own at its name, holding what it holds: SQLite then writes into that
// file, never through the other name, which keeps what it held.
void makeStoreItsOwnFile(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink < 2 || info.st_uid != ::geteuid()
        || storeInUse(path))
        return;
    const std::string own = path + sideFile::OwnCopy;
    const FileDescriptor source(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    FileDescriptor target;
    openSideFile(own, sideFile::openingOf(sideFile::OwnCopy), O_WRONLY, target);
    if (source && target && copyFileData(source.get(), 0, info.st_size, target.get(), 0) == info.st_size
        && ::ftruncate(target.get(), info.st_size) == 0 && ::fsync(target.get()) == 0 && ::rename(own.c_str(), path.c_str()) == 0) {
        ZovLog("PersistentStoreCoordinator: " + path + " was also another file (a hard link); it is a file of its own now");
        return;
    }
    ZovLog("PersistentStoreCoordinator: " + path + " is also another file (a hard link) and could not be given a file of its own: "
           + std::strerror(errno));
    ::unlink(own.c_str());
}

} // namespace

void keepPrivate(const std::string& path)
{
    makeStoreItsOwnFile(path);
    const FileDescriptor made(::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info {};
    if (!made && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
        && (info.st_mode & 077) != 0 && ::chmod(path.c_str(), info.st_mode & 07700) != 0)
        ZovLog("PersistentStoreCoordinator: " + path + " could not be made private: " + std::strerror(errno));
    // A rollback journal SQLite would read before the log: only a regular file can be one.
    for (const sideFile::Entry& side : sideFile::All) {
        const std::string journal = path + side.suffix;
        if (side.sweep == sideFile::Sweep::UnlessOwnRegular && ::lstat(journal.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)
            && (!S_ISREG(info.st_mode) || info.st_nlink > 1) && !storeInUse(path) && ::unlink(journal.c_str()) == 0)
            ZovLog("PersistentStoreCoordinator: " + journal + " was no regular file of its own; it was removed");
    }
    for (const sideFile::Entry& side : sideFile::All) {
        if (side.sweep != sideFile::Sweep::HoldingChanges && side.sweep != sideFile::Sweep::HoldingNothing)
            continue;
        const std::string file = path + side.suffix;
        if (::lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        const std::string why = notTheStoresAlone(info);
        if (why.empty()) {
            const mode_t mode = info.st_mode & 07777, wanted = (mode & 07700) | S_IRUSR | S_IWUSR;
            if (mode != wanted && ::chmod(file.c_str(), wanted) != 0)
                ZovLog("PersistentStoreCoordinator: " + file + " could not be made private and writable: " + std::strerror(errno));
            else if ((mode & S_IWUSR) == 0)
                ZovLog("PersistentStoreCoordinator: " + file + " could not be written; it can be now");
            continue;
        }
        const bool holdsNothing
            = side.sweep == sideFile::Sweep::HoldingNothing || !S_ISREG(info.st_mode) || !holdsLog(file, info.st_size);
        if (!holdsNothing || storeInUse(path)) {
            ZovLog("PersistentStoreCoordinator: " + file + " is not the store's alone (" + why + "), and it stays: "
                   + (holdsNothing ? "the store is in use" : "it holds changes of the store"));
        } else if (::unlink(file.c_str()) == 0) {
            ZovLog("PersistentStoreCoordinator: " + file + " was not the store's alone (" + why
                   + "); it was removed (it held nothing of the store)");
        } else {
            ZovLog("PersistentStoreCoordinator: " + file + " is not the store's alone (" + why + ") and cannot be removed: "
                   + std::strerror(errno));
        }
    }
}

std::string unwritableStore(const std::string& path, std::string& why)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        why = path + " cannot be written: " + std::strerror(errno);
        return path;
    }
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        why = folder + " cannot be written: " + std::strerror(errno);
        return folder;
    }
    return {};
}

std::string unwritableStoreFile(const std::string& path, std::string& why)
{
    for (const std::string& file : {path, path + sideFile::Log, path + sideFile::LogIndex}) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (S_ISREG(info.st_mode) && info.st_nlink > 1) {
            why = file + " is a file with another name";
            return file;
        }
        if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) {
            why = file + " cannot be written: " + std::strerror(errno);
            return file;
        }
    }
    return {};
}

} // namespace vistel::store
