#pragma once
// The store's checkpoint thread: it copies what a store file's write-ahead log holds into the
// file, each time a commit asks it to, through a connection of its own. Not for use outside the
// object store.
//
// The trap it closes. SQLite copies the log into the file within the commit that fills it (every
// 1000 pages), with the syncs that copy takes: a save on the store's thread (the catalogue's main
// thread) would wait for them. Here a commit that leaves the pages the coordinator names
// (PersistentStoreCoordinator::CheckpointPages, 4096: a listing saves every hundred changes, each
// save logging again the index pages it touched) or more only asks, through the log hook that
// replaces SQLite's own checkpoints, and the thread checkpoints passively: it never blocks the
// store's connection, which goes on writing meanwhile. Damage a checkpoint meets is handed on,
// so that the damaged file is never checkpointed again
// (PersistentStoreCoordinator::setDamageHandler). It knows the store's file, never the
// coordinator that asks it.
//
// Thread rule: made, asked and destroyed on the store's thread (destruction joins the thread);
// the checkpoints run on the thread of its own, and `damaged` is called there.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "Platform/ThreadSafety.h"

struct sqlite3;

namespace vistel::store {

class StoreCheckpointer {
public:
    // Checkpoints the store file at `path` once a commit leaves `pages` log pages or more
    // (PersistentStoreCoordinator::CheckpointPages). `damaged` is called on the checkpoint
    // thread with SQLite's words for damage a checkpoint met.
    StoreCheckpointer(std::string path, int pages, std::function<void(const std::string&)> damaged);
    ~StoreCheckpointer();

    // The store's log hook (sqlite3_wal_hook, with the checkpointer as its argument): a commit
    // that leaves the checkpointer's pages or more in the log asks for a checkpoint.
    static int afterCommit(void* checkpointer, sqlite3* db, const char* database, int pages);
    void request();
    std::size_t completed() const { return completed_.load(); }
    // Runs `work` while no checkpoint of this thread runs (a second checkpoint would be refused
    // as busy).
    template <class Work>
    auto whileIdle(Work&& work)
    {
        Locker busy(checkpointing_);
        return work();
    }

private:
    void run();

    // How long a checkpoint refused as busy waits before it is tried again, the wait doubling
    // while the refusals go on.
    static constexpr std::chrono::milliseconds BusyRetry {100};
    static constexpr std::chrono::milliseconds BusyRetryLongest {5000};

    const std::string path_;
    const int pages_;
    const std::function<void(const std::string&)> damaged_;
    Mutex mutex_;
    Mutex checkpointing_; // held while this thread checkpoints (it guards the file, not a field)
    std::condition_variable wake_;
    bool requested_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::atomic<std::size_t> completed_ {0};
    std::thread thread_; // last: starts once the rest is made
};

} // namespace vistel::store
