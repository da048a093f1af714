#pragma once

#include "app/platform/UserNotifications.hpp"

#include <functional>
#include <string>
#include <vector>

namespace quorvex::testing {

// A notification center whose permission the test sets; a permission request waits until the
// test answers it, as the system's dialog would.
class FakeUserNotificationCenter final : public UserNotificationCenter {
public:
    struct Posted {
        std::string identifier, title, body;
    };

    NotificationAuthorization status = NotificationAuthorization::authorized;
    int authorizationRequests = 0;
    std::vector<Posted> posted;

    void authorizationStatus(std::function<void(NotificationAuthorization)> completion) override { completion(status); }
    void requestAuthorization(std::function<void(bool)> completion) override
    {
        ++authorizationRequests;
        pending_.push_back(std::move(completion));
    }
    void add(const std::string& identifier, const std::string& title, const std::string& body) override
    {
        posted.push_back({identifier, title, body});
    }

    // Answers every waiting permission request.
    void answerRequests(bool granted)
    {
        status = granted ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
        auto waiting = std::move(pending_);
        pending_.clear();
        for (auto& completion : waiting) completion(granted);
    }

private:
    std::vector<std::function<void(bool)>> pending_;
};

}  // namespace quorvex::testing
