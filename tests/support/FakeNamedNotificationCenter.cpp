/*
 * Records posted names and hands each post to the observers registered under exactly that name,
 * with one mutex guarding the shared state. A post collects its deliveries under the lock but
 * dispatches them after letting go, so a handler run on the spot can post, add or remove observers
 * without deadlock.
 */
#include "tests/support/FakeNamedNotificationCenter.hpp"

#include <utility>

namespace quorvex {

void FakeNamedNotificationCenter::post(const std::string& name)
{
    std::vector<std::pair<std::shared_ptr<NotificationDelivery>, Executor>> due;
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(name);
        for (const auto& [id, observer] : observers_)
            if (observer.name == name) due.emplace_back(observer.delivery, observer.executor);
    }
    for (const auto& [delivery, executor] : due) NotificationDelivery::dispatch(delivery, executor);
}

std::uint64_t FakeNamedNotificationCenter::addObserver(const std::string& name, Handler handler, Executor executor)
{
    std::lock_guard lock(mutex_);
    const auto id = nextID_++;
    observers_.emplace(id,
                       Observer{name, std::make_shared<NotificationDelivery>(std::move(handler)), std::move(executor)});
    return id;
}

void FakeNamedNotificationCenter::removeObserver(std::uint64_t observerID)
{
    std::lock_guard lock(mutex_);
    const auto found = observers_.find(observerID);
    if (found == observers_.end()) return;
    // A post that has already copied this shared delivery can still see the flag, which erasing
    // the map entry alone would not give it.
    found->second.delivery->active = false;
    observers_.erase(found);
}

std::vector<std::string> FakeNamedNotificationCenter::posted() const
{
    std::lock_guard lock(mutex_);
    return posted_;
}

void FakeNamedNotificationCenter::clearPosted()
{
    std::lock_guard lock(mutex_);
    posted_.clear();
}

}  // namespace quorvex
