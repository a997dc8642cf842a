// The store's checkpoint thread (StoreCheckpointer.h).

#include "Platform/ObjectStore/StoreCheckpointer.h"

#include <algorithm>

#include "Platform/Log.h"
#include "Platform/ObjectStore/StoreSQL.h"

namespace vistel::store {

StoreCheckpointer::StoreCheckpointer(std::string path, int pages, std::function<void(const std::string&)> damaged)
    : path_(std::move(path)), pages_(pages), damaged_(std::move(damaged)), thread_([this] { run(); })
{
}

StoreCheckpointer::~StoreCheckpointer()
{
    {
        Locker lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

int StoreCheckpointer::afterCommit(void* checkpointer, sqlite3*, const char*, int pages)
{
    auto* self = static_cast<StoreCheckpointer*>(checkpointer);
    if (pages >= self->pages_)
        self->request();
    return SQLITE_OK;
}

void StoreCheckpointer::request()
{
    {
        Locker lock(mutex_);
        requested_ = true;
    }
    wake_.notify_one();
}

void StoreCheckpointer::run()
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        ZovLog(std::string("PersistentStoreCoordinator: no checkpoint connection: ") + (db ? sqlite3_errmsg(db) : ""));
        sqlite3_close_v2(db);
        db = nullptr;
    }
    // A connection finds the store's log at its first read: until then a checkpoint finds no log,
    // copies nothing, and still answers SQLITE_OK.
    bool logFound = false;
    bool refused = false;
    std::chrono::milliseconds retry = BusyRetry;
    UniqueLock lock(mutex_);
    for (;;) {
        lock.wait(wake_, [this]() REQUIRES(mutex_) { return requested_ || stopping_; });
        if (stopping_)
            break;
        requested_ = false;
        lock.unlock();
        if (db) {
            Locker busy(checkpointing_);
            int code = SQLITE_OK;
            if (!logFound) {
                code = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
                logFound = code == SQLITE_OK;
            }
            if (logFound)
                code = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            if (logFound && code == SQLITE_OK)
                ++completed_;
            else if (isDamage(code))
                damaged_(sqlite3_errmsg(db));
            else if ((code & 0xff) == SQLITE_BUSY)
                refused = true;
        }
        lock.lock();
        // A checkpoint refused for a moment (its first read meeting the store's connection at the
        // log's index, say) is tried again soon, not at the next large commit: until then the log
        // would keep growing, and damage it would meet go unseen. A refusal that lasts is tried
        // ever less often. It never waits inside SQLite, where the store's thread could wait for it.
        if (refused) {
            if (!stopping_ && !lock.waitFor(wake_, retry, [this]() REQUIRES(mutex_) { return stopping_; }))
                requested_ = true;
            retry = std::min(retry * 2, BusyRetryLongest);
            refused = false;
        } else {
            retry = BusyRetry;
        }
    }
    lock.unlock();
    sqlite3_close_v2(db);
}

} // namespace vistel::store
