#pragma once

#include "platform/Executor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace quorvex::MainThread {

// Queues work on the application's main loop, after what is queued already. Callable from any
// thread.
void post(std::function<void()> work);

// Ends the main loop, and with it the loop of every prompt that is up, and remembers that it was
// asked to: work that goes on after a prompt ended can tell a quit from the user's answer.
void quit();
[[nodiscard]] bool isQuitting();

// Test seam: isQuitting() holds while the object lives, without ending any loop.
class ScopedQuitting {
public:
    ScopedQuitting();
    ~ScopedQuitting();
    ScopedQuitting(const ScopedQuitting&) = delete;
    ScopedQuitting& operator=(const ScopedQuitting&) = delete;
};

// `post` as an executor, for the parts that take one.
[[nodiscard]] Executor executor();

// Runs `step` on the main loop with the object, if the object still exists by then; otherwise the
// step is dropped. Callable from any thread: the pointer is only looked at on the main thread.
template <typename Object, typename Step>
void postTo(QPointer<Object> object, Step step)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [object = std::move(object), step = std::move(step)]() mutable {
            if (object) step(*object);
        },
        Qt::QueuedConnection);
}

}  // namespace quorvex::MainThread
