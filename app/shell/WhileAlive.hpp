#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorvex {

// A weak hold on an operation class of the main thread: the callbacks it hands out run only while
// it exists (work coming back from a worker goes through MainThread::postTo). The owner keeps it
// as its last member.
template <typename Owner>
class WhileAlive {
public:
    explicit WhileAlive(Owner& owner) : self_(std::make_shared<Owner*>(&owner)) {}
    WhileAlive(const WhileAlive&) = delete;
    WhileAlive& operator=(const WhileAlive&) = delete;

    // A callback that runs `call(owner, arguments...)`, or nothing once the owner is gone.
    template <typename Call>
    [[nodiscard]] auto callback(Call call) const
    {
        return [self = std::weak_ptr<Owner*>(self_), call = std::move(call)](auto&&... arguments) {
            if (const auto owner = self.lock()) call(**owner, std::forward<decltype(arguments)>(arguments)...);
        };
    }

    // The same with its argument types named, for a caller that needs a std::function of them.
    template <typename... Args>
    [[nodiscard]] std::function<void(Args...)> function(
        std::type_identity_t<std::function<void(Owner&, Args...)>> call) const
    {
        return callback(std::move(call));
    }

private:
    std::shared_ptr<Owner*> self_;
};

}  // namespace quorvex
