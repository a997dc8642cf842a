#pragma once
// The folders the program keeps the user's files in (the catalogue's folder, its data folder):
// the user's own, which nobody else can write. Another user who could write there could put a
// FIFO where the program reads, hold the catalogue's lock, or replace its files.
//
// A folder of the user's that others may read or write is made private (their bits dropped);
// one of another user's, or one that stays writable by others, is refused. A link at the path
// is followed: the user may keep the folder elsewhere, and what counts is the folder itself.
//
// Any thread.

#include <sys/types.h>

#include <string>

namespace vistel {

struct FolderOwnership {
    enum class Verdict {
        Own,           // the user's, writable by nobody else
        Missing,       // nothing at the path
        NotAFolder,
        AnotherUsers,  // owned by another user
        OpenToOthers,  // the user's, but its group or others may write it
    };
    Verdict verdict = Verdict::Missing;
    uid_t owner = uid_t(-1); // of the folder, once looked at
    mode_t mode = 0;         // its permission bits, after any tightening
    int error = 0;           // errno of a failed look or tightening

    explicit operator bool() const { return verdict == Verdict::Own; }
    // Why the folder is refused, in a few words for a log line ("" when it is the user's own).
    std::string why() const;
};

// Looks at the folder at `path` and, when it is the user's but its group or others may read or
// write it, makes it private (0700 for a folder that was 0777).
FolderOwnership keepFolderPrivate(const std::string& path);

// Looks at the folder at `path`, changing nothing.
FolderOwnership folderOwnership(const std::string& path);

} // namespace vistel
