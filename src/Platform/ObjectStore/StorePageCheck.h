#pragma once
// The check of every page of a store: at open, before the store is used, or on a thread of its
// own while the store is used (PersistentStoreCoordinator::checkPagesInBackground). Not for use
// outside the object store.
//
// The trap it closes. A damaged page anywhere must be found, whatever the last session did: a
// disk that fails, or a copy that keeps times, damages a file under a record of a clean end. Yet
// reading every page of a large store before anything shows holds the start up, and a check
// beside the session must never be felt nor make the store's thread wait. So the check in the
// background reads through a read-only connection of its own (of the in-place layer for a store
// opened read-only), at a low priority of the usual class, reading the disk only when nobody
// else does, pausing often where it holds no lock another connection could want (see
// StorePageCheck.cpp); a lock of a moment never skips it. It reads the store's file, never the
// coordinator that asks it.
//
// Thread rule: a StorePageChecker is made and destroyed on the store's thread (destruction stops
// the check and joins its thread); the check runs on its own thread, and `done` is called there.
// checkPagesAtOpen runs on the store's thread, on the store's connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "Platform/ThreadSafety.h"

struct sqlite3;

namespace vistel::store {

// What the check of the pages of the store on `db` finds, on one line: "ok" when sound; empty
// when it could not run (SQLite's error is left on the connection). Every page (the check stops
// at the first fault), or the metadata table's alone (the schema's are read before either). A
// check of every page is counted.
enum class PagesToCheck { Every, Metadata };
std::string checkPagesAtOpen(sqlite3* db, PagesToCheck pages);

// How many checks of every page ran in this process: by checkPagesAtOpen, and in the
// background to their end (PersistentStoreCoordinator::pageCheckCounts).
std::size_t pageChecksAtOpen();
std::size_t pageChecksInBackground();

// Checks every page of a store file on a thread of its own, through a read-only connection of
// its own; `done` gets whether the check ran to its end and what it found damaged (empty: sound).
// Destroyed while it runs, it stops the check and answers nothing.
class StorePageChecker {
public:
    using Done = std::function<void(bool ran, const std::string& damage)>;
    // `inPlace`: the store was opened by addReadOnlySQLiteStore, and is read the same way.
    StorePageChecker(std::string path, bool inPlace, Done done);
    ~StorePageChecker();

private:
    // SQLite's progress handler on the check's connection.
    static int pauseWhenDue(void* checker);
    void run();

    const std::string path_;
    const bool inPlace_;
    const Done done_;
    Mutex mutex_;
    sqlite3* db_ GUARDED_BY(mutex_) = nullptr; // the connection while it checks
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::int64_t sliceStart_ = 0; // the check's thread only
    std::thread thread_; // last: starts once the rest is made
};

} // namespace vistel::store
