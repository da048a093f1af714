/*
 * Forwards posts and observations to the process's current notification center, and ties each
 * observation to a token whose destruction ends it.
 */
#include "core/sharedstate/DarwinNotifier.hpp"

#include "platform/NamedNotifications.hpp"

namespace quorvex {

namespace DarwinNotifier {

void post(const std::string& name)
{
    NamedNotificationCenter::current()->post(name);
}

std::unique_ptr<DarwinNotificationToken> observe(const std::string& name, std::function<void()> handler,
                                                 Executor executor)
{
    auto center = NamedNotificationCenter::current();
    const auto id = center->addObserver(name, std::move(handler), std::move(executor));
    // The token takes over the same center that issued `id`, so the observer is later removed from
    // there, whatever current() returns by then.
    return std::unique_ptr<DarwinNotificationToken>(new DarwinNotificationToken(name, std::move(center), id));
}

}  // namespace DarwinNotifier

DarwinNotificationToken::DarwinNotificationToken(std::string name, std::shared_ptr<NamedNotificationCenter> center,
                                                 std::uint64_t observerID)
    : name_(std::move(name)), center_(std::move(center)), observerID_(observerID)
{
}

DarwinNotificationToken::~DarwinNotificationToken()
{
    cancel();
}

void DarwinNotificationToken::cancel()
{
    // The destructor calls this again after an explicit cancel, when `center_` has already been
    // reset and must not be used.
    if (isCancelled_) return;
    isCancelled_ = true;
    center_->removeObserver(observerID_);
    center_.reset();
}

}  // namespace quorvex
