#pragma once

// What the transfer queue's and its panels' tests share: a home and shared folder of their own
// with the shipped language packs, fake pasteboards and notifications, steps on a fake clock,
// and a wait that runs the main loop until engine threads have reported.

#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quorvex::testing {

// Delayed steps on a fake clock: they wait until the test moves the clock past their time.
class FakeScheduler {
public:
    struct Step {
        std::chrono::milliseconds at;
        std::function<void()> work;
    };

    [[nodiscard]] TransferProgressWindowController::Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) {
            steps.push_back({now + delay, std::move(work)});
        };
    }

    // Moves the clock on, running each step that falls due, earliest first.
    void advance(std::chrono::milliseconds elapsed)
    {
        const auto until = now + elapsed;
        for (;;) {
            const auto due =
                std::min_element(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
            if (due == steps.end() || due->at > until) break;
            auto step = std::move(*due);
            steps.erase(due);
            now = std::max(now, step.at);
            step.work();
        }
        now = until;
    }

    std::chrono::milliseconds now{0};
    std::vector<Step> steps;
};

// Runs the main loop until the condition holds; false when it still does not after `limit`
// (a bound against a hang, not a measurement).
inline bool runMainLoopUntil(const std::function<bool()>& condition,
                             std::chrono::seconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Lets the main loop run the work already posted to it (deferred releases, queued reports).
inline void drainMainLoop()
{
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A home, a bundle with the shipped language packs, a shared folder and English texts.
class TransferTestEnvironment : public AppTestEnvironment {
protected:
    TransferTestEnvironment()
    {
        localization = std::make_unique<LocalizationEngine>(container, "en", std::vector<std::string>{"en"});
    }
    ~TransferTestEnvironment() override { drainMainLoop(); }

    SharedContainerStore container{folder / "shared", true, true};
    std::unique_ptr<LocalizationEngine> localization;
    FakeScheduler clock;
};

}  // namespace quorvex::testing
