/*
 * Keeps a process-wide registry of connections, in connect order, and of one delivery worker per
 * connecting run loop. connectSignal copies the receiver's slot and ties the connection to the
 * worker of the calling thread and to the receiver's shared ReceiverState. emitNotification takes
 * a snapshot of the matching connections under the lock, then either runs each slot at once or
 * enqueues a delivery to its worker, which posts one drain pass to its run loop. Disconnecting
 * clears each connection's connected_ flag and removes it; receiver-side disconnects also advance
 * the epoch and purge the pending deliveries. A blocking emit waits on a DoneSignal that is
 * signalled when its delivery object is destroyed.
 */
#include "Common/Tools/Threads/SignalObject.h"

#include "Common/Tools/Threads/DoneSignal.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Platform/Exception.h"
#include "Platform/Formatter.h"
#include "Platform/Log.h"
#include "Platform/RunLoop.h"

namespace vistel {

// Shared by a receiver and the deliveries queued to it, so that a delivery never calls into a
// receiver that was destroyed, or one that disconnected everything after it was queued.
struct SignalObject::ReceiverState {
    // Cleared by the destructor before it disconnects, so a direct call or delivery racing with
    // destruction sees false and skips the slot.
    std::atomic<bool> alive {true};
    std::atomic<std::uint64_t> epoch {0}; // advanced by disconnectAll / disconnectAllSelectors
};

namespace {

class ZovNotificationCenterWorker;

// sender_ and receiver_ serve only as identities for matching. receiverState_ is shared so that a
// queued delivery can check the receiver after it is gone. connected_ lets an emit that took its
// snapshot earlier skip a connection removed since.
struct ZovNotificationCenterConnection {
    SignalObject* sender_;   // not retained
    SignalObject* receiver_; // not retained
    std::shared_ptr<SignalObject::ReceiverState> receiverState_;
    std::string signal_;
    std::string selector_;
    SignalObject::Slot slot_;
    ConnectionType connectionType_;
    ZovNotificationCenterWorker* worker_; // kept by the registry
    std::atomic<bool> connected_ {true};
};

using ConnectionPtr = std::shared_ptr<ZovNotificationCenterConnection>;

// One queued delivery. Destroying it (after it ran, or when it is dropped) releases a blocked
// emitter.
class ZovNotificationCenterNotification {
public:
    // The epoch is captured when the delivery is made, at emit time. For example, if it is queued
    // at epoch 3 and disconnectAll then raises it to 4, deliver() sees 4 != 3 and does nothing.
    ZovNotificationCenterNotification(ConnectionPtr connection, Notification notification,
                                      std::shared_ptr<DoneSignal> waiter)
        : connection_(std::move(connection))
        , notification_(std::move(notification))
        , epoch_(connection_->receiverState_->epoch.load(std::memory_order_acquire))
        , conditionMutex_(std::move(waiter))
    {
    }
    // A moved-from shared_ptr is empty, so the moved-from object's destructor does not release the
    // emitter early.
    ZovNotificationCenterNotification(ZovNotificationCenterNotification&&) noexcept = default;
    ZovNotificationCenterNotification& operator=(ZovNotificationCenterNotification&& other) noexcept
    {
        if (this != &other) {
            if (conditionMutex_)
                conditionMutex_->signal(); // never lose a blocked emitter
            connection_ = std::move(other.connection_);
            notification_ = std::move(other.notification_);
            epoch_ = other.epoch_;
            conditionMutex_ = std::move(other.conditionMutex_);
        }
        return *this;
    }
    // Every end of a delivery (run, dropped because the run loop is gone, or purged by
    // removePendingFor) goes through here, so a blocking emitter is always woken.
    ~ZovNotificationCenterNotification()
    {
        if (conditionMutex_)
            conditionMutex_->signal();
    }

    bool isFor(const SignalObject::ReceiverState* state) const { return connection_->receiverState_.get() == state; }

