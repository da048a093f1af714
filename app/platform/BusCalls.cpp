/*
 * Sends D-Bus calls asynchronously and hands each reply to a callback through a watcher object
 * that lives until its answer arrives.
 */
#include "app/platform/BusCalls.hpp"

#include <QDBusPendingCallWatcher>

namespace quorvex {

void BusCalls::whenAnswered(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMilliseconds,
                            std::function<void(const QDBusMessage& reply)> completion)
{
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMilliseconds));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [completion = std::move(completion)](QDBusPendingCallWatcher* finished) {
                         // The watcher has no parent, so it frees itself here, deferred because
                         // its own signal is still running.
                         finished->deleteLater();
                         completion(finished->reply());
                     });
}

}  // namespace quorvex
