#pragma once
// Whether a store's last session ended cleanly: the mark in the store and the record beside it.
// Not for use outside the object store.
//
// What it is. The row "session" of the store's Z_METADATA says "open" from an open on and
// "ended" once a session ended cleanly (PersistentStoreCoordinator::endSessionCleanly; a salvaged
// store is written "ended"). Beside the store, the record of that end (sideFile::EndedRecord)
// holds the file as the end left it: device, inode, size and time of change.
//
// The trap it closes. A mark alone would be trusted on a file that something else changed after
// it (a disk fault, another program): such a file no longer matches its record and is checked
// as after an unclean end. The record is one short line, never written through a link nor into
// a FIFO; anything else in its place is no record.
//
// Thread rule: none of its own; the store's thread, on the store's connection.

#include <string>

#include "Platform/ObjectStore/StoreSQL.h"

namespace vistel::store {

// The row of Z_METADATA that tells whether a store's last session ended cleanly: "open" from
// the open on, "ended" once the session ended cleanly.
inline constexpr const char* SessionKey = "session";
inline constexpr const char* SessionOpen = "open";
inline constexpr const char* SessionEnded = "ended";

// Writes the session's state (SessionOpen, SessionEnded) into the store's metadata.
inline bool markSession(sqlite3* db, const char* state)
{
    const std::string sql = std::string("INSERT OR REPLACE INTO Z_METADATA(key, value) VALUES('") + SessionKey + "','" + state + "')";
    return execute(db, sql.c_str());
}

// Records the store file at `path` as its session's clean end leaves it, beside it
// (sideFile::EndedRecord); whether the file is still as recorded.
bool writeEndedRecord(const std::string& path);
bool unchangedSinceEnded(const std::string& path);

} // namespace vistel::store
