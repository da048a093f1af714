#pragma once

// What a person must be able to read in a shown window, checked on its real item tree: every
// text against what is drawn behind it (taken from the window's own pixels, so a pill, a
// selected row, a badge or a button's fill count as they are drawn), every text in one of the
// typography's sizes, and every cross of a button big enough to see.

#include "app/controls/Contrast.hpp"
#include "app/controls/Typography.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvex::testing {

// A dark desktop theme as desktops ship one: grey window, near-white text, blue highlight.
inline QPalette darkDesktopPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#2d2d30"));
    palette.setColor(QPalette::WindowText, QColor("#f0f0f0"));
    palette.setColor(QPalette::Base, QColor("#1e1e1e"));
    palette.setColor(QPalette::AlternateBase, QColor("#262628"));
    palette.setColor(QPalette::Text, QColor("#f0f0f0"));
    palette.setColor(QPalette::Button, QColor("#3a3a3d"));
    palette.setColor(QPalette::ButtonText, QColor("#f0f0f0"));
    palette.setColor(QPalette::Highlight, QColor("#3584e4"));
    palette.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    palette.setColor(QPalette::PlaceholderText, QColor("#a0a0a0"));
    palette.setColor(QPalette::ToolTipBase, QColor("#3a3a3d"));
    palette.setColor(QPalette::ToolTipText, QColor("#f0f0f0"));
    return palette;
}

namespace readable {

inline bool isText(const QQuickItem* item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

inline QString describe(const QQuickItem* item)
{
    QString name =
        item->objectName().isEmpty() ? QString::fromUtf8(item->metaObject()->className()) : item->objectName();
    for (auto* parent = item->parentItem(); parent != nullptr && item->objectName().isEmpty();
         parent = parent->parentItem())
        if (!parent->objectName().isEmpty()) {
            name += QStringLiteral(" in ") + parent->objectName();
            break;
        }
    const auto text = item->property("text").toString();
    if (!text.isEmpty()) name += QStringLiteral(" \"") + text.left(40) + QLatin1Char('"');
    return name;
}

inline double opacityOf(const QQuickItem* item)
{
    double opacity = 1;
    for (; item != nullptr; item = item->parentItem()) opacity *= item->opacity();
    return opacity;
}

// The texts a person reads: drawn, with text, and in a control that answers (the texts of a
// disabled control need not stand out, as the contrast guidelines say).
inline void collectTexts(QQuickItem* item, std::vector<QQuickItem*>& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    if (isText(item) && item->isEnabled() && item->width() > 0 && item->height() > 0 &&
        !item->property("text").toString().trimmed().isEmpty())
        found.push_back(item);
    for (auto* child : item->childItems()) collectTexts(child, found);
}

inline std::vector<QQuickItem*> texts(QQuickWindow& window)
{
    std::vector<QQuickItem*> found;
    collectTexts(window.contentItem(), found);
    return found;
}

inline bool isLarge(const QFont& font)
{
    // 18 points, or 14 points in bold, as the contrast guidelines count large text.
    return font.pointSizeF() >= 18 || (font.pointSizeF() >= 14 && font.weight() >= QFont::Bold);
}

inline int difference(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

// The colour most often drawn behind the text's glyphs: the pixels of `shown` that differ from
// `behind` inside the text's rectangle are its glyphs. Invalid when no glyph is in sight.
inline QColor backgroundOf(const QQuickItem* text, const QImage& shown, const QImage& behind)
{
    const qreal ratio = shown.devicePixelRatio();
    // Only the part a clipping parent (a list, a scrolling page) lets through is drawn.
    QRectF visible = text->mapRectToScene(QRectF(0, 0, text->width(), text->height()));
    for (auto* parent = text->parentItem(); parent != nullptr; parent = parent->parentItem())
        if (parent->clip()) visible &= parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
    if (visible.isEmpty()) return {};
    const QRect rect = visible.toAlignedRect();
    const QRect pixels = QRect(rect.topLeft() * ratio, rect.size() * ratio).intersected(shown.rect());
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QRgb under = behind.pixel(x, y);
            if (difference(shown.pixel(x, y), under) > 24) ++counts[under];
        }
    QRgb most = 0;
    int count = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > count) {
            most = it.key();
            count = it.value();
        }
    return count > 0 ? QColor::fromRgb(most) : QColor();
}

}  // namespace readable

// The window's picture once the texts' places have settled: drawn alike in two frames in a row,
// so a surface still being filled behind a text (a web page, an image loaded on a thread) is not
// taken half drawn. What moves elsewhere (a spinner) does not hold it up.
inline QImage settledPicture(QQuickWindow& window, const std::vector<QQuickItem*>& texts)
{
    const auto alike = [&](const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return false;
        const qreal ratio = a.devicePixelRatio();
        for (auto* text : texts) {
            const QRect rect = text->mapRectToScene(QRectF(0, 0, text->width(), text->height())).toAlignedRect();
            const QRect pixels = QRect(rect.topLeft() * ratio, rect.size() * ratio).intersected(a.rect());
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y)) return false;
        }
        return true;
    };
    // The picture in device pixels: a window scaled by QT_SCALE_FACTOR is grabbed at its device
    // size but said to be at a ratio of 1, which would read each text's colours elsewhere.
    const auto grab = [&] {
        QImage image = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        if (window.width() > 0) image.setDevicePixelRatio(static_cast<qreal>(image.width()) / window.width());
        return image;
    };
    waitForFrame(window);
    QImage last = grab();
    processEventsUntil([&] {
        waitForFrame(window);
        QImage next = grab();
        const bool same = alike(next, last);
        last = std::move(next);
        return same;
    });
    return last;
}