    void deliver()
    {
        const auto& state = *connection_->receiverState_;
        if (!state.alive.load(std::memory_order_acquire) || state.epoch.load(std::memory_order_acquire) != epoch_)
            return;
        connection_->slot_(notification_);
    }

private:
    ConnectionPtr connection_;
    Notification notification_;
    std::uint64_t epoch_;
    std::shared_ptr<DoneSignal> conditionMutex_;
};

// The receiving side of one thread: its pending deliveries and its run loop.
class ZovNotificationCenterWorker : public Object {
public:
    static Ref<ZovNotificationCenterWorker> workerWithThread(RunLoop* runLoop)
    {
        return Ref<ZovNotificationCenterWorker>::adopt(new ZovNotificationCenterWorker(runLoop));
    }

    RunLoop* runLoop() const { return runLoop_.get(); }

    // Only an enqueue into an unscheduled queue posts a drain pass. Example: three emits before
    // the run loop turns post one perform, and all three run in one batch, in order.
    void enqueue(ZovNotificationCenterNotification delivery)
    {
        bool schedule = false;
        {
            Locker lock(pendingNotificationsMutex_);
            pendingNotifications_.push_back(std::move(delivery));
            if (!isScheduled_)
                schedule = isScheduled_ = true;
        }
        if (!schedule)
            return;
        Ref<ZovNotificationCenterWorker> self(this);
        if (runLoop_->perform([self] { self->processPendingNotifications(); }, {NSRunLoopCommonModes}, 0, this))
            return;
        // The receiving thread has ended: nothing will ever run there.
        std::deque<ZovNotificationCenterNotification> dropped;
        Locker lock(pendingNotificationsMutex_);
        dropped.swap(pendingNotifications_);
        isScheduled_ = false;
    }

    // isScheduled_ is reset under the same lock as the swap, so a delivery enqueued while this
    // batch runs posts a fresh pass and is not stranded.
    void processPendingNotifications()
    {
        std::deque<ZovNotificationCenterNotification> batch;
        {
            Locker lock(pendingNotificationsMutex_);
            isScheduled_ = false;
            batch.swap(pendingNotifications_);
        }
        while (!batch.empty()) {
            try {
                batch.front().deliver();
            } catch (const Exception& e) {
                ZovLog("ZovNotificationCenterWorker::processPendingNotifications exception in a slot: " + e.description());
            } catch (const std::exception& e) {
                ZovLog(std::string("ZovNotificationCenterWorker::processPendingNotifications exception in a slot: ") + e.what());
            }
            // Popping right after each slot wakes that delivery's blocking emitter as soon as its
            // own slot is done, not at the end of the batch.
            batch.pop_front(); // releases a blocked emitter
        }
    }

    // stable_partition keeps the remaining deliveries in emit order. The removed ones are
    // destroyed after the lock is released, which signals their waiters.
    void removePendingFor(const SignalObject::ReceiverState* state)
    {
        std::deque<ZovNotificationCenterNotification> removed; // released outside the lock
        Locker lock(pendingNotificationsMutex_);
        auto keep = std::stable_partition(pendingNotifications_.begin(), pendingNotifications_.end(),
                                          [state](const auto& d) { return !d.isFor(state); });
        std::move(keep, pendingNotifications_.end(), std::back_inserter(removed));
        pendingNotifications_.erase(keep, pendingNotifications_.end());
    }

private:
    explicit ZovNotificationCenterWorker(RunLoop* runLoop) : runLoop_(runLoop) { }

