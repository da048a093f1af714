#pragma once

#include <QObject>
#include <QRect>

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
// view's model: the view reads the coordinator and the transfer queue through it, and every
// control calls one of them. It closes on Escape and as soon as it loses the focus.
class MenuBarPopover final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* coordinator READ coordinatorObject CONSTANT)
    Q_PROPERTY(QObject* transferQueue READ transferQueueView CONSTANT)
    Q_PROPERTY(int dropShelfItemCount READ dropShelfItemCount NOTIFY dropShelfItemCountChanged)

public:
    static constexpr int width = 315;

    struct Sources {
        AppCoordinatorViewModel& coordinator;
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

    [[nodiscard]] QObject* coordinatorObject() const;
    [[nodiscard]] QObject* transferQueueView() const { return sources_.transferQueueView; }
    [[nodiscard]] int dropShelfItemCount() const;

    Q_INVOKABLE void showProgressWindow();
    Q_INVOKABLE void togglePause();
    Q_INVOKABLE void cancelTransfer();
    Q_INVOKABLE void openMainWindow();
    Q_INVOKABLE void quit();

signals:
    void dropShelfItemCountChanged();

private:
    void makePanel();

    QQmlEngine& engine_;
    Sources sources_;
    std::unique_ptr<PanelHost> panel_;
    // Only a popover that had the focus closes when it goes.
    bool hasBeenActive_ = false;
};

}  // namespace quorvex
