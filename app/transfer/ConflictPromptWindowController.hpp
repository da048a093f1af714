#pragma once

#include "app/platform/PanelHost.hpp"
#include "core/model/ConflictPrompt.hpp"

#include <QObject>
#include <QTimer>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvex {

class ConflictPromptViewModel;
class LocalizationEngine;
class TransferControlHandle;

// Turns a transfer's question about a name clash into the conflict dialog and blocks the asking
// engine worker until the user answers. Transfers running side by side may ask at the same
// time: their questions are shown one at a time, in the order they came, and each is answered
// exactly once. Closing the dialog, cancelling the asking transfer or destroying the controller
// answers "cancel the transfer", so no worker waits for ever.
class ConflictPromptWindowController : public QObject {
public:
    static constexpr int panelWidth = 560;
    // How often a shown question looks whether its transfer was cancelled elsewhere (the
    // progress panel's own button).
    static constexpr std::chrono::milliseconds cancellationCheckInterval{250};

    explicit ConflictPromptWindowController(PanelFactory panels);
    ~ConflictPromptWindowController();
    ConflictPromptWindowController(const ConflictPromptWindowController&) = delete;
    ConflictPromptWindowController& operator=(const ConflictPromptWindowController&) = delete;

    // On an engine worker, never on the main thread (it would wait for itself; there the answer
    // is "cancel" at once). `asker` is the asking transfer's handle: once it is cancelled its
    // questions are answered "cancel" without being shown.
    [[nodiscard]] TransferConflictResponse requestDecisionSynchronously(
        const TransferConflictPrompt& prompt, const LocalizationEngine& localization,
        std::shared_ptr<const TransferControlHandle> asker = nullptr);

    // Main thread: cancels the transfer and answers its questions, shown or waiting, with
    // "cancel"; any it asks later gets that answer at once.
    void cancelTransfer(TransferControlHandle& asker);

    // Main thread: the model of the question shown now, if any.
    [[nodiscard]] ConflictPromptViewModel* currentViewModel() const { return shown_ ? shown_->model.get() : nullptr; }
    [[nodiscard]] bool isShown() const;
    // Questions asked and not yet shown.
    [[nodiscard]] std::size_t waitingQuestionCount() const;

    [[nodiscard]] static PanelOptions panelOptions();
    [[nodiscard]] static TransferConflictResponse cancelResponse()
    {
        return {TransferConflictDecision::cancelTransfer, false};
    }

private:
    struct Question {
        TransferConflictPrompt prompt;
        const LocalizationEngine* localization;
        std::shared_ptr<const TransferControlHandle> asker;
        std::optional<TransferConflictResponse> answer;  // guarded by Shared::lock
    };
    // What the waiting workers share with the main thread; outlives the controller while a
    // worker still holds it.
    struct Shared {
        std::mutex lock;
        std::condition_variable answered;
        std::deque<std::shared_ptr<Question>> waiting;
        bool closed = false;
    };
    struct ShownQuestion {
        std::shared_ptr<Question> question;
        std::shared_ptr<ConflictPromptViewModel> model;
    };

    void showNext();
    // The shown question leaves the screen with this answer (unless it has one already).
    void finishShown(const TransferConflictResponse& response);
    void decide(const std::shared_ptr<Question>& question, const TransferConflictResponse& response);
    void dismissed(const std::shared_ptr<Question>& question);
    void checkShownQuestionCancelled();
    static bool answer(Shared& shared, Question& question, const TransferConflictResponse& response);

    PanelFactory panels_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    QTimer cancellationCheck_;
    // One dialog for every question, centred again each time; its view binds to panelModel_,
    // kept while the dialog is hidden.
    std::shared_ptr<ConflictPromptViewModel> panelModel_;
    std::unique_ptr<Panel> panel_;  // destroyed before its model
    std::unique_ptr<ShownQuestion> shown_;
    // The workers' way back with "a question waits", made on the main thread.
    std::function<void(std::function<void(ConflictPromptWindowController&)>)> wayBack_;
};

}  // namespace quorvex
