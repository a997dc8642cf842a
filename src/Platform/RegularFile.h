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

// Opens one of the program's own files at `path` (beside the catalogue, in its folders) for
// reading and writing, made when missing: a regular file of this user's, with no other name,
// that only the user may open. One of the user's open to others or not writable by the user
// (an earlier version made some 0644) is made 0600. Anything else at the name (a symbolic link,
// a FIFO, a device, another user's file, a file with another name, as a backup made with hard
// links leaves) is replaced by a new file of ours, which starts with what such a regular file
// held when that is no more than `keptBytes` (its other names keep it as it was). Answers 0 with the file in `file`
// and its status in `info` when given, or errno; `replaced`, when given, says whether the name
// got a new file. An empty folder at the name is replaced too; a folder that holds anything
// stays, with all it holds (EISDIR): whatever is in it may be someone's.
int openOwnFile(const std::string& path, FileDescriptor& file, struct stat* info = nullptr, std::size_t keptBytes = 0,
                bool* replaced = nullptr);
// Makes room for one of the program's own files at `path` where a folder took its name, as
// openOwnFile does: an empty folder is removed. 0 when no folder is at the name now; EISDIR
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
