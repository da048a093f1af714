#include "app/main-window/MenuBarPopover.hpp"

#include "app/platform/PanelHost.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <QQuickWindow>

namespace quorvex {

MenuBarPopover::MenuBarPopover(QQmlEngine& engine, Sources sources, QObject* parent)
    : QObject(parent), engine_(engine), sources_(std::move(sources))
{
    sources_.coordinator.dropShelfViewModel().onItemCountChanged = [this] { emit dropShelfItemCountChanged(); };
}

MenuBarPopover::~MenuBarPopover()
{
    sources_.coordinator.dropShelfViewModel().onItemCountChanged = nullptr;
    if (panel_) QObject::disconnect(panel_->window(), nullptr, this, nullptr);
}

void MenuBarPopover::makePanel()
{
    PanelOptions options;
    options.title = QString::fromStdString(QuorvexIdentifiers::displayName());
    options.titleHidden = true;
    options.floating = true;
    options.closesOnEscape = true;
    options.width = width;
    options.resizable = false;
    panel_ = std::make_unique<PanelHost>(engine_, ViewFiles::url(QStringLiteral("MenuBarPopoverView.qml")), this,
                                         std::move(options));
    auto* window = panel_->window();
    window->setFlag(Qt::FramelessWindowHint, true);
    QObject::connect(window, &QWindow::activeChanged, this, [this, window] {
        if (window->isActive()) hasBeenActive_ = true;
        else if (hasBeenActive_ && window->isVisible()) close();
    });
}

void MenuBarPopover::toggle(const QRect& iconGeometry)
{
    if (isVisible()) close();
    else show(iconGeometry);
}

void MenuBarPopover::show(const QRect& iconGeometry)
{
    if (!panel_) makePanel();
    hasBeenActive_ = false;
    // The shelf may have changed while nobody watched its count.
    emit dropShelfItemCountChanged();
    panel_->showBeside(iconGeometry);
}

void MenuBarPopover::close()
{
    if (panel_) panel_->close();
}

bool MenuBarPopover::isVisible() const
{
    return panel_ && panel_->isVisible();
}

QQuickWindow* MenuBarPopover::window() const
{
    return panel_ ? panel_->window() : nullptr;
}

QObject* MenuBarPopover::coordinatorObject() const
{
    return &sources_.coordinator;
}

int MenuBarPopover::dropShelfItemCount() const
{
    return sources_.coordinator.dropShelfViewModel().itemCount();
}

void MenuBarPopover::showProgressWindow()
{
    sources_.transferQueue.presentHUDIfAvailable();
}

void MenuBarPopover::togglePause()
{
    sources_.transferQueue.togglePauseActiveTransfer();
}

void MenuBarPopover::cancelTransfer()
{
    sources_.transferQueue.cancelActiveTransfer();
}

void MenuBarPopover::openMainWindow()
{
    close();
    if (sources_.openMainWindow) sources_.openMainWindow();
}

void MenuBarPopover::quit()
{
    close();
    if (sources_.quit) sources_.quit();
}

}  // namespace quorvex
