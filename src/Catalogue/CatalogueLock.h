#pragma once
// CatalogueLock: one program at a time writes a catalogue file.
//
// The program takes an exclusive flock on "<catalogue file>.lock" at its start, before it opens
// anything, and keeps it for its life; the kernel drops it when the process ends, however it
// ends. A start that finds the lock held by another process does not open the catalogue: it
// says so and ends, whatever the single-instance channel told it (a channel that is full, or
// two starts whose channels cannot meet). A lock that cannot be taken at all (a folder that
// cannot be written, a file system without locks) decides nothing: the start goes on and the
// catalogue tells what it can and cannot do. Nor is a lock made beside a catalogue file the user
// may only read: a session reads it in place and changes nothing on disk.
//
// The lock is taken only in a folder of the user's own that nobody else may write (one of
// ours open to others is made private first); in any other the catalogue is not used either,
// and nothing is decided. The lock file is a regular file of the user's that nobody else may
// open: anything else at its name is replaced (an empty folder too; a folder that holds
// anything stays, and the catalogue is then only read: MediaDatabase). A start that makes the
// lock file (none was at the name, or something else was) first looks for a running program of
// the user's that still holds a lock file it opened at that name, removed or replaced under
// it since: then the program is held by another, as with its own lock file at the name, and
// the file made goes again. A lock held only by processes of other users (one that opened the
// file before its folder was made private) is never this program: the file is replaced and
// the new one taken.
//
// Any thread; the lock is the process's for as long as the object lives.

#include <string>

#include "Platform/FolderListing.h"
#include "Platform/ObjectStore/StoreSideFiles.h"

namespace vistel {

class CatalogueLock {
public:
    enum class State { Held, HeldByAnother, Undecided };

    // Takes the lock of the catalogue file at `databasePath`.
    explicit CatalogueLock(const std::string& databasePath);

    State state() const { return state_; }
    bool heldByAnother() const { return state_ == State::HeldByAnother; }
    static std::string lockPath(const std::string& databasePath) { return databasePath + store::sideFile::Lock; }

private:
    FileDescriptor fd_;
    State state_ = State::Undecided;
};

} // namespace vistel
