#pragma once

// The walk over every window: each opened through its own controller, in each language, in the
// light and the dark palette, at its shipped and its minimum size, on the screen and at the scale
// the test program runs with (QUORVEX_TEST_SCREEN, QUORVEX_TEST_SCALE). Each stop checks the
// item tree: every control inside the window and the window inside the screen's available area,
// no word broken, no text cut but a name, the focused control marked; every text readable on what
// is drawn behind it; and saves the picture.
// QUORVEX_WALK=full walks every language in both palettes; otherwise a sample that still meets
// every window in every language (or, with QUORVEX_WALK=sample, in the three that find the most).

#include "app/controls/Typography.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/app/PseudoLanguage.hpp"
#include "tests/support/app/ReadableWindows.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QScreen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::testing {

struct WalkStop {
    std::string language;
    bool dark = false;
    bool operator==(const WalkStop&) const = default;
};

inline std::string walkMode()
{
    const char* walk = std::getenv("QUORVEX_WALK");
    return walk != nullptr ? walk : "";
}

inline bool fullWalk() { return walkMode() == "full"; }

// The languages of the walk: every shipped pack, and the longer pseudo-language.
inline const std::vector<std::string>& walkLanguages()
{
    static const std::vector<std::string> languages{"en", "ar", "de", "es", "fr", "ja", "tr", "zh-Hans", "pseudo"};
    return languages;
}

// Every language in the light palette; the dark one in full, else for the language that reads
// the other way. QUORVEX_WALK=sample takes only the longest texts, the other direction and the other
// script: the pseudo-language and Japanese in the light palette, Arabic in the dark one.
inline std::vector<WalkStop> walkStops()
{
    if (walkMode() == "sample") return {{"pseudo", false}, {"ja", false}, {"ar", true}};
    std::vector<WalkStop> stops;
    for (const auto& language : walkLanguages()) stops.push_back({language, false});
    for (const auto& language : walkLanguages())
        if (fullWalk() || language == "ar") stops.push_back({language, true});
    return stops;
}

// "-s2-1024x600" for a walk at scale 2 on a 1024 x 600 screen; empty at scale 1 on the usual one.
inline std::string walkSuffix()
{
    const auto* screen = QGuiApplication::primaryScreen();
    const auto size = screen != nullptr ? screen->size() : QSize();
    std::string suffix = testScale() != 1 ? "-s" + std::to_string(testScale()) : "";
    if (size != QSize(1920, 1080) && size != QSize(1920 / testScale(), 1080 / testScale()))
        suffix += "-" + std::to_string(size.width() * testScale()) + "x" + std::to_string(size.height() * testScale());
    return suffix;
}

namespace walk {

// A focused control that took its focus other than by a click shows its focus ring.
inline QString unmarkedFocus(QQuickWindow& window)
{
    auto* focused = window.activeFocusItem();
    if (focused == nullptr || !focused->property("keyboardFocused").isValid()) return {};
    const bool byClick = focused->property("focusReason").toInt() == Qt::MouseFocusReason;
    if (byClick) return {};
    auto* ring = focused->findChild<QQuickItem*>(QStringLiteral("focusRing"));
    if (focused->property("keyboardFocused").toBool() && ring != nullptr && ring->isVisible()) return {};
    return shipped::describe(focused) + QStringLiteral(" has the focus without a visible ring");
}

// The text as a pattern its placeholders ("%@", "%2$d", "%.1f") match anything in, and its
// literal words alone.
inline std::pair<QString, QString> patternOf(const QString& text)
{
    static const QRegularExpression placeholder(QStringLiteral("%(\\d+\\$)?(\\.\\d+)?l*[a-z@]"));
    QString pattern;
    QString literal;
    qsizetype done = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        literal += text.mid(done, match.capturedStart() - done);
        pattern += QRegularExpression::escape(text.mid(done, match.capturedStart() - done)) + QStringLiteral(".+");
        done = match.capturedEnd();
    }
    literal += text.mid(done);
    pattern += QRegularExpression::escape(text.mid(done));
    return {QRegularExpression::anchoredPattern(pattern), literal};
}

