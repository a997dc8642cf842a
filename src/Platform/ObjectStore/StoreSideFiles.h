#pragma once
// The files kept beside a store file, each named by a suffix added to the store's name: SQLite's
// own, the store's record of a clean end, and what the catalogue keeps beside its store. One
// list, so that whoever moves, removes or checks what lies beside a store names every file the
// same way, and a file that takes one of these names is known as one of ours.
//
// They are the program's alone: none is ever written through a link or another name of the
// file (Platform/RegularFile.h, openRegularFile with AtLink::Refuse), and SQLite's are
// checked before SQLite sees them (PersistentStoreCoordinator::addSQLiteStore).
//
// Constants only; any thread.

#include <array>

namespace vistel::store::sideFile {

// SQLite's write-ahead log and the log's index (its shared memory).
inline constexpr const char* Log = "-wal";
inline constexpr const char* LogIndex = "-shm";
// Where SQLite looks for a rollback journal (a store in WAL mode never keeps one).
inline constexpr const char* RollbackJournal = "-journal";
// What SQLite keeps beside a store in WAL mode, its log first.
inline constexpr std::array<const char*, 2> SQLite {Log, LogIndex};

// The store's record of its last clean end (endSessionCleanly): the file as that end left it
// (device, inode, size, time of change), so that a store changed since by anything else (a disk
// fault, another program) is not taken as having ended cleanly.
inline constexpr const char* EndedRecord = ".ended";

// The catalogue's: the record of the folders its writers made items in (Platform/AbandonedItems.h),
// the journal of decodes under way (Catalogue/DecodeJournal.h), the lock a running program holds
// (Catalogue/CatalogueLock.h), and the name a damaged store is kept aside under (with " 2", " 3"...
// after it when taken).
inline constexpr const char* ItemFolderRecord = ".writing";
inline constexpr const char* DecodeJournal = ".decoding";
inline constexpr const char* Lock = ".lock";
inline constexpr const char* Damaged = ".damaged";

} // namespace vistel::store::sideFile
