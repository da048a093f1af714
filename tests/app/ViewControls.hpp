#pragma once

// Reading and using a shown view's controls by their object names, as a person would: texts and
// visibility as drawn, mouse clicks in the middle of a control, keys to the window.

#include "tests/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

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

class ViewControls {
public:
    ViewControls(QQuickWindow& window, QQuickItem* root) : window_(window), root_(root) {}

    [[nodiscard]] QQuickItem* item(const QString& name) const
    {
        auto* found = findItem(root_, name);
        if (found == nullptr)
            ADD_FAILURE() << "no " << name.toStdString()
                          << "; present: " << objectNamesBelow(root_).join(QStringLiteral(", ")).toStdString();
        return found;
    }
    // Drawn: the item and all its parents are visible.
    [[nodiscard]] bool shown(const QString& name) const
    {
        auto* found = findItem(root_, name);
        return found != nullptr && found->isVisible();
    }
    [[nodiscard]] QString text(const QString& name) const { return property(name, "text").toString(); }
    [[nodiscard]] QVariant property(const QString& name, const char* property) const
    {
        auto* found = item(name);
        return found != nullptr ? found->property(property) : QVariant();
    }
    // The texts of the shown items of that name, in layout order.
    [[nodiscard]] std::vector<std::string> shownTexts(const QString& name, const QString& textItem = {}) const
    {
        std::vector<std::string> texts;
        for (auto* row : itemsNamed(root_, name)) {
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
        ASSERT_TRUE(QRect(QPoint(0, 0), window_.size()).contains(centre))
            << target->objectName().toStdString() << " is out of sight";
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centre);
        settle();
    }
    void click(const QString& name) { click(item(name)); }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(&window_, key, modifiers);
        settle();
    }
    // Lets queued work, bindings and the scene catch up.
    void settle()
    {
        QCoreApplication::processEvents();
        QTest::qWait(20);
        window_.update();
    }
    void screenshot(const std::string& name)
    {
        settle();
        ViewHarness::saveScreenshot(window_, name);
    }
    [[nodiscard]] QQuickWindow& window() { return window_; }
    [[nodiscard]] QQuickItem* root() { return root_; }

private:
    QQuickWindow& window_;
    QQuickItem* root_;
};

}  // namespace quorvex::testing
