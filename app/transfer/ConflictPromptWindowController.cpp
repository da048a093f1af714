/*
 * Carries questions from blocked transfer workers to one reusable dialog on the main thread and
 * carries the answers back. A worker puts its question in a shared queue, posts a wake-up to the
 * main thread and sleeps on a condition variable until its own question has an answer. The main
 * thread takes questions from the front, shows one at a time and moves on when it is finished. The
 * queue, the answers and the closed flag are guarded by one mutex; the panel and the shown
 * question belong to the main thread and need no lock.
 */
#include "app/transfer/ConflictPromptWindowController.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/ConflictPromptViewModel.hpp"
#include "app/transfer/TransferProgressWindowController.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/Log.hpp"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {
constexpr auto logCategory = "transfer";

// Without an application object no thread counts as the main one, so the result is false.
bool onMainThread()
{
    const auto* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}
}  // namespace

// The way back is made here, on the main thread, so that workers can use it later from their own
// threads.
ConflictPromptWindowController::ConflictPromptWindowController(PanelFactory panels)
    : panels_(std::move(panels)), wayBack_(MainThread::wayBackTo(*this))
{
    // The timer is only set up here; it runs while a question with an asker is on screen.
    cancellationCheck_.setInterval(cancellationCheckInterval);
    QObject::connect(&cancellationCheck_, &QTimer::timeout, this, [this] { checkShownQuestionCancelled(); });
}

ConflictPromptWindowController::~ConflictPromptWindowController()
{
    cancellationCheck_.stop();
    std::deque<std::shared_ptr<Question>> left;
    {
        std::lock_guard guard(shared_->lock);
        // Set under the lock, so a worker that arrives later sees it and gets "cancel" instead of
        // joining a queue nobody serves.
        shared_->closed = true;
        left.swap(shared_->waiting);
        // Answers are written directly because answer() would take the same mutex again, and
        // std::mutex must not be locked twice by one thread.
        for (auto& question : left)
            if (!question->answer) question->answer = cancelResponse();
    }
    shared_->answered.notify_all();
    // The shown question has already left the waiting queue, so the loop above did not reach it.
    if (shown_) {
        (void)answer(*shared_, *shown_->question, cancelResponse());
        shown_.reset();
    }
    // Detached first, so that closing the panel during destruction does not report a dismissal.
    if (panel_) panel_->onClosed = nullptr;
    panel_.reset();
}

PanelOptions ConflictPromptWindowController::panelOptions()
{
    PanelOptions options;
    options.title = QString::fromStdString(QuorvexIdentifiers::displayName());
    // The view names the clash; the title bar stays empty.
    options.titleHidden = true;
    options.floating = true;
    options.nonActivating = false;  // the dialog takes the focus
    options.placement = PanelOptions::Placement::centred;
    options.placesOnEveryShow = true;
    options.width = panelWidth;
    // As tall as the view: the cards and both rows of buttons, whichever language and names.
    options.height = 0;
    options.resizable = false;
    return options;
}

TransferConflictResponse ConflictPromptWindowController::requestDecisionSynchronously(
    const TransferConflictPrompt& prompt, const LocalizationEngine& localization,
    std::shared_ptr<const TransferControlHandle> asker)
{
    if (onMainThread()) {
        Log::error(logCategory, "a conflict question was asked on the main thread; the transfer is cancelled");
        return cancelResponse();
    }
    // The question is shared by the worker, the queue and the dialog. The localization is held as
    // a plain pointer, so it must outlive the wait.
    auto question = std::make_shared<Question>(Question{prompt, &localization, std::move(asker), std::nullopt});
    // The controller may go while this worker waits; what the wait needs stays with it.
    const auto shared = shared_;
    std::unique_lock lock(shared->lock);
    // Checked under the lock that also guards the queue, so closing cannot slip in between this
    // test and the push below.
    if (shared->closed || (question->asker && question->asker->isCancelled())) return cancelResponse();
    shared->waiting.push_back(question);
    // Posted under the lock: the controller cannot be closed and gone in between.
    wayBack_([](ConflictPromptWindowController& controller) { controller.showNext(); });
    // All workers wait on one condition variable, so a wake-up may be for another question or for
    // none; the predicate lets this worker go on only with its own answer.
    shared->answered.wait(lock, [&] { return question->answer.has_value(); });
    return *question->answer;
}

// The first answer wins: a later one changes nothing and returns false. The caller must not hold
// the lock.
bool ConflictPromptWindowController::answer(Shared& shared, Question& question,
                                            const TransferConflictResponse& response)
{
    {
        std::lock_guard guard(shared.lock);
        if (question.answer) return false;
        question.answer = response;
    }
    // Wakes all waiters, since waking just one could pick a worker whose question is still open.
    shared.answered.notify_all();
    return true;
}

