#pragma once

#include "platform/Executor.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvex {

class NamedNotificationCenter;
class NamedNotificationToken;

// Posts and observes the system-wide notifications that wake the other program. They carry
// nothing but their name: receivers re-read the shared files or the mirror.
namespace NamedNotifier {

// Never fails; a notification no one observes is lost.
void post(const std::string& name);

// Calls `handler` for each delivery of `name` until the token is cancelled or destroyed. The
// handler runs through `executor` when one is given (the owner's main loop), else on the
// notification thread; either way it receives no payload.
[[nodiscard]] std::unique_ptr<NamedNotificationToken> observe(const std::string& name, std::function<void()> handler,
                                                              Executor executor = {});

}  // namespace NamedNotifier

// Owns one observation; it ends at the first cancel() or at destruction.
class NamedNotificationToken {
public:
    ~NamedNotificationToken();
    NamedNotificationToken(const NamedNotificationToken&) = delete;
    NamedNotificationToken& operator=(const NamedNotificationToken&) = delete;

    // Ends the observation; later calls do nothing. Meant for the owner's thread.
    void cancel();

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] bool isCancelled() const { return isCancelled_; }

private:
    NamedNotificationToken(std::string name, std::shared_ptr<NamedNotificationCenter> center, std::uint64_t observerID);
    friend std::unique_ptr<NamedNotificationToken> NamedNotifier::observe(const std::string&, std::function<void()>,
                                                                          Executor);

    std::string name_;
    // The center the observer was added to, so it is removed there even after a test swapped
    // the process's center.
    std::shared_ptr<NamedNotificationCenter> center_;
    std::uint64_t observerID_ = 0;
    bool isCancelled_ = false;
};

}  // namespace quorvex