// The English pack's texts of at least two words that the language words otherwise, as
// patterns; for "pseudo", every one.
inline const std::vector<QRegularExpression>& englishOnlyTexts(const std::string& language)
{
    static std::map<std::string, std::vector<QRegularExpression>> made;
    if (const auto found = made.find(language); found != made.end()) return found->second;
    const auto packs = std::filesystem::path(testing::sourceFolder()) / "resources/Localizations";
    const auto english = JsonCoding::parse(readFile(packs / "en.json")).at("strings");
    const auto own =
        language == "pseudo" ? Json::object() : JsonCoding::parse(readFile(packs / (language + ".json"))).at("strings");
    std::vector<QRegularExpression> patterns;
    for (const auto& [key, value] : english.items()) {
        if (own.contains(key) && own.at(key) == value) continue;
        const auto [pattern, literal] = patternOf(QString::fromStdString(value.get<std::string>()));
        if (literal.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 2) continue;
        patterns.emplace_back(pattern);
    }
    return made[language] = std::move(patterns);
}

// The names of the files and folders a walking test made: the user's own words, in no pack.
inline QStringList& fixtureNames()
{
    static QStringList names;
    return names;
}

// The words of a text shown in the pseudo-language that it would have accented: every word of its
// pack is, so these come from elsewhere. Names are the user's own: the fixture's, quoted ones,
// those elided in their middle, and words joined to a file's extension or digits.
inline QStringList plainWords(const QQuickItem& item, QString text)
{
    if (item.property("elide").toInt() == 2 /* Text.ElideMiddle */) return {};
    for (const auto& name : fixtureNames()) text.remove(name);
    // A fixture's name the window shortened itself ("Q…1 final version.txt"): each piece is the name's.
    if (text.contains(QChar(0x2026)))
        for (const auto& name : fixtureNames()) {
            const auto pieces = text.split(QChar(0x2026), Qt::SkipEmptyParts);
            if (std::all_of(pieces.begin(), pieces.end(),
                            [&](const QString& piece) { return name.contains(piece.trimmed()); })) {
                text.clear();
                break;
            }
        }
    static const QRegularExpression quoted(QStringLiteral("“[^”]*”|\"[^\"]*\"|‘[^’]*’|«[^»]*»"));
    text.remove(quoted);
    // A kind of file named by its format beside its extension: "Markdown (.md)".
    static const QRegularExpression format(QStringLiteral("\\b[A-Za-z]+ \\(\\.[a-z0-9]+\\)"));
    text.remove(format);
    QStringList plain;
    for (const auto& token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        static const QRegularExpression word(QStringLiteral("^[(\\[]?([A-Za-z]{3,})[)\\]:,;!?…]*$"));
        const auto match = word.match(token);
        if (!match.hasMatch()) continue;
        const auto letters = match.captured(1);
        // An abbreviation in capitals ("JPEG", "HEIC") is the same in every language.
        if (letters == letters.toUpper()) continue;
        if (std::any_of(letters.begin(), letters.end(),
                        [](QChar letter) { return pseudo::accented(letter) != letter; }))
            plain.append(letters);
    }
    return plain;
}

inline void collectEnglish(QQuickItem* item, const std::vector<QRegularExpression>& english, bool pseudoLanguage,
                           QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    if (shipped::isA(item, "QQuickText") || shipped::isA(item, "QQuickTextInput")) {
        auto text = item->property("text").toString();
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        text.remove(QChar(0x200F));
        bool named = false;
        for (const auto& pattern : english)
            if (!text.isEmpty() && pattern.match(text.trimmed()).hasMatch()) {
                found.append(shipped::describe(item) + QStringLiteral(" is the English text ") + pattern.pattern());
                named = true;
                break;
            }
        if (const auto plain = pseudoLanguage && !named ? plainWords(*item, text) : QStringList(); !plain.isEmpty())
            found.append(shipped::describe(item) + QStringLiteral(" has words no pack gave: ") +
                         plain.join(QLatin1Char(' ')));
    }
    for (auto* child : item->childItems()) collectEnglish(child, english, pseudoLanguage, found);
}

