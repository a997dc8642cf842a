#pragma once
// Folder listings: the one way the platform reads a folder's names, and opens a folder below
// another without following a link (regular files: Platform/RegularFile.h).
//
// DirectoryHandle owns the stream it holds and closes it when it goes. The listings read every
// name before the caller acts on any, so deleting while reading cannot make a file system skip
// entries. Nothing here follows a symbolic link to the listed folder. Safe on any thread.

#include <dirent.h>

#include <string>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/StatusCodes.h"

namespace vistel {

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

} // namespace vistel
