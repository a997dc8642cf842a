#pragma once
// The salvage of a damaged store: a new store made from what can still be read of the damaged
// one's pages, and what it kept and lost. The program asks for it when its catalogue's store is
// found damaged; the pages are read by StorePages.h, the new store written by a
// PersistentStoreCoordinator (ObjectStore.h).
//
// Thread rule: none of its own; a salvage runs on the thread that calls it, which owns the new
// store's coordinator until the salvage answers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "Platform/ErrorRecord.h"
#include "Platform/Object.h"
#include "Platform/Value.h"

namespace vistel::store {

class ObjectModel;

// What salvageStore kept of a damaged store and what it lost.
struct SalvageReport {
    // The damaged file holds a store of the model's version: its header says so, or rows of the
    // model's tables were read from it.
    bool readable = false;
    // Rows copied into the new store, by table.
    std::map<std::string, std::size_t, std::less<>> copied;
    // Rows that could not be read and were made again from what the indexes hold of them, by
    // table (see SalvageRules): in the new store, with their row ids.
    std::map<std::string, std::set<std::int64_t>, std::less<>> rebuilt;
    // Rows not in the new store, by table and row id, with what is known of each (a dictionary
    // of column names and values, data columns left out): of a row that could not be read, the
    // columns of the indexes that still name it; of a row dropped because it led to a lost row,
    // every column.
    std::map<std::string, std::map<std::int64_t, Value>, std::less<>> lost;
    // Links of rows kept that led to a lost row and were cleared, by table and row id: a
    // dictionary of the column names and the row ids they held.
    std::map<std::string, std::map<std::int64_t, Value>, std::less<>> cleared;
};

// What the program knows of its rows beyond its model, for a salvage (salvageStore).
struct SalvageRules {
    // To-one relationships, as (entity, relationship), whose rows are kept when the row they
    // lead to could not be read, though that row's relationship back cascades: the link is
    // cleared (and reported), and the program finds the row's place again another way. A row
    // whose destination was dropped by the salvage itself still goes with it.
    std::set<std::pair<std::string, std::string>, std::less<>> keptWithoutDestination;
    // Tables, by name, whose rows that other rows lead to hold nothing but the columns their
    // indexes hold: such a row that could not be read, that kept rows lead to and that every
    // index of its table still names, is made again from those indexes, with its row id (the
    // rows leading to it keep their links), its other columns empty. (A row of a table whose
    // every column is indexed is made again whenever its indexes name it, whatever the rules.)
    std::set<std::string, std::less<>> rebuiltWhenLedTo;
};

// Makes a new store at `path` (nothing there yet) from what can still be read of the damaged
// store at `damagedPath`, for the same model: every row that reads, with its row id, and the
// damaged store's identity (when the row that held it was lost, the one the URIs its rows keep
// name), so that identifiers and their URIs kept anywhere name the same objects. The damaged
// file and its log are read, never written, page by page (StorePages.h), without SQLite and
// without trusting the file's header or its schema: every intact leaf page of a table gives its
// rows, known by their shapes (the columns of a table of the model, an entity of that table),
// whatever became of the pages above it; a row whose overflow pages were damaged is lost. The
// damaged file is read through a link at its name, as the store's open reached it; its log only
// when it is a regular file at its own name (a log behind a link is never the store's). What the
// indexes still hold of the rows that could not be read is reported, and some of those rows are
// made again from it (see SalvageRules). A row whose to-one leads to a row that is not there is
// dropped when that relationship's inverse cascades (a tag of a lost item), with what cascades
// from it, unless the rules keep it (an item of a lost folder); other such links are cleared
// (and reported). One transaction; the new store is closed when done, with no log beside it.
// False (with `error`) when no store was made: the damaged file holds no store of this model
// version that can be read (its header names another version, or nothing in it reads as rows of
// the model, or it is no regular file), or the new one could not be written. `report` says what
// was kept and lost.
bool salvageStore(Ref<ObjectModel> model, const std::string& damagedPath, const std::string& path, SalvageReport& report,
                  ErrorRecord* error = nullptr, const SalvageRules& rules = {});

} // namespace vistel::store
