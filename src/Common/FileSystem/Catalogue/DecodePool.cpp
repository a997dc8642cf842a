/*
 * Keeps one process-wide set of decode worker threads fed from a single queue under one mutex.
 * submit() queues a task and wakes one worker. A worker takes the best task, records its owner in
 * running_, runs it outside the lock, then removes the owner and signals finished_. waitForRoom()
 * and cancel() wait on finished_ and count an owner's queued and running tasks. setWorkerCount()
 * starts missing workers; workers whose index reaches the target end when next woken between
 * tasks.
 */
#include "Common/FileSystem/Catalogue/DecodePool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>


#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/Log.h"
#include "Platform/ProcessorCount.h"

namespace vistel {

DecodePool& DecodePool::shared()
{
    // Never destroyed: workers may still sleep in it while the process exits.
    static DecodePool* pool = [] {
        // The lock is held because growLocked() reads and writes state that workers started by it
        // also read.
        auto* made = new DecodePool;
        std::lock_guard lock(made->mutex_);
        made->targetWorkers_ = usableProcessorCount();
        made->growLocked();
        return made;
    }();
    return *pool;
}

void DecodePool::setWorkerCount(unsigned count)
{
    DecodePool& pool = shared();
    {
        std::lock_guard lock(pool.mutex_);
        // A count of 0 still keeps one worker.
        pool.targetWorkers_ = std::max(1u, count);
        pool.growLocked();
    }
    // Waking every worker lets those with an index now at or above the target end; waking
    // finished_ lets waitForRoom() recheck against the new limit.
    pool.work_.notify_all();
    pool.finished_.notify_all();
}

unsigned DecodePool::workerCount() const
{
    std::lock_guard lock(mutex_);
    return targetWorkers_;
}

void DecodePool::setTakeObserver(TakeObserver observer)
{
    DecodePool& pool = shared();
    std::lock_guard lock(pool.mutex_);
    pool.observer_ = std::move(observer);
}

void DecodePool::growLocked()
{
    // alive_ only grows, so each index keeps its slot. Example: going 4→2→4, workers 2 and 3 clear
    // their slots as they end, and the second call starts them again; a worker still busy keeps
    // its slot true and is not started twice.
    if (alive_.size() < targetWorkers_)
        alive_.resize(targetWorkers_, false);
    for (unsigned index = 0; index < targetWorkers_; ++index) {
        if (alive_[index])
            continue;
        alive_[index] = true;
        // The worker captures the pool by pointer, which holds because the pool is never
        // destroyed.
        Ref<NSThreadExt> worker = NSThreadExt::create([this, index] { workerMain(index); });
        worker->setName("DecodePool " + std::to_string(index));
        worker->start();
    }
}

void DecodePool::submit(const void* owner, std::int64_t priority, int serial, std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        // Queue order does not matter, because workers pick by priority and serial; identical
        // tasks are both kept.
        queued_.push_back(Task {owner, priority, serial, std::move(task)});
    }
    work_.notify_one();
}

std::size_t DecodePool::ownedLocked(const void* owner) const
{
    // Both queued and running tasks count. Example: with 4 workers, an owner with 3 queued and 1
    // running has no room.
    return static_cast<std::size_t>(std::count_if(queued_.begin(), queued_.end(), [&](const Task& t) { return t.owner == owner; })
                                    + std::count(running_.begin(), running_.end(), owner));
}

void DecodePool::waitForRoom(const void* owner, const std::function<bool()>& stop)
{
    std::unique_lock lock(mutex_);
    while (ownedLocked(owner) >= targetWorkers_) {
        if (stop && stop())
            return;
        // The wait is bounded so that stop() is polled even when no task ends.
        finished_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

void DecodePool::cancel(const void* owner)
{
    std::vector<Task> dropped; // destroyed after the lock: a task may hold the last reference of its owner
    {
        std::unique_lock lock(mutex_);
        // Tasks of other owners stay in front in their order; the owner's tasks gather at the end
        // to be moved out.
        auto kept = std::stable_partition(queued_.begin(), queued_.end(), [&](const Task& t) { return t.owner != owner; });
        std::move(kept, queued_.end(), std::back_inserter(dropped));
        queued_.erase(kept, queued_.end());
        // Waits until no worker runs a task of this owner; dropped tasks never run.
        finished_.wait(lock, [&] { return std::find(running_.begin(), running_.end(), owner) == running_.end(); });
    }
    // Dropped tasks freed room, so waitForRoom() callers are woken.
    finished_.notify_all();
}

std::size_t DecodePool::queuedCount() const
{
    std::lock_guard lock(mutex_);
    return queued_.size();
}

std::size_t DecodePool::runningCount() const
{
    std::lock_guard lock(mutex_);
    return running_.size();
}

void DecodePool::workerMain(unsigned index)
{
    for (;;) {
        Task task;
        TakeObserver observer;
        std::uint64_t takenBefore = 0;
        {
            std::unique_lock lock(mutex_);
            work_.wait(lock, [&] { return index >= targetWorkers_ || !queued_.empty(); });
            // A worker ends only between tasks, and clearing its slot lets a later growLocked()
            // start that index again.
            if (index >= targetWorkers_) {
                alive_[index] = false;
                return;
            }
            // Highest priority, then the newest.
            auto top = std::max_element(queued_.begin(), queued_.end(), [](const Task& a, const Task& b) {
                // Example: priorities 5 and 5 with serials 7 and 9 give the task with serial 9; a
                // priority 6 task beats both.
                return a.priority != b.priority ? a.priority < b.priority : a.serial < b.serial;
            });
            task = std::move(*top);
            queued_.erase(top);
            // The owner is recorded before the lock is released, so cancel() and ownedLocked() see
            // the task while it runs.
            running_.push_back(task.owner);
            // The observer is copied under the lock, so it can be called outside it while
            // setTakeObserver() replaces it.
            observer = observer_;
            // Post-increment: the first task taken anywhere reports 0.
            takenBefore = taken_++;
        }
        if (observer)
            observer(task.priority, takenBefore);
        // A throwing task is logged and swallowed so the worker keeps serving the queue.
        try {
            task.body();
        } catch (const std::exception& exception) {
            ZovLog("DecodePool task failed: " + std::string(exception.what()));
        } catch (...) {
            ZovLog("DecodePool task failed");
        }
        task.body = nullptr; // what the task held goes before it counts as ended
        {
            std::lock_guard lock(mutex_);
            // Only one entry is erased, because an owner appears once per running task.
            running_.erase(std::find(running_.begin(), running_.end(), task.owner));
        }
        // All waiters are woken because cancel() and waitForRoom() both wait on finished_.
        finished_.notify_all();
    }
}

} // namespace vistel
