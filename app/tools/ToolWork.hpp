#pragma once

#include "platform/Executor.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace quorvex::ToolWork {

// Long work of the tool windows on the shared thread pool. A model may be given another executor
// (tests run the queued work by hand, in any order).
[[nodiscard]] Executor threadPool();

// Runs `step` on the main loop with the model, if the model still exists by then; otherwise the
// step is dropped. Callable from any thread: the pointer is only looked at on the main thread.
template <typename Model, typename Step>
void backOnMain(QPointer<Model> model, Step step)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = std::move(model), step = std::move(step)]() mutable {
            if (model) step(*model);
        },
        Qt::QueuedConnection);
}

}  // namespace quorvex::ToolWork
