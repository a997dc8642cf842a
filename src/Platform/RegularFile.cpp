#include "Platform/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "Platform/PathWalk.h"

namespace vistel {

namespace {

// Reads straight into the container: sized once from the file's status, grown only when the file
// grows while it is read. Answers 0 or errno.
template <class Container>
int readRegularFileInto(const std::string& path, Container& bytes, std::size_t maxBytes, AtLink atLink)
{
    bytes.clear();
    FileDescriptor file;
    struct stat info {};
    if (const int error = openRegularFile(path, O_RDONLY, 0, atLink, file, &info); error != 0)
        return error;
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return EFBIG;
    Container read;
    read.resize(static_cast<std::size_t>(info.st_size) + 1); // one more byte sees a file that grew
    std::size_t done = 0;
    for (;;) {
        if (done == read.size()) {
            if (read.size() > maxBytes)
                return EFBIG; // grew while read
            const std::size_t cap = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
            read.resize(std::min(cap, read.size() * 2));
        }
        const ssize_t got = ::read(file.get(), read.data() + done, read.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    if (done > maxBytes)
        return EFBIG; // grew while read
    read.resize(done);
    bytes = std::move(read);
    return 0;
}

// Owned by the user or by the system.
bool ownOrSystems(const struct stat& info)
{
    return info.st_uid == ::geteuid() || info.st_uid == 0;
}

// The status of a read's errno, which stays set for the caller.
StatusCode answered(int error)
{
    errno = error;
    return statusFromErrno(error);
}

// openRegularFile of `name` in the folder open as `folder` (or AT_FDCWD), AtLink::FollowOwn aside.
int openRegularFileAt(int folder, const char* name, int flags, mode_t mode, AtLink atLink, FileDescriptor& file,
                      struct stat* info)
{
    const int at = atLink == AtLink::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
    struct stat status {};
    // A FIFO, device or socket is not even opened: opening a device may act on it, and opening
    // a FIFO wakes a writer waiting for a reader.
    if (::fstatat(folder, name, &status, at) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)
        && !S_ISLNK(status.st_mode))
        return EINVAL;
    const int extra = O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (atLink == AtLink::Refuse ? O_NOFOLLOW : 0);
    // Nor is one of the program's own files written through another name of it: what is at the
    // name is looked at before anything of it is cut.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
    const bool ownName = atLink == AtLink::Refuse && writes;
    const bool truncate = ownName && (flags & O_TRUNC) != 0;
    FileDescriptor opened(::openat(folder, name, (truncate ? flags & ~O_TRUNC : flags) | extra, mode));
    int error = opened ? 0 : errno;
    if (opened) {
        if (::fstat(opened.get(), &status) != 0)
            error = errno;
        else if (S_ISDIR(status.st_mode))
            error = EISDIR;
        else if (!S_ISREG(status.st_mode))
            error = EINVAL;
        else if (ownName && status.st_nlink > 1)
            error = EMLINK;
        else if (truncate && ::ftruncate(opened.get(), 0) != 0)
            error = errno;
        else if (truncate)
            status.st_size = 0;
    } else if (error == ENXIO) {
        // A FIFO that took the name meanwhile, without a reader, refuses a writer: said as what
        // it is.
        if (::fstatat(folder, name, &status, at) == 0 && !S_ISREG(status.st_mode))
            error = EINVAL;
    }
    if (error != 0)
        return error;
    // Regular files never block; reads and writes go on as usual.
    ::fcntl(opened.get(), F_SETFL, ::fcntl(opened.get(), F_GETFL) & ~O_NONBLOCK);
    if (info)
        *info = status;
    file = std::move(opened);
    return 0;
}

// A link of the user's or the system's is followed (0); another user's is not (EPERM).
int ownOrSystemsLink(const struct stat& link)
{
    return ownOrSystems(link) ? 0 : EPERM;
}

// openRegularFile with AtLink::FollowOwn: the path walked from "/" (a relative one from the
// working folder), following each link that is the user's or the system's, and the item found
// opened in the folder the walk holds, when no link was followed or that folder is the user's or
// the system's and nobody else may write it. What was judged is what is opened: nobody else can
// change a name on the way meanwhile.
int openFollowingOwnLinks(const std::string& path, int flags, mode_t mode, FileDescriptor& file, struct stat* info)
{
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here))
            return errno;
        absolute = std::string(here) + "/" + path;
    }
    const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return errno;
    WalkEnd end;
    if (const int error = walkPath(root.get(), absolute, {.rootPath = "/", .judgeLink = ownOrSystemsLink}, end); error != 0)
        return error;
    if (!end.name.empty() && !end.item)
        return ENOENT;
    if (end.followedLink) {
        // The folder the item lies in: the last one held, or for a folder reached, the one before.
        const std::size_t holding = !end.name.empty() || end.folders.size() == 1 ? end.folders.size() - 1 : end.folders.size() - 2;
        struct stat folder {};
        if (::fstat(end.folders[holding].get(), &folder) != 0)
            return errno;
        if (!ownOrSystems(folder) || (folder.st_mode & 022) != 0)
            return EPERM;
    }
    const int error = openRegularFileAt(end.folders.back().get(), end.name.empty() ? "." : end.name.c_str(), flags | O_NOFOLLOW,
                                        mode, AtLink::Follow, file, info);
    return error == ELOOP ? EPERM : error; // a link put there meanwhile
}

} // namespace

