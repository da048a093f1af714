#pragma once

#include "app/controls/RowListModel.hpp"
#include "app/main-window/MainWindowOperations.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace quorvex {

class AppCoordinatorViewModel;
class PanelHost;
class TransferQueueManager;

// The small frameless window the tray icon opens beside itself: the running transfer, the
// staged items, the drop shelf and two tools, undo, the main window and quitting. It is the
// view's model: it holds the popover's own rows and texts, made from the coordinator's published
// state, and the flags and operations the view calls, carried out by the coordinator, the
// operations it was given and the transfer queue. It closes on Escape and as soon as it loses
// the focus.
class MenuBarPopover final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool isRTL READ isRTL NOTIFY textsChanged)
    Q_PROPERTY(bool isExtensionEnabled READ isExtensionEnabled NOTIFY isExtensionEnabledChanged)
    Q_PROPERTY(bool isFinderShortcutsActive READ isFinderShortcutsActive NOTIFY permissionFlagsChanged)
    Q_PROPERTY(bool isShortcutSessionSupported READ isShortcutSessionSupported CONSTANT)
    Q_PROPERTY(QObject* transferQueue READ transferQueueView CONSTANT)
    Q_PROPERTY(int dropShelfItemCount READ dropShelfItemCount NOTIFY dropShelfItemCountChanged)
    Q_PROPERTY(int stagedItemCount READ stagedItemCount NOTIFY cutSessionChanged)
    Q_PROPERTY(bool isCopySession READ isCopySession NOTIFY cutSessionChanged)
    Q_PROPERTY(quorvex::RowListModel* firstStagedItems READ firstStagedItems CONSTANT)
    Q_PROPERTY(bool hasUndoableRecord READ hasUndoableRecord NOTIFY historyChanged)
    Q_PROPERTY(bool finderShortcutsEnabled READ finderShortcutsEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString dropShelfShortcutText READ dropShelfShortcutText NOTIFY settingsChanged)
    Q_PROPERTY(QString dropShelfShortcutRefusal READ dropShelfShortcutRefusal NOTIFY dropShelfShortcutRefusalChanged)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(bool isFocusedEdition READ isFocusedEdition CONSTANT)
    Q_PROPERTY(QString emblemImageSource READ emblemImageSource CONSTANT)
    Q_PROPERTY(QString emblemFallbackSymbol READ emblemFallbackSymbol CONSTANT)
    Q_PROPERTY(QString feedbackLinkTooltip READ feedbackLinkTooltip NOTIFY textsChanged)

public:
    static constexpr int width = 315;
    // How many staged items the popover lists; its title counts them all.
    static constexpr int firstStagedItemsShown = 6;

    struct Sources {
        AppCoordinatorViewModel& coordinator;
        MainWindowOperations operations;
        // The transfer actions go here.
        TransferQueueManager& transferQueue;
        // What the view reads of the transfer (isTransferActive, activeMode, activePhase,
        // activePercent, activeCurrentFileName, queuedJobCount, activeViewModel); may be null.
        QObject* transferQueueView;
        std::function<void()> openMainWindow;
        // The delegate's quit, which asks first while a transfer runs.
        std::function<void()> quit;
    };

    // The view is loaded at the first showing.
    MenuBarPopover(QQmlEngine& engine, Sources sources, QObject* parent = nullptr);
    ~MenuBarPopover() override;
    MenuBarPopover(const MenuBarPopover&) = delete;
    MenuBarPopover& operator=(const MenuBarPopover&) = delete;

    // Opens it beside the icon, or closes it when it is open.
    void toggle(const QRect& iconGeometry);
    // Throws std::runtime_error when the view does not load.
    void show(const QRect& iconGeometry);
    void close();
    [[nodiscard]] bool isVisible() const;
    // Null until the first showing.
    [[nodiscard]] QQuickWindow* window() const;

    [[nodiscard]] bool isRTL() const;
    [[nodiscard]] bool isExtensionEnabled() const;
    [[nodiscard]] bool isFinderShortcutsActive() const;
    [[nodiscard]] bool isShortcutSessionSupported() const;
    [[nodiscard]] QObject* transferQueueView() const { return sources_.transferQueueView; }
    [[nodiscard]] int dropShelfItemCount() const;
    [[nodiscard]] int stagedItemCount() const;
    [[nodiscard]] bool isCopySession() const;
    // The first few staged items: id, path, fileName, isDirectory.
    [[nodiscard]] RowListModel* firstStagedItems() { return &firstStagedItems_; }
    [[nodiscard]] bool hasUndoableRecord() const;
    [[nodiscard]] bool finderShortcutsEnabled() const;
    [[nodiscard]] QString dropShelfShortcutText() const;
    // Why the drop shelf's hot key is not active, naming it ("⌃⌘S is not active: …"); empty while
    // it works or is off.
    [[nodiscard]] QString dropShelfShortcutRefusal() const { return dropShelfShortcutRefusal_; }
    [[nodiscard]] static QString displayName();
    [[nodiscard]] static bool isFocusedEdition();
    [[nodiscard]] static QString emblemImageSource();
    [[nodiscard]] static QString emblemFallbackSymbol();
    [[nodiscard]] QString feedbackLinkTooltip() const;

    // A text of the active language by raw key, with QML's arguments.
    Q_INVOKABLE QString t(const QString& key, const QVariantList& arguments = {}) const;

    // The coordinator's and the operations', as the controls call them.
    Q_INVOKABLE void requestAccessibilityPermission();
    Q_INVOKABLE void clearCutQueue();
    Q_INVOKABLE void toggleDropShelf();
    Q_INVOKABLE void openExifViewer();
    Q_INVOKABLE void openDesktopOrganizer();
    Q_INVOKABLE void undoLatestMove();
    // By the id its row carries; an id that is gone does nothing.
    Q_INVOKABLE void removeStagedItem(const QString& id);
    // The maker's feedback page for the active language, in the browser.
    Q_INVOKABLE void openFeedbackLink();
    Q_INVOKABLE void showProgressWindow();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void cancelTransfer();
    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void quit();

signals:
    void dropShelfItemCountChanged();
    // The coordinator's, passed on.
    void cutSessionChanged();
    void historyChanged();
    void settingsChanged();
    void textsChanged();
    void isExtensionEnabledChanged();
    void permissionFlagsChanged();
    void dropShelfShortcutRefusalChanged();

private:
    void makePanel();
    void updateStagedItemRows();
    void updateDropShelfShortcutRefusal();

    QQmlEngine& engine_;
    Sources sources_;
    std::unique_ptr<PanelHost> panel_;
    RowListModel firstStagedItems_;
    QString dropShelfShortcutRefusal_;
    // Only a popover that had the focus closes when it goes.
    bool hasBeenActive_ = false;
};

}  // namespace quorvex
