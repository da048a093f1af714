#pragma once

// Windows as the application shows them: made by their own controllers over real panels, at the
// size those give them, and checked as a person sees them: every control inside the window, no
// word broken over two lines, every text readable (ReadableWindows.hpp), every popup and menu
// openable without a warning.

#include "app/platform/PanelHost.hpp"
#include "tests/support/app/ReadableWindows.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorvex::testing {

// The factory of real panels over the harness's engine, remembering the last one it made, for a
// controller that keeps its panel to itself.
class RealPanels {
public:
    explicit RealPanels(ViewHarness& harness) : harness_(harness) {}
    [[nodiscard]] PanelFactory factory()
    {
        return [this](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
            auto panel = std::make_unique<PanelHost>(harness_.engine(), view, model, std::move(options));
            last_ = panel.get();
            return panel;
        };
    }
    // The panel made last; a test that asks before any was made ends there.
    [[nodiscard]] PanelHost& last() const
    {
        if (last_ == nullptr) throw MissingObject("no panel was made");
        return *last_;
    }

private:
    ViewHarness& harness_;
    PanelHost* last_ = nullptr;
};

namespace shipped {

inline bool isA(const QObject* object, const char* className) { return object->inherits(className); }

inline QString describe(const QQuickItem* item)
{
    QString name =
        item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className()) : item->objectName();
    const auto text = item->property("text");
    if (text.isValid() && !text.toString().isEmpty())
        name += QStringLiteral(" \"") + text.toString() + QLatin1Char('"');
    return name;
}

// Drawn: visible, not fully transparent, with an area.
inline bool isDrawn(const QQuickItem* item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

// A control or a text: what a person reads or uses.
inline bool isControlOrText(const QQuickItem* item)
{
    return isA(item, "QQuickControl") || isA(item, "QQuickText") || isA(item, "QQuickTextInput") ||
           isA(item, "QQuickTextEdit");
}

// Inside a view that scrolls up and down only, `bounds` is the view and only its sides bound what
// is wholly in sight; what lies above or below is checked when scrolled to.
inline void collectOutside(QQuickItem* item, const QRectF& bounds, QStringList& found, bool sidesOnly = false)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    if (isDrawn(item) && isControlOrText(item)) {
        const auto rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Rows at the view's top and bottom edges are still being laid out as they scroll in.
        const bool inSight = !sidesOnly || (rect.top() >= bounds.top() - 0.5 && rect.bottom() <= bounds.bottom() + 0.5);
        const bool inside = sidesOnly ? rect.left() >= bounds.left() - 0.5 && rect.right() <= bounds.right() + 0.5
                                      : bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect);
        if (inSight && !inside)
            found.append(describe(item) + QStringLiteral(" lies at %1,%2 %3x%4")
                                              .arg(rect.x())
                                              .arg(rect.y())
                                              .arg(rect.width())
                                              .arg(rect.height()));
    }
    // What a scrolling view holds is reached by scrolling, but only the way it scrolls: what runs
    // past the sides of a view that scrolls only up and down is never seen.
    if (isA(item, "QQuickFlickable")) {
        if (item->property("contentWidth").toDouble() > item->width() + 0.5) return;
        // Only the rows of the view inside what holds it are in sight.
        auto view = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        view.setTop(std::max(view.top(), bounds.top()));
        view.setBottom(std::min(view.bottom(), bounds.bottom()));
        for (auto* child : item->childItems()) collectOutside(child, view, found, true);
        return;
    }
    // What a clipping item holds is cut on purpose; the item itself was checked.
    if (item->clip()) return;
    for (auto* child : item->childItems()) collectOutside(child, bounds, found, sidesOnly);
}

// The words of a text as drawn: markup taken out, split where a line may break (between the
// words of a language written with spaces, between most characters of Japanese or Chinese).
inline QStringList words(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    QStringList found;
    QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
    qsizetype start = 0;
    while (breaks.toNextBoundary() != -1) {
        const auto piece = text.mid(start, breaks.position() - start).trimmed();
        if (!piece.isEmpty()) found.append(piece);
        start = breaks.position();
    }
    return found;
}

inline void collectBroken(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    const bool isText = isA(item, "QQuickText") || isA(item, "QQuickTextEdit");
    // Elided texts are names cut on purpose, and a text that wraps anywhere (a digest) means to
    // break; all others must keep their words whole.
    const auto elide = item->property("elide");
    const bool breaksAnywhere = item->property("wrapMode").toInt() == 3 /* Text.WrapAnywhere */;
    if (isText && isDrawn(item) && !breaksAnywhere && (!elide.isValid() || elide.toInt() == 3 /* Text.ElideNone */)) {
        const auto font = item->property("font").value<QFont>();
        const QFontMetricsF metrics(font);
        const double room =
            item->width() - item->property("leftPadding").toDouble() - item->property("rightPadding").toDouble();
        for (const auto& word : words(item->property("text").toString())) {
            const double needed = metrics.horizontalAdvance(word);
            if (needed > room + 1)
                found.append(describe(item) + QStringLiteral(": \"") + word +
                             QStringLiteral("\" needs %1 px, has %2").arg(needed).arg(room));
        }
    }
    for (auto* child : item->childItems()) collectBroken(child, found);
}

