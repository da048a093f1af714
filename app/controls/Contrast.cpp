/*
 * Measures how well colours read against each other and shifts a text colour until it reads on a
 * whole set of backgrounds. readable() moves the lightness in small steps and asks lowest() after
 * each one; lowest() works out every background through seenBehind() and over(), then takes the
 * smallest ratio().
 */
#include "app/controls/Contrast.hpp"

#include <algorithm>
#include <cmath>

namespace quorvex::Contrast {

namespace {

double linear(double channel)
{
    // Undoes the sRGB curve, as luminance adds up light and not stored values: 0.5 becomes about
    // 0.21.
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

QColor seenBehind(const QColor& text, const Background& background)
{
    // A tinted background moves with the text colour, so it has to be mixed anew for each colour
    // tried.
    if (background.ownTintOpacity <= 0) return background.colour;
    QColor tint = text;
    tint.setAlphaF(static_cast<float>(background.ownTintOpacity));
    return over(tint, background.colour);
}

}  // namespace

double ratio(const QColor& first, const QColor& second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    // White and black give 1.05 / 0.05 = 21; the order of the arguments does not matter.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor over(const QColor& top, const QColor& bottom)
{
    const QColor t = top.toRgb();
    const QColor b = bottom.toRgb();
    const double alpha = t.alphaF();
    const auto mix = [alpha](double upper, double lower) { return upper * alpha + lower * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(t.redF(), b.redF())),
                            static_cast<float>(mix(t.greenF(), b.greenF())),
                            static_cast<float>(mix(t.blueF(), b.blueF())));
}

double lowest(const QColor& colour, const std::vector<Background>& backgrounds)
{
    // 21 is the highest possible ratio, and so also the answer for an empty list.
    double result = 21;
    for (const auto& background : backgrounds) result = std::min(result, ratio(colour, seenBehind(colour, background)));
    return result;
}

QColor readable(const QColor& colour, const std::vector<Background>& backgrounds, double minimum)
{
    // The first background alone decides the direction for the whole list, so it should be typical
    // of the others.
    if (backgrounds.empty()) return colour;
    // Light backgrounds ask for a darker text, dark ones for a lighter one.
    const bool darken = luminance(backgrounds.front().colour) > 0.18;
    // A little above the minimum, so rounding in the renderer cannot take it below.
    const double target = minimum + 0.05;
    QColor result = colour.toHsl();
    // Steps of 0.01 cover the whole lightness range in 100 rounds.
    for (int step = 0; step < 100 && lowest(result, backgrounds) < target; ++step) {
        const float lightness = result.lightnessF();
        const float next = std::clamp(lightness + (darken ? -0.01F : 0.01F), 0.0F, 1.0F);
        // Black or white is reached: the colour is returned as it is, even if the target is not
        // met.
        if (next == lightness) break;
        result.setHslF(result.hslHueF(), result.hslSaturationF(), next, 1.0F);
    }
    return result.toRgb();
}

}  // namespace quorvex::Contrast
