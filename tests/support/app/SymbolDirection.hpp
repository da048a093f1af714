#pragma once

// Which way a drawn arrow or chevron points, read from the window's own pixels.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QRectF>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace quorvex::testing {

enum class Pointing { left, right };

inline const char* describe(Pointing pointing) { return pointing == Pointing::left ? "left" : "right"; }

namespace symbolDirection {

// How tall the ink of each column is, from its topmost to its bottommost inked pixel (0 where a
// column has none). Ink is what differs from the corner pixel by at least a third of the
// strongest difference, so that faint antialiased edges do not count.
inline std::vector<int> inkHeights(const QImage& picture, QRect pixels)
{
    const QColor background = picture.pixelColor(pixels.topLeft());
    const auto inkAt = [&](int x, int y) {
        const QColor pixel = picture.pixelColor(x, y);
        return std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
               std::abs(pixel.blue() - background.blue()) + std::abs(pixel.alpha() - background.alpha());
    };
    int strongest = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) strongest = std::max(strongest, inkAt(x, y));
    std::vector<int> heights;
    if (strongest < 60) return heights;
    for (int x = pixels.left(); x <= pixels.right(); ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            if (inkAt(x, y) * 3 >= strongest) {
                if (top < 0) top = y;
                bottom = y;
            }
        heights.push_back(top < 0 ? 0 : bottom - top + 1);
    }
    return heights;
}

// How much taller the ink grows from one end inward: large at a tip, where the strokes meet in a
// point; none at a shaft's end or at a chevron's or triangle's open back, tallest at the end.
inline double growthFromEnd(const std::vector<int>& heights)
{
    const auto span = static_cast<std::ptrdiff_t>(heights.size());
    const auto end = std::max<std::ptrdiff_t>(1, span / 8);
    double atEnd = 0;
    for (std::ptrdiff_t x = 0; x < end; ++x) atEnd += heights[static_cast<std::size_t>(x)];
    atEnd /= static_cast<double>(end);
    const int inward = *std::max_element(heights.begin(), heights.begin() + (span + 1) / 2);
    return inward - atEnd;
}

}  // namespace symbolDirection

// Which way the arrow, chevron or triangle in the given pixels of a picture points: to the end
// whose ink narrows to a tip. An arrow's shaft and a chevron's open back both end as tall as they
// are further in, so arrows ("→"), chevrons ("›") and triangles read alike. Absent when there is
// no ink or neither end is a tip.
inline std::optional<Pointing> pointingOf(const QImage& picture, QRect pixels)
{
    pixels &= picture.rect();
    if (pixels.isEmpty()) return std::nullopt;
    auto heights = symbolDirection::inkHeights(picture, pixels);
    const auto first = std::find_if(heights.begin(), heights.end(), [](int height) { return height > 0; });
    if (first == heights.end()) return std::nullopt;
    const auto last = std::find_if(heights.rbegin(), heights.rend(), [](int height) { return height > 0; }).base();
    std::vector<int> inked(first, last);
    if (inked.size() < 3) return std::nullopt;
    const double leftward = symbolDirection::growthFromEnd(inked);
    std::reverse(inked.begin(), inked.end());
    const double rightward = symbolDirection::growthFromEnd(inked);
    if (std::abs(leftward - rightward) < 1) return std::nullopt;
    return leftward > rightward ? Pointing::left : Pointing::right;
}

// The same for the symbol an item draws, in the grab of its window: the pixels the item covers,
// at the grab's own scale (a grab at scale 2 need not say its ratio).
inline std::optional<Pointing> pointingOf(const QImage& shown, const QQuickItem& item)
{
    const QRectF area = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    const qreal ratio = item.window() != nullptr && item.window()->width() > 0
                            ? static_cast<qreal>(shown.width()) / item.window()->width()
                            : shown.devicePixelRatio();
    return pointingOf(shown, QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
}

}  // namespace quorvex::testing
