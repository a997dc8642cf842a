/*
 * Keeps registrations as shared pointers in a locked vector: adding appends, removing partitions
 * matches out, and posting copies the matches under the lock, then calls them with it released.
 * Callbacks may thus add or remove observers without deadlock, and a removed registration stays
 * alive for a post that already holds it, where its removed flag makes the post skip it.
 */
#include "Platform/NotificationCenter.h"

#include <algorithm>
#include <atomic>

namespace vistel {

struct NotificationCenter::Registration {
    const void* observer;
    Callback callback;
    std::string name;
    const Object* object;
    std::atomic<bool> removed {false};
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter; // lives past static destruction
    return *center;
}

void NotificationCenter::addObserver(const void* observer, Callback callback, std::string name, const Object* object)
{
    // An empty callback is dropped, so posting never calls an empty function.
    if (!callback)
        return;
    auto registration = std::make_shared<Registration>();
    registration->observer = observer;
    registration->callback = std::move(callback);
    registration->name = std::move(name);
    registration->object = object;
    Locker lock(mutex_);
    registrations_.push_back(std::move(registration));
}

void NotificationCenter::removeObserver(const void* observer)
{
    removeObserver(observer, {}, nullptr);
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name, const Object* object)
{
    std::vector<std::shared_ptr<Registration>> removed;
    {
        Locker lock(mutex_);
        // stable_partition keeps the survivors in registration order, which delivery order
        // follows; an empty name or null object matches any.
        auto keep = std::stable_partition(registrations_.begin(), registrations_.end(), [&](const auto& r) {
            return !(r->observer == observer && (name.empty() || r->name == name) && (!object || r->object == object));
        });
        removed.assign(keep, registrations_.end());
        registrations_.erase(keep, registrations_.end());
    }
    // The flags are set after the unlock; a post that copied these pointers earlier checks them
    // before each call.
    for (auto& r : removed)
        r->removed.store(true, std::memory_order_release);
}

bool NotificationCenter::hasObserverOf(std::string_view name, const Object* object) const
{
    // A null object is never observed specifically, so this is false even when observers of every
    // object exist.
    if (!object)
        return false;
    Locker lock(mutex_);
    return std::any_of(registrations_.begin(), registrations_.end(),
                       [&](const auto& r) { return r->object == object && r->name == name; });
}

void NotificationCenter::postNotification(const Notification& notification)
{
    std::vector<std::shared_ptr<Registration>> matching;
    {
        Locker lock(mutex_);
        // An empty registered name hears every name, and a null registered object hears every
        // sender.
        for (const auto& r : registrations_)
            if ((r->name.empty() || r->name == notification.name) && (!r->object || r->object == notification.object.get()))
                matching.push_back(r);
    }
    // Each registration is checked just before its call, so one removed by an earlier
    // callback of this post is skipped.
    for (auto& r : matching)
        if (!r->removed.load(std::memory_order_acquire))
            r->callback(notification);
}

void NotificationCenter::postNotificationName(std::string name, Ref<Object> object, Value userInfo)
{
    postNotification(Notification {std::move(name), std::move(object), std::move(userInfo)});
}

} // namespace vistel
