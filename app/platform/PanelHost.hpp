#pragma once

#include <QPointer>
#include <QRect>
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
    enum class Placement { centred, topRight };
    QString title;
    bool floating = true;        // a tool window above the others
    bool nonActivating = false;  // shown without taking the focus; takes it when clicked
    bool closesOnEscape = true;  // Escape not used by the view closes the window
    Placement placement = Placement::centred;
};

// A window showing one QML view bound to one view model (panels and the main window). The view
// gets the model as its required property "model"; the window takes the view's implicit size.
// Closing only hides it: the same window, with its view and position, shows again.
class PanelHost {
public:
    // Throws std::runtime_error with the engine's messages when the view does not load.
    PanelHost(QQmlEngine& engine, const QUrl& view, QObject* model, PanelOptions options);
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Shows and places it (the first time, by its options).
    void show();
    // Shows it below the rectangle (a tray icon's), kept on the rectangle's screen.
    void showBeside(const QRect& anchor);
    void close();
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] QQuickWindow* window() const;
    [[nodiscard]] QQuickItem* rootItem() const;

    // Called each time the window goes from shown to hidden.
    std::function<void()> onClosed;

private:
    class View;
    void place();
    void sizeToView();
    std::unique_ptr<View> view_;
    PanelOptions options_;
    bool placed_ = false;
};

}  // namespace quorvex
