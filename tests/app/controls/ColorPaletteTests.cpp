#include "app/controls/ColorPalette.hpp"
#include "app/controls/Contrast.hpp"
#include "tests/support/app/ReadableWindows.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

// The light theme Qt falls back to, and a light desktop theme with a pale highlight.
QPalette lightSystemPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, QColor("#efefef"));
    palette.setColor(QPalette::WindowText, QColor("#000000"));
    palette.setColor(QPalette::Base, QColor("#ffffff"));
    palette.setColor(QPalette::Text, QColor("#000000"));
    palette.setColor(QPalette::Highlight, QColor("#308cc6"));
    palette.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    return palette;
}

QPalette paleHighlightPalette()
{
    QPalette palette = lightSystemPalette();
    palette.setColor(QPalette::Window, QColor("#f6f5f4"));
    palette.setColor(QPalette::WindowText, QColor("#2e3436"));
    palette.setColor(QPalette::Highlight, QColor("#62a0ea"));
    return palette;
}

struct Pair {
    std::string text;
    QColor foreground;
    std::string background;
    QColor behind;
};

QColor at(const QColor& colour, double opacity, const QColor& under)
{
    return Contrast::over(ColorPalette::tinted(colour, opacity), under);
}

// Every text colour on every surface the views put it on: the window, a card, a sunken fill and
// a faint fill of the text colour on the window or a card; on each of those a selected row, and
// for the accent and status colours a pill, chip or banner of their own colour; white on the
// accent as a prominent button, pressed or not, draws it.
std::vector<Pair> textPairs(const PaletteColors& colors)
{
    const std::vector<std::pair<std::string, QColor>> surfaces{
        {"window", colors.window},
        {"card", colors.card},
        {"sunken", colors.sunken},
        {"faint fill on the window", at(colors.text, ColorPalette::faintFillOpacity, colors.window)},
        {"faint fill on a card", at(colors.text, ColorPalette::faintFillOpacity, colors.card)}};
    const std::vector<std::pair<std::string, QColor>> plainTexts{{"text", colors.text},
                                                                 {"secondaryText", colors.secondaryText}};
    const std::vector<std::pair<std::string, QColor>> tintedTexts{
        {"accentText", colors.accentText}, {"success", colors.success}, {"warning", colors.warning},
        {"danger", colors.danger},         {"purple", colors.purple},   {"teal", colors.teal}};
    std::vector<Pair> pairs;
    for (const auto& [surface, behind] : surfaces) {
        const QColor selected = Contrast::over(colors.selection, behind);
        for (const auto& [name, colour] : plainTexts) {
            pairs.push_back({name, colour, surface, behind});
            pairs.push_back({name, colour, "selected row on " + surface, selected});
        }
        for (const auto& [name, colour] : tintedTexts) {
            pairs.push_back({name, colour, surface, behind});
            pairs.push_back({name, colour, "own pill on " + surface, at(colour, ColorPalette::pillOpacity, behind)});
        }
        pairs.push_back({"accentText", colors.accentText, "selected row on " + surface, selected});
    }
    pairs.push_back({"onAccent", colors.onAccent, "accent", colors.accent});
    pairs.push_back({"onAccent", colors.onAccent, "pressed accent", colors.accent.darker(120)});
    // A prominent button tinted with a status colour.
    for (const auto& [name, colour] : tintedTexts)
        pairs.push_back({"text on " + name, ColorPalette::textOn(colors, colour), name + " fill", colour});
    EXPECT_EQ(ColorPalette::textOn(colors, colors.accent), colors.onAccent);
    return pairs;
}

TEST(ContrastTest, RatiosAreThoseOfTheWcagFormula)
{
    const struct {
        const char* first;
        const char* second;
        double expected;
    } cases[] = {
        {"#000000", "#ffffff", 21.0}, {"#ffffff", "#ffffff", 1.0},  {"#777777", "#ffffff", 4.48},
        {"#e08600", "#ffffff", 2.77}, {"#28a745", "#ffffff", 3.13}, {"#007aff", "#ffffff", 4.02},
        {"#6e6e73", "#f4f4f6", 4.62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " on " + c.second);
        EXPECT_NEAR(Contrast::ratio(QColor(c.first), QColor(c.second)), c.expected, 0.01);
        EXPECT_NEAR(Contrast::ratio(QColor(c.second), QColor(c.first)), c.expected, 0.01);
    }
}

