#pragma once

#include "platform/Executor.hpp"

#include <QCoreApplication>
#include <QPointer>

#include <cassert>
#include <functional>
#include <type_traits>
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

// The one way back to the main thread: runs `step` there with the object, if the object still
// exists by then; otherwise the step is dropped. Callable from any thread: the pointer is only
// looked at on the main thread. `mainThread` is the main loop unless a test pumps its own.
template <typename Object, typename Step>
void postTo(QPointer<Object> object, Step step, const Executor& mainThread = executor())
{
    mainThread([object = std::move(object), step = std::move(step)]() mutable {
        if (object) step(*object);
    });
}

// postTo with its receiver fixed ahead, for work that hands its result over later from a worker.
template <typename Object>
[[nodiscard]] std::function<void(std::function<void(Object&)>)> wayBackTo(Object& object,
                                                                          Executor mainThread = executor())
{
    return [object = QPointer<Object>(&object), mainThread = std::move(mainThread)](std::function<void(Object&)> step) {
        postTo(object, std::move(step), mainThread);
    };
}

// A callback for a part that calls back on the main thread (a monitor, a window, a signal): each
// call runs `step(object, arguments...)` while the object exists, else nothing. With `via` (the
// main loop, the prompt queue's turn) each call is handed to it with copies of its arguments, and
// the object is looked at only when the step runs. A step that answers (a key's decider) runs at
// once and answers its type's default once the object is gone.
template <typename Object, typename Step>
[[nodiscard]] auto callbackTo(Object& object, Step step, Executor via = {})
{
    return [object = QPointer<Object>(&object), step = std::move(step), via = std::move(via)](auto&&... arguments) {
        using Answer = std::invoke_result_t<const Step&, Object&, decltype(arguments)...>;
        if constexpr (!std::is_void_v<Answer>) {
            assert(!via);
            return object ? step(*object, std::forward<decltype(arguments)>(arguments)...) : Answer();
        } else if (!via) {
            if (object) step(*object, std::forward<decltype(arguments)>(arguments)...);
        } else {
            postTo(
                object,
                [step, ... copies = std::decay_t<decltype(arguments)>(std::forward<decltype(arguments)>(arguments))](
                    Object& receiver) { step(receiver, copies...); },
                via);
        }
    };
}

}  // namespace quorvex::MainThread