// Loops until a question is on screen or the queue is empty, because cancelled or unshowable
// questions are answered on the way. If one is already shown it changes nothing, so a wake-up too
// many is harmless.
void ConflictPromptWindowController::showNext()
{
    while (!shown_) {
        std::shared_ptr<Question> question;
        {
            std::lock_guard guard(shared_->lock);
            if (shared_->waiting.empty()) break;
            question = shared_->waiting.front();
            shared_->waiting.pop_front();
        }
        // The transfer may have been cancelled while its question waited behind others.
        if (question->asker && question->asker->isCancelled()) {
            (void)answer(*shared_, *question, cancelResponse());
            continue;
        }
        auto shown = std::make_unique<ShownQuestion>();
        shown->question = question;
        // The callback remembers its question, so a late choice from an earlier dialog can be told
        // from one for the question now shown.
        shown->model = std::make_shared<ConflictPromptViewModel>(
            question->prompt, *question->localization,
            MainThread::callbackTo(*this, [question](ConflictPromptWindowController& controller,
                                                     const TransferConflictResponse& response) {
                controller.decide(question, response);
            }));
        if (!panel_) {
            // An exception and a null result from the factory end alike: panel_ stays empty and
            // the block below answers for the user. The next question tries to create the panel
            // again.
            try {
                panel_ = panels_(ViewFiles::url(QStringLiteral("ConflictResolutionView.qml")), shown->model.get(),
                                 panelOptions());
            } catch (const std::exception& error) {
                Log::error(logCategory, std::string("the conflict dialog cannot be shown: ") + error.what());
            }
            if (!panel_) {
                // Nobody could answer: the transfer stops rather than guessing.
                (void)answer(*shared_, *question, cancelResponse());
                continue;
            }
            panelModel_ = shown->model;
        } else {
            panel_->setModel(shown->model.get());
            // The previous view may still be running the choice that brought this question up.
            releaseOnNextTurn(std::exchange(panelModel_, shown->model), *this);
        }
        // Replaced for each question, so a close is matched to the question that was on screen.
        panel_->onClosed = MainThread::callbackTo(
            *this, [question](ConflictPromptWindowController& controller) { controller.dismissed(question); });
        // Stored before show(), so anything that show() sets off already finds the question.
        shown_ = std::move(shown);
        panel_->show();
        // Tested again because showing may itself lead to an answer. A question without an asker
        // has no handle to poll.
        if (shown_ && shown_->question->asker) cancellationCheck_.start();
    }
    if (!shown_) cancellationCheck_.stop();
}

void ConflictPromptWindowController::finishShown(const TransferConflictResponse& response)
{
    if (!shown_) return;
    // Emptying shown_ first makes a nested call return at once, so one question is not finished
    // twice.
    auto finished = std::shared_ptr<ShownQuestion>(std::move(shown_));
    cancellationCheck_.stop();
    if (panel_) {
        // Cleared before close(), otherwise this closing would be taken for the user dismissing
        // the dialog.
        panel_->onClosed = nullptr;
        panel_->close();
    }
    (void)answer(*shared_, *finished->question, response);
    // The model may be answering from inside its own view.
    releaseOnNextTurn(std::move(finished), *this);
    showNext();
}

void ConflictPromptWindowController::decide(const std::shared_ptr<Question>& question,
                                            const TransferConflictResponse& response)
{
    // A second choice of the same dialog, or one for a question already settled, counts nothing.
    if (!shown_ || shown_->question != question) return;
    finishShown(response);
}

void ConflictPromptWindowController::dismissed(const std::shared_ptr<Question>& question)
{
    // A close that belongs to an earlier question must not cancel the one shown now.
    if (!shown_ || shown_->question != question) return;
    finishShown(cancelResponse());
}

void ConflictPromptWindowController::cancelTransfer(TransferControlHandle& asker)
{
    // The handle is cancelled before the queue is searched: a question queued earlier is found
    // below, and one asked later sees the cancelled handle under the lock and never waits.
    asker.cancel();
    std::vector<std::shared_ptr<Question>> cancelled;
    {
        std::lock_guard guard(shared_->lock);
        auto& waiting = shared_->waiting;
        for (auto it = waiting.begin(); it != waiting.end();) {
            // Compared by address, so questions without an asker never match.
            if ((*it)->asker.get() == &asker) {
                cancelled.push_back(*it);
                it = waiting.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Done after the lock is released, because answer() takes it.
    for (const auto& question : cancelled) (void)answer(*shared_, *question, cancelResponse());
    // Comes last: finishing brings up the next question, and by now none from this transfer is
    // left in the queue.
    if (shown_ && shown_->question->asker.get() == &asker) finishShown(cancelResponse());
}

void ConflictPromptWindowController::checkShownQuestionCancelled()
{
    // Polling is needed because cancelling the handle elsewhere does not notify this controller,
    // while the worker stays asleep until an answer arrives.
    if (shown_ && shown_->question->asker && shown_->question->asker->isCancelled()) finishShown(cancelResponse());
    if (!shown_) cancellationCheck_.stop();
}

bool ConflictPromptWindowController::isShown() const
{
    return shown_ != nullptr && panel_ != nullptr && panel_->isVisible();
}

std::size_t ConflictPromptWindowController::waitingQuestionCount() const
{
    // Workers add to the queue from their own threads, so even reading its size needs the lock.
    std::lock_guard guard(shared_->lock);
    return shared_->waiting.size();
}

}  // namespace quorvex