// A katakana word ("ドロップシェルフ") broken over two lines, in a label or in running text:
// Japanese may break between any two kana, so a word can be split where a line ends unless it is
// joined. The lines are laid out as the text lays them out.
inline void collectBrokenKana(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    const auto text = item->property("text").toString();
    static const QRegularExpression kanaWord(QStringLiteral(
        "[\\x{30A1}-\\x{30FA}\\x{30FC}-\\x{30FF}](?:\\x{2060}?[\\x{30A1}-\\x{30FA}\\x{30FC}-\\x{30FF}])+"));
    const int wrapMode = item->property("wrapMode").toInt();
    if (shipped::isA(item, "QQuickText") && shipped::isDrawn(item) && wrapMode != 0 /* Text.NoWrap */ &&
        wrapMode != 3 /* Text.WrapAnywhere */ && item->property("lineCount").toInt() > 1 &&
        !text.contains(QLatin1Char('<')) && kanaWord.match(text).hasMatch()) {
        QTextLayout layout(text, item->property("font").value<QFont>());
        QTextOption option;
        option.setWrapMode(static_cast<QTextOption::WrapMode>(wrapMode));
        layout.setTextOption(option);
        const double room =
            item->width() - item->property("leftPadding").toDouble() - item->property("rightPadding").toDouble();
        std::vector<int> lineStarts;
        layout.beginLayout();
        for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(room);
            if (line.textStart() > 0) lineStarts.push_back(line.textStart());
        }
        layout.endLayout();
        for (auto words = kanaWord.globalMatch(text); words.hasNext();) {
            const auto word = words.next();
            for (const int start : lineStarts)
                if (start > word.capturedStart() && start < word.capturedEnd())
                    found.append(shipped::describe(item) + QStringLiteral(": \"") + word.captured() +
                                 QStringLiteral("\" is broken as \"") +
                                 text.mid(word.capturedStart(), start - word.capturedStart()) + QStringLiteral(" / ") +
                                 text.mid(start, word.capturedEnd() - start) + QStringLiteral("\""));
        }
    }
    for (auto* child : item->childItems()) collectBrokenKana(child, found);
}

}  // namespace walk

// The names a walking test gave its files and folders, known to the walk while it lives: its
// windows show them as they are in every language.
class WalkedNames {
public:
    explicit WalkedNames(const QStringList& names) : count_(names.size()) { walk::fixtureNames().append(names); }
    ~WalkedNames() { walk::fixtureNames().remove(walk::fixtureNames().size() - count_, count_); }
    WalkedNames(const WalkedNames&) = delete;
    WalkedNames& operator=(const WalkedNames&) = delete;

private:
    qsizetype count_;
};

