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
// else is at the name (a link, a FIFO, another user's file, a file with another name) is
// replaced by a new one: the name is ours, in a folder that is ours alone.
FileDescriptor openLockFile(const std::string& path)
{
    FileDescriptor file;
    struct stat info {};
    int error = openRegularFile(path, O_RDWR | O_CREAT, 0600, AtLink::Refuse, file, &info);
    if (error == 0 && info.st_uid == ::geteuid()) {
        if ((info.st_mode & 077) != 0 && ::fchmod(file.get(), info.st_mode & 07700) != 0)
            ZovLog("CatalogueLock cannot make " + path + " private: " + std::strerror(errno));
        return file;
    }
    if (error == 0 || error == ELOOP || error == EINVAL || error == EMLINK) {
        ZovLog("CatalogueLock: " + path + " is " + (error == 0 ? "another user's file" : regularFileFailureText(error))
               + "; a new lock file takes its place");
        file = FileDescriptor();
        if (::unlink(path.c_str()) == 0 || errno == ENOENT)
            error = openRegularFile(path, O_RDWR | O_CREAT | O_EXCL, 0600, AtLink::Refuse, file);
        else
            error = errno;
    }
    if (error != 0)
        ZovLog("CatalogueLock cannot open " + path + ": " + std::strerror(error));
    return file;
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
    const std::string path = lockPath(databasePath);
    fd_ = openLockFile(path);
    if (!fd_)
        return;
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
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
            fd_ = openLockFile(path);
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
