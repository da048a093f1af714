/*
 * Posts by name through the current notification center and hands each observer a token that owns
 * the registration until it is cancelled or destroyed.
 */
#include "core/sharedstate/NamedNotifier.hpp"

#include "platform/NamedNotifications.hpp"

namespace quorvex {

namespace NamedNotifier {

void post(const std::string& name) { NamedNotificationCenter::current()->post(name); }

std::unique_ptr<NamedNotificationToken> observe(const std::string& name, std::function<void()> handler,
                                                Executor executor)
{
    auto center = NamedNotificationCenter::current();
    const auto id = center->addObserver(name, std::move(handler), std::move(executor));
    // The constructor is private and open to this function as a friend, so std::make_unique could
    // not call it.
    return std::unique_ptr<NamedNotificationToken>(new NamedNotificationToken(name, std::move(center), id));
}

}  // namespace NamedNotifier

NamedNotificationToken::NamedNotificationToken(std::string name, std::shared_ptr<NamedNotificationCenter> center,
                                               std::uint64_t observerID)
    : name_(std::move(name)), center_(std::move(center)), observerID_(observerID)
{
}

NamedNotificationToken::~NamedNotificationToken() { cancel(); }

void NamedNotificationToken::cancel()
{
    if (isCancelled_) return;
    isCancelled_ = true;
    center_->removeObserver(observerID_);
    // Lets go of the center at once, so a cancelled token that is kept around does not keep the
    // center alive.
    center_.reset();
}

}  // namespace quorvex
