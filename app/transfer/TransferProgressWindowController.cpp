/*
 * Drives one reusable panel from presentation to close. Presenting a model cancels a pending
 * automatic close, routes the model's close request to close(), and either makes the panel or
 * swaps the model in it. Closing drops only the current model, while the one bound to the hidden
 * view stays held. An automatic close shares a flag with its waiting step, so cancelling it needs
 * no way to withdraw the step from the scheduler.
 */
#include "app/transfer/TransferProgressWindowController.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Log.hpp"

#include <QMetaObject>

#include <utility>

namespace quorvex {

namespace {
constexpr auto logCategory = "transfer";
}

void releaseOnNextTurn(std::shared_ptr<void> object, QObject& owner)
{
    // A posted call goes with its receiver, and with it what it holds.
    QMetaObject::invokeMethod(
        &owner, [object = std::move(object)]() mutable { object.reset(); }, Qt::QueuedConnection);
}

TransferProgressWindowController::TransferProgressWindowController(PanelFactory panels, Scheduler schedule)
    : panels_(std::move(panels)), schedule_(std::move(schedule))
{
}

TransferProgressWindowController::~TransferProgressWindowController()
{
    cancelAutoClose();
    // Others may share the model and keep it longer than this controller, so it must not keep the
    // callback.
    if (currentViewModel_) currentViewModel_->onCloseRequested = nullptr;
    panel_.reset();
}

PanelOptions TransferProgressWindowController::panelOptions()
{
    PanelOptions options;
    options.title = QString::fromStdString(QuorvexIdentifiers::displayName());
    // The view names the job; the title bar stays empty.
    options.titleHidden = true;
    options.floating = true;
    options.nonActivating = true;
    options.placement = PanelOptions::Placement::topRight;
    options.screenInset = screenInset;
    options.width = panelWidth;
    options.height = 0;  // the view's own height
    options.resizable = false;
    return options;
}

void TransferProgressWindowController::present(const std::shared_ptr<TransferProgressViewModel>& viewModel)
{
    // Returns before the cancel, so a null model leaves a pending automatic close running.
    if (!viewModel) return;
    cancelAutoClose();
    currentViewModel_ = viewModel;
    viewModel->onCloseRequested =
        MainThread::callbackTo(*this, [](TransferProgressWindowController& controller) { controller.close(); });
    if (!panel_) {
        try {
            panel_ =
                panels_(ViewFiles::url(QStringLiteral("TransferProgressView.qml")), viewModel.get(), panelOptions());
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("the progress panel cannot be shown: ") + error.what());
            // With panel_ still null, the next presentation tries the factory again. The model
            // stays current although nothing shows it.
            return;
        }
        panelModel_ = viewModel;
    } else if (panelModel_ != viewModel) {
        panel_->setModel(viewModel.get());
        // The previous view may still be running the callback that presents this model.
        releaseOnNextTurn(std::exchange(panelModel_, viewModel), *this);
    }
    panel_->show();
}

void TransferProgressWindowController::close()
{
    cancelAutoClose();
    // The panel keeps its model while hidden; the next presentation shows it where it was.
    if (panel_) panel_->close();
    currentViewModel_.reset();
}

void TransferProgressWindowController::scheduleAutoCloseIfNeeded(bool hasFailures)
{
    // Comes before the checks, so a call that reports failures also stops a close scheduled
    // earlier.
    cancelAutoClose();
    if (!currentViewModel_) return;
    if (!currentViewModel_->autoCloseEnabled() || hasFailures) return;
    // Each schedule gets its own flag. With calls at 0 s and 1 s, the first step wakes at 2.5 s,
    // finds its flag true and does nothing; the second closes the panel at 3.5 s.
    auto cancelled = std::make_shared<bool>(false);
    autoCloseCancelled_ = cancelled;
    schedule_(autoCloseDelay, MainThread::callbackTo(*this, [cancelled](TransferProgressWindowController& controller) {
                  if (!*cancelled) controller.close();
              }));
}

bool TransferProgressWindowController::isShown() const { return panel_ != nullptr && panel_->isVisible(); }

void TransferProgressWindowController::cancelAutoClose()
{
    // The waiting step holds its own share of the flag, so it still sees this write after the
    // reset below.
    if (autoCloseCancelled_) *autoCloseCancelled_ = true;
    autoCloseCancelled_.reset();
}

}  // namespace quorvex