namespace walk {

// Whether the window's views still make objects a piece at a time between frames, as a list does
// with the rows ahead of sight: such a row is measured only once it is whole.
inline bool stillMaking(QQuickWindow& window)
{
    for (auto* child : window.contentItem()->childItems()) {
        if (auto* engine = qmlEngine(child)) {
            const auto* controller = engine->incubationController();
            return controller != nullptr && controller->incubatingObjectCount() > 0;
        }
    }
    return false;
}

// Runs every layout still waiting for its turn, outer ones first (each may give an inner one a
// new size), as the window does before it draws.
inline void layOutEverything(QQuickItem* root)
{
    const std::function<void(QQuickItem*)> polish = [&](QQuickItem* item) {
        item->ensurePolished();
        for (auto* child : item->childItems()) polish(child);
    };
    for (int pass = 0; pass < 3; ++pass) polish(root);
}

inline void collectLargeSymbols(QQuickItem* item, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    const auto source = item->property("source").toUrl().toString();
    const auto asked = item->property("sourceSize").toSize();
    if (shipped::isA(item, "QQuickImage") && source.startsWith(QStringLiteral("image://symbol/")) && !asked.isEmpty() &&
        (item->implicitWidth() > asked.width() + 0.5 || item->implicitHeight() > asked.height() + 0.5))
        found.append(QStringLiteral("%1 is %2x%3, asked for %4x%5")
                         .arg(source)
                         .arg(item->implicitWidth())
                         .arg(item->implicitHeight())
                         .arg(asked.width())
                         .arg(asked.height()));
    for (auto* child : item->childItems()) collectLargeSymbols(child, found);
}

// The text as the item shows it: a name kept whole by its own text ("name" beside the text it
// shows), or the text as the item elides it to its room.
inline std::pair<QString, QString> fullAndShown(const QQuickItem& item)
{
    const auto text = item.property("text").toString();
    if (const auto name = item.property("name"); name.isValid() && name.userType() == QMetaType::QString)
        if (item.property("elide").toInt() == 3 /* Text.ElideNone */) return {name.toString(), text};
    const auto full = item.property("name").isValid() ? item.property("name").toString() : text;
    if (!item.property("truncated").toBool() || item.property("elide").toInt() == 3) return {full, text};
    const double room =
        item.width() - item.property("leftPadding").toDouble() - item.property("rightPadding").toDouble();
    static const std::map<int, Qt::TextElideMode> modes{{0, Qt::ElideLeft}, {1, Qt::ElideRight}, {2, Qt::ElideMiddle}};
    const auto mode = modes.find(item.property("elide").toInt());
    const QFontMetricsF metrics(item.property("font").value<QFont>());
    return {full, mode == modes.end() ? text : metrics.elidedText(text, mode->second, room)};
}

inline void collectShown(QQuickItem* item, std::vector<std::pair<QString, QString>>& found)
{
    if (!shipped::isDrawn(item)) return;
    if (shipped::isA(item, "QQuickText") && !item->property("text").toString().isEmpty())
        found.push_back(fullAndShown(*item));
    if (item->clip() && !shipped::isA(item, "QQuickFlickable")) return;
    for (auto* child : item->childItems()) collectShown(child, found);
}

// A text shown in place of another's, once given way to fit: two names told apart in full read
// the same when shortened.
inline QStringList namesShownAlike(QQuickItem* root)
{
    std::vector<std::pair<QString, QString>> shown;
    collectShown(root, shown);
    std::map<QString, QString> fullOf;
    QStringList found;
    for (const auto& [full, text] : shown) {
        const auto [at, added] = fullOf.emplace(text, full);
        if (!added && at->second != full)
            found.append(QStringLiteral("\"%1\" and \"%2\" both show as \"%3\"").arg(at->second, full, text));
    }
    return found;
}

inline void collectCutInsideWords(QQuickItem* item, QStringList& found)
{
    if (!shipped::isDrawn(item)) return;
    const auto name = item->property("name");
    const auto text = item->property("text").toString();
    // Only a name the window shortened itself: one elided by the text gives way where it must.
    if (shipped::isA(item, "QQuickText") && name.isValid() && name.userType() == QMetaType::QString &&
        item->property("elide").toInt() == 3 /* Text.ElideNone */ && name.toString() != text) {
        const auto full = name.toString();
        const auto joined = [&](qsizetype at) {
            return at > 0 && at < full.size() && full.at(at - 1).isLetterOrNumber() && full.at(at).isLetterOrNumber();
        };
        qsizetype from = 0;
        for (const auto& piece : text.split(QChar(0x2026), Qt::SkipEmptyParts)) {
            const auto at = full.indexOf(piece, from);
            if (at < 0 || joined(at) || joined(at + piece.size())) {
                found.append(QStringLiteral("\"%1\" shows as \"%2\"").arg(full, text));
                break;
            }
            from = at + piece.size();
        }
    }
    for (auto* child : item->childItems()) collectCutInsideWords(child, found);
}

// The names a window shortened to pieces that are not whole words of the name ("Qu…rt 1 fin…txt"),
// or to pieces of no name at all.
inline QStringList namesCutInsideWords(QQuickItem* root)
{
    QStringList found;
    collectCutInsideWords(root, found);
    return found;
}

inline void collectTallTitles(QQuickItem* item, double titleSize, QStringList& found)
{
    if (!shipped::isDrawn(item)) return;
    if (shipped::isA(item, "QQuickText") && !item->property("text").toString().isEmpty() &&
        std::abs(item->property("font").value<QFont>().pointSizeF() - titleSize) < 0.01 &&
        item->property("lineCount").toInt() > 2)
        found.append(shipped::describe(item) +
                     QStringLiteral(" takes %1 lines").arg(item->property("lineCount").toInt()));
    for (auto* child : item->childItems()) collectTallTitles(child, titleSize, found);
}

// The titles (texts in the title size) laid over more than two lines.
inline QStringList titlesOverTwoLines(QQuickItem* root)
{
    QStringList found;
    collectTallTitles(root, Typography::systemSizes().title, found);
    return found;
}

// What of the item a clipping parent lets through, in the scene.
inline QRectF visiblePart(const QQuickItem* item, QRectF rect)
{
    rect = item->mapRectToScene(rect);
    for (auto* parent = item->parentItem(); parent != nullptr; parent = parent->parentItem())
        if (parent->clip()) rect &= parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
    return rect;
}

// Where a text's glyphs are: its content's width placed by its alignment.
inline QRectF glyphsOf(const QQuickItem* text)
{
    const double content = std::min(text->width(), text->property("contentWidth").toDouble());
    const int alignment = text->property("effectiveHorizontalAlignment").toInt();
    double left = 0;
    if (alignment & Qt::AlignRight) left = text->width() - content;
    if (alignment & Qt::AlignHCenter) left = (text->width() - content) / 2;
    return {left, 0, content, text->height()};
}

inline bool within(const QQuickItem* item, const QQuickItem* ancestor)
{
    for (; item != nullptr; item = item->parentItem())
        if (item == ancestor) return true;
    return false;
}

inline void collectDrawn(QQuickItem* item, std::vector<QQuickItem*>& texts, std::vector<QQuickItem*>& bars)
{
    if (!shipped::isDrawn(item)) return;
    if (shipped::isA(item, "QQuickScrollBar") && item->property("size").toDouble() < 1) bars.push_back(item);
    if ((shipped::isA(item, "QQuickText") || shipped::isA(item, "QQuickTextInput")) &&
        !item->property("text").toString().trimmed().isEmpty())
        texts.push_back(item);
    for (auto* child : item->childItems()) collectDrawn(child, texts, bars);
}

// A view that keeps its own room beside the bar (a margin as thick as the bar) scrolls every text
// clear of it: what passes under the solid bar while scrolling is hidden, not covered for good.
inline bool reservesRoomFor(const QQuickItem* bar)
{
    const auto* view = bar->parentItem();
    if (view == nullptr || !shipped::isA(view, "QQuickFlickable")) return false;
    const bool down = bar->property("orientation").toInt() == Qt::Vertical;
    const double margin = view->property(down ? "rightMargin" : "bottomMargin").toDouble();
    return margin + 0.5 >= (down ? bar->width() : bar->height());
}

// The texts a shown scroll bar lies over for good.
inline QStringList textsUnderScrollBars(QQuickItem* root)
{
    std::vector<QQuickItem*> texts;
    std::vector<QQuickItem*> bars;
    collectDrawn(root, texts, bars);
    QStringList found;
    for (auto* bar : bars) {
        if (reservesRoomFor(bar)) continue;
        const auto place = visiblePart(bar, QRectF(0, 0, bar->width(), bar->height()));
        for (auto* text : texts) {
            if (within(text, bar)) continue;
            const auto glyphs = visiblePart(text, glyphsOf(text));
            if (glyphs.intersects(place))
                found.append(shipped::describe(text) + QStringLiteral(" lies under ") + shipped::describe(bar));
        }
    }
    return found;
}

inline void collectNeedlessAcross(QQuickItem* item, QStringList& found)
{
    if (!shipped::isDrawn(item)) return;
    // The room beside a down bar (the view's right margin) is not the content's: content as wide
    // as what is left needs no sideways scrolling, wider content does.
    const double room = item->width() - item->property("rightMargin").toDouble();
    if (shipped::isA(item, "QQuickFlickable") && shipped::scrolls(item, true) &&
        item->property("contentWidth").toDouble() <= room + 0.5)
        found.append(shipped::describe(item) + QStringLiteral(" scrolls sideways over content %1 px wide in %2 px")
                                                   .arg(item->property("contentWidth").toDouble())
                                                   .arg(room));
    for (auto* child : item->childItems()) collectNeedlessAcross(child, found);
}

// The views that scroll sideways though their content fits their width.
inline QStringList needlessSidewaysScrolling(QQuickItem* root)
{
    QStringList found;
    collectNeedlessAcross(root, found);
    return found;
}

// A window that reads from the right and scrolls sideways shows its start: its right edge.
inline QString scrolledFromItsStart(QQuickWindow& window, const WalkStop& stop)
{
    auto* frame = window.contentItem()->findChild<QQuickItem*>(QStringLiteral("windowFrame"));
    if (stop.language != "ar" || frame == nullptr || !shipped::scrolls(frame, true)) return {};
    const auto number = [&](const char* name) { return frame->property(name).toDouble(); };
    const double start = number("contentWidth") + number("rightMargin") - frame->width();
    if (std::abs(number("contentX") - start) <= 0.5) return {};
    return QStringLiteral("the window shows its content from %1, its right edge is at %2")
        .arg(number("contentX"))
        .arg(start);
}

}  // namespace walk

