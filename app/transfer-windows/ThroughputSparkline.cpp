/*
 * Turns throughput samples into a polyline and paints it as a filled curve. The item stores only
 * samples, colours and direction; curve() computes the points anew from these and the current
 * size, for painting and for the point properties alike. Setters ignore an equal value, otherwise
 * they store it, signal and ask for a repaint.
 */
#include "app/transfer-windows/ThroughputSparkline.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace ThroughputSparkline {

std::vector<QPointF> points(const std::vector<double>& samplesMBps, double width, double height, bool mirrored)
{
    if (samplesMBps.empty()) return {};
    std::vector<double> samples = samplesMBps;
    // The step below divides by size - 1, so a lone sample is doubled to avoid dividing by zero;
    // it then spans the width as a flat line.
    if (samples.size() == 1) samples.push_back(samples.front());
    double maxValue = 0;
    for (const double sample : samples)
        if (sample > maxValue)  // NaN never compares greater
            maxValue = sample;
    // The floor of 1 keeps slow transfers low in the chart: samples 0.2 and 0.5 reach 20% and 50%
    // of the height, not the top. It also rules out dividing by zero when all samples are 0.
    const double scale = maxValue > 1 ? maxValue : 1;
    // The 10 is the 5 points of inset at both ends; at least 1 is left when the item is lower than
    // 11 points.
    const double usable = std::max(height - 10, 1.0);
    // With width 100 and three samples the step is 50, giving x = 0, 50, 100, or 100, 50, 0 when
    // mirrored.
    const double step = width / static_cast<double>(samples.size() - 1);
    std::vector<QPointF> result;
    result.reserve(samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const double ratio = samples[index] / scale;
        // The NaN test also covers infinity divided by infinity, which occurs when a sample is
        // infinite; finite samples then give 0 as well, so the whole curve lies flat.
        const double normalized = (std::isnan(ratio) || ratio < 0) ? 0 : std::min(ratio, 1.0);
        const double offset = static_cast<double>(index) * step;
        // y grows downwards: at height 60 a zero sample lies at 55 and the largest at 55 - 50 = 5.
        result.emplace_back(mirrored ? width - offset : offset, (height - 5) - usable * normalized);
    }
    return result;
}

}  // namespace ThroughputSparkline

ThroughputSparklineItem::ThroughputSparklineItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ThroughputSparklineItem::setSamplesMBps(const QList<double>& samples)
{
    if (samples == samples_) return;
    samples_ = samples;
    emit samplesMBpsChanged();
    emit curveChanged();
    update();
}

void ThroughputSparklineItem::setAccentColor(const QColor& color)
{
    if (color == accent_) return;
    accent_ = color;
    emit accentColorChanged();
    update();
}

void ThroughputSparklineItem::setBaseColor(const QColor& color)
{
    if (color == base_) return;
    base_ = color;
    emit baseColorChanged();
    update();
}

void ThroughputSparklineItem::setMirrored(bool mirrored)
{
    if (mirrored == mirrored_) return;
    mirrored_ = mirrored;
    emit mirroredChanged();
    emit curveChanged();
    update();
}

void ThroughputSparklineItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Moving the item leaves its points as they are, so only a new size signals.
    if (newGeometry.size() != oldGeometry.size()) emit curveChanged();
}

std::vector<QPointF> ThroughputSparklineItem::curve() const
{
    return ThroughputSparkline::points(std::vector<double>(samples_.begin(), samples_.end()), width(), height(),
                                       mirrored_);
}

int ThroughputSparklineItem::pointCount() const { return static_cast<int>(curve().size()); }

QPointF ThroughputSparklineItem::firstPoint() const
{
    const auto points = curve();
    return points.empty() ? QPointF() : points.front();
}

void ThroughputSparklineItem::paint(QPainter* painter)
{
    const double w = width();
    const double h = height();
    painter->setRenderHint(QPainter::Antialiasing);

    QColor background = base_;
    background.setAlphaF(0.04f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(QRectF(0, 0, w, h), 8, 8);

    const auto line = curve();
    // points() returns either none or at least two, so this leaves just the background when there
    // are no samples.
    if (line.size() < 2) return;

    QPainterPath area;
    // The area starts and ends on the bottom edge, below the curve's 5-point inset, so the fill
    // reaches the edge even under zero samples.
    area.moveTo(line.front().x(), h);
    for (const auto& point : line) area.lineTo(point);
    area.lineTo(line.back().x(), h);
    area.closeSubpath();
    QColor top = accent_;
    top.setAlphaF(0.28f);
    QColor bottom = accent_;
    bottom.setAlphaF(0.02f);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter->fillPath(area, fill);

    QPainterPath stroke;
    stroke.moveTo(line.front());
    for (std::size_t index = 1; index < line.size(); ++index) stroke.lineTo(line[index]);
    QPen pen(accent_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->strokePath(stroke, pen);
}

}  // namespace quorvex
