#pragma once
// The store's file and the files beside it, readied before SQLite opens them: the user's alone,
// writable, and the store's own. Not for use outside the object store.
//
// The trap it closes. The store holds every path the user browsed, and SQLite trusts whatever
// it finds at a store's names: it gives the log and the log's index it makes the file's mode,
// writes through a hard link at one of those names into the user's file under its other name,
// waits for good on a FIFO where it looks for a rollback journal, and opens a store it may not
// write read-only without a word (every save then fails, and what it makes beside the file takes
// the file's mode, which the next session cannot write). So the files are readied first, and a
// store that would still be written through another name or not at all is refused before
// SQLite sees it. Nothing is removed that holds anything of the store, nor while a process uses
// it.
//
// Thread rule: none of its own; whoever opens the store, before it opens it.

#include <string>

namespace vistel::store {

// The store's file when it is there and this user may not write it, or its folder when the
// store cannot be made or kept beside (empty when neither), with why: such a store is read in
// place, and nothing beside it is readied (keepPrivate) or made.
std::string unwritableStore(const std::string& path, std::string& why);

// A missing store at `path` is made empty with mode 0600 (SQLite gives its -wal and -shm the
// file's mode); existing files of ours lose the bits of group and others. A store with another
// name (a hard link) that no process uses gets a file of its own holding what it holds (the other
// name keeps the file as it was). A log or index of
// ours that the user may not write (a session on a store it could only read made them with the
// file's 0400) gets the user's reading and writing back. One that is not the store's alone
// (another user's, anything but a regular file, a file with another name) goes when nothing is
// lost with it and no process uses the store: an index, which SQLite makes again, or a log that
// holds no log (a file with another name keeps what it holds there); else it stays, and the
// store is not opened for writing. Anything but a regular file of one name where SQLite looks
// for a rollback journal (a FIFO would hold it for good) goes too.
void keepPrivate(const std::string& path);

// The first of the store's file, log and index that is there and that this user may not write,
// or that has another name (empty when none), with why: SQLite would open the store read-only
// without a word, making what is missing beside it with the file's mode, or fail its first
// write; or write through the other name.
std::string unwritableStoreFile(const std::string& path, std::string& why);

} // namespace vistel::store
