/*
 * Keeps two lists under one mutex: queued tasks and the tasks running now. submit() and
 * submitInteractive() stamp a Task, and queue() appends it and wakes every worker. Each worker
 * waits on work_, takes the best task it is allowed to take, ordered by (interactive, priority,
 * serial), and moves it into running_. It runs the body without the lock, then erases its Running
 * entry and signals finished_. cancel(), waitForRoom(), waitForRunning() and stopAll() all wait on
 * finished_ until running_ no longer holds the tasks they care about; shared() builds the pool and
 * its threads on first use and registers stopAll() for each way the process ends.
 */
#include "Catalogue/DecodePool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <tuple>


#include <QCoreApplication>

#include "Common/Tools/Threads/NSThreadExt.h"
#include "Imaging/RIReperesentation.h"
#include "Platform/Imaging/ImagePropertyMapping.h"
#include "Platform/Imaging/TypeIdentifiers.h"
#include "Platform/Log.h"
#include "Platform/ProcessorCount.h"

namespace vistel {

// The lambda runs once, on the first call from any thread, and every later call returns the same
// pool.
DecodePool& DecodePool::shared()
{
    // Never destroyed: workers may still sleep in it while the process exits.
    static DecodePool* pool = [] {
        // What decodes read and the process destroys at exit is made before the step that
        // ends the decodes is registered, so that it goes after that step.
        TypeIdentifiers::makeTypeDatabase();
        ImagePropertyMapping::initialize();
        RIReperesentation::initialize();
        std::atexit([] { stopAll(); });
        std::at_quick_exit([] { stopAll(QuickExitWait); });
        // The Qt post routine runs when the application object goes, which can be long before
        // exit; stopAll() then runs again at exit and finds nothing queued or running.
        qAddPostRoutine([] { stopAll(); });
        auto* made = new DecodePool;
        // growLocked() requires mutex_. The workers it starts block on that mutex until this
        // lambda returns, so none can see a half-built pool.
        Locker lock(made->mutex_);
        made->targetWorkers_ = usableProcessorCount();
        made->growLocked();
        return made;
    }();
    return *pool;
}

void DecodePool::setWorkerCount(unsigned count)
{
    // A count of 0 becomes 1. Lowering the count starts nothing: workers whose index is now too
    // high leave their wait on the work_ notification and exit. The finished_ notification wakes
    // waitForRoom() callers, whose limit is targetWorkers_.
    DecodePool& pool = shared();
    {
        Locker lock(pool.mutex_);
        pool.targetWorkers_ = std::max(1u, count);
        pool.growLocked();
    }
    pool.work_.notify_all();
    pool.finished_.notify_all();
}

unsigned DecodePool::workerCount() const
{
    Locker lock(mutex_);
    return targetWorkers_;
}

void DecodePool::setTakeObserver(TakeObserver observer)
{
    DecodePool& pool = shared();
    Locker lock(pool.mutex_);
    pool.observer_ = std::move(observer);
}

void DecodePool::growLocked()
{
    // Indexes below targetWorkers_ take any task, and the InteractiveWorkers above them take
    // interactive ones only. alive_ never shrinks; a worker that exits clears its own flag, so a
    // later grow restarts that index.
    const unsigned all = targetWorkers_ + InteractiveWorkers;
    if (alive_.size() < all)
        alive_.resize(all, false);
    for (unsigned index = 0; index < all; ++index) {
        if (alive_[index])
            continue;
        alive_[index] = true;
        // The thread captures `this`, which stays valid because the pool is never deleted.
        Ref<NSThreadExt> worker = NSThreadExt::create([this, index] { workerMain(index); });
        worker->setName("DecodePool " + std::to_string(index));
        worker->start();
    }
}

void DecodePool::submit(const void* owner, std::int64_t priority, int serial, std::function<void()> task,
                        std::function<void()> interrupt)
{
    queue(Task {owner, priority, serial, std::move(task), false, std::move(interrupt)});
}

void DecodePool::submitInteractive(const void* owner, std::function<void()> task, std::function<void()> interrupt)
{
    queue(Task {owner, 0, 0, std::move(task), true, std::move(interrupt)});
}

void DecodePool::queue(Task task)
{
    {
        Locker lock(mutex_);
        if (stopped_)
            return; // the task goes here, unrun, after the lock (it may hold the last reference of its owner)
        if (task.interactive)
            task.serial = -static_cast<int>(++interactiveSerial_); // oldest first
        queued_.push_back(std::move(task));
    }
    // Every worker is woken: only some take interactive tasks, only some take the others.
    work_.notify_all();
}

std::size_t DecodePool::ownedLocked(const void* owner) const
{
    // Both queued and running tasks count toward an owner's share.
    return static_cast<std::size_t>(std::count_if(queued_.begin(), queued_.end(), [&](const Task& t) { return t.owner == owner; })
                                    + std::count_if(running_.begin(), running_.end(), [&](const Running& r) { return r.owner == owner; }));
}

void DecodePool::waitForRoom(const void* owner, const std::function<bool()>& stop)
{
    UniqueLock lock(mutex_);
    // Example: with 4 workers, an owner with 3 tasks queued and 1 running waits here. The 5 ms
    // poll lets stop() be checked even when no task ends.
    while (ownedLocked(owner) >= targetWorkers_) {
        if (stop && stop())
            return;
        lock.waitFor(finished_, std::chrono::milliseconds(5));
    }
}

void DecodePool::cancel(const void* owner)
{
    std::vector<Task> dropped; // destroyed after the lock: a task may hold the last reference of its owner
    std::vector<std::function<void()>> interrupts;
    {
        Locker lock(mutex_);
        // Other owners' tasks keep their order at the front. This owner's tasks move to the tail
        // and then into `dropped`.
        auto kept = std::stable_partition(queued_.begin(), queued_.end(), [&](const Task& t) { return t.owner != owner; });
        std::move(kept, queued_.end(), std::back_inserter(dropped));
        queued_.erase(kept, queued_.end());
        for (const Running& running : running_)
            if (running.owner == owner && running.interrupt)
                interrupts.push_back(running.interrupt);
    }
    // The interrupts are copies made under the lock, so they stay valid if a worker erases their
    // Running entry meanwhile. They are called without mutex_ held.
    for (const std::function<void()>& interrupt : interrupts)
        interrupt();
    {
        UniqueLock lock(mutex_);
        lock.wait(finished_, [&]() REQUIRES(mutex_) {
            return std::none_of(running_.begin(), running_.end(), [&](const Running& r) { return r.owner == owner; });
        });
    }
    // Wakes waitForRoom() callers, whose owner may now have fewer tasks.
    finished_.notify_all();
}

bool DecodePool::waitForRunning(std::chrono::milliseconds within)
{
    UniqueLock lock(mutex_);
    // Only the ids running now are waited for. Ids are unique because taken_ only grows, so tasks
    // taken after this point do not lengthen the wait.
    std::vector<std::uint64_t> running;
    for (const Running& task : running_)
        running.push_back(task.id);
    return lock.waitFor(finished_, within, [&]() REQUIRES(mutex_) {
        return std::none_of(running_.begin(), running_.end(), [&](const Running& task) {
            return std::find(running.begin(), running.end(), task.id) != running.end();
        });
    });
}

void DecodePool::stopAll() { stopAll(std::chrono::milliseconds::max()); }

bool DecodePool::stopAll(std::chrono::milliseconds within)
{
    DecodePool& pool = shared();
    std::vector<Task> dropped;
    std::vector<std::function<void()>> interrupts;
    {
        Locker lock(pool.mutex_);
        pool.stopped_ = true;
        dropped = std::move(pool.queued_);
        // A moved-from vector is left in an unspecified state; clearing it makes it empty.
        pool.queued_.clear();
        for (const Running& running : pool.running_)
            if (running.interrupt)
                interrupts.push_back(running.interrupt);
    }
    // The dropped tasks are destroyed without the lock and before anything is interrupted.
    dropped.clear();
    endDecodes();
    for (const std::function<void()>& interrupt : interrupts)
        interrupt();
    UniqueLock lock(pool.mutex_);
    const auto stopped = [&]() REQUIRES(pool.mutex_) { return pool.running_.empty(); };
    // The maximum means no limit. Waiting without a timeout avoids adding milliseconds::max() to
    // the clock's current time, which would overflow.
    if (within == std::chrono::milliseconds::max()) {
        lock.wait(pool.finished_, stopped);
        return true;
    }
    return lock.waitFor(pool.finished_, within, stopped);
}

std::size_t DecodePool::queuedCount() const
{
    Locker lock(mutex_);
    return queued_.size();
}

std::size_t DecodePool::runningCount() const
{
    Locker lock(mutex_);
    return running_.size();
}

void DecodePool::workerMain(unsigned index)
{
    for (;;) {
        Task task;
        TakeObserver observer;
        std::uint64_t takenBefore = 0;
        {
            UniqueLock lock(mutex_);
            // Workers past workerCount() take interactive tasks only.
            const auto takes = [&](const Task& t) REQUIRES(mutex_) { return index < targetWorkers_ || t.interactive; };
            auto top = queued_.end();
            lock.wait(work_, [&]() REQUIRES(mutex_) {
                // Answering true lets a worker whose index is now past the total leave the wait
                // and exit below.
                if (index >= targetWorkers_ + InteractiveWorkers)
                    return true;
                // Interactive first, then the highest priority, then the newest.
                top = queued_.end();
                for (auto t = queued_.begin(); t != queued_.end(); ++t) {
                    if (!takes(*t))
                        continue;
                    // The tuple order makes an interactive task beat any other. Among equals,
                    // (false, 5, 12) beats (false, 5, 10): the same priority, newer serial.
                    if (top == queued_.end() || std::tie(top->interactive, top->priority, top->serial) < std::tie(t->interactive, t->priority, t->serial))
                        top = t;
                }
                return top != queued_.end();
            });
            if (index >= targetWorkers_ + InteractiveWorkers) {
                alive_[index] = false;
                return;
            }
            task = std::move(*top);
            queued_.erase(top);
            observer = observer_;
            // The same number is the task's id in running_ and the count handed to the observer.
            takenBefore = taken_++;
            running_.push_back(Running {takenBefore, task.owner, task.interrupt});
        }
        // The observer was copied under the lock, so a concurrent setTakeObserver() does not
        // affect this call.
        if (observer)
            observer(task.priority, takenBefore);
        try {
            // The InteractiveDecodes object exists only for interactive tasks, and only while
            // their body runs.
            std::optional<InteractiveDecodes> interactive;
            if (task.interactive)
                interactive.emplace();
            // An exception is logged, and the worker goes on to its next task.
            task.body();
        } catch (const std::exception& exception) {
            ZovLog("DecodePool task failed: " + std::string(exception.what()));
        } catch (...) {
            ZovLog("DecodePool task failed");
        }
        task.body = nullptr; // what the task held goes before it counts as ended
        task.interrupt = nullptr;
        {
            Locker lock(mutex_);
            // The entry is always there: only this worker erases it.
            running_.erase(std::find_if(running_.begin(), running_.end(), [&](const Running& r) { return r.id == takenBefore; }));
        }
        // Wakes cancel(), stopAll(), waitForRunning() and waitForRoom(), each of which rechecks
        // running_.
        finished_.notify_all();
    }
}

} // namespace vistel
