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

    colors.accent = system.color(QPalette::Active, QPalette::Highlight);
    colors.onAccent = system.color(QPalette::Active, QPalette::HighlightedText);
    // Many themes' highlights carry their white text at about 3.5 : 1; the accent is then
    // deepened until a prominent button's text reads on it.
    colors.accent = Contrast::readable(colors.accent, {{colors.onAccent}}, minimumTextContrast);
    colors.selection = ColorPalette::tinted(colors.accent, ColorPalette::pillOpacity);

    // Every surface text is drawn on: the window, a card, a sunken fill, and a faint fill of the
    // text colour on the window or a card (an inset panel, a segment track, a chip that is off).
    std::vector<QColor> surfaces{colors.window, colors.card, colors.sunken};
    for (const auto& under : {colors.window, colors.card})
        surfaces.push_back(Contrast::over(ColorPalette::tinted(colors.text, ColorPalette::faintFillOpacity), under));
    std::vector<Contrast::Background> plain;
    std::vector<Contrast::Background> withPills;
    for (const auto& surface : surfaces) {
        plain.push_back({surface});
        // A selected row on that surface.
        plain.push_back({Contrast::over(colors.selection, surface)});
        withPills.push_back({surface});
        // A pill, chip or banner of the text's own colour on that surface.
        withPills.push_back({surface, pillOpacity});
    }
    const auto readable = [&](const QColor& colour) { return Contrast::readable(colour, plain, minimumTextContrast); };
    const auto readableWithPill = [&](const QColor& colour) {
        return Contrast::readable(colour, withPills, minimumTextContrast);
    };
    colors.text = readable(colors.text);
    colors.secondaryText = readable(mix(colors.window, colors.text, 0.62));
    colors.accentText = readableWithPill(colors.accent);

    const Hues& hues = colors.dark ? darkHues : lightHues;
    colors.success = readableWithPill(hues.success);
    colors.warning = readableWithPill(hues.warning);
    colors.danger = readableWithPill(hues.danger);
    colors.purple = readableWithPill(hues.purple);
    colors.teal = readableWithPill(hues.teal);
    return colors;
}

QColor ColorPalette::tinted(const QColor& colour, double opacity)
{
    QColor result = colour;
    result.setAlphaF(static_cast<float>(opacity));
    return result;
}

QColor ColorPalette::faded(const QColor& colour, double opacity) const { return tinted(colour, opacity); }

QColor ColorPalette::textOn(const PaletteColors& colors, const QColor& fill)
{
    if (fill == colors.accent) return colors.onAccent;
    const QColor white(Qt::white);
    const QColor black(Qt::black);
    return Contrast::ratio(white, fill) >= Contrast::ratio(black, fill) ? white : black;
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
