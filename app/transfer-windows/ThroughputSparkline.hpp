#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QQuickPaintedItem>

#include <vector>

namespace quorvex {

namespace ThroughputSparkline {

// The curve's points in a w x h area: samples from the leading edge to the trailing one (right to
// left when mirrored), scaled to the largest sample (at least 1 MB/s), 5 points of inset at top
// and bottom; one sample is drawn as two equal ones, negative and NaN samples as 0.
[[nodiscard]] std::vector<QPointF> points(const std::vector<double>& samplesMBps, double width, double height,
                                          bool mirrored = false);

}  // namespace ThroughputSparkline

// The throughput chart of the progress window: a filled curve in the job's accent colour.
class ThroughputSparklineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ThroughputSparklineView)
    Q_PROPERTY(QList<double> samplesMBps READ samplesMBps WRITE setSamplesMBps NOTIFY samplesMBpsChanged)
    Q_PROPERTY(QColor accentColor READ accentColor WRITE setAccentColor NOTIFY accentColorChanged)
    // The background's colour (the primary text colour of the palette, drawn faint).
    Q_PROPERTY(QColor baseColor READ baseColor WRITE setBaseColor NOTIFY baseColorChanged)
    // Right to left: the oldest sample on the right edge.
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged)
    // How many points the last paint drew, and where the oldest lies (tests read them).
    Q_PROPERTY(int pointCount READ pointCount NOTIFY samplesMBpsChanged)
    Q_PROPERTY(QPointF firstPoint READ firstPoint NOTIFY curveChanged)

public:
    explicit ThroughputSparklineItem(QQuickItem* parent = nullptr);

    [[nodiscard]] QList<double> samplesMBps() const { return samples_; }
    void setSamplesMBps(const QList<double>& samples);
    [[nodiscard]] QColor accentColor() const { return accent_; }
    void setAccentColor(const QColor& color);
    [[nodiscard]] QColor baseColor() const { return base_; }
    void setBaseColor(const QColor& color);
    [[nodiscard]] bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);
    [[nodiscard]] int pointCount() const;
    // (0, 0) without samples.
    [[nodiscard]] QPointF firstPoint() const;

    void paint(QPainter* painter) override;

signals:
    void samplesMBpsChanged();
    void accentColorChanged();
    void baseColorChanged();
    void mirroredChanged();
    // The samples, the direction or the size changed.
    void curveChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    [[nodiscard]] std::vector<QPointF> curve() const;

    QList<double> samples_;
    QColor accent_{Qt::blue};
    QColor base_{Qt::black};
    bool mirrored_ = false;
};

}  // namespace quorvex
