#include "app/transfer/TransferProgressWindowController.hpp"

#include "app/platform/ViewFiles.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Log.hpp"

#include <QMetaObject>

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
    : panels_(std::move(panels)), schedule_(std::move(schedule)),
      self_(std::make_shared<TransferProgressWindowController*>(this))
{
}

TransferProgressWindowController::~TransferProgressWindowController()
{
    cancelAutoClose();
    if (currentViewModel_) currentViewModel_->onCloseRequested = nullptr;
    bound_.panel.reset();
}

PanelOptions TransferProgressWindowController::panelOptions()
{
    PanelOptions options;
    options.title = QString::fromStdString(QuorvexIdentifiers::displayName());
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
    if (!viewModel) return;
    cancelAutoClose();
    currentViewModel_ = viewModel;
    viewModel->onCloseRequested = [self = std::weak_ptr(self_)] {
        if (const auto controller = self.lock()) (*controller)->close();
    };
    if (bound_.model != viewModel || !bound_.panel) {
        if (bound_.panel) {
            bound_.panel->close();
            releaseOnNextTurn(std::make_shared<BoundPanel>(std::move(bound_)), releases_);
        }
        bound_ = BoundPanel{viewModel, nullptr};
        try {
            bound_.panel =
                panels_(ViewFiles::url(QStringLiteral("TransferProgressView.qml")), viewModel.get(), panelOptions());
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("the progress panel cannot be shown: ") + error.what());
            return;
        }
    }
    if (bound_.panel) bound_.panel->show();
}

void TransferProgressWindowController::close()
{
    cancelAutoClose();
    // The panel keeps its model while hidden, so presenting that model again shows it in place.
    if (bound_.panel) bound_.panel->close();
    currentViewModel_.reset();
}

void TransferProgressWindowController::scheduleAutoCloseIfNeeded(bool hasFailures)
{
    cancelAutoClose();
    if (!currentViewModel_) return;
    if (!currentViewModel_->autoCloseEnabled() || hasFailures) return;
    auto cancelled = std::make_shared<bool>(false);
    autoCloseCancelled_ = cancelled;
    schedule_(autoCloseDelay, [self = std::weak_ptr(self_), cancelled] {
        if (*cancelled) return;
        if (const auto controller = self.lock()) (*controller)->close();
    });
}

bool TransferProgressWindowController::isShown() const
{
    return bound_.panel != nullptr && bound_.panel->isVisible();
}

void TransferProgressWindowController::cancelAutoClose()
{
    if (autoCloseCancelled_) *autoCloseCancelled_ = true;
    autoCloseCancelled_.reset();
}

}  // namespace quorvex
