#pragma once
// Locks the compiler checks. clang's -Wthread-safety (an error in our clang builds) proves at
// compile time that a field a mutex guards is read and written only with that mutex held, and
// that a function which expects a lock held is called with it held. libstdc++'s std::mutex
// carries no annotations, so our code locks through the types below; under GCC the
// annotations expand to nothing and the types are std::mutex and its holders.
//
// The rule. A field a mutex guards says so: `T field_ GUARDED_BY(mutex_);` (a pointer whose
// target is guarded: PT_GUARDED_BY), or it is a Guarded<T>, a value reached only through its own
// lock. A function that expects the lock held says REQUIRES(mutex_) (by convention its name ends
// in "Locked"); one that takes the lock itself and must not be called with it held says
// EXCLUDES(mutex_). NO_THREAD_SAFETY_ANALYSIS is for the rare function the analysis cannot follow
// (a lock taken in one function and released in another); say why beside it.
//
// Condition variables. A wait releases and retakes the lock, so it goes through the holder
// that owns it: `UniqueLock lock(mutex_); lock.wait(condition_, [&]() REQUIRES(mutex_) { ... });`.
// A lambda is a function of its own to the analysis: one that reads guarded fields says
// REQUIRES, and the wait calls it with the lock held.
//
// Thread rules: a Mutex is used from any thread; a holder stays on the thread that made it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define ZOV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZOV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) ZOV_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY ZOV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) ZOV_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) ZOV_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRED_BEFORE(...) ZOV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) ZOV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) ZOV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZOV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ZOV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZOV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZOV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZOV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ZOV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZOV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) ZOV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(lock) ZOV_THREAD_ANNOTATION(assert_capability(lock))
#define RETURN_CAPABILITY(lock) ZOV_THREAD_ANNOTATION(lock_returned(lock))
#define NO_THREAD_SAFETY_ANALYSIS ZOV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vistel {

// A standard mutex with the annotations: Mutex, RecursiveMutex and SharedMutex below.
template<class StandardMutex>
class CAPABILITY("mutex") AnnotatedMutex {
public:
    AnnotatedMutex() = default;
    AnnotatedMutex(const AnnotatedMutex&) = delete;
    AnnotatedMutex& operator=(const AnnotatedMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    // Tells the analysis the lock is held here, where it cannot see it taken; checks nothing at
    // run time.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

protected:
    friend class UniqueLock;
    StandardMutex mutex_;
};

// Not recursive: a second lock on the same thread deadlocks.
using Mutex = AnnotatedMutex<std::mutex>;
// For the few locks a thread may take again through a call it cannot see (a codec calling
// back). The analysis itself does not count: within one function, taking it twice is an error
// all the same.
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

// Many readers (SharedLocker) or one writer (Locker).
class CAPABILITY("mutex") SharedMutex : public AnnotatedMutex<std::shared_mutex> {
public:
    void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    friend class SharedLocker;
};

// Holds a SharedMutex for reading for its scope, as std::shared_lock (not copied).
class SCOPED_CAPABILITY SharedLocker {
public:
    explicit SharedLocker(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : lock_(mutex.mutex_) { }
    ~SharedLocker() RELEASE_GENERIC() { }

private:
    std::shared_lock<std::shared_mutex> lock_;
};

// Holds a Mutex, RecursiveMutex or SharedMutex (for writing) for its scope, as std::lock_guard.
template<class Lockable>
class SCOPED_CAPABILITY Locker {
public:
    explicit Locker(Lockable& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locker() RELEASE() { mutex_.unlock(); }
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    Lockable& mutex_;
};

// Holds the mutex for its scope, as std::unique_lock: it may let go and take it again, and
// waits on a condition variable (which let go of the lock while they sleep).
class SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) { }
    ~UniqueLock() RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() ACQUIRE() { lock_.lock(); }
    void unlock() RELEASE() { lock_.unlock(); }

    void wait(std::condition_variable& condition) { condition.wait(lock_); }
    template<class Predicate>
    void wait(std::condition_variable& condition, Predicate predicate)
    {
        condition.wait(lock_, std::move(predicate));
    }
    template<class Rep, class Period>
    std::cv_status waitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout)
    {
        return condition.wait_for(lock_, timeout);
    }
    // False when the time ran out with the predicate still false.
    template<class Rep, class Period, class Predicate>
    bool waitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout, Predicate predicate)
    {
        return condition.wait_for(lock_, timeout, std::move(predicate));
    }
    template<class Clock, class Duration>
    std::cv_status waitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline)
    {
        return condition.wait_until(lock_, deadline);
    }
    template<class Clock, class Duration, class Predicate>
    bool waitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate predicate)
    {
        return condition.wait_until(lock_, deadline, std::move(predicate));
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// A value that can only be reached with its own lock held: the getter and the setter lock
// and copy, and withLock() runs a function on the value under the lock (keep it short; it must
// not call back into whatever takes this lock).
template<class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const
    {
        Locker lock(mutex_);
        return value_;
    }
    void set(T value)
    {
        Locker lock(mutex_);
        value_ = std::move(value);
    }
    // Stores `value` and answers the value it replaced.
    T exchange(T value)
    {
        Locker lock(mutex_);
        std::swap(value_, value);
        return value;
    }
    template<class Function>
    decltype(auto) withLock(Function&& function)
    {
        Locker lock(mutex_);
        return std::forward<Function>(function)(value_);
    }
    template<class Function>
    decltype(auto) withLock(Function&& function) const
    {
        Locker lock(mutex_);
        return std::forward<Function>(function)(value_);
    }

private:
    mutable Mutex mutex_;
    T value_ GUARDED_BY(mutex_) {};
};

} // namespace vistel
