#pragma once
// Open descriptors and folder listings: the one way the platform reads a folder's names; and
// the one way it opens a regular file without blocking and reads its whole contents.
//
// FileDescriptor and DirectoryHandle own what they hold and close it when they go. The
// listings read every name before the caller acts on any, so deleting while reading cannot
// make a file system skip entries. Nothing here follows a symbolic link to the listed folder.
// Safe on any thread.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/StatusCodes.h"

namespace vistel {

// Owns a file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) { }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) { }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Owns an open directory stream.
class DirectoryHandle {
public:
    explicit DirectoryHandle(DIR* dir) noexcept : dir_(dir) { }
    ~DirectoryHandle()
    {
        if (dir_)
            ::closedir(dir_);
    }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

private:
    DIR* dir_;
};

// The names in a folder, "." and ".." left out, in the order the file system gives them. The
// folder itself is never reached through a symbolic link. Answers 0 or the failure's status.
StatusCode listFolder(const std::string& path, std::vector<std::string>& names);
// The same for the folder `name` of the folder open as `parent` (AT_FDCWD: `name` is a path),
// which stays open in `folder` for *at() calls on its items. All names are read before the
// caller acts on any (deleting while reading may make a file system skip entries). When the
// folder opens but reading it fails, `folder` is open, `names` holds what was read and the
// failure is answered.
StatusCode readFolderAt(int parent, const std::string& name, FileDescriptor& folder, std::vector<std::string>& names);

// Opens the folder `path` into `folder`: `root` is opened as given, and each component of
// `path` below it one at a time without following a symbolic link; with `create`, missing
// folders are made on the way (0777 less the umask). Answers 0, or errno: EXDEV when `path`
// is not `root` or below it (as text, with no ".." below `root`), ELOOP when a component is a
// symbolic link, that of the failing call otherwise.
int openFolderBelow(const std::string& root, const std::string& path, bool create, FileDescriptor& folder);
// The same from `root` already open as `rootFolder` (its path gives the components of `path`
// below it); `rootFolder` stays open. On ELOOP, `link` (when given) gets the path of the
// component that is a symbolic link.
int openFolderBelow(int rootFolder, const std::string& root, const std::string& path, bool create,
                    FileDescriptor& folder, std::string* link = nullptr);

// What an open does with a symbolic link at the path: follows it, or refuses it (ELOOP). The
// program's own files (beside the catalogue, in its data and configuration folders) are never
// reached through a link, and never written through another name of the file (a hard link).
enum class AtLink { Follow, Refuse };

// Opens the regular file at `path` with `flags` (O_RDONLY, O_RDWR | O_CREAT...; `mode` for a
// file made) without blocking: a FIFO answers at once instead of waiting for a writer, and a
// folder (EISDIR), FIFO, device or socket (EINVAL) is closed again untouched, as is a link with
// AtLink::Refuse (ELOOP) and, with AtLink::Refuse, a file with more than one name opened for
// writing or cutting (EMLINK; O_TRUNC cuts only a file found to be the name's alone). Answers 0
// with the file in `file` (blocking, close-on-exec) and its status in `info` when given, or
// errno.
int openRegularFile(const std::string& path, int flags, mode_t mode, AtLink atLink, FileDescriptor& file,
                    struct stat* info = nullptr);

// The bytes of the regular file at `path`, read whole. A folder (the status of EISDIR), FIFO,
// device or socket (of EINVAL) is refused without reading, so nothing blocks; a file of more
// than `maxBytes` too (of EFBIG), and with AtLink::Refuse a link (of ELOOP). The failure is
// answered, `bytes` left empty, and errno left set to it (statuses share several errnos).
StatusCode readRegularFile(const std::string& path, std::string& bytes, std::size_t maxBytes,
                           AtLink atLink = AtLink::Follow);
StatusCode readRegularFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes,
                           AtLink atLink = AtLink::Follow);
// A failure of the three above (errno) in a few words for a log line: "not a regular file (a
// FIFO, device or socket)", "a symbolic link", "a file with another name (a hard link)", "larger
// than the limit", or the system's text.
std::string regularFileFailureText(int error);

} // namespace vistel
