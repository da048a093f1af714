/*
 * Counts sleep inhibitions through their lifetimes: a request keeps its reason and returns an
 * object that raises a shared counter when built and lowers it when destroyed.
 */
#pragma once

#include "app/platform/ProcessActivities.hpp"

#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// Counts the inhibitions handed out and those still held.
class FakeProcessActivities final : public ProcessActivities {
public:
    std::vector<std::string> reasons;
    [[nodiscard]] int held() const { return *held_; }

    std::unique_ptr<SleepInhibition> beginPreventingSleep(const std::string& reason) override
    {
        reasons.push_back(reason);
        return std::make_unique<Inhibition>(held_);
    }

private:
    struct Inhibition final : SleepInhibition {
        explicit Inhibition(std::shared_ptr<int> held) : held(std::move(held)) { ++*this->held; }
        ~Inhibition() override { --*held; }
        std::shared_ptr<int> held;
    };
    // Shared with each inhibition, so one that outlives this object still lowers a live counter.
    std::shared_ptr<int> held_ = std::make_shared<int>(0);
};

}  // namespace quorvex::testing
