#include "app/controls/ColorPalette.hpp"

#include "app/controls/Contrast.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

namespace quorvex {

namespace {

constexpr double minimumTextContrast = 4.5;

QColor mix(const QColor& from, const QColor& to, double amount)
{
    QColor top = to.toRgb();
    top.setAlphaF(static_cast<float>(amount));
    return Contrast::over(top, from);
}

// The hues of the status colours before they are made readable: the light set is darkened and
// the dark set lightened as far as the backgrounds ask.
struct Hues {
    QColor success, warning, danger, purple, teal;
};
const Hues lightHues{QColor("#1f9d3c"), QColor("#c77700"), QColor("#d93025"), QColor("#9a3fd0"), QColor("#1a8fa3")};
const Hues darkHues{QColor("#34c759"), QColor("#ff9f0a"), QColor("#ff6259"), QColor("#c77dff"), QColor("#5ac8dc")};

}  // namespace

ColorPalette::ColorPalette(QObject* parent) : QObject(parent), colors_(colorsFor(QGuiApplication::palette()))
{
    if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

PaletteColors ColorPalette::colorsFor(const QPalette& system)
{
    PaletteColors colors;
    colors.text = system.color(QPalette::Active, QPalette::WindowText);
    colors.window = system.color(QPalette::Active, QPalette::Window);
    colors.dark = colors.window.lightnessF() < colors.text.lightnessF();
    // A light card is the base colour (white in most themes); a dark one is lifted a little
    // above the window, as dark themes draw raised surfaces.
    colors.card = colors.dark ? mix(colors.window, colors.text, 0.06) : system.color(QPalette::Active, QPalette::Base);
    colors.sunken = mix(colors.card, colors.text, 0.05);
    colors.separator = mix(colors.window, colors.text, 0.14);
    colors.border = mix(colors.window, colors.text, 0.24);
    colors.disabledText = mix(colors.window, colors.text, 0.42);

    const std::vector<Contrast::Background> surfaces{{colors.window}, {colors.card}, {colors.sunken}};
    const auto readable = [&](const QColor& colour) {
        return Contrast::readable(colour, surfaces, minimumTextContrast);
    };
    // Status texts also sit on pills and banners of their own colour, on a card or the window.
    const auto readableWithPill = [&](const QColor& colour) {
        auto backgrounds = surfaces;
        backgrounds.push_back({colors.card, pillOpacity});
        backgrounds.push_back({colors.window, pillOpacity});
        return Contrast::readable(colour, backgrounds, minimumTextContrast);
    };
    colors.text = readable(colors.text);
    colors.secondaryText = readable(mix(colors.window, colors.text, 0.62));
    colors.accent = system.color(QPalette::Active, QPalette::Highlight);
    colors.onAccent = system.color(QPalette::Active, QPalette::HighlightedText);
    // Many themes' highlights carry their white text at about 3.5 : 1; the accent is then
    // deepened until a prominent button's text reads on it.
    colors.accent = Contrast::readable(colors.accent, {{colors.onAccent}}, minimumTextContrast);
    colors.accentText = readableWithPill(colors.accent);

    const Hues& hues = colors.dark ? darkHues : lightHues;
    colors.success = readableWithPill(hues.success);
    colors.warning = readableWithPill(hues.warning);
    colors.danger = readableWithPill(hues.danger);
    colors.purple = readableWithPill(hues.purple);
    colors.teal = readableWithPill(hues.teal);
    return colors;
}

QColor ColorPalette::faded(const QColor& colour, double opacity) const
{
    QColor result = colour;
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

bool ColorPalette::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance()) update();
    return QObject::eventFilter(watched, event);
}

void ColorPalette::update()
{
    auto colors = colorsFor(QGuiApplication::palette());
    if (colors == colors_) return;
    colors_ = std::move(colors);
    emit changed();
}

}  // namespace quorvex
