#pragma once
// The files kept beside a store file, each named by a suffix added to the store's name: SQLite's
// own, the store's record of a clean end, and what the catalogue keeps beside its store. One
// table (All), which says for each what becomes of it when the store is removed, when a damaged
// store is kept aside, and when the store is readied for opening; whoever removes, moves or
// readies a store walks it, so a file added here is treated as its entry says, and a file that
// takes one of these names is known as one of ours.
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
// the record of what the user entered (ratings, keywords, categories...), kept a second time
// beside the store it describes (Catalogue/UserDataRecord.h), the journal of decodes under way
// (Catalogue/DecodeJournal.h), the lock a running program holds (Catalogue/CatalogueLock.h), and
// the name a damaged store is kept aside under (with " 2", " 3"... after it when taken).
inline constexpr const char* ItemFolderRecord = ".writing";
inline constexpr const char* UserDataRecord = ".userdata";
inline constexpr const char* DecodeJournal = ".decoding";
inline constexpr const char* Lock = ".lock";
inline constexpr const char* Damaged = ".damaged";

// What becomes of a side file when a damaged store is kept aside (Catalogue/StoreFiles.h,
// keepDamagedStoreAside).
enum class Aside {
    Stays, // left where it is
    Moves, // moved with the store; the store stays unless it moved too (it holds part of the store)
    MovesOrGoes, // moved with the store, else removed (it is made again from what moved)
};

// What readying a store for opening does with a side file (StoreFileGuard.h, keepPrivate).
enum class Sweep {
    Never, // left as it is
    UnlessOwnRegular, // removed when it is no regular file of its own (a journal SQLite reads first)
    // Made private and writable; one that is not the store's alone is removed when it holds none of
    // the store's changes (checked in the file) ...
    HoldingChanges,
    // ... or at once (it never holds any).
    HoldingNothing,
};

struct Entry {
    const char* suffix;
    bool removedWithStore; // removed with the store (Catalogue/StoreFiles.h, removeStoreFiles)
    Aside aside;
    Sweep sweep;
};

// Every side file, SQLite's log before its index (a store is kept aside only when its log moved).
inline constexpr std::array<Entry, 9> All {{
    {Log, true, Aside::Moves, Sweep::HoldingChanges},
    {LogIndex, true, Aside::MovesOrGoes, Sweep::HoldingNothing},
    {RollbackJournal, false, Aside::Stays, Sweep::UnlessOwnRegular},
    {EndedRecord, true, Aside::Stays, Sweep::Never},
    {ItemFolderRecord, false, Aside::Stays, Sweep::Never},
    {UserDataRecord, true, Aside::MovesOrGoes, Sweep::Never},
    {DecodeJournal, false, Aside::Stays, Sweep::Never},
    {Lock, false, Aside::Stays, Sweep::Never},
    {Damaged, false, Aside::Stays, Sweep::Never},
}};

} // namespace vistel::store::sideFile