int openRegularFile(const std::string& path, int flags, mode_t mode, AtLink atLink, FileDescriptor& file, struct stat* info)
{
    if (atLink == AtLink::FollowOwn)
        return openFollowingOwnLinks(path, flags, mode, file, info);
    return openRegularFileAt(AT_FDCWD, path.c_str(), flags, mode, atLink, file, info);
}

int removeEmptyFolderAt(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(status.st_mode) || ::rmdir(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    // Not empty (ENOTEMPTY, EEXIST), a mount point (EBUSY), or not ours to remove: it stays.
    return EISDIR;
}

namespace {

// SideFileOpening::Replace.
int replaceUnlessOurs(const std::string& path, int flags, FileDescriptor& file, struct stat* info, std::size_t keptBytes,
                      bool* replaced)
{
    struct stat status {};
    int error = openRegularFile(path, flags | O_CREAT, 0600, AtLink::Refuse, file, &status);
    if (error == 0 && status.st_uid == ::geteuid()) {
        if ((status.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) {
            error = errno;
            file = FileDescriptor();
            return error;
        }
        if (info) {
            *info = status;
            info->st_mode = (status.st_mode & ~mode_t(07777)) | 0600;
        }
        return 0;
    }
    if (error == EISDIR) {
        // A folder made at the name: an empty one gives way as a link does, one that holds
        // anything stays with all it holds.
        if (const int kept = removeEmptyFolderAt(path); kept != 0)
            return kept;
    } else if (error != 0 && error != ELOOP && error != EINVAL && error != EMLINK && error != EACCES) {
        return error;
    }
    // Not ours: what a regular file held goes into the new one (never a FIFO's or a device's).
    file = FileDescriptor();
    std::string held;
    if (keptBytes > 0 && readRegularFile(path, held, keptBytes, AtLink::Refuse) != 0)
        held.clear();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return errno;
    if ((error = openRegularFile(path, flags | O_CREAT | O_EXCL, 0600, AtLink::Refuse, file, &status)) != 0)
        return error;
    if (replaced)
        *replaced = true;
    for (std::size_t written = 0; written < held.size();) {
        const ssize_t wrote = ::pwrite(file.get(), held.data() + written, held.size() - written, off_t(written));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        written += std::size_t(wrote);
    }
    if (info && ::fstat(file.get(), &status) == 0)
        *info = status;
    return 0;
}

} // namespace

int openSideFile(const std::string& path, SideFileOpening opening, int flags, FileDescriptor& file, struct stat* info,
                 std::size_t keptBytes, bool* replaced)
{
    if (replaced)
        *replaced = false;
    switch (opening) {
    case SideFileOpening::Replace:
        return replaceUnlessOurs(path, flags, file, info, keptBytes, replaced);
    case SideFileOpening::Refuse:
        return openRegularFile(path, flags | O_CREAT, 0600, AtLink::Refuse, file, info);
    case SideFileOpening::Anew: {
        const bool removed = ::unlink(path.c_str()) == 0;
        const int error = openRegularFile(path, flags | O_CREAT | O_EXCL, 0600, AtLink::Refuse, file, info);
        if (replaced)
            *replaced = error == 0 && removed;
        return error;
    }
    }
    return EINVAL;
}

StatusCode readRegularFile(const std::string& path, std::string& bytes, std::size_t maxBytes, AtLink atLink)
{
    return answered(readRegularFileInto(path, bytes, maxBytes, atLink));
}

StatusCode readRegularFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes, AtLink atLink)
{
    return answered(readRegularFileInto(path, bytes, maxBytes, atLink));
}

std::string regularFileFailureText(int error)
{
    switch (error) {
    case EINVAL: return "not a regular file (a FIFO, device or socket)";
    case EISDIR: return "a folder, not a regular file";
    case ELOOP: return "a symbolic link";
    case EMLINK: return "a file with another name (a hard link)";
    case EFBIG: return "larger than the limit";
    case EPERM: return "another user's symbolic link, or one into a folder others can write";
    default: return std::strerror(error);
    }
}

} // namespace vistel
