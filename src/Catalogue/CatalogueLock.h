#pragma once
// CatalogueLock: one program at a time writes a catalogue file.
//
// The program takes an exclusive flock on "<catalogue file>.lock" at its start, before it opens
// anything, and keeps it for its life; the kernel drops it when the process ends, however it
// ends. A start that finds the lock held by another process does not open the catalogue: it
// says so and ends, whatever the single-instance channel told it (a channel that is full, or
// two starts whose channels cannot meet). A lock that cannot be taken at all (a folder that
// cannot be written, a file system without locks) decides nothing: the start goes on and the
// catalogue tells what it can and cannot do.
//
// Any thread; the lock is the process's for as long as the object lives.

#include <string>

#include "Platform/FolderListing.h"

namespace vistel {

class CatalogueLock {
public:
    enum class State { Held, HeldByAnother, Undecided };

    // Takes the lock of the catalogue file at `databasePath`.
    explicit CatalogueLock(const std::string& databasePath);

    State state() const { return state_; }
    bool heldByAnother() const { return state_ == State::HeldByAnother; }
    static std::string lockPath(const std::string& databasePath) { return databasePath + ".lock"; }

private:
    FileDescriptor fd_;
    State state_ = State::Undecided;
};

} // namespace vistel
