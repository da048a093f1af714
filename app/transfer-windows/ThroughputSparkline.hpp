#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>

#include <vector>

namespace quorvex {

namespace ThroughputSparkline {

// The curve's points in a w x h area: samples left to right, scaled to the largest sample (at
// least 1 MB/s), 5 points of inset at top and bottom; one sample is drawn as two equal ones,
// negative and NaN samples as 0.
[[nodiscard]] std::vector<QPointF> points(const std::vector<double>& samplesMBps, double width, double height);

}  // namespace ThroughputSparkline

// The throughput chart of the progress window: a filled curve in the job's accent colour.
class ThroughputSparklineItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QList<double> samplesMBps READ samplesMBps WRITE setSamplesMBps NOTIFY samplesMBpsChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    // The background's colour (the primary text colour of the palette, drawn faint).
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY baseColorChanged)
    // How many points the last paint drew (tests read it).
    Q_PROPERTY(int pointCount READ pointCount NOTIFY samplesMBpsChanged)

public:
    explicit ThroughputSparklineItem(QQuickItem* parent = nullptr);

    [[nodiscard]] QList<double> samplesMBps() const { return samples_; }
    void setSamplesMBps(const QList<double>& samples);
    [[nodiscard]] QColor accentColor() const { return accent_; }
    void setAccentColor(const QColor& color);
    [[nodiscard]] QColor baseColor() const { return base_; }
    void setBaseColor(const QColor& color);
    [[nodiscard]] int pointCount() const;

    void paint(QPainter* painter) override;

signals:
    void samplesMBpsChanged();
    void accentColorChanged();
    void baseColorChanged();

private:
    QList<double> samples_;
    QColor accent_{Qt::blue};
    QColor base_{Qt::black};
};

}  // namespace quorvex
