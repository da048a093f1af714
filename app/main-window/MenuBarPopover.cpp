/*
 * Runs the tray popover as both the owner of its window and the model of its view. Signals from
 * the coordinator, its stores and the shortcut operations are passed on as the popover's own, and
 * the view then reads the getters again. Most getters ask the coordinator afresh; the staged rows
 * and the shortcut refusal are kept here and recomputed before the signal that follows is emitted.
 * The panel is made at the first showing and reused after that.
 */
#include "app/main-window/MenuBarPopover.hpp"

#include "app/main-window/DashboardTabRows.hpp"
#include "app/platform/PanelHost.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/platform/Workspace.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/FileCommands.hpp"
#include "app/shell/ShortcutCommands.hpp"
#include "app/shell/ToolCommands.hpp"
#include "app/shell/TovranFeedbackLink.hpp"
#include "app/shell/TransferCommands.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <QQuickWindow>

namespace quorvex {

MenuBarPopover::MenuBarPopover(QQmlEngine& engine, Sources sources, QObject* parent)
    : QObject(parent), engine_(engine), sources_(std::move(sources))
{
    // The coordinator, the operations and the queue are held by reference and must outlive the
    // popover. Each connection has this object as its context, so it ends with it at the latest.
    auto& coordinator = sources_.coordinator;
    connect(&coordinator.dropShelfViewModel().notifier, &DropShelfSignals::itemCountChanged, this,
            &MenuBarPopover::dropShelfItemCountChanged);
    // The rows are replaced first, so a handler of cutSessionChanged that reads the count finds
    // the list already matching it.
    connect(&coordinator.cutSessionStore(), &CutSessionStore::changed, this, [this] {
        updateStagedItemRows();
        emit cutSessionChanged();
    });
    connect(&coordinator.historyStore(), &HistoryStore::changed, this, &MenuBarPopover::historyChanged);
    // The refusal names the key combination, is worded in the active language and depends on the
    // shortcut's state, so changes of settings, texts and permission flags each recompute it.
    connect(&coordinator.settingsStore(), &SettingsStore::changed, this, [this] {
        updateDropShelfShortcutRefusal();
        emit settingsChanged();
    });
    connect(&coordinator, &AppCoordinatorViewModel::textsChanged, this, [this] {
        updateDropShelfShortcutRefusal();
        emit textsChanged();
    });
    connect(&coordinator, &AppCoordinatorViewModel::isExtensionEnabledChanged, this,
            &MenuBarPopover::isExtensionEnabledChanged);
    connect(&sources_.operations.shortcuts, &ShortcutCommands::permissionFlagsChanged, this, [this] {
        updateDropShelfShortcutRefusal();
        emit permissionFlagsChanged();
    });
    // The signals report only later changes, so the state at construction is taken over here.
    updateStagedItemRows();
    updateDropShelfShortcutRefusal();
}

MenuBarPopover::~MenuBarPopover()
{
    // Members are destroyed before the QObject base drops its connections. Without this, a focus
    // change while the window goes down could run the handler below on a partly destroyed popover.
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
    // A window can be visible before it gets the focus, so being inactive counts only once it has
    // been active. The visibility check keeps the focus lost by hiding from closing it again.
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
    // If loading the view throws, the panel pointer stays null and the next showing tries again.
    if (!panel_) makePanel();
    // Reset at each showing; a value left from the last one would let an activity change before
    // the focus arrives close the popover at once.
    hasBeenActive_ = false;
    // The shelf may have changed while nobody watched its count.
    emit dropShelfItemCountChanged();
    panel_->showBeside(iconGeometry);
}

void MenuBarPopover::close()
{
    if (panel_) panel_->close();
}

// With no panel made yet this is false, so the first toggle shows the popover.
bool MenuBarPopover::isVisible() const { return panel_ && panel_->isVisible(); }

QQuickWindow* MenuBarPopover::window() const { return panel_ ? panel_->window() : nullptr; }

bool MenuBarPopover::isRTL() const { return sources_.coordinator.isRTL(); }

bool MenuBarPopover::isExtensionEnabled() const { return sources_.coordinator.isExtensionEnabled(); }

bool MenuBarPopover::isFinderShortcutsActive() const { return sources_.operations.shortcuts.isFinderShortcutsActive(); }

bool MenuBarPopover::isShortcutSessionSupported() const
{
    return sources_.operations.shortcuts.isShortcutSessionSupported();
}

QString MenuBarPopover::t(const QString& key, const QVariantList& arguments) const
{
    return sources_.coordinator.t(key, arguments);
}

void MenuBarPopover::requestAccessibilityPermission()
{
    sources_.operations.shortcuts.requestAccessibilityPermission();
}

void MenuBarPopover::clearCutQueue() { sources_.coordinator.clearCutQueue(); }

void MenuBarPopover::toggleDropShelf() { sources_.operations.tools.toggleDropShelf(); }

void MenuBarPopover::openExifViewer() { sources_.operations.tools.openExifViewerFromMenuBar(); }

void MenuBarPopover::openDesktopOrganizer() { sources_.operations.tools.openDesktopOrganizerFromMenuBar(); }

void MenuBarPopover::undoLatestMove() { sources_.coordinator.undoLatestMove(); }

int MenuBarPopover::dropShelfItemCount() const { return sources_.coordinator.dropShelfViewModel().itemCount(); }

// Counted from the session and not from the rows, which stop at the first few: with 40 items
// staged the list holds 6 and this gives 40.
int MenuBarPopover::stagedItemCount() const { return static_cast<int>(sources_.coordinator.cutSession().count()); }

bool MenuBarPopover::isCopySession() const
{
    return sources_.coordinator.cutSession().mode == TransferOperationMode::copy;
}

void MenuBarPopover::updateStagedItemRows()
{
    // Only the rows shown are made: the session may hold thousands.
    firstStagedItems_.setRows(DashboardTabRows::stagedItems(sources_.coordinator.cutSession(),
                                                            static_cast<std::size_t>(firstStagedItemsShown)));
}

bool MenuBarPopover::hasUndoableRecord() const { return sources_.coordinator.latestUndoableRecord().has_value(); }

bool MenuBarPopover::finderShortcutsEnabled() const
{
    return sources_.coordinator.settings().shortcuts.enableFinderShortcuts;
}

QString MenuBarPopover::dropShelfShortcutText() const
{
    return QString::fromStdString(sources_.coordinator.settings().shortcuts.toggleDropShelf.displayString());
}

void MenuBarPopover::updateDropShelfShortcutRefusal()
{
    // The map holds an entry only for a hot key that is not active, so a missing one gives an
    // invalid value and an empty refusal. The reason is itself a text key, translated with the
    // shortcut's display text as its argument.
    const auto reason = sources_.operations.shortcuts.inactiveHotKeys().value(QStringLiteral("toggleDropShelf"));
    const auto refusal =
        reason.isValid() ? sources_.coordinator.t(reason.toString(), {dropShelfShortcutText()}) : QString();
    // Many changes that lead here leave the text as it was; the view is notified only when it
    // differs.
    if (refusal == dropShelfShortcutRefusal_) return;
    dropShelfShortcutRefusal_ = refusal;
    emit dropShelfShortcutRefusalChanged();
}

QString MenuBarPopover::displayName() { return QString::fromStdString(QuorvexIdentifiers::displayName()); }

bool MenuBarPopover::isFocusedEdition() { return QuorvexIdentifiers::isFocusedZelbrin(); }

QString MenuBarPopover::emblemImageSource() { return DashboardTabRows::emblemImageSource(); }

QString MenuBarPopover::emblemFallbackSymbol()
{
    // The length is passed along, so the symbol's bytes need not end in a zero.
    const auto symbol = DashboardTabRows::emblemFallbackSymbol();
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

QString MenuBarPopover::feedbackLinkTooltip() const
{
    const auto& localization = sources_.coordinator.localization();
    return QString::fromStdString(TovranFeedbackLink::tooltip(localization.currentLanguageCode(),
                                                              localization.string(LocalizationKey::navFeedbackLink)));
}

void MenuBarPopover::removeStagedItem(const QString& id)
{
    // The path comes from the session as it is now and not from the row, so an id whose item has
    // meanwhile left yields no path and nothing is removed.
    if (const auto path = DashboardTabRows::stagedItemPath(sources_.coordinator.cutSession(), id))
        sources_.operations.transfers.removeShelfItem(*path);
}

void MenuBarPopover::openFeedbackLink()
{
    // The language as it is at the click.
    TovranFeedbackLink::open(sources_.operations.workspace, sources_.coordinator.localization().currentLanguageCode());
}

void MenuBarPopover::showProgressWindow() { sources_.transferQueue.presentHUDIfAvailable(); }

void MenuBarPopover::togglePause() { sources_.transferQueue.togglePauseActiveTransfer(); }

void MenuBarPopover::cancelTransfer() { sources_.transferQueue.cancelActiveTransfer(); }

void MenuBarPopover::openMainWindow()
{
    // Closed first, so the popover is not left floating over the main window. The check is needed
    // because calling an empty std::function throws.
    close();
    if (sources_.openMainWindow) sources_.openMainWindow();
}

void MenuBarPopover::quit()
{
    // Hidden before the quit function runs, since that may ask a question first while a transfer
    // is running.
    close();
    if (sources_.quit) sources_.quit();
}

}  // namespace quorvex
