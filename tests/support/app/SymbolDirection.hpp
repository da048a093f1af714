#pragma once

// Which way a drawn arrow or chevron points, read from the window's own pixels.

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QRect>
#include <QRectF>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace quorvex::testing {

// Where the open end of a symbol lies across the given pixels of a picture, from 0 (their left
// edge) to 1 (their right edge): the horizontal centre of its ink, each pixel weighted by its
// distance from the middle line. A chevron or arrow pointing right has its open end (the spread
// strokes, the arrow's head) on the left, so its answer is below 0.5; mirrored, above. Ink is what
// differs from the corner pixel. Absent when there is none.
inline std::optional<double> openEndOf(const QImage& picture, QRect pixels)
{
    pixels &= picture.rect();
    if (pixels.isEmpty()) return std::nullopt;
    const QColor background = picture.pixelColor(pixels.topLeft());
    const double middle = pixels.center().y() + 0.5;
    double weight = 0;
    double moment = 0;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const int ink = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                            std::abs(pixel.blue() - background.blue()) + std::abs(pixel.alpha() - background.alpha());
            if (ink < 60) continue;
            const double w = ink * std::abs(y + 0.5 - middle);
            weight += w;
            moment += w * (x + 0.5 - pixels.left());
        }
    if (weight <= 0) return std::nullopt;
    return moment / weight / pixels.width();
}

// The same for the symbol an item draws, in the grab of its window.
inline std::optional<double> openEndOf(const QImage& window, const QQuickItem& item)
{
    const QRectF area = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    const qreal ratio = window.devicePixelRatio();
    return openEndOf(window, QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
}

}  // namespace quorvex::testing
