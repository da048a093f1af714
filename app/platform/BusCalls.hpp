#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

#include <functional>

namespace quorvex {

// D-Bus calls that never hold up the main loop.
namespace BusCalls {

// Sends the call and returns at once; the completion runs with the reply (or the error, a
// time-out included) on this thread's event loop.
void whenAnswered(const QDBusConnection& bus, const QDBusMessage& call, int timeoutMilliseconds,
                  std::function<void(const QDBusMessage& reply)> completion);

}  // namespace BusCalls

}  // namespace quorvex
