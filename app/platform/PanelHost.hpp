#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QObject;
class QQmlEngine;
class QQuickItem;
class QQuickView;
class QQuickWindow;

namespace quorvex {

struct PanelOptions {
    enum class Placement { centred, topRight, rightCentre };
    QString title;
    // The window shows no title text; PanelHost::title() still has it.
    bool titleHidden = false;
    bool floating = true;        // a tool window above the others
    bool nonActivating = false;  // shown without taking the focus; takes it when clicked
    bool closesOnEscape = true;  // Escape not used by the view closes the window
    Placement placement = Placement::centred;
    // Placed again at every show (a dialog that comes back centred); otherwise only at the first,
    // so later shows keep where the user moved it.
    bool placesOnEveryShow = false;
    int screenInset = 12;  // distance from the screen's edges for topRight and rightCentre
    // A given size is the least the window takes; it grows to its view's implicit size when that
    // is larger (also later, as the content grows), so no control is ever cut off.
    int width = 0;   // 0: the view's implicit width
    int height = 0;  // 0: the view's implicit height, followed as it grows and shrinks
    bool resizable = true;
    QSize minimumSize;  // empty: no limit
    QSize maximumSize;  // empty: no limit
};

// A shown view, as its controllers use it; PanelHost is the real one, tests use a fake.
class Panel {
public:
    virtual ~Panel() = default;
    // Shows and places it (the first time, by its options).
    virtual void show() = 0;
    // Shows it below the rectangle (a tray icon's), kept on the rectangle's screen.
    virtual void showBeside(const QRect& anchor) = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Sets the title of the window.
    virtual void setTitle(const QString& title) = 0;
    // Shows another model in the same view; the window keeps its size and place.
    virtual void setModel(QObject* model) = 0;
    // Called each time the window goes from shown to hidden.
    std::function<void()> onClosed;
};

// Makes the panel of a view bound to a model (throws when the view does not load).
using PanelFactory = std::function<std::unique_ptr<Panel>(const QUrl& view, QObject* model, PanelOptions options)>;

// A window showing one QML view bound to one view model (panels and the main window). The view
// gets the model as its required property "model"; the window takes at least the view's implicit
// size, and without a given height follows the view's implicit height as its content grows or shrinks.
// No window is larger than the screen's available area: where that is smaller than the least size
// the window asks for, the view keeps that size and scrolls inside the window.
// Closing only hides it: the same window, with its view and position, shows again, also with
// another model set in its view.
class PanelHost final : public Panel {
public:
    // Throws std::runtime_error with the engine's messages when the view does not load.
    PanelHost(QQmlEngine& engine, const QUrl& view, QObject* model, PanelOptions options);
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    void show() override;
    void showBeside(const QRect& anchor) override;
    void close() override;
    [[nodiscard]] bool isVisible() const override;
    void setTitle(const QString& title) override;
    void setModel(QObject* model) override;
    // The title last set, also while the window hides it.
    [[nodiscard]] QString title() const { return title_; }
    [[nodiscard]] QQuickWindow* window() const;
    [[nodiscard]] QQuickItem* rootItem() const;

    // The factory of real panels over one engine.
    [[nodiscard]] static PanelFactory factory(QQmlEngine& engine);

private:
    class View;
    void place();
    void sizeToView();
    void followImplicitSize();
    [[nodiscard]] QSize contentSize() const;
    // The size the view keeps, scrolling in a window the screen holds smaller.
    void keepLeastSize();
    [[nodiscard]] QRect availableArea() const;
    [[nodiscard]] QSize limited(QSize size) const;
    void applySize(QSize size);
    [[nodiscard]] QSize withRoomForTheDownBar(QSize size) const;
    // Moves the window back inside the screen's available area after it was resized from `before`.
    void keepOnScreen(const QRect& before);
    std::unique_ptr<View> view_;
    QPointer<QQuickItem> frame_;  // the scrolling frame, the window's root item
    QPointer<QQuickItem> root_;   // the view, inside the frame
    PanelOptions options_;
    QString title_;
    bool placed_ = false;
    // Placed below an anchor (a tray icon) rather than by its placement.
    bool anchoredBeside_ = false;
};

}  // namespace quorvex
