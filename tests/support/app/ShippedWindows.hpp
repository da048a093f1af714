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

// A scroll bar of the view (or of the scroll view around it) shown for that way.
inline bool hasScrollBar(const QQuickItem* view, bool across)
{
    for (const auto* holder : {view, static_cast<const QQuickItem*>(view->parentItem())})
        for (const auto* child : holder != nullptr ? holder->childItems() : QList<QQuickItem*>())
            if (isA(child, "QQuickScrollBar") && child->isVisible() && child->opacity() > 0 &&
                child->property("orientation").toInt() == (across ? Qt::Horizontal : Qt::Vertical) &&
                child->property("size").toDouble() < 1)
                return true;
    return false;
}

// Whether a scrolling view really moves across (or down): its content is longer than the view that
// way, and a scroll bar shows for it or the view flicks that way (Flickable.AutoFlickDirection and
// AutoFlickIfNeeded follow the content; the others name their ways).
inline bool scrolls(const QQuickItem* view, bool across)
{
    const double content = view->property(across ? "contentWidth" : "contentHeight").toDouble() +
                           view->property(across ? "leftMargin" : "topMargin").toDouble() +
                           view->property(across ? "rightMargin" : "bottomMargin").toDouble();
    if (content <= (across ? view->width() : view->height()) + 0.5) return false;
    if (hasScrollBar(view, across)) return true;
    const int direction = view->property("flickableDirection").toInt();
    const bool followsContent = direction == 0 /* AutoFlickDirection */ || direction == 0xc /* AutoFlickIfNeeded */;
    return view->property("interactive").toBool() &&
           (followsContent || (direction & (across ? 0x1 /* HorizontalFlick */ : 0x2 /* VerticalFlick */)) != 0);
}

// What a scrolling view brings into sight: its content the ways it really scrolls, its own extent
// the others.
inline QRectF reachable(QQuickItem* view)
{
    auto rect = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    auto* content = view->property("contentItem").value<QQuickItem*>();
    if (content == nullptr) return rect;
    const auto number = [&](const char* name) { return view->property(name).toDouble(); };
    const auto extent = content->mapRectToScene(
        QRectF(number("originX") - number("leftMargin"), number("originY") - number("topMargin"),
               number("contentWidth") + number("leftMargin") + number("rightMargin"),
               number("contentHeight") + number("topMargin") + number("bottomMargin")));
    if (scrolls(view, true)) {
        rect.setLeft(extent.left());
        rect.setRight(extent.right());
    }
    if (scrolls(view, false)) {
        rect.setTop(extent.top());
        rect.setBottom(extent.bottom());
    }
    return rect;
}

// Every drawn control and scrolling view lies inside `bounds`; what a scrolling view holds lies
// inside what it brings into sight.
inline void collectOutside(QQuickItem* item, const QRectF& bounds, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    const bool isView = isA(item, "QQuickFlickable");
    if (isDrawn(item) && (isControlOrText(item) || isView)) {
        const auto rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (!bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect))
            found.append(describe(item) + QStringLiteral(" lies at %1,%2 %3x%4")
                                              .arg(rect.x())
                                              .arg(rect.y())
                                              .arg(rect.width())
                                              .arg(rect.height()));
    }
    if (isView) {
        const auto inSight = reachable(item);
        for (auto* child : item->childItems()) collectOutside(child, inSight, found);
        return;
    }
    // What a clipping item holds is cut on purpose; the item itself was checked.
    if (item->clip()) return;
    for (auto* child : item->childItems()) collectOutside(child, bounds, found);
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
