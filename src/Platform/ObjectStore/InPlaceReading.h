#pragma once
// Opening a store file in place that this session may read but not write: a read-only file, one
// in a folder that cannot be written, one beside a log or index of another user's. Not for use
// outside the object store.
//
// The trap it closes. SQLite opens such a file read-only, and the store's every write then
// fails; or, asked to read it, it makes the log and the log's index beside it with the file's
// mode, which the next session cannot write. Copying the file into memory first costs its whole
// size in memory and the time to read it all before anything shows: a catalogue of gigabytes
// would take minutes, or more memory than the machine has.
//
// What it does instead. The connection goes through a file layer of our own (an SQLite VFS
// over the usual one) whose files are the ones on disk, opened read-only, with what SQLite
// writes kept in memory over them, block by block: the store's session reads the file as it is
// and writes as usual, its changes cost only the blocks they touch, and nothing on disk is ever
// written, made, locked or removed. A log beside the file is read through, so its committed
// changes are seen; a log or journal that is no regular file is ignored (never followed). The
// connection holds the store in exclusive locking mode from before its first read: the log's
// index is then kept in the connection's memory (the layer has no shared memory), and no other
// connection is waited for. Another process changing the file meanwhile is not seen, as with
// SQLite's immutable files.
//
// Thread rule: a connection and its files belong to the thread that uses the connection, as
// any SQLite connection opened without a mutex; the layer itself keeps no state.

#include <string>

struct sqlite3;

namespace vistel::store {

// Opens the store file at `path` in place through that layer, in exclusive locking mode:
// `writable` for the store's own connection, whose writes stay in memory, else read-only (the
// check of every page). Answers SQLite's result code; `*db` is set even on failure (for its
// message), and the caller closes it.
int openInPlace(const std::string& path, bool writable, sqlite3** db);

} // namespace vistel::store