TEST(ContrastTest, ReadableMovesAColourAwayFromItsBackgroundsOnlyAsFarAsNeeded)
{
    // The old orange status text on a white card and on its own pill.
    const std::vector<Contrast::Background> light{{QColor("#ffffff")}, {QColor("#ffffff"), 0.14}};
    const QColor orange = Contrast::readable(QColor("#e08600"), light, 4.5);
    EXPECT_GE(Contrast::lowest(orange, light), 4.5);
    EXPECT_LT(Contrast::lowest(orange, light), 4.8);
    EXPECT_LT(orange.lightness(), QColor("#e08600").lightness());
    EXPECT_EQ(orange.toHsl().hslHue(), QColor("#e08600").toHsl().hslHue());

    const std::vector<Contrast::Background> dark{{QColor("#1e1e1e")}};
    const QColor blue = Contrast::readable(QColor("#0040a0"), dark, 4.5);
    EXPECT_GE(Contrast::lowest(blue, dark), 4.5);
    EXPECT_GT(blue.lightness(), QColor("#0040a0").lightness());

    // A colour already readable is left as it is.
    EXPECT_EQ(Contrast::readable(QColor("#000000"), light, 4.5), QColor("#000000"));
}

TEST(ColorPaletteTest, EveryTextMeetsFourAndAHalfToOneInLightAndDarkPalettes)
{
    const std::vector<std::pair<std::string, QPalette>> systems{{"light", lightSystemPalette()},
                                                                {"pale highlight", paleHighlightPalette()},
                                                                {"dark", testing::darkDesktopPalette()}};
    for (const auto& [name, system] : systems) {
        const PaletteColors colors = ColorPalette::colorsFor(system);
        for (const auto& pair : textPairs(colors)) {
            SCOPED_TRACE(name + ": " + pair.text + " " + pair.foreground.name().toStdString() + " on " +
                         pair.background + " " + pair.behind.name().toStdString());
            EXPECT_GE(Contrast::ratio(pair.foreground, pair.behind), 4.5);
        }
    }
}

TEST(ColorPaletteTest, FollowsTheSystemPaletteLightOrDark)
{
    const PaletteColors light = ColorPalette::colorsFor(lightSystemPalette());
    const PaletteColors dark = ColorPalette::colorsFor(testing::darkDesktopPalette());
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    EXPECT_EQ(light.window, QColor("#efefef"));
    EXPECT_EQ(dark.window, QColor("#2d2d30"));
    EXPECT_EQ(light.card, QColor("#ffffff"));
    // A dark card is lifted above the window, a light card is the base colour.
    EXPECT_GT(dark.card.lightness(), dark.window.lightness());
    EXPECT_EQ(light.text, QColor("#000000"));
    EXPECT_EQ(dark.text, QColor("#f0f0f0"));
    // The system's highlight is the accent, deepened only as far as its white text asks.
    EXPECT_EQ(dark.accent.toHsl().hslHue(), QColor("#3584e4").toHsl().hslHue());
    EXPECT_GE(Contrast::ratio(dark.onAccent, dark.accent), 4.5);
    EXPECT_LT(Contrast::ratio(dark.onAccent, dark.accent), 4.8);
    // Status colours are lighter on the dark palette than on the light one.
    for (const auto& [lightColour, darkColour] :
         {std::pair{light.success, dark.success}, {light.warning, dark.warning}, {light.danger, dark.danger}})
        EXPECT_GT(darkColour.lightness(), lightColour.lightness());
    // Three colours for success, warning and danger, each its own.
    EXPECT_NE(light.success, light.warning);
    EXPECT_NE(light.warning, light.danger);
}

TEST(ColorPaletteTest, AnnouncesAChangedSystemPalette)
{
    const QPalette before = QGuiApplication::palette();
    ColorPalette palette;
    QSignalSpy changed(&palette, &ColorPalette::changed);
    QGuiApplication::setPalette(testing::darkDesktopPalette());
    EXPECT_TRUE(palette.dark());
    EXPECT_EQ(palette.colors(), ColorPalette::colorsFor(testing::darkDesktopPalette()));
    EXPECT_EQ(changed.count(), 1);
    QGuiApplication::setPalette(before);
    EXPECT_FALSE(palette.dark());
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace quorvex
