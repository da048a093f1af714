#pragma once

#include "platform/Executor.hpp"

#include <QObject>

#include <memory>
#include <string>

namespace quorvex {

class SystemSounds;
class UserNotificationCenter;

// The completion sound and the user notifications after an operation, each switched by the
// setting the caller passes. Main thread only.
class FeedbackNotifier : public QObject {
public:
    // The event sound played on completion.
    static constexpr const char* completionSoundEvent = "complete";

    // `mainThread` runs the notification work after the call has returned.
    FeedbackNotifier(SystemSounds& sounds, UserNotificationCenter& notifications, Executor mainThread);
    ~FeedbackNotifier();
    FeedbackNotifier(const FeedbackNotifier&) = delete;
    FeedbackNotifier& operator=(const FeedbackNotifier&) = delete;

    void playCompletionSound(bool enabled);
    // Returns at once; the notification follows when permission allows, else is dropped.
    void postSystemNotification(const std::string& title, const std::string& body, bool enabled);

    [[nodiscard]] bool hasRequestedAuthorizationThisSession() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
