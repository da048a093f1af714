#pragma once

#include <QImage>
#include <QRect>

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace quorvex {

// What the status item shows: a symbol and, beside it, an optional short text ("42% +2").
struct StatusItemLabel {
    std::string symbol;
    std::string text;
    bool operator==(const StatusItemLabel&) const = default;
};

// The menu-bar extra: a tray icon drawn from the label, the label's text as tooltip, a context
// menu with "open window" and "quit", and a click that asks for the popover beside it.
class StatusItem {
public:
    // The two menu texts come from the caller, already localized.
    StatusItem(const std::string& openWindowText, const std::string& quitText);
    ~StatusItem();
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;

    void setLabel(const StatusItemLabel& label);
    void setMenuTexts(const std::string& openWindowText, const std::string& quitText);
    [[nodiscard]] const StatusItemLabel& label() const { return label_; }
    // The icon's place on the screen (empty where the tray does not tell).
    [[nodiscard]] QRect geometry() const;
    [[nodiscard]] static bool isAvailable();

    // The picture for a label, as the tray shows it (for tests and people).
    [[nodiscard]] static QImage render(const StatusItemLabel& label, int height);

    std::function<void(const QRect& iconGeometry)> onClicked;
    std::function<void()> onOpenWindow;
    std::function<void()> onQuit;

private:
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QAction* openWindow_ = nullptr;
    QAction* quit_ = nullptr;
    StatusItemLabel label_;
};

}  // namespace quorvex
