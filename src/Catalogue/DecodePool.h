#pragma once
// DecodePool: the workers that decode pictures off the main thread: thumbnails for every file
// updater thread, and the pictures the viewer and picture windows show.
//
// A file updater thread keeps its job stack and decides what runs next; it hands each decode
// to the pool as a task with the job's priority and serial number, and keeps at most
// workerCount() tasks handed at a time, so the rest of its work stays on its own stack, where
// newer and more urgent requests overtake it. Free workers take the queued task of highest
// priority first (then the highest serial: among equal priorities the newest), from whichever
// thread it came. A task posts its own result when it completes.
//
// Interactive tasks (a picture someone is looking at) go before every other task, and
// InteractiveWorkers more workers take only them, so a shown picture never waits behind a
// folder of thumbnails; they run as interactive decodes (Platform/DecodeLanes.h), which the
// decoder processes keep room for.
//
// There are usableProcessorCount() workers unless setWorkerCount() chose otherwise
// (tests). The pool lives as long as the process; idle workers sleep. No decode outlives the
// program: at exit, and when the Qt application goes, stopAll() drops what is queued,
// interrupts what runs (each task's interrupt, and every request to a decoder process through
// endDecodes()) and waits for it, before the static objects decodes read are destroyed
// (the type database, the property tables and the codecs are made before that step is
// registered, so they go after it). The program's own end, quick_exit, destroys nothing: there
// it waits QuickExitWait at most, so that the decodes under way end as cancelled rather than as
// ones a run died in (DecodeJournal), and a decode that hangs cannot hold up the quit.
//
// Thread rules: every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <vector>

#include "Platform/DecodeLanes.h"
#include "Platform/ThreadSafety.h"

namespace vistel {

class DecodePool {
public:
    static DecodePool& shared();

    // The number of workers; a new count takes effect at once (extra workers end after their
    // current task).
    static void setWorkerCount(unsigned count);
    unsigned workerCount() const;

    // Workers that take only interactive tasks, beside workerCount().
    static constexpr unsigned InteractiveWorkers = InteractiveDecodeWorkers;

    // Queues `task` for `owner` (an identity only, never dereferenced). `interrupt`, when
    // given, may be called from another thread while the task runs, to make it end soon
    // (cancel(), stopAll()).
    void submit(const void* owner, std::int64_t priority, int serial, std::function<void()> task,
                std::function<void()> interrupt = {});
    // Queues an interactive task, oldest first among them.
    void submitInteractive(const void* owner, std::function<void()> task, std::function<void()> interrupt = {});
    // Blocks while `owner` has workerCount() tasks queued or running, or until `stop` answers
    // true (checked every few milliseconds).
    void waitForRoom(const void* owner, const std::function<bool()>& stop);
    // Drops the owner's queued tasks, interrupts its running ones and waits until none runs.
    void cancel(const void* owner);
    // Waits until every task running now has ended on its own (`within` at most: false when
    // some still ran then), interrupting none; tasks queued meanwhile run as usual. The quit
    // waits so for the thumbnails being made, which it then keeps.
    bool waitForRunning(std::chrono::milliseconds within);

    // Ends every decode: queued tasks are dropped, running ones interrupted and waited for
    // (`within` at most: false when some still ran then); tasks submitted later are dropped
    // unrun. Called at exit and when the Qt application goes; idempotent.
    static void stopAll();
    static bool stopAll(std::chrono::milliseconds within);
    static constexpr std::chrono::milliseconds QuickExitWait {2000};

    // Tasks queued, and tasks running, of every owner.
    std::size_t queuedCount() const;
    std::size_t runningCount() const;
    // Called on the worker as it takes a task, with the task's priority and the number of tasks
    // taken before it (tests: observers of several workers may run in any order).
    using TakeObserver = std::function<void(std::int64_t priority, std::uint64_t takenBefore)>;
    static void setTakeObserver(TakeObserver observer);

private:
    struct Task {
        const void* owner;
        std::int64_t priority;
        int serial;
        std::function<void()> body;
        bool interactive = false;
        std::function<void()> interrupt;
    };
    struct Running {
        std::uint64_t id; // the number of tasks taken before it
        const void* owner;
        std::function<void()> interrupt;
    };
    DecodePool() = default;
    void growLocked() REQUIRES(mutex_);
    void queue(Task task) EXCLUDES(mutex_);
    void workerMain(unsigned index) EXCLUDES(mutex_);
    std::size_t ownedLocked(const void* owner) const REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::condition_variable work_;     // a task was queued, or the worker count fell
    std::condition_variable finished_; // a task ended or was dropped
    std::vector<Task> queued_ GUARDED_BY(mutex_);
    std::vector<Running> running_ GUARDED_BY(mutex_);
    bool stopped_ GUARDED_BY(mutex_) = false;
    unsigned targetWorkers_ GUARDED_BY(mutex_) = 0;
    std::vector<bool> alive_ GUARDED_BY(mutex_); // by worker index
    TakeObserver observer_ GUARDED_BY(mutex_);
    std::uint64_t taken_ GUARDED_BY(mutex_) = 0;
    unsigned interactiveSerial_ GUARDED_BY(mutex_) = 0;
};

} // namespace vistel
