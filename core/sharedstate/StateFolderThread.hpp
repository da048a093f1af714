#pragma once

#include "platform/SerialWorker.hpp"

#include <chrono>
#include <exception>
#include <functional>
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
};

// The one thread on which the main loop's changes of the shared state folder run, in order, so
// that the loop waits for a frozen or stalled disk at most a deadline.
namespace StateFolderThread {

// About as long as a person waits for a click to do something; also how long the state's stores
// wait for a lock another program holds.
inline constexpr std::chrono::milliseconds deadline{2000};

[[nodiscard]] SerialWorker& worker();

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
    auto outcome = worker().runWithin<Outcome<Result>>(
        within,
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
    if (!outcome) throw StateFolderTimeout(within);
    if (const auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
    if constexpr (!std::is_void_v<Result>) return std::get<Value>(std::move(*outcome));
}

}  // namespace StateFolderThread

}  // namespace quorvex
