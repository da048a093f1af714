#pragma once

#include <QColor>

#include <vector>

namespace quorvex::Contrast {

// The WCAG contrast ratio of two opaque colours, 1 to 21.
[[nodiscard]] double ratio(const QColor& first, const QColor& second);
// The colour seen where `top` (with its alpha) is drawn over the opaque `bottom`.
[[nodiscard]] QColor over(const QColor& top, const QColor& bottom);
// `colour` made darker (on light backgrounds) or lighter (on dark ones) until it reaches
// `minimum` against each background; a background with alpha is the colour itself at that
// alpha over the opaque background after it, so a pill's text and fill stay apart together.
struct Background {
    QColor colour;
    // When set, the text colour at this opacity over `colour`.
    double ownTintOpacity = 0;
};
[[nodiscard]] QColor readable(const QColor& colour, const std::vector<Background>& backgrounds, double minimum);
// The lowest ratio of the colour against the backgrounds.
[[nodiscard]] double lowest(const QColor& colour, const std::vector<Background>& backgrounds);

}  // namespace quorvex::Contrast
