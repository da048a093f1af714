#include "app/platform/FeedbackNotifier.hpp"

#include "app/platform/SystemSounds.hpp"
#include "app/platform/UserNotifications.hpp"
#include "platform/Bundle.hpp"
#include "platform/Uuid.hpp"

namespace quorvex {

struct FeedbackNotifier::State {
    SystemSounds& sounds;
    UserNotificationCenter& notifications;
    Executor mainThread;
    bool hasRequestedAuthorizationThisSession = false;

    void enqueueNotification(const std::string& title, const std::string& body)
    {
        notifications.add(Uuid::random().uuidString(), title, body);
    }
};

FeedbackNotifier::FeedbackNotifier(SystemSounds& sounds, UserNotificationCenter& notifications, Executor mainThread)
    : state_(std::make_shared<State>(State{sounds, notifications, std::move(mainThread)}))
{
}

FeedbackNotifier::~FeedbackNotifier() = default;

bool FeedbackNotifier::hasRequestedAuthorizationThisSession() const
{
    return state_->hasRequestedAuthorizationThisSession;
}

void FeedbackNotifier::playCompletionSound(bool enabled)
{
    if (enabled) (void)state_->sounds.play(completionSoundEvent);
}

void FeedbackNotifier::postSystemNotification(const std::string& title, const std::string& body, bool enabled)
{
    if (!enabled) return;
    if (Bundle::main().bundlePath().extension() != ".app") return;
    // Every step holds the notifier weakly: work left over after it is gone does nothing.
    std::weak_ptr<State> weak = state_;
    state_->mainThread([weak, title, body] {
        const auto state = weak.lock();
        if (!state) return;
        state->notifications.authorizationStatus([weak, title, body](NotificationAuthorization status) {
            const auto state = weak.lock();
            if (!state) return;
            switch (status) {
            case NotificationAuthorization::authorized: state->enqueueNotification(title, body); return;
            case NotificationAuthorization::notDetermined:
                if (state->hasRequestedAuthorizationThisSession) return;
                state->hasRequestedAuthorizationThisSession = true;
                state->notifications.requestAuthorization([weak, title, body](bool granted) {
                    const auto state = weak.lock();
                    if (state && granted) state->enqueueNotification(title, body);
                });
                return;
            case NotificationAuthorization::denied: return;
            }
        });
    });
}

}  // namespace quorvex
