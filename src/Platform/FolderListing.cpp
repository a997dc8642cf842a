#include "Platform/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "Platform/FilePaths.h"

namespace vistel {

StatusCode readFolderAt(int parent, const std::string& name, FileDescriptor& folder, std::vector<std::string>& names)
{
    names.clear();
    folder = FileDescriptor(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return statusFromErrno(errno);
    // The stream reads through its own descriptor and closes it; `folder` stays open.
    const int readFd = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* stream = readFd >= 0 ? ::fdopendir(readFd) : nullptr;
    if (!stream) {
        const StatusCode result = statusFromErrno(errno);
        if (readFd >= 0)
            ::close(readFd);
        return result;
    }
    DirectoryHandle handle(stream);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (!entry)
            return errno != 0 ? statusFromErrno(errno) : 0;
        const std::string child = entry->d_name;
        if (child != "." && child != "..")
            names.push_back(child);
    }
}

StatusCode listFolder(const std::string& path, std::vector<std::string>& names)
{
    FileDescriptor folder;
    return readFolderAt(AT_FDCWD, path, folder, names);
}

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

// The status of a read's errno, which stays set for the caller.
StatusCode answered(int error)
{
    errno = error;
    return statusFromErrno(error);
}

} // namespace

int openRegularFile(const std::string& path, int flags, mode_t mode, AtLink atLink, FileDescriptor& file, struct stat* info)
{
    const int extra = O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (atLink == AtLink::Refuse ? O_NOFOLLOW : 0);
    // Nor is one of the program's own files written through another name of it: what is at the
    // name is looked at before anything of it is cut.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
    const bool ownName = atLink == AtLink::Refuse && writes;
    const bool truncate = ownName && (flags & O_TRUNC) != 0;
    FileDescriptor opened(::open(path.c_str(), (truncate ? flags & ~O_TRUNC : flags) | extra, mode));
    int error = opened ? 0 : errno;
    struct stat status {};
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
        // A FIFO without a reader refuses a writer: said as what it is.
        const int at = atLink == AtLink::Refuse ? AT_SYMLINK_NOFOLLOW : 0;
        if (::fstatat(AT_FDCWD, path.c_str(), &status, at) == 0 && !S_ISREG(status.st_mode))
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
    default: return std::strerror(error);
    }
}

namespace {

// The components of `path` below `root`; false when `path` is not `root` or below it (as text,
// with no ".." below `root`).
bool componentsBelow(const std::string& root, const std::string& path, std::vector<std::string>& below)
{
    const std::vector<std::string> rootComponents = pathComponents(root);
    std::vector<std::string> components = pathComponents(path);
    if (root.empty() || path.empty() || (root.front() == '/') != (path.front() == '/')
        || components.size() < rootComponents.size()
        || !std::equal(rootComponents.begin(), rootComponents.end(), components.begin()))
        return false;
    below.assign(components.begin() + std::ptrdiff_t(rootComponents.size()), components.end());
    return std::find(below.begin(), below.end(), "..") == below.end();
}

} // namespace

int openFolderBelow(const std::string& root, const std::string& path, bool create, FileDescriptor& folder)
{
    std::vector<std::string> below;
    if (!componentsBelow(root, path, below))
        return EXDEV;
    const FileDescriptor rootFolder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFolder)
        return errno;
    return openFolderBelow(rootFolder.get(), root, path, create, folder);
}

int openFolderBelow(int rootFolder, const std::string& root, const std::string& path, bool create,
                    FileDescriptor& folder, std::string* link)
{
    std::vector<std::string> below;
    if (!componentsBelow(root, path, below))
        return EXDEV;
    FileDescriptor current(::fcntl(rootFolder, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return errno;
    std::string reached = root;
    for (const std::string& component : below) {
        reached = joinPath(reached, component);
        const char* name = component.c_str();
        FileDescriptor next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
                return errno;
            next = FileDescriptor(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            const int error = errno;
            struct stat item {};
            if (::fstatat(current.get(), name, &item, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(item.st_mode)) {
                if (link)
                    *link = reached;
                return ELOOP;
            }
            return error;
        }
        current = std::move(next);
    }
    folder = std::move(current);
    return 0;
}

} // namespace vistel
