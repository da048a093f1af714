#pragma once

#include "platform/SerialWorker.hpp"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvex {

// A change of the shared state that its volume did not let finish within the deadline (a frozen
// or stalled disk). Nothing is lost: the change still lands later, in order with the others.
class StateFolderTimeout : public std::system_error {
public:
    explicit StateFolderTimeout(std::chrono::milliseconds deadline);

    // How long the change was waited for.
    [[nodiscard]] std::chrono::milliseconds waited() const { return waited_; }

private:
    std::chrono::milliseconds waited_;
};

// The one thread on which the main loop's changes of the shared state folder run, in order, so
// that the loop waits for a frozen or stalled disk at most a deadline.
namespace StateFolderThread {

// About as long as a person waits for a click to do something; also how long the state's stores
// wait for a lock another program holds.
inline constexpr std::chrono::milliseconds deadline{2000};

[[nodiscard]] SerialWorker& worker();

// The waits of one command on this thread share one deadline, so that a command that makes several
// state changes holds its caller about one deadline in all, not one per change: while an object
// of this class lives on the calling thread, each wait there lasts at most what is left of it (a
// change the disk holds past that is given up on, and lands later in order). Nested ones end at the
// earlier end.
class SharedDeadline {
public:
    explicit SharedDeadline(std::chrono::milliseconds total = deadline);
    ~SharedDeadline();
    SharedDeadline(const SharedDeadline&) = delete;
    SharedDeadline& operator=(const SharedDeadline&) = delete;

    // `within`, or what is left of the calling thread's shared deadline when that is shorter; never
    // below a moment, the least wait in which a step blocked on the disk can be told.
    [[nodiscard]] static std::chrono::milliseconds bound(std::chrono::milliseconds within);

private:
    std::optional<std::chrono::steady_clock::time_point> outer_;
};

// What a change gave: its result, or what it threw.
template <typename Result>
using Outcome = std::variant<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>, std::exception_ptr>;

// Runs `work` there after what was handed over before and gives its result, with what it throws
// thrown here; StateFolderTimeout when the disk did not let it finish within `within`. `work`
// owns what it uses (captures by value): it may run after the caller gave up. What it gives once
// it lands after that goes to `landed` on that thread, so that the caller's copy of the state can
// catch up with the disk.
template <typename Work>
auto run(Work work, std::chrono::milliseconds within = deadline,
         std::function<void(Outcome<std::invoke_result_t<Work&>>)> landed = {})
{
    using Result = std::invoke_result_t<Work&>;
    using Value = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
    const auto patience = SharedDeadline::bound(within);
    auto outcome = worker().runWithin<Outcome<Result>>(
        patience,
        [work = std::move(work)]() mutable -> Outcome<Result> {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    return Value{};
                } else {
                    return work();
                }
            } catch (...) {
                return std::current_exception();
            }
        },
        std::move(landed));
    if (!outcome) throw StateFolderTimeout(patience);
    if (const auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<Result>) return std::get<Value>(std::move(*outcome));
}

}  // namespace StateFolderThread

}  // namespace quorvex
