#include "app/transfer-windows/ThroughputSparkline.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace quorvex {

namespace ThroughputSparkline {

std::vector<QPointF> points(const std::vector<double>& samplesMBps, double width, double height)
{
    if (samplesMBps.empty())
        return {};
    std::vector<double> samples = samplesMBps;
    if (samples.size() == 1)
        samples.push_back(samples.front());
    double maxValue = 0;
    for (const double sample : samples)
        if (sample > maxValue)  // NaN never compares greater
            maxValue = sample;
    const double scale = maxValue > 1 ? maxValue : 1;
    const double usable = std::max(height - 10, 1.0);
    const double step = width / static_cast<double>(samples.size() - 1);
    std::vector<QPointF> result;
    result.reserve(samples.size());
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const double ratio = samples[index] / scale;
        const double normalized = (std::isnan(ratio) || ratio < 0) ? 0 : std::min(ratio, 1.0);
        result.emplace_back(static_cast<double>(index) * step, (height - 5) - usable * normalized);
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
    if (samples == samples_)
        return;
    samples_ = samples;
    emit samplesMBpsChanged();
    update();
}

void ThroughputSparklineItem::setAccentColor(const QColor& color)
{
    if (color == accent_)
        return;
    accent_ = color;
    emit accentColorChanged();
    update();
}

void ThroughputSparklineItem::setBaseColor(const QColor& color)
{
    if (color == base_)
        return;
    base_ = color;
    emit baseColorChanged();
    update();
}

int ThroughputSparklineItem::pointCount() const
{
    return static_cast<int>(
        ThroughputSparkline::points(std::vector<double>(samples_.begin(), samples_.end()), width(), height()).size());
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

    const auto curve = ThroughputSparkline::points(std::vector<double>(samples_.begin(), samples_.end()), w, h);
    if (curve.size() < 2)
        return;

    QPainterPath area;
    area.moveTo(curve.front().x(), h);
    for (const auto& point : curve)
        area.lineTo(point);
    area.lineTo(curve.back().x(), h);
    area.closeSubpath();
    QColor top = accent_;
    top.setAlphaF(0.28f);
    QColor bottom = accent_;
    bottom.setAlphaF(0.02f);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    painter->fillPath(area, fill);

    QPainterPath line;
    line.moveTo(curve.front());
    for (std::size_t index = 1; index < curve.size(); ++index)
        line.lineTo(curve[index]);
    QPen pen(accent_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    painter->strokePath(line, pen);
}

}  // namespace quorvex
