/*
 * Implements the queue as a deque under lock_, with notEmpty_ waking threads blocked in dequeue().
 * The listeners live in a separate vector under listenersLock_, so telling them never holds the
 * queue's lock. Each enqueue copies the listener list and sends every listener a non-waiting
 * thread message to the run loop it was registered from.
 */
#include "Common/Tools/Threads/ThreadSafeQueue.h"

#include <algorithm>

#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/Exception.h"

namespace vistel {

Ref<ThreadNotificationListener> ThreadNotificationListener::createWithThread(RunLoop* thread, Ref<Object> object,
                                                                             Selector selector, Value param)
{
    return Ref<ThreadNotificationListener>::adopt(
        new ThreadNotificationListener(thread, std::move(object), std::move(selector), std::move(param)));
}

ThreadNotificationListener::ThreadNotificationListener(RunLoop* thread, Ref<Object> object, Selector selector, Value param)
    : threadToNotify_(thread)
    , objectToNotify_(std::move(object))
    , selector_(std::move(selector))
    , optionalParam_(std::move(param))
{
    // Only the thread and the selector are required; the object and the parameter may be empty.
    ZOV_ASSERT(thread && selector_, "Invalid listener");
}

void ThreadSafeQueue::enqueue(Value object)
{
    ZOV_ASSERT(!object.isNull(), "Cannot enqueue a null object");
    {
        Locker lock(lock_);
        elements_.push_back(std::move(object));
    }
    // Notified after the lock is released; this wakes one blocked dequeue().
    notEmpty_.notify_one();

    // Told outside the queue's lock: a listener of this very thread runs right here and may
    // take from the queue. Registration order is kept.
    std::vector<Ref<ThreadNotificationListener>> listeners;
    {
        Locker lock(listenersLock_);
        // A snapshot: listeners added or removed while these are told do not change this pass, and
        // listenersLock_ is not held while they run.
        listeners = listeners_;
    }
    for (auto& listener : listeners)
        ThreadMessages::performSelector([listener] { listener->notify(); }, listener->threadToNotify(), false);
}

// The caller holds lock_ and has made sure the queue is not empty.
Value ThreadSafeQueue::take(bool first)
{
    Value object;
    if (first) {
        object = std::move(elements_.front());
        elements_.pop_front();
    } else {
        object = std::move(elements_.back());
        elements_.pop_back();
    }
    return object;
}

Value ThreadSafeQueue::dequeue(bool first)
{
    UniqueLock lock(lock_);
    // The predicate checks emptiness again, so a spurious wakeup, or a taker that got there first,
    // sends this thread back to waiting.
    lock.wait(notEmpty_, [this]() REQUIRES(lock_) { return !elements_.empty(); });
    Value object = take(first);
    const bool more = !elements_.empty();
    lock.unlock();
    // This passes the wakeup on while objects remain, for example when a single notification
    // reached this taker but two objects are queued.
    if (more)
        notEmpty_.notify_one(); // another waiting taker may go on
    return object;
}

Value ThreadSafeQueue::tryDequeue(bool first)
{
    // When the lock is busy the answer is null without waiting, the same as for an empty queue.
    if (!lock_.try_lock())
        return Value();
    Value object = elements_.empty() ? Value() : take(first);
    lock_.unlock();
    return object;
}

void ThreadSafeQueue::clear()
{
    std::deque<Value> removed; // released outside the lock
    Locker lock(lock_);
    // The swapped-out values are destroyed with `removed`, which was declared before the lock, so
    // this happens after lock_ is released.
    removed.swap(elements_);
}

std::size_t ThreadSafeQueue::count() const
{
    Locker lock(lock_);
    return elements_.size();
}

Ref<ThreadNotificationListener> ThreadSafeQueue::addDequeueNotificationListner(Ref<Object> object,
                                                                               ThreadNotificationListener::Selector selector,
                                                                               Value param)
{
    // Bound to the calling thread's run loop, which is where notify() will run.
    auto listener = ThreadNotificationListener::createWithThread(RunLoop::current(), std::move(object), std::move(selector),
                                                                 std::move(param));
    Locker lock(listenersLock_);
    listeners_.push_back(listener);
    return listener;
}

void ThreadSafeQueue::removeListner(const Ref<ThreadNotificationListener>& listener)
{
    // Declared before the lock, so the listener's last reference is released after listenersLock_
    // is unlocked.
    Ref<ThreadNotificationListener> removed;
    Locker lock(listenersLock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) {
        removed = std::move(*it);
        listeners_.erase(it);
    }
}

std::vector<Ref<ThreadNotificationListener>> ThreadSafeQueue::listeners() const
{
    Locker lock(listenersLock_);
    return listeners_;
}

} // namespace vistel