// The symbols drawn larger than the size they were asked at (at any scale of the screen).
inline QStringList symbolsLargerThanAsked(QQuickItem* root)
{
    QStringList found;
    walk::collectLargeSymbols(root, found);
    return found;
}

// The texts of a window shown in another language that are English texts of the packs; in the
// pseudo-language also the words that came from no pack.
inline QStringList englishTextsShown(QQuickWindow& window, const std::string& language)
{
    QStringList found;
    if (language == "en") return found;
    walk::collectEnglish(window.contentItem(), walk::englishOnlyTexts(language), language == "pseudo", found);
    return found;
}

// The window's frame lies inside the screen's available area.
inline QString windowOffTheScreen(QQuickWindow& window)
{
    const auto* screen = window.screen();
    if (screen == nullptr) return QStringLiteral("the window is on no screen");
    const auto area = screen->availableGeometry();
    const auto frame = window.frameGeometry();
    if (area.contains(frame)) return {};
    return QStringLiteral("window %1,%2 %3x%4 leaves the screen's area %5x%6")
        .arg(frame.x())
        .arg(frame.y())
        .arg(frame.width())
        .arg(frame.height())
        .arg(area.width())
        .arg(area.height());
}

// One stop of the walk: the checks, and the picture as "walk-<name>-<language>[-dark]<suffix>".
inline void expectWalkedWindow(QQuickWindow& window, const std::string& name, const WalkStop& stop)
{
    const auto picture = "walk-" + name + "-" + stop.language + (stop.dark ? "-dark" : "") + walkSuffix();
    SCOPED_TRACE(picture);
    const QPalette before = QGuiApplication::palette();
    if (stop.dark) QGuiApplication::setPalette(darkDesktopPalette());
    EXPECT_TRUE(processEventsUntil([&] { return !walk::stillMaking(window); }))
        << "the window's views were still making rows after 30 s";
    ASSERT_TRUE(waitForFrame(window));
    const auto join = [](const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); };
    EXPECT_EQ(windowOffTheScreen(window).toStdString(), "");
    // A list makes rows ahead of sight between frames; their layouts run before they are drawn.
    walk::layOutEverything(window.contentItem());
    auto outside = controlsOutsideTheWindow(window);
    // A row a scroll has just made can be met before its layout ran: what is really outside stays
    // so after the next frame.
    if (!outside.isEmpty() && waitForFrame(window)) {
        walk::layOutEverything(window.contentItem());
        outside = controlsOutsideTheWindow(window);
    }
    EXPECT_TRUE(outside.isEmpty()) << "window " << window.width() << "x" << window.height() << ":\n" << join(outside);
    auto broken = textsNarrowerThanAWord(window.contentItem());
    walk::collectBrokenKana(window.contentItem(), broken);
    EXPECT_TRUE(broken.isEmpty()) << join(broken);
    // A name shortened to the room a layout has just given it is laid out again in the next frame:
    // what is really cut stays so after it.
    auto cut = textsCutShort(window.contentItem());
    if (!cut.isEmpty() && waitForFrame(window)) {
        walk::layOutEverything(window.contentItem());
        cut = textsCutShort(window.contentItem());
    }
    EXPECT_TRUE(cut.isEmpty()) << join(cut);
    EXPECT_EQ(walk::unmarkedFocus(window).toStdString(), "");
    const auto english = englishTextsShown(window, stop.language);
    EXPECT_TRUE(english.isEmpty()) << join(english);
    for (const auto& lines :
         {walk::namesShownAlike(window.contentItem()), walk::namesCutInsideWords(window.contentItem()),
          walk::titlesOverTwoLines(window.contentItem()), walk::textsUnderScrollBars(window.contentItem()),
          walk::needlessSidewaysScrolling(window.contentItem())})
        EXPECT_TRUE(lines.isEmpty()) << join(lines);
    EXPECT_EQ(walk::scrolledFromItsStart(window, stop).toStdString(), "");
    const auto symbols = symbolsLargerThanAsked(window.contentItem());
    EXPECT_TRUE(symbols.isEmpty()) << join(symbols);
    const auto unreadable = textsBelowContrast(window);
    EXPECT_TRUE(unreadable.isEmpty()) << join(unreadable);
    ViewHarness::saveScreenshot(window, picture);
    if (stop.dark) QGuiApplication::setPalette(before);
}

// The stop at the window's shipped size, then, for a window the user can make smaller, at its
// minimum size (as a person drags it there), and back; `atEachSize` checks what is the window's own.
inline void walkShippedAndMinimum(QQuickWindow& window, const std::string& name, const WalkStop& stop,
                                  const std::function<void(QQuickWindow&)>& atEachSize = {})
{
    expectWalkedWindow(window, name, stop);
    if (atEachSize) atEachSize(window);
    const auto minimum = window.minimumSize();
    if (minimum.isEmpty() || minimum == window.maximumSize() || minimum == window.size()) return;
    const auto shipped = window.size();
    window.resize(minimum);
    expectWalkedWindow(window, name + "-minimum", stop);
    if (atEachSize) {
        SCOPED_TRACE(name + "-minimum");
        atEachSize(window);
    }
    window.resize(shipped);
    waitForFrame(window);
}

}  // namespace quorvex::testing
