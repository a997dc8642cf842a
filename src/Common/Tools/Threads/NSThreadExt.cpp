/*
 * Runs a body on its own detached POSIX thread, the worker object kept alive by a retain that the
 * thread drops when the body ends. start() blocks until the new thread has recorded its run loop
 * and set currentWorker, handing it a StartRecord on the starter's stack; threadRoutine then runs
 * main(), which executes the context's selector, and a scope guard calls bodyEnded() however the
 * body leaves. cancel() only raises a flag, while abort() also waits on abortCondition_ until
 * bodyEnded() clears bodyRunning_. Requests and results travel through two ThreadSafeQueue objects
 * made on first use under mutex_.
 */
#include "Common/Tools/Threads/NSThreadExt.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "Common/Tools/Threads/ThreadMessages.h"
#include "Platform/Exception.h"
#include "Platform/Log.h"

namespace vistel {

namespace {

// Set only on a worker's own thread while its body runs; null on every other thread.
thread_local NSThreadExt* currentWorker = nullptr;
// Becomes true at the first start() and is never reset.
std::atomic<bool> multiThreaded {false};

// Lives on the starter's stack; the new thread signals `running` and never touches it again.
struct StartRecord {
    explicit StartRecord(NSThreadExt* started) : thread(started) { }
    // The worker being started; the new thread reads it before it signals.
    NSThreadExt* thread;
    Mutex mutex;
    std::condition_variable condition;
    // Set by the new thread once its setup is done; start() waits for it.
    bool running GUARDED_BY(mutex) = false;
};

} // namespace

// --- context ------------------------------------------------------------------------------

Ref<NSThreadExtContext> NSThreadExtContext::create(Ref<Object> target, Selector selector, Value argument)
{
    return Ref<NSThreadExtContext>::adopt(new NSThreadExtContext(std::move(target), std::move(selector), std::move(argument)));
}

NSThreadExtContext::NSThreadExtContext(Ref<Object> target, Selector selector, Value argument)
    : target_(std::move(target))
    , selector_(std::move(selector))
    , argument_(std::move(argument))
{
}

void NSThreadExtContext::execute()
{
    // A context without a selector does nothing; the target may be null, as it is for create().
    if (selector_)
        selector_(target_.get(), argument_);
}

// --- class operations ---------------------------------------------------------------------

Ref<NSThreadExt> NSThreadExt::create(std::function<void()> body)
{
    // The closure ignores target and argument, so a plain function runs through the same context
    // path.
    return createWithContext(NSThreadExtContext::create(
        {}, [body = std::move(body)](Object*, const Value&) { body(); }, {}));
}

Ref<NSThreadExt> NSThreadExt::createWithContext(Ref<NSThreadExtContext> context)
{
    return Ref<NSThreadExt>::adopt(new NSThreadExt(std::move(context)));
}

NSThreadExt* NSThreadExt::currentThreadExt()
{
    // Null on the main thread and on any thread not started through this class.
    return currentWorker;
}

RunLoop* NSThreadExt::currentThread()
{
    return RunLoop::current();
}

void NSThreadExt::recordMainThread()
{
    RunLoop::recordMainThread();
}

RunLoop* NSThreadExt::mainThread()
{
    return RunLoop::main();
}

bool NSThreadExt::isMainThread()
{
    return RunLoop::isMainThread();
}

bool NSThreadExt::isMultiThreaded()
{
    // Acquire pairs with the release store in start(), so a reader that sees true also sees what
    // the starter wrote before it.
    return multiThreaded.load(std::memory_order_acquire);
}

void NSThreadExt::sleepForTimeInterval(double seconds)
{
    // Zero or negative intervals return at once.
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void NSThreadExt::sleepUntilDate(RunLoop::TimePoint date)
{
    std::this_thread::sleep_until(date);
}

// --- running ------------------------------------------------------------------------------

void NSThreadExt::main()
{
    if (context_)
        context_->execute();
}

void NSThreadExt::start()
{
    // A second start() trips the assertion, because exchange answers the earlier true.
    ZOV_ASSERT(!started_.exchange(true, std::memory_order_acq_rel), "Thread already started");
    ThreadMessages::prepareForThreadMessages();
    multiThreaded.store(true, std::memory_order_release);
    {
        Locker lock(abortMutex_);
        // Marked running before the thread exists, so an abort() racing with the start already
        // waits.
        bodyRunning_ = true;
    }

    StartRecord record(this);
    retain(); // released by the thread routine when the body has ended

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, StackSize);
    // Nobody joins the thread; its end is seen through finished_ and abortCondition_.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, &NSThreadExt::threadRoutine, &record);
    pthread_attr_destroy(&attributes);
    // On failure each earlier step is undone: no body runs, waiters see it finished, and the extra
    // reference is dropped before raising.
    if (error != 0) {
        {
            Locker lock(abortMutex_);
            bodyRunning_ = false;
        }
        finished_.store(true, std::memory_order_release);
        release();
        ZOV_RAISE("Cannot create thread");
    }

    // Returning earlier would free the record the new thread still reads.
    UniqueLock lock(record.mutex);
    lock.wait(record.condition, [&]() REQUIRES(record.mutex) { return record.running; });
}

void* NSThreadExt::threadRoutine(void* startRecord)
{
    auto* record = static_cast<StartRecord*>(startRecord);
    NSThreadExt* self = record->thread;
    {
        Locker lock(self->mutex_);
        // Stored under mutex_ because runLoop() may read it from other threads.
        self->runLoop_ = Ref<RunLoop>(RunLoop::current()); // prepared for thread messages
    }
    // Set before signalling, so when start() returns the worker already counts as executing.
    currentWorker = self;
    self->executing_.store(true, std::memory_order_release);
    self->cancelled_.store(false, std::memory_order_release); // a cancel asked before the start is dropped
    {
        Locker lock(record->mutex);
        record->running = true;
        record->condition.notify_one();
    }
    // `record` may be gone from here on.

    // Ends the worker whether the body returns, raises, or the thread is unwound.
    struct Finisher {
        NSThreadExt* self;
        ~Finisher() { self->bodyEnded(); }
    } finisher {self};

    // Only the body's exceptions are caught and logged; the thread then ends normally through the
    // Finisher.
    try {
        self->main();
    } catch (abi::__forced_unwind&) {
        throw; // pthread_exit/cancel: must go on unwinding
    } catch (const Exception& e) {
        ZovLog("NSThreadExt::threadRoutine exception in thread " + self->description() + ": " + e.description());
    } catch (const std::exception& e) {
        ZovLog("NSThreadExt::threadRoutine exception in thread " + self->description() + ": " + e.what());
    } catch (...) {
        ZovLog("NSThreadExt::threadRoutine unknown exception in thread " + self->description());
    }
    return nullptr;
}

void NSThreadExt::bodyEnded()
{
    // Flags first, then the run loop and currentWorker are cleared, then abort() waiters are
    // woken; release() comes last because it may destroy this object and no member may be touched
    // after it.
    executing_.store(false, std::memory_order_release);
    finished_.store(true, std::memory_order_release);
    {
        Locker lock(mutex_);
        runLoop_ = nullptr;
    }
    currentWorker = nullptr;
    {
        Locker lock(abortMutex_);
        bodyRunning_ = false;
        abortCondition_.notify_all();
    }
    release(); // may end the worker here, on its own thread
}

void NSThreadExt::cancel()
{
    // Only sets the flag; the body must look at it to stop, and nothing is woken.
    cancelled_.store(true, std::memory_order_release);
}

void NSThreadExt::abort()
{
    // Only the call that first sets the flag waits; a later abort(), or one after cancel(),
    // returns at once.
    if (cancelled_.exchange(true, std::memory_order_acq_rel))
        return;
    // An unstarted worker has no body to wait for, and a body aborting itself would wait on its
    // own end forever.
    if (!started_.load(std::memory_order_acquire) || currentWorker == this)
        return; // nothing to wait for / waiting for ourselves would never end
    UniqueLock lock(abortMutex_);
    // Wakes when bodyEnded() clears bodyRunning_, or passes at once if the body already ended or
    // start() failed.
    lock.wait(abortCondition_, [this]() REQUIRES(abortMutex_) { return !bodyRunning_; });
}

// --- names --------------------------------------------------------------------------------

void NSThreadExt::setName(std::string name)
{
    Locker lock(mutex_);
    name_ = std::move(name);
}

std::string NSThreadExt::name() const
{
    Locker lock(mutex_);
    return name_;
}

std::string NSThreadExt::description() const
{
    std::string name = this->name();
    if (!name.empty())
        return "NSThreadExt '" + name + "'";
    // Unnamed workers are told apart by their address.
    char text[48];
    std::snprintf(text, sizeof text, "NSThreadExt %p", static_cast<const void*>(this));
    return text;
}

Ref<RunLoop> NSThreadExt::runLoop() const
{
    Locker lock(mutex_);
    return runLoop_;
}

// --- queues -------------------------------------------------------------------------------

Ref<ThreadSafeQueue> NSThreadExt::requestsQueue()
{
    Locker lock(mutex_);
    // Made under mutex_, so concurrent first callers share one queue.
    if (!requestsQueue_)
        requestsQueue_ = ThreadSafeQueue::create();
    return requestsQueue_;
}

Ref<ThreadSafeQueue> NSThreadExt::resultsQueue()
{
    Locker lock(mutex_);
    if (!resultsQueue_)
        resultsQueue_ = ThreadSafeQueue::create();
    return resultsQueue_;
}

void NSThreadExt::setRequestsQueue(Ref<ThreadSafeQueue> queue)
{
    Locker lock(mutex_);
    std::swap(requestsQueue_, queue); // the old queue is released after the lock
}

void NSThreadExt::setResultsQueue(Ref<ThreadSafeQueue> queue)
{
    Locker lock(mutex_);
    // The previous queue leaves with `queue` after the lock is released.
    std::swap(resultsQueue_, queue);
}

void NSThreadExt::addRequest(Value request)
{
    requestsQueue()->enqueue(std::move(request));
}

void NSThreadExt::addResult(Value result)
{
    resultsQueue()->enqueue(std::move(result));
}

Value NSThreadExt::getRequestFirst(bool first, bool onlyTry)
{
    auto queue = requestsQueue();
    // onlyTry selects tryDequeue() instead of the blocking dequeue(); `first` is passed through
    // unchanged.
    return onlyTry ? queue->tryDequeue(first) : queue->dequeue(first);
}

Value NSThreadExt::getResultFirst(bool first, bool onlyTry)
{
    auto queue = resultsQueue();
    return onlyTry ? queue->tryDequeue(first) : queue->dequeue(first);
}

Ref<ThreadNotificationListener> NSThreadExt::addRequestsQueueNotificationListner(Ref<Object> object,
                                                                                 ThreadNotificationListener::Selector selector,
                                                                                 Value param)
{
    // Creates the requests queue when needed, so a listener can be attached before any request is
    // queued.
    return requestsQueue()->addDequeueNotificationListner(std::move(object), std::move(selector), std::move(param));
}

Ref<ThreadNotificationListener> NSThreadExt::addResultsQueueNotificationListner(Ref<Object> object,
                                                                                ThreadNotificationListener::Selector selector,
                                                                                Value param)
{
    return resultsQueue()->addDequeueNotificationListner(std::move(object), std::move(selector), std::move(param));
}

} // namespace vistel
