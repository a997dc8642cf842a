/*
 * readFolderAt opens a folder without following a link at its last component. It then reads every
 * name through a duplicate descriptor, so the caller keeps the original open for *at() calls.
 * openFolderBelow first checks as text that the path is the root or below it. It then walks the
 * components from the open root one openat at a time with O_NOFOLLOW, making missing folders when
 * asked, and reports a component that is a link as ELOOP. The path-taking overload opens the root
 * and hands off to the descriptor-taking one.
 */
#include "Platform/FolderListing.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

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
        // When fdopendir fails, the copy is still this function's to close.
        if (readFd >= 0)
            ::close(readFd);
        return result;
    }
    DirectoryHandle handle(stream);
    for (;;) {
        // readdir returns null both at the end and on error, so errno is cleared first; only a
        // nonzero errno marks a failure. The names read so far stay in `names`.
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

// The components of `path` below `root`; false when `path` is not `root` or below it (as text,
// with no ".." below `root`).
bool componentsBelow(const std::string& root, const std::string& path, std::vector<std::string>& below)
{
    const std::vector<std::string> rootComponents = pathComponents(root);
    std::vector<std::string> components = pathComponents(path);
    // The root and the path must agree on being absolute or relative.
    if (root.empty() || path.empty() || (root.front() == '/') != (path.front() == '/')
        || components.size() < rootComponents.size()
        || !std::equal(rootComponents.begin(), rootComponents.end(), components.begin()))
        return false;
    below.assign(components.begin() + std::ptrdiff_t(rootComponents.size()), components.end());
    // A ".." below the root is refused because walking it would climb back out of the root.
    return std::find(below.begin(), below.end(), "..") == below.end();
}

} // namespace

int openFolderBelow(const std::string& root, const std::string& path, bool create, FileDescriptor& folder)
{
    std::vector<std::string> below;
    if (!componentsBelow(root, path, below))
        return EXDEV;
    // The root itself is opened as given, following links.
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
    // Works on a copy, so replacing `current` at each step never closes the caller's rootFolder.
    FileDescriptor current(::fcntl(rootFolder, F_DUPFD_CLOEXEC, 0));
    if (!current)
        return errno;
    std::string reached = root;
    for (const std::string& component : below) {
        // `reached` tracks the path walked so far so that a link can be reported by its path.
        reached = joinPath(reached, component);
        const char* name = component.c_str();
        FileDescriptor next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Folders are made only when the component is missing. EEXIST is accepted because another
        // process may have made it in between, and the reopen keeps O_NOFOLLOW so a link placed
        // there is still refused.
        if (!next && errno == ENOENT && create) {
            if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST)
                return errno;
            next = FileDescriptor(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next) {
            // errno is saved before fstatat can change it. The fstatat check turns any openat
            // failure on a link into ELOOP, whatever errno openat gave.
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
