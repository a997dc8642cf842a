#include "Catalogue/CatalogueLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/FilePaths.h"
#include "Platform/Log.h"
#include "Platform/PrivateFolder.h"
#include "Platform/ProcessesUsingPath.h"
#include "Platform/RegularFile.h"

namespace vistel {

namespace {

// The lock file at `path`, a regular file of this user's that nobody else may open; whatever
// else is at the name (a link, a FIFO, another user's file, a file with another name, an empty
// folder) is replaced by a new one: the name is ours, in a folder that is ours alone. `made`
// tells whether this made the file (none was at the name, or something else was).
FileDescriptor openLockFile(const std::string& path, bool& made)
{
    FileDescriptor file;
    struct stat before {};
    const bool missing = ::lstat(path.c_str(), &before) != 0 && errno == ENOENT;
    bool replaced = false;
    if (const int error = openSideFile(path, store::sideFile::openingOf(store::sideFile::Lock), O_RDWR, file, nullptr, 0, &replaced);
        error != 0)
        ZovLog("CatalogueLock cannot open " + path + ": " + regularFileFailureText(error));
    else if (replaced)
        ZovLog("CatalogueLock: " + path + " was not a file of ours; a new lock file took its place");
    made = file && (missing || replaced);
    return file;
}

// Whether another process of this user holds a lock on a file it opened at `path`: a running
// program whose lock file was removed, or replaced by a folder or a link, under it, which a lock
// on a new file at the name would never meet.
bool heldUnderTheName(const std::string& path)
{
    const std::vector<LockHolder> holders = lockHoldersOfFilesOpenAt(path);
    return std::any_of(holders.begin(), holders.end(), [](const LockHolder& holder) { return holder.user == ::geteuid(); });
}

// Whether the lock on the file open as `fd` is held by processes of other users only: none of
// them is this program of this user's (a process that opened the file while others could
// reach it).
bool heldByOtherUsersOnly(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    const std::vector<LockHolder> holders = lockHolders(info);
    return !holders.empty() && std::all_of(holders.begin(), holders.end(), [](const LockHolder& holder) {
        return holder.user != uid_t(-1) && holder.user != ::geteuid();
    });
}

} // namespace

CatalogueLock::CatalogueLock(const std::string& databasePath)
{
    // Only in a folder of the user's alone, which the catalogue uses too: whoever else could
    // write there could hold the lock for good, and every start would say the program runs.
    const std::string folder = parentFolderPath(databasePath);
    if (const FolderOwnership ownership = keepFolderPrivate(folder);
        !ownership && ownership.verdict != FolderOwnership::Verdict::Missing) {
        ZovLog("CatalogueLock takes no lock in " + folder + ": " + ownership.why());
        return;
    }
    // A catalogue this user can only read is read in place, and left as it is with all beside
    // it: no lock is made (two sessions that only read cannot harm it).
    if (struct stat catalogue {}; ::lstat(databasePath.c_str(), &catalogue) == 0 && S_ISREG(catalogue.st_mode)
        && ::faccessat(AT_FDCWD, databasePath.c_str(), W_OK, AT_EACCESS) != 0) {
        ZovLog("CatalogueLock takes no lock: " + databasePath + " can only be read (" + std::strerror(errno) + ")");
        return;
    }
    const std::string path = lockPath(databasePath);
    bool made = false;
    fd_ = openLockFile(path, made);
    if (!fd_)
        return;
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        if (made && heldUnderTheName(path)) {
            // The file made here goes again, so that the next start looks again too.
            ZovLog("CatalogueLock: a running program holds the lock file it opened at " + path
                   + ", which was removed or replaced since");
            if (struct stat ours {}, now {}; ::fstat(fd_.get(), &ours) == 0 && ::lstat(path.c_str(), &now) == 0
                && ours.st_dev == now.st_dev && ours.st_ino == now.st_ino)
                ::unlink(path.c_str());
            fd_ = FileDescriptor();
            state_ = State::HeldByAnother;
            return;
        }
        state_ = State::Held;
        return;
    }
    if (errno != EWOULDBLOCK) {
        ZovLog("CatalogueLock cannot lock " + path + ": " + std::strerror(errno));
    } else if (heldByOtherUsersOnly(fd_.get())) {
        // Never this program: the file goes, and the new one is this start's.
        ZovLog("CatalogueLock: " + path + " is held by another user's process; a new lock file takes its place");
        fd_ = FileDescriptor();
        if (::unlink(path.c_str()) == 0)
            fd_ = openLockFile(path, made);
        if (fd_ && ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            state_ = State::Held;
            return;
        }
        state_ = fd_ && errno == EWOULDBLOCK ? State::HeldByAnother : State::Undecided;
    } else {
        state_ = State::HeldByAnother;
    }
    fd_ = FileDescriptor();
}

} // namespace vistel
