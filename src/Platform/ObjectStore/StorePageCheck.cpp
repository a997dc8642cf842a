// The check of every page of a store, at open and in the background (StorePageCheck.h).

#include "Platform/ObjectStore/StorePageCheck.h"

#include <linux/ioprio.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "Platform/Log.h"
#include "Platform/ObjectStore/InPlaceReading.h"
#include "Platform/ObjectStore/StoreSQL.h"

namespace vistel::store {

namespace {

std::atomic<std::size_t> everyPageChecksAtOpen {0};
std::atomic<std::size_t> everyPageChecksInBackground {0};

// Every page, each read once; the check stops at the first fault.
constexpr const char* EveryPage = "PRAGMA quick_check(1)";

// What a structural check (`sql`, a PRAGMA quick_check) answers, on one line: "ok" when sound;
// empty when it could not run (SQLite's error is left on the connection).
std::string checkVerdict(sqlite3* db, const char* sql)
{
    std::string verdict = firstText(db, sql).value_or("");
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');
    return verdict;
}

// The check is never felt: at a low priority of the usual class (nice 10: it gives way, and
// still ends on a machine kept busy), it reads the disk only when nobody else does, and it
// pauses three times as long as it ran every few milliseconds (a quarter of one processor at
// most) at points where it holds no lock another connection could want. (Not SCHED_IDLE: a
// thread of that class may be left out for long while it holds one of the few locks SQLite's
// connections share, and the store's thread would wait.)
constexpr int PauseEverySteps = 1000;                 // SQLite virtual-machine steps
constexpr std::int64_t SliceNanoseconds = 4'000'000; // processor time between pauses

std::int64_t threadNanoseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void giveWay()
{
    ::pthread_setname_np(::pthread_self(), "page check");
    if (::setpriority(PRIO_PROCESS, ::gettid(), 10) != 0)
        ZovLog(std::string("PersistentStoreCoordinator: the page check runs at the usual priority: ") + std::strerror(errno));
    ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
}

} // namespace

std::string checkPagesAtOpen(sqlite3* db, PagesToCheck pages)
{
    if (pages == PagesToCheck::Metadata)
        return checkVerdict(db, "PRAGMA quick_check(Z_METADATA)");
    ++everyPageChecksAtOpen;
    return checkVerdict(db, EveryPage);
}

std::size_t pageChecksAtOpen()
{
    return everyPageChecksAtOpen.load();
}

std::size_t pageChecksInBackground()
{
    return everyPageChecksInBackground.load();
}

// --- the check in the background ------------------------------------------------------------

StorePageChecker::StorePageChecker(std::string path, bool inPlace, Done done)
    : path_(std::move(path)), inPlace_(inPlace), done_(std::move(done)), thread_([this] { run(); })
{
}

StorePageChecker::~StorePageChecker()
{
    {
        Locker lock(mutex_);
        stopping_ = true;
        if (db_)
            sqlite3_interrupt(db_);
    }
    thread_.join();
}

int StorePageChecker::pauseWhenDue(void* checker)
{
    auto& self = *static_cast<StorePageChecker*>(checker);
    const std::int64_t ran = threadNanoseconds() - self.sliceStart_;
    if (ran >= SliceNanoseconds) {
        const std::int64_t rest = std::min<std::int64_t>(3 * ran, 100'000'000);
        const timespec pause {0, long(rest)};
        ::nanosleep(&pause, nullptr);
        self.sliceStart_ = threadNanoseconds();
    }
    return 0;
}

void StorePageChecker::run()
{
    giveWay();
    sqlite3* db = nullptr;
    bool ran = false;
    std::string damage;
    const int opened = inPlace_ ? openInPlace(path_, false, &db)
                                : sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, 5000); // a lock of a moment never skips the check
        sliceStart_ = threadNanoseconds();
        sqlite3_progress_handler(db, PauseEverySteps, pauseWhenDue, this);
        bool stopped = false;
        {
            Locker lock(mutex_);
            stopped = stopping_;
            if (!stopped)
                db_ = db;
        }
        if (!stopped) {
            const std::string verdict = checkVerdict(db, EveryPage);
            const int code = sqlite3_extended_errcode(db);
            if (verdict == "ok") {
                ran = true;
            } else if (!verdict.empty() || isDamage(code)) {
                ran = true;
                damage = verdict.empty() ? std::string(sqlite3_errmsg(db)) : verdict;
            } else if ((code & 0xff) != SQLITE_INTERRUPT) {
                ZovLog("PersistentStoreCoordinator: the pages of " + path_ + " could not be checked: " + sqlite3_errmsg(db));
            }
            Locker lock(mutex_);
            db_ = nullptr;
        }
    } else {
        ZovLog("PersistentStoreCoordinator: the pages of " + path_ + " could not be checked: " + (db ? sqlite3_errmsg(db) : ""));
    }
    sqlite3_close_v2(db);
    if (ran)
        ++everyPageChecksInBackground;
    bool stopped = false;
    {
        Locker lock(mutex_);
        stopped = stopping_;
    }
    if (!stopped)
        done_(ran, damage);
}

} // namespace vistel::store
