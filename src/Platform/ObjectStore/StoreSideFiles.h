#pragma once
// The files kept beside a store file, each named by a suffix added to the store's name: SQLite's
// own, the store's record of a clean end, and what the catalogue keeps beside its store. One
// table (All), which says for each what becomes of it when the store is removed, when a damaged
// store is kept aside, and when the store is readied for opening; whoever removes, moves or
// readies a store walks it, so a file added here is treated as its entry says, and a file that
// takes one of these names is known as one of ours.
//
// They are the program's alone: none is ever written through a link or another name of the
// file. The program opens its own through openSideFile (Platform/RegularFile.h), as the entry's
// opening says (openingOf); SQLite's are checked before SQLite sees them
// (PersistentStoreCoordinator::addSQLiteStore).
//
// Constants only; any thread.

#include <array>
#include <optional>
#include <string_view>

#include "Platform/RegularFile.h"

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

// Where a store that has another name is first copied whole, before the copy takes the store's
// name (StoreFileGuard.h, keepPrivate).
inline constexpr const char* OwnCopy = ".own";

// The catalogue's: the record of the folders its writers made items in (Platform/AbandonedItems.h),
// the record of what the user entered (ratings, keywords, categories...), kept a second time
// beside the store it describes (Catalogue/UserDataRecord.h), the journal of decodes under way
// (Catalogue/DecodeJournal.h), the lock a running program holds (Catalogue/CatalogueLock.h), the
// name a damaged store is kept aside under (with " 2", " 3"... after it when taken), and the
// store a damaged one is salvaged into before it takes its place (Catalogue/MediaDatabase.h,
// replaceDamagedStore). A record rewritten whole is written under its name with Rewrite after
// it, then renamed over it.
inline constexpr const char* ItemFolderRecord = ".writing";
inline constexpr const char* ItemFolderRecordAnew = ".writing.new";
inline constexpr const char* UserDataRecord = ".userdata";
inline constexpr const char* UserDataRecordAnew = ".userdata.new";
inline constexpr const char* DecodeJournal = ".decoding";
inline constexpr const char* Lock = ".lock";
inline constexpr const char* Damaged = ".damaged";
inline constexpr const char* Salvaging = ".salvaging";
inline constexpr const char* Rewrite = ".new";

consteval bool isRewriteOf(std::string_view anew, std::string_view record)
{
    return anew.size() == record.size() + std::string_view(Rewrite).size() && anew.starts_with(record) && anew.ends_with(Rewrite);
}
static_assert(isRewriteOf(ItemFolderRecordAnew, ItemFolderRecord) && isRewriteOf(UserDataRecordAnew, UserDataRecord));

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

// How the program opens a side file of its own (openSideFile): what becomes of anything else at
// its name. SQLite's files and the stores kept beside (a damaged one, a salvage under way) are
// opened by SQLite, each store with side files of its own: BySQLite.
inline constexpr std::optional<SideFileOpening> BySQLite {};

struct Entry {
    const char* suffix;
    bool removedWithStore; // removed with the store (Catalogue/StoreFiles.h, removeStoreFiles)
    Aside aside;
    Sweep sweep;
    std::optional<SideFileOpening> opening;
};

// Every side file, SQLite's log before its index (a store is kept aside only when its log moved).
// The lock, the record of a clean end, the decode journal and the record of the user's data are
// files of ours whatever took their names (Replace: a start never stops at them; a folder that
// holds anything at one of their names is found in this order, MediaDatabase.cpp); the record of
// item folders and its rewrite refuse what took their names, which the record's reading at the
// next start removes (Refuse); a file written whole before it is renamed over another is made
// anew (Anew).
inline constexpr std::array<Entry, 13> All {{
    {Log, true, Aside::Moves, Sweep::HoldingChanges, BySQLite},
    {LogIndex, true, Aside::MovesOrGoes, Sweep::HoldingNothing, BySQLite},
    {RollbackJournal, false, Aside::Stays, Sweep::UnlessOwnRegular, BySQLite},
    {Lock, false, Aside::Stays, Sweep::Never, SideFileOpening::Replace},
    {EndedRecord, true, Aside::Stays, Sweep::Never, SideFileOpening::Replace},
    {DecodeJournal, false, Aside::Stays, Sweep::Never, SideFileOpening::Replace},
    {UserDataRecord, true, Aside::MovesOrGoes, Sweep::Never, SideFileOpening::Replace},
    {UserDataRecordAnew, false, Aside::Stays, Sweep::Never, SideFileOpening::Anew},
    {ItemFolderRecord, false, Aside::Stays, Sweep::Never, SideFileOpening::Refuse},
    {ItemFolderRecordAnew, false, Aside::Stays, Sweep::Never, SideFileOpening::Refuse},
    {OwnCopy, false, Aside::Stays, Sweep::Never, SideFileOpening::Anew},
    {Damaged, false, Aside::Stays, Sweep::Never, BySQLite},
    {Salvaging, false, Aside::Stays, Sweep::Never, BySQLite},
}};

// How the side file named `suffix` is opened, known as the program compiles: a name that is not
// in the table, or that SQLite opens, is an error there.
consteval SideFileOpening openingOf(std::string_view suffix)
{
    for (const Entry& side : All)
        if (suffix == side.suffix && side.opening)
            return *side.opening;
    throw "no side file the program opens by that name";
}

} // namespace vistel::store::sideFile