    Mutex pendingNotificationsMutex_;
    std::deque<ZovNotificationCenterNotification> pendingNotifications_ GUARDED_BY(pendingNotificationsMutex_);
    Ref<RunLoop> runLoop_;
    bool isScheduled_ GUARDED_BY(pendingNotificationsMutex_) = false;
};

// Workers are keyed by run loop pointer and kept forever. The order of connections decides the
// order in which one emit reaches its slots.
struct Registry {
    Mutex workersLock;
    std::unordered_map<RunLoop*, Ref<ZovNotificationCenterWorker>> workers GUARDED_BY(workersLock); // never removed
    Mutex connectionsLock;
    std::vector<ConnectionPtr> connections GUARDED_BY(connectionsLock); // in the order of connecting
};

Registry& registry()
{
    // Because the registry is never destroyed, SignalObjects destroyed during process exit can
    // still disconnect.
    static Registry* instance = new Registry; // lives for the whole process
    return *instance;
}

[[noreturn]] void raiseConnectionError(const char* name, const char* reason)
{
    throw Exception(name, reason);
}

} // namespace

SignalObject::SignalObject()
    : state_(std::make_shared<ReceiverState>())
{
}

SignalObject::~SignalObject()
{
    state_->alive.store(false, std::memory_order_release);
    disconnectAll();
}

void SignalObject::addSlot(std::string selector, Slot slot)
{
    Locker lock(slotsMutex_);
    slots_[std::move(selector)] = std::move(slot);
}

SignalObject::Slot SignalObject::slotNamed(std::string_view selector) const
{
    Locker lock(slotsMutex_);
    auto it = slots_.find(selector);
    return it == slots_.end() ? Slot() : it->second;
}

bool SignalObject::respondsToSelector(std::string_view selector) const
{
    return static_cast<bool>(slotNamed(selector));
}

// The search for "::" starts at the first '<'. Example: "vistel::Foo<vistel::Bar>" finds "::" at
// 6, erases 8 chars and gives "Foo<vistel::Bar>". If demangling fails, the mangled name is used.
std::string SignalObject::className() const
{
    const char* mangled = typeid(*this).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop the namespaces (vistel::, (anonymous namespace)::) of the class itself, not those
    // inside template arguments.
    const auto scope = name.rfind("::", name.find('<'));
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

// The slot is copied now, so a later addSlot replacing it does not affect this connection. The
// worker belongs to the calling thread, which is where queued slots will run.
bool SignalObject::connectSignal(SignalObject* sender, std::string signal, std::string_view selector, ConnectionType type)
{
    Slot slot = slotNamed(selector);
    if (!slot)
        throw Exception("_connect()", format("Reveiver '%@' not responds to selector '%@'", className(), selector));
    ZOV_ASSERT(sender, "Invalid sender");

    auto& r = registry();
    ZovNotificationCenterWorker* worker;
    {
        Locker lock(r.workersLock);
        RunLoop* thread = RunLoop::current();
        // operator[] inserts an empty entry on first use, which is then filled with a new worker.
        auto& entry = r.workers[thread];
        if (!entry)
            entry = ZovNotificationCenterWorker::workerWithThread(thread);
        worker = entry.get();
    }
    auto connection = std::make_shared<ZovNotificationCenterConnection>();
    connection->sender_ = sender;
    connection->receiver_ = this;
    connection->receiverState_ = state_;
    connection->signal_ = std::move(signal);
    connection->selector_ = std::string(selector);
    connection->slot_ = std::move(slot);
    connection->connectionType_ = type;
    connection->worker_ = worker;
    Locker lock(r.connectionsLock);
    r.connections.push_back(std::move(connection));
    return true;
}

namespace {

// Takes the matching connections out of the registry; answers them (released by the caller,
// outside the lock).
template <class Pred>
std::vector<ConnectionPtr> removeConnections(Pred pred, bool firstOnly = false)
{
    auto& r = registry();
    std::vector<ConnectionPtr> removed;
    Locker lock(r.connectionsLock);
    for (auto it = r.connections.begin(); it != r.connections.end();) {
        if (pred(**it)) {
            (*it)->connected_.store(false, std::memory_order_release);
            removed.push_back(std::move(*it));
            it = r.connections.erase(it);
            if (firstOnly)
                break;
        } else {
            ++it;
        }
    }
    return removed;
}

// Only connections where this object was the receiver are purged, each worker once. Deliveries
// queued to other receivers on the connections it sent stay.
void removePendingDeliveries(const std::vector<ConnectionPtr>& removed, const SignalObject* receiver,
                             SignalObject::ReceiverState* state)
{
    std::vector<ZovNotificationCenterWorker*> workers;
    for (const auto& c : removed)
        if (c->receiver_ == receiver && std::find(workers.begin(), workers.end(), c->worker_) == workers.end())
            workers.push_back(c->worker_);
    for (auto* worker : workers)
        worker->removePendingFor(state);
}

} // namespace

bool SignalObject::disconnectSignal(SignalObject* sender, std::string_view signal, std::string_view selector)
{
    auto removed = removeConnections(
        [&](const ZovNotificationCenterConnection& c) {
            return c.sender_ == sender && c.receiver_ == this && c.signal_ == signal && c.selector_ == selector;
        },
        true);
    return !removed.empty();
}

void SignalObject::disconnectAll()
{
    // Deliveries already taken out for running are skipped through the epoch.
    state_->epoch.fetch_add(1, std::memory_order_acq_rel);
    auto removed = removeConnections(
        [this](const ZovNotificationCenterConnection& c) { return c.sender_ == this || c.receiver_ == this; });
    removePendingDeliveries(removed, this, state_.get());
}

void SignalObject::disconnectAllSignals()
{
    // No epoch change and no purge here: deliveries from this sender that are already queued still
    // run.
    removeConnections([this](const ZovNotificationCenterConnection& c) { return c.sender_ == this; });
}

void SignalObject::disconnectAllSelectors()
{
    state_->epoch.fetch_add(1, std::memory_order_acq_rel);
    auto removed = removeConnections([this](const ZovNotificationCenterConnection& c) { return c.receiver_ == this; });
    removePendingDeliveries(removed, this, state_.get());
}

void SignalObject::emitSignal(std::string name, Value userInfo)
{
    emitNotification(Notification {std::move(name), {}, std::move(userInfo)});
}

// The matching set is copied under the lock and the slots run after it is released, so a slot may
// connect, disconnect or emit without deadlocking.
void SignalObject::emitNotification(Notification notification)
{
    notification.object = Ref<Object>(this);
    std::vector<ConnectionPtr> matching;
    {
        auto& r = registry();
        Locker lock(r.connectionsLock);
        for (const auto& c : r.connections)
            if (c->sender_ == this && c->signal_ == notification.name)
                matching.push_back(c);
    }
    // Slots run, and blocking emits wait, outside the connections lock.
    for (const auto& c : matching) {
        if (!c->connected_.load(std::memory_order_acquire))
            continue; // disconnected by an earlier slot of this emit
        RunLoop* receiverThread = c->worker_ ? c->worker_->runLoop() : nullptr;
        if (!receiverThread)
            raiseConnectionError("_makeRealConnectionType()", "Both senderThread and receiverThread must be specified");
        // sameThread compares with the connecting thread, not with the sender's thread.
        const bool sameThread = receiverThread->isCurrent();
        // runNow checks only alive, not the epoch, because it runs synchronously with the emit.
        auto runNow = [&] {
            if (c->receiverState_->alive.load(std::memory_order_acquire))
                c->slot_(notification);
        };
        switch (c->connectionType_) {
        case ConnectionType::Direct:
            runNow();
            break;
        case ConnectionType::Automatic:
            if (sameThread)
                runNow();
            else
                c->worker_->enqueue(ZovNotificationCenterNotification(c, notification, nullptr));
            break;
        // Queued goes through the run loop even when the emitter is on the connecting thread.
        case ConnectionType::Queued:
            c->worker_->enqueue(ZovNotificationCenterNotification(c, notification, nullptr));
            break;
        case ConnectionType::BlockingQueued:
            // On the connecting thread the slot runs at once; waiting there would block the very
            // run loop that has to deliver it.
            if (sameThread) {
                runNow();
            } else {
                auto waiter = std::make_shared<DoneSignal>();
                c->worker_->enqueue(ZovNotificationCenterNotification(c, notification, waiter));
                // wait() returns when the delivery is destroyed, whether its slot ran or the
                // delivery was dropped.
                waiter->wait();
            }
            break;
        default:
            raiseConnectionError("_makeRealConnectionType()", "Invalid connectionType");
        }
    }
}

} // namespace vistel
