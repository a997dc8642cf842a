#pragma once
// Regular files opened and read within bounds: how the program opens a file whose name others
// control (its own files beside the catalogue and in its folders, the user's configuration, icon
// themes, pictures) and reads such a file whole.
//
// The trap it closes: a plain open of a name someone else controls waits for ever on a FIFO
// nobody writes, acts on a device (a tape rewinds), and a plain read of a "small" file fills
// memory when the file is a gigabyte's hole or a link to /dev/zero. Here nothing but a regular
// file is opened, the open never waits, and a whole read stops at a limit the caller sets to fit
// what the file should hold.
//
// Safe on any thread.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/StatusCodes.h"

namespace vistel {

// What an open does with a symbolic link at the path: follows it, or refuses it (ELOOP). The
// program's own files (beside the catalogue, in its data and configuration folders) are never
// reached through a link, and never written through another name of the file (a hard link).
// The user's own configuration files, which the program only reads (user-dirs.dirs,
// mimeapps.list), are often links into a folder of dotfiles or a store the system manages:
// FollowOwn follows every link on the way that the user or the system (root) owns, as long as
// the file found at the end lies in a folder of the user's or the system's that nobody else can
// write; another user's link, or one leading into a folder others can write, is refused (EPERM).
enum class AtLink { Follow, Refuse, FollowOwn };

// Opens the regular file at `path` with `flags` (O_RDONLY, O_RDWR | O_CREAT...; `mode` for a
// file made) without blocking: a FIFO, device or socket (EINVAL) is refused without being opened
// (one that takes the name meanwhile is closed again untouched, and a FIFO never makes the open
// wait for a writer), and so is a folder (EISDIR) and, with AtLink::Refuse, a link (ELOOP) and a
// file with more than one name opened for writing or cutting (EMLINK; O_TRUNC cuts only a file
// found to be the name's alone). Answers 0 with the file in `file` (blocking, close-on-exec) and
// its status in `info` when given, or errno.
int openRegularFile(const std::string& path, int flags, mode_t mode, AtLink atLink, FileDescriptor& file,
                    struct stat* info = nullptr);

// How one of the program's own files beside the catalogue (Platform/ObjectStore/StoreSideFiles.h,
// whose table says which for each) meets anything else at its name: a symbolic link, a FIFO or
// device, another user's file, a file with another name (as a backup made with hard links
// leaves), a folder.
enum class SideFileOpening {
    // Replaced at once by a new file of ours, which starts with what such a regular file held
    // when that is no more than the open's `keptBytes` (its other names keep it as it was); an
    // empty folder is replaced too, a folder that holds anything stays with all it holds
    // (EISDIR): whatever is in it may be someone's. A file of ours open to others or not
    // writable by the user (an earlier version made some 0644) is made 0600.
    Replace,
    // Refused (ELOOP, EINVAL, EMLINK, EISDIR, as openRegularFile with AtLink::Refuse) and left
    // where it is, for whoever owns the name to clear (the next start's sweep).
    Refuse,
    // Removed first (a folder stays, and the open fails), the file made anew: a file written
    // whole, then renamed over the one it replaces.
    Anew,
};

// Opens one of the program's own files beside the catalogue at `path` as `opening` says, with
// the open(2) access in `flags` (O_RDWR, O_WRONLY | O_APPEND...), made when missing as a regular
// file of this user's, with no other name, that only the user may open (0600). The one way such
// a file is opened. Answers 0 with the file in `file` and its status in `info` when given, or
// errno; `replaced`, when given, says whether the name got a new file in place of something
// else.
int openSideFile(const std::string& path, SideFileOpening opening, int flags, FileDescriptor& file,
                 struct stat* info = nullptr, std::size_t keptBytes = 0, bool* replaced = nullptr);
// Makes room for one of the program's own files at `path` where a folder took its name, as
// openSideFile does with SideFileOpening::Replace: an empty folder is removed. 0 when no folder is at the name now; EISDIR
// when one stays (it holds anything, or cannot be removed); else errno of the look at the name.
int removeEmptyFolderAt(const std::string& path);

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
// than the limit", "another user's symbolic link, or one into a folder others can write", or the
// system's text.
std::string regularFileFailureText(int error);

} // namespace vistel
