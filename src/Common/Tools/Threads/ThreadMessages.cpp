/*
 * Delivers a call to a chosen thread's run loop, or runs it inline when that thread is the
 * caller's own. Each entry point finds a RunLoop and then either delegates to the RunLoop* form of
 * performSelector or repeats its waiting pattern. In that pattern the queued closure captures a
 * SignalWhenDestroyed that shares a DoneSignal with the sender, and the sender waits on that
 * signal. The signal fires from the guard's destructor, so the sender is released both when the
 * call ran and when the loop dropped it.
 */
#include "Common/Tools/Threads/ThreadMessages.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Common/Tools/Threads/DoneSignal.h"
#include "Common/Tools/Threads/NSThreadExt.h"
#include "Platform/Exception.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"

namespace vistel::ThreadMessages {

namespace {

// Raises the waiting sender's signal when the queued call is destroyed: after it ran, or when
// the receiving loop dropped it because its thread exited. Either way the sender goes on.
class SignalWhenDestroyed {
public:
    explicit SignalWhenDestroyed(std::shared_ptr<DoneSignal> completion) : completion_(std::move(completion)) { }
    SignalWhenDestroyed(const SignalWhenDestroyed&) = delete;
    SignalWhenDestroyed& operator=(const SignalWhenDestroyed&) = delete;
    // Copying is deleted, so each guard raises its signal once, when the last shared_ptr to it
    // goes away.
    ~SignalWhenDestroyed() { completion_->signal(); }

private:
    std::shared_ptr<DoneSignal> completion_;
};

} // namespace

void prepareForThreadMessages()
{
    // Called only for its effect on the calling thread; the loop it answers is not used.
    RunLoop::current();
}

void performSelector(std::function<void()> call, RunLoop* thread, bool waitUntilDone)
{
    // Queuing to the caller's own loop and then waiting would block the very loop that must run
    // the call, so null and current threads run it inline.
    if (!thread || thread->isCurrent()) {
        call();
        return;
    }
    if (!waitUntilDone) {
        if (!thread->perform(std::move(call)))
            ZovLog("ThreadMessages::performSelector the receiving thread has exited; message dropped");
        return;
    }
    auto completion = std::make_shared<DoneSignal>();
    auto guard = std::make_shared<SignalWhenDestroyed>(completion);
    const bool accepted = thread->perform([call = std::move(call), guard]() { call(); });
    // From here on the closure holds the only reference, so the signal fires when the loop
    // destroys the closure. If the loop refused the call and kept nothing, the signal fires here
    // and the wait below returns at once.
    guard.reset();
    if (!accepted)
        ZovLog("ThreadMessages::performSelector the receiving thread has exited; message dropped");
    completion->wait();
}

void performSelector(std::function<void()> call, NSThreadExt& thread, bool waitUntilDone)
{
    Ref<RunLoop> loop = thread.runLoop();
    // A null loop means the worker has no running thread to receive the call.
    if (!loop)
        throw Exception("NSInvalidArgumentException",
                        format("Thread %@ is not prepared to receive thread messages. You must invoke "
                               "+prepareForThreadMessages for each thread.",
                               thread.description()));
    performSelector(std::move(call), loop.get(), waitUntilDone);
}

void performSelectorOnMainThread(std::function<void()> call, bool waitUntilDone)
{
    RunLoop* main = RunLoop::main();
    ZOV_ASSERT(main, "The main thread is not recorded");
    performSelector(std::move(call), main, waitUntilDone);
}

bool performSelectorOnMainThreadUnless(std::function<void()> call, const std::function<bool()>& giveUp)
{
    RunLoop* main = RunLoop::main();
    ZOV_ASSERT(main, "The main thread is not recorded");
    if (main->isCurrent()) {
        call();
        return true;
    }
    auto completion = std::make_shared<DoneSignal>();
    auto guard = std::make_shared<SignalWhenDestroyed>(completion);
    if (!main->perform([call = std::move(call), guard]() { call(); }))
        ZovLog("ThreadMessages::performSelectorOnMainThreadUnless the main thread has exited; message dropped");
    guard.reset();
    // Waits in 50 ms slices so that giveUp is asked during the wait. Giving up leaves the call
    // queued, so it may still run after false is answered.
    while (!completion->waitFor(std::chrono::milliseconds(50)))
        if (giveUp())
            return false;
    return true;
}

void performSelectorWithObject(std::function<void()> call, unsigned order, RunLoop::Modes modes)
{
    RunLoop* main = RunLoop::main();
    ZOV_ASSERT(main, "The main thread is not recorded");
    // Never waits: the call is queued with its modes and order, and a refusal is only logged.
    if (!main->perform(std::move(call), std::move(modes), order))
        ZovLog("ThreadMessages::performSelectorWithObject the main thread has exited; message dropped");
}

} // namespace vistel::ThreadMessages
