#pragma once

#include "app/platform/PanelHost.hpp"

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvex {

class TransferProgressViewModel;

// The small floating panel that shows one job's progress without taking the focus, top right on
// the screen. The queue presents a job's model in it, hides it after an error and asks it to
// close itself a while after the last job ended cleanly. Main thread only.
//
// One panel serves every job: made and placed at the first presentation, it then shows each
// model presented in place, so a place the user moved it to stays from job to job.
class TransferProgressWindowController : public QObject {
public:
    // Runs a step after a delay on the main loop.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds autoCloseDelay{2500};
    static constexpr int panelWidth = 460;
    static constexpr int screenInset = 20;

    TransferProgressWindowController(PanelFactory panels, Scheduler schedule);
    ~TransferProgressWindowController();
    TransferProgressWindowController(const TransferProgressWindowController&) = delete;
    TransferProgressWindowController& operator=(const TransferProgressWindowController&) = delete;

    // Shows the model in the panel, where it is, and cancels a pending automatic close.
    void present(const std::shared_ptr<TransferProgressViewModel>& viewModel);
    // Hides the panel and forgets the current model.
    void close();
    // After the last job: closes the panel after a while, unless the job failed or the shown
    // model has automatic closing off.
    void scheduleAutoCloseIfNeeded(bool hasFailures);

    [[nodiscard]] TransferProgressViewModel* currentViewModel() const { return currentViewModel_.get(); }
    [[nodiscard]] bool isShown() const;
    [[nodiscard]] bool isAutoClosePending() const { return autoCloseCancelled_ != nullptr; }

    [[nodiscard]] static PanelOptions panelOptions();

private:
    void cancelAutoClose();

    PanelFactory panels_;
    Scheduler schedule_;
    // The model the panel's view binds to, kept while the panel hides it.
    std::shared_ptr<TransferProgressViewModel> panelModel_;
    std::unique_ptr<Panel> panel_;  // destroyed before its model
    std::shared_ptr<TransferProgressViewModel> currentViewModel_;
    // Set while an automatic close waits; the waiting step sees it turn true when cancelled.
    std::shared_ptr<bool> autoCloseCancelled_;
};

// Releases an object on a later turn of the main loop (a view's model may be replaced from inside
// a callback its view is still running), or when `owner` goes, whichever comes first.
void releaseOnNextTurn(std::shared_ptr<void> object, QObject& owner);

}  // namespace quorvex
