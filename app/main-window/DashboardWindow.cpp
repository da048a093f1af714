#include "app/main-window/DashboardWindow.hpp"

#include "app/platform/ViewFiles.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <QTimer>

namespace quorvex {

DashboardWindow::DashboardWindow(AppCoordinatorViewModel& coordinator, MainWindowOperations operations,
                                 const PanelFactory& panels)
    : coordinator_(coordinator), model_(coordinator, operations),
      panel_(panels(ViewFiles::url(QStringLiteral("DashboardView.qml")), &model_, panelOptions()))
{
    panel_->onClosed = [this] {
        if (onClosed) onClosed();
    };
}

DashboardWindow::~DashboardWindow() { panel_->onClosed = nullptr; }

PanelOptions DashboardWindow::panelOptions()
{
    PanelOptions options;
    options.title = QString::fromStdString(QuorvexIdentifiers::displayName());
    options.floating = false;
    // A document-like window: Escape belongs to its controls (a recorder cancels with it).
    options.closesOnEscape = false;
    options.placement = PanelOptions::Placement::centred;
    options.width = defaultWidth;
    options.height = defaultHeight;
    options.resizable = true;
    options.minimumSize = QSize(minimumWidth, minimumHeight);
    return options;
}

void DashboardWindow::show()
{
    panel_->show();
    // Not awaited: the window is up at once and its content follows the reload.
    QTimer::singleShot(0, &coordinator_, [&coordinator = coordinator_] { coordinator.refreshAll(); });
}

void DashboardWindow::close() { panel_->close(); }

}  // namespace quorvex