// The drawn texts that read at less than 4.5 : 1 (3 : 1 for large text) on what the window
// draws behind them, each with its colours and ratio. The window is drawn once without its
// texts to see what lies behind them.
inline QStringList textsBelowContrast(QQuickWindow& window)
{
    const auto texts = readable::texts(window);
    const QImage shown = settledPicture(window, texts);
    std::vector<qreal> opacities;
    for (auto* text : texts) {
        opacities.push_back(text->opacity());
        text->setOpacity(0);
    }
    const QImage behind = settledPicture(window, texts);
    for (std::size_t index = 0; index < texts.size(); ++index) texts[index]->setOpacity(opacities[index]);
    waitForFrame(window);

    QStringList found;
    for (auto* text : texts) {
        const QColor background = readable::backgroundOf(text, shown, behind);
        if (!background.isValid()) continue;
        QColor colour = text->property("color").value<QColor>();
        colour.setAlphaF(static_cast<float>(colour.alphaF() * readable::opacityOf(text)));
        const QColor seen = Contrast::over(colour, background);
        const double ratio = Contrast::ratio(seen, background);
        const double minimum = readable::isLarge(text->property("font").value<QFont>()) ? 3.0 : 4.5;
        if (ratio < minimum)
            found.append(
                readable::describe(text) +
                QStringLiteral(": %1 on %2 is %3 : 1").arg(seen.name(), background.name()).arg(ratio, 0, 'f', 2));
    }
    return found;
}

// The drawn texts whose size is not one of the typography's (a size in pixels never is).
inline QStringList textsOffTheTypeScale(QQuickWindow& window)
{
    const TypeSizes sizes = Typography::systemSizes();
    QStringList found;
    for (auto* text : readable::texts(window)) {
        const auto font = text->property("font").value<QFont>();
        if (font.pointSizeF() <= 0) {
            found.append(readable::describe(text) + QStringLiteral(": %1 px").arg(font.pixelSize()));
            continue;
        }
        bool onScale = false;
        for (const double size : {sizes.title, sizes.headline, sizes.body, sizes.caption})
            onScale = onScale || std::abs(font.pointSizeF() - size) < 0.01;
        if (!onScale)
            found.append(readable::describe(text) + QStringLiteral(": %1 pt, the scale is %2, %3, %4")
                                                        .arg(font.pointSizeF())
                                                        .arg(sizes.title)
                                                        .arg(sizes.body)
                                                        .arg(sizes.caption));
    }
    return found;
}

namespace readable {

inline bool insideAButton(const QQuickItem* item)
{
    for (auto* parent = item->parentItem(); parent != nullptr; parent = parent->parentItem())
        if (parent->inherits("QQuickAbstractButton")) return true;
    return false;
}

inline void collectSmallCrosses(QQuickItem* item, int pixels, QStringList& found)
{
    if (!item->isVisible() || item->opacity() == 0) return;
    const auto source = item->property("source").toUrl().toString();
    if (item->inherits("QQuickImage") && source.startsWith(QStringLiteral("image://symbol/xmark")) &&
        insideAButton(item)) {
        const auto sourceSize = item->property("sourceSize").toSize();
        if (std::min(item->width(), item->height()) < pixels ||
            std::min(sourceSize.width(), sourceSize.height()) < pixels)
            found.append(QStringLiteral("%1 %2 in %3: %4x%5, drawn from %6x%7")
                             .arg(source, item->objectName(), describe(item->parentItem()))
                             .arg(item->width())
                             .arg(item->height())
                             .arg(sourceSize.width())
                             .arg(sourceSize.height()));
    }
    for (auto* child : item->childItems()) collectSmallCrosses(child, pixels, found);
}

}  // namespace readable

// The crosses of buttons (remove, close, cancel) drawn smaller than `pixels` on a side.
inline QStringList buttonCrossesSmallerThan(QQuickWindow& window, int pixels)
{
    QStringList found;
    readable::collectSmallCrosses(window.contentItem(), pixels, found);
    return found;
}

// The checks above in the palette the window is shown in and in a dark one, with a picture of
// the window in the dark palette under the name followed by "-dark".
inline void expectReadableWindow(QQuickWindow& window, const std::string& screenshotName)
{
    const auto join = [](const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); };
    const auto offScale = textsOffTheTypeScale(window);
    EXPECT_TRUE(offScale.isEmpty()) << join(offScale);
    const auto crosses = buttonCrossesSmallerThan(window, 16);
    EXPECT_TRUE(crosses.isEmpty()) << join(crosses);
    const auto light = textsBelowContrast(window);
    EXPECT_TRUE(light.isEmpty()) << "in the light palette:\n" << join(light);
    const QPalette before = QGuiApplication::palette();
    QGuiApplication::setPalette(darkDesktopPalette());
    // A busy machine may draw a surface in its new colours a frame or two late (a map's web view):
    // measured again on each new frame until readable or the deadline.
    QStringList dark;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        waitForFrame(window);
        dark = textsBelowContrast(window);
    } while (!dark.isEmpty() && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(dark.isEmpty()) << "in the dark palette:\n" << join(dark);
    ViewHarness::saveScreenshot(window, screenshotName + "-dark");
    QGuiApplication::setPalette(before);
    waitForFrame(window);
}

}  // namespace quorvex::testing
