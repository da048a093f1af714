/*
 * Plays the completion sound and posts user notifications, the latter in steps: a hop through the
 * executor, a query of the permission, and, if it is still undecided, a request for it. The
 * notification's title and body travel through the callbacks by copy, since the caller's strings
 * may be gone by then. The shared state remembers whether permission was already requested.
 */
#include "app/platform/FeedbackNotifier.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/SystemSounds.hpp"
#include "app/platform/UserNotifications.hpp"
#include "platform/Bundle.hpp"
#include "platform/Uuid.hpp"

namespace quorvex {

struct FeedbackNotifier::State {
    SystemSounds& sounds;
    UserNotificationCenter& notifications;
    Executor mainThread;
    // Set before the first request goes out and never cleared, so one notifier asks at most once.
    bool hasRequestedAuthorizationThisSession = false;

    void enqueueNotification(const std::string& title, const std::string& body)
    {
        // A fresh random identifier keeps two notifications with the same text apart.
        notifications.add(Uuid::random().uuidString(), title, body);
    }
};

FeedbackNotifier::FeedbackNotifier(SystemSounds& sounds, UserNotificationCenter& notifications, Executor mainThread)
    : state_(std::make_unique<State>(State{sounds, notifications, std::move(mainThread)}))
{
}

// Defaulted here because the unique_ptr needs the complete State to delete it.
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
    // Outside a bundle whose path ends in ".app" the notification is dropped before permission is
    // even queried.
    if (Bundle::main().bundlePath().extension() != ".app") return;
    // Every step comes back to the notifier only while it exists.
    state_->mainThread(MainThread::callbackTo(*this, [title, body](FeedbackNotifier& notifier) {
        notifier.state_->notifications.authorizationStatus(
            MainThread::callbackTo(notifier, [title, body](FeedbackNotifier& asked, NotificationAuthorization status) {
                auto& state = *asked.state_;
                switch (status) {
                case NotificationAuthorization::authorized: state.enqueueNotification(title, body); return;
                case NotificationAuthorization::notDetermined:
                    // A notification that arrives while the question is still open is dropped, not
                    // queued.
                    if (state.hasRequestedAuthorizationThisSession) return;
                    state.hasRequestedAuthorizationThisSession = true;
                    state.notifications.requestAuthorization(
                        MainThread::callbackTo(asked, [title, body](FeedbackNotifier& granting, bool granted) {
                            // The notification that caused the question is posted once permission
                            // is granted; a refusal drops it.
                            if (granted) granting.state_->enqueueNotification(title, body);
                        }));
                    return;
                case NotificationAuthorization::denied: return;
                }
            }));
    }));
}

}  // namespace quorvex
