#pragma once
// The folders the program keeps its files in: the catalogue's folder (its data folder) and the
// folders below it, the configuration folder, the folder of the single-instance channel. They are
// the user's own, which nobody else can write: another user who could write there could put a
// FIFO where the program reads, hold the catalogue's lock, or replace its files. One rule for
// all of them, and for the folders of the user's configuration the program writes into.
//
// A folder of the user's that others may read or write is made private (their bits dropped);
// one of another user's, or one that stays writable by others, is refused. A missing folder is
// made, when asked, 0700 (and so is each missing folder above it). A link at the path is followed
// when it is the user's (or the system's): the user may keep the folder elsewhere, and what counts
// is the folder itself; but a folder reached through a link is never changed, only looked at,
// since the link may lead to any folder of the user's. A link another user made (in a shared
// temporary folder) is refused.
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
        AnotherUsers,  // owned by another user (or reached through another user's link)
        OpenToOthers,  // the user's, but its group or others may write it
    };
    Verdict verdict = Verdict::Missing;
    uid_t owner = uid_t(-1); // of the folder, once looked at (of the link, for another user's link)
    mode_t mode = 0;         // its permission bits, after any tightening
    int error = 0;           // errno of a failed look or tightening
    bool throughLink = false; // reached through a symbolic link at the path

    explicit operator bool() const { return verdict == Verdict::Own; }
    // Own, and nobody else may even enter it (no bit of group or others): where a socket or a
    // lock would answer anyone who reaches it.
    bool closedToOthers() const { return verdict == Verdict::Own && (mode & 077) == 0; }
    // Why the folder is refused, in a few words for a log line ("" when it is the user's own).
    std::string why() const;
};

enum class MakeFolder { No, IfMissing };

// Looks at the folder at `path` (made first when missing and asked) and, when it is the user's,
// reached without a link, but its group or others may read or write it, makes it private (0700
// for a folder that was 0777). For the program's own folders.
FolderOwnership keepFolderPrivate(const std::string& path, MakeFolder make = MakeFolder::No);

// Looks at the folder at `path` (made first when missing and asked), changing nothing else: for
// folders the program shares with others (the user's configuration folder, the system's).
FolderOwnership folderOwnership(const std::string& path, MakeFolder make = MakeFolder::No);

} // namespace vistel