// Cut short: elided, or lines beyond its limit dropped; or, kept to one line, wider than its box.
inline void collectCut(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    if (isA(item, "QQuickText") && isDrawn(item) && !item->property("text").toString().isEmpty()) {
        const int elide = item->property("elide").toInt();
        const bool elidesInTheMiddle = elide == 2 /* Text.ElideMiddle */;
        // Only a name gives way, in its middle; a label or a sentence is read whole.
        if (item->property("truncated").toBool() && !elidesInTheMiddle)
            found.append(describe(item) + QStringLiteral(" is cut short"));
        const bool oneLine = item->property("wrapMode").toInt() == 0 /* Text.NoWrap */;
        const double room =
            item->width() - item->property("leftPadding").toDouble() - item->property("rightPadding").toDouble();
        if (oneLine && elide == 3 /* Text.ElideNone */ && item->property("contentWidth").toDouble() > room + 1)
            found.append(
                describe(item) +
                QStringLiteral(" needs %1 px, has %2").arg(item->property("contentWidth").toDouble()).arg(room));
    }
    for (auto* child : item->childItems()) collectCut(child, found);
}

}  // namespace shipped

// Whether the item is an instance of the shared QML control of that name (app/controls/<name>.qml).
inline bool isSharedControl(const QQuickItem* item, const QString& name)
{
    // A QML type's class is "<name>_QMLTYPE_<n>", or one derived from it where the place using it
    // adds properties of its own.
    for (const auto* type = item != nullptr ? item->metaObject() : nullptr; type != nullptr; type = type->superClass())
        if (QString::fromUtf8(type->className()).startsWith(name + QStringLiteral("_QML"))) return true;
    return false;
}

// The drawn controls and texts that do not lie wholly inside the window.
inline QStringList controlsOutsideTheWindow(QQuickWindow& window)
{
    QStringList found;
    shipped::collectOutside(window.contentItem(), QRectF(0, 0, window.width(), window.height()), found);
    return found;
}

// The drawn texts narrower than one of their words, which would be broken over two lines.
inline QStringList textsNarrowerThanAWord(QQuickItem* root)
{
    QStringList found;
    if (root != nullptr) shipped::collectBroken(root, found);
    return found;
}

// The drawn texts cut short: every one but the names elided in their middle.
inline QStringList textsCutShort(QQuickItem* root)
{
    QStringList found;
    if (root != nullptr) shipped::collectCut(root, found);
    return found;
}

// A popup's rows, while it is open: every one of them whole (a list's rows are all made, those
// scrolled out of sight too).
inline void expectNothingCutShort(QObject* popup, const QString& owner)
{
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    const auto cut = textsCutShort(content);
    EXPECT_TRUE(cut.isEmpty()) << "in the popup of " << owner.toStdString() << ":\n"
                               << cut.join(QLatin1Char('\n')).toStdString();
}

// Opens every popup, menu and combo box list of the window in turn, lets it draw and closes it
// again, so their rows are made (a warning of theirs fails the test through the harness).
// Returns how many it opened.
inline int openEveryPopup(QQuickWindow& window)
{
    int opened = 0;
    // Popups are objects, not items: a combo box's list and a menu hang off their owners.
    for (auto* owner : window.contentItem()->findChildren<QQuickItem*>()) {
        if (shipped::isA(owner, "QQuickComboBox")) {
            auto* popup = owner->property("popup").value<QObject*>();
            if (popup == nullptr || !owner->isVisible()) continue;
            QMetaObject::invokeMethod(popup, "open");
            processEventsUntil([&] { return popup->property("opened").toBool(); });
            waitForFrame(window);
            expectNothingCutShort(popup, shipped::describe(owner));
            ++opened;
            QMetaObject::invokeMethod(popup, "close");
            processEventsUntil([&] { return !popup->property("visible").toBool(); });
        }
    }
    for (auto* popup : window.contentItem()->findChildren<QObject*>()) {
        if (!shipped::isA(popup, "QQuickMenu")) continue;
        QMetaObject::invokeMethod(popup, "open");
        processEventsUntil([&] { return popup->property("opened").toBool(); });
        waitForFrame(window);
        expectNothingCutShort(popup, popup->objectName());
        ++opened;
        QMetaObject::invokeMethod(popup, "close");
        processEventsUntil([&] { return !popup->property("visible").toBool(); });
    }
    return opened;
}

// The fonts that lack a glyph of the text as it is laid out in that font, fallbacks included
// (each font that draws a box for a character); empty when every character has a glyph.
inline QStringList fontsMissingGlyphs(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList missing;
    for (const auto& run : layout.glyphRuns()) {
        const auto indexes = run.glyphIndexes();
        if (std::find(indexes.begin(), indexes.end(), 0U) != indexes.end()) missing.append(run.rawFont().familyName());
    }
    return missing;
}

// The digits of the text that are not 0-9 (Arabic-Indic, Persian and the like), empty when all
// its digits are; a window writes every number in one system.
inline QString digitsOtherThanLatin(const QString& text)
{
    QString found;
    for (const QChar character : text)
        if (character.isDigit() && (character < QLatin1Char('0') || character > QLatin1Char('9'))) found += character;
    return found;
}

// The checks every shipped window passes, then its picture under that name.
inline void expectWholeWindow(QQuickWindow& window, const std::string& screenshotName)
{
    SCOPED_TRACE(screenshotName);
    ASSERT_TRUE(waitForFrame(window));
    const auto outside = controlsOutsideTheWindow(window);
    EXPECT_TRUE(outside.isEmpty()) << "window " << window.width() << "x" << window.height() << ":\n"
                                   << outside.join(QLatin1Char('\n')).toStdString();
    const auto broken = textsNarrowerThanAWord(window.contentItem());
    EXPECT_TRUE(broken.isEmpty()) << broken.join(QLatin1Char('\n')).toStdString();
    const auto cut = textsCutShort(window.contentItem());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
    ViewHarness::saveScreenshot(window, screenshotName);
    expectReadableWindow(window, screenshotName);
}

}  // namespace quorvex::testing
