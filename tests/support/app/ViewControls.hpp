#pragma once

// Reading and using a shown view's controls by their object names, as a person would: texts and
// visibility as drawn, mouse clicks in the middle of a control, keys to the window.

#include "app/platform/PanelHost.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// Every item of that name below root, through visual children, in the order they are laid out.
inline std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name)
{
    std::vector<QQuickItem*> found;
    if (root == nullptr) return found;
    for (auto* child : root->childItems()) {
        if (child->objectName() == name) found.push_back(child);
        const auto below = itemsNamed(child, name);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// The item of that name below root, once the view has made it (lists and loaders make theirs as
// the scene runs); one still missing at the deadline ends the test (see MissingObject), so the
// pointer is never null.
inline QQuickItem* itemBelow(QQuickItem* root, const QString& name,
                             std::chrono::milliseconds patience = std::chrono::seconds(30))
{
    QQuickItem* found = nullptr;
    if (!processEventsUntil([&] { return (found = findItem(root, name)) != nullptr; }, patience))
        throwMissing(root, name);
    return found;
}

class ViewControls {
public:
    // pause: how long settle() lets the scene run after a step.
    ViewControls(QQuickWindow& window, QQuickItem* root, std::chrono::milliseconds pause = defaultPause)
        : window_(&window), root_(root), pause_(pause)
    {
    }
    explicit ViewControls(PanelHost& panel, std::chrono::milliseconds pause = defaultPause)
        : ViewControls(*panel.window(), panel.rootItem(), pause)
    {
    }
    // The panel the fixture holds at each call, for fixtures that show a new one per case.
    explicit ViewControls(const std::unique_ptr<PanelHost>& panel, std::chrono::milliseconds pause = defaultPause)
        : panel_(&panel), pause_(pause)
    {
    }

    [[nodiscard]] QQuickItem* item(const QString& name) const { return itemBelow(root(), name); }
    // Where the item lies in the window.
    [[nodiscard]] QRectF sceneRect(const QString& name) const
    {
        auto* found = item(name);
        return found->mapRectToScene(QRectF(0, 0, found->width(), found->height()));
    }
    // Drawn: the item and all its parents are visible.
    [[nodiscard]] bool shown(const QString& name) const
    {
        auto* found = findItem(root(), name);
        return found != nullptr && found->isVisible();
    }
    // Drawn, where the control must exist: a missing one fails the test.
    [[nodiscard]] bool drawn(const QString& name) const { return item(name)->isVisible(); }
    [[nodiscard]] bool present(const QString& name) const { return findItem(root(), name) != nullptr; }
    [[nodiscard]] bool enabled(const QString& name) const { return item(name)->isEnabled(); }
    [[nodiscard]] QString text(const QString& name) const { return property(name, "text").toString(); }
    [[nodiscard]] QVariant property(const QString& name, const char* property) const
    {
        return item(name)->property(property);
    }
    // The texts of the shown items of that name, in layout order.
    [[nodiscard]] std::vector<std::string> shownTexts(const QString& name, const QString& textItem = {}) const
    {
        std::vector<std::string> texts;
        for (auto* row : itemsNamed(root(), name)) {
            if (!row->isVisible()) continue;
            auto* label = textItem.isEmpty() ? row : findItem(row, textItem);
            texts.push_back(label != nullptr ? label->property("text").toString().toStdString() : "<none>");
        }
        return texts;
    }
    // A click in the middle of the control, which must be drawn and in sight.
    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target->isVisible()) << target->objectName().toStdString() << " is not shown";
        const auto centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        ASSERT_TRUE(QRect(QPoint(0, 0), window().size()).contains(centre))
            << target->objectName().toStdString() << " is out of sight";
        QTest::mouseClick(&window(), Qt::LeftButton, {}, centre);
        settle();
    }
    void click(const QString& name) { click(item(name)); }
    // Scrolls each view that holds the control, innermost first, until its middle is in sight, as
    // a person scrolls to a control before clicking it.
    void scrollIntoSight(const QString& name)
    {
        auto* target = item(name);
        for (auto* view = target->parentItem(); view != nullptr; view = view->parentItem()) {
            const auto contentHeight = view->property("contentHeight");
            if (!contentHeight.isValid() || !view->property("contentY").isValid()) continue;
            const auto middle = target->mapToItem(view, QPointF(0, target->height() / 2)).y();
            const auto maximum = std::max(0.0, contentHeight.toDouble() - view->height());
            const auto contentY = view->property("contentY").toDouble() + middle - view->height() / 2;
            view->setProperty("contentY", std::clamp(contentY, 0.0, maximum));
        }
        settle();
    }
    // Presses the control through its clicked signal, for one that may lie outside the visible
    // part of a scrolling page.
    void press(const QString& name)
    {
        auto* target = item(name);
        ASSERT_TRUE(target->isVisible()) << name.toStdString() << " is not shown";
        QMetaObject::invokeMethod(target, "clicked");
        // Items a loader let go of leave the tree only with their deferred deletion.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        type(key, modifiers);
        settle();
    }
    // A key to the window, without waiting for what follows from it.
    void type(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(&window(), key, modifiers); }
    // The object name of the control with the keyboard focus.
    [[nodiscard]] QString focused() const
    {
        auto* focus = window().activeFocusItem();
        return focus != nullptr ? focus->objectName() : QString();
    }
    // The focused controls, one Tab after the other, until the focus comes back to the first.
    [[nodiscard]] QStringList tabCycle(int limit = 40)
    {
        QStringList names;
        for (int step = 0; step < limit; ++step) {
            type(Qt::Key_Tab);
            const auto name = focused();
            if (!names.isEmpty() && name == names.front()) break;
            names.append(name);
        }
        return names;
    }
    // Tabs until the named control has the focus (at most one round).
    void tabTo(const QString& name, int limit = 40)
    {
        for (int step = 0; step < limit && focused() != name; ++step) type(Qt::Key_Tab);
        ASSERT_EQ(focused(), name);
    }
    // Lets queued work, short timers and bindings run, then waits until the window has drawn a
    // frame after them, so layouts and lists have caught up however busy the machine is.
    void settle()
    {
        QCoreApplication::processEvents();
        QTest::qWait(static_cast<int>(pause_.count()));
        if (!waitForFrame(window())) ADD_FAILURE() << "the window drew no frame";
    }
    // Runs the scene until the condition holds (generous deadline); whether it does.
    bool until(const std::function<bool()>& condition) const { return processEventsUntil(condition); }
    void screenshot(const std::string& name)
    {
        settle();
        ViewHarness::saveScreenshot(window(), name);
    }
    [[nodiscard]] QQuickWindow& window() const { return panel_ != nullptr ? *(*panel_)->window() : *window_; }
    [[nodiscard]] QQuickItem* root() const { return panel_ != nullptr ? (*panel_)->rootItem() : root_; }

private:
    static constexpr std::chrono::milliseconds defaultPause{20};
    const std::unique_ptr<PanelHost>* panel_ = nullptr;
    QQuickWindow* window_ = nullptr;
    QQuickItem* root_ = nullptr;
    std::chrono::milliseconds pause_;
};

}  // namespace quorvex::testing
