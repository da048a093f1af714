#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QQuickItem>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QDrag;

namespace quorvex {

// The drop shelf's drag-all handle: an area that drags every URL it is given in one drag, with
// the files' icons fanned out under the pointer. It knows nothing of the shelf; the view gives
// it the URLs and the title, draws the bar inside it with the shared controls (so its text takes
// the typography and the palette) and hears how the drag ended.
class MultiFileDragHandle : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QList<QUrl> urls READ urls WRITE setUrls NOTIFY urlsChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool isHovered READ isHovered NOTIFY isHoveredChanged)

public:
    // Runs a drag to its end and answers the action the target performed (IgnoreAction when the
    // drag was cancelled or refused).
    using DragRunner =
        std::function<Qt::DropAction(QDrag& drag, Qt::DropActions supported, Qt::DropAction defaultAction)>;

    // Edge of each file's icon in the drag image, in points.
    static constexpr int iconSize = 36;
    // The pointer moves this far (in points) from the press before a drag starts.
    static constexpr int dragThreshold = 3;

    explicit MultiFileDragHandle(QQuickItem* parent = nullptr);

    [[nodiscard]] const QList<QUrl>& urls() const { return urls_; }
    void setUrls(const QList<QUrl>& urls);
    [[nodiscard]] const QString& title() const { return title_; }
    void setTitle(const QString& title);
    [[nodiscard]] bool isHovered() const { return isHovered_; }

    // Where icon `index` lies in the drag image: the first five 4 points apart to the right and
    // downwards, every later one on the fifth.
    [[nodiscard]] static QPoint iconOffset(int index);
    // The icons drawn in order at their offsets, later ones over earlier ones.
    [[nodiscard]] static QPixmap composeDragImage(const std::vector<QPixmap>& icons, qreal devicePixelRatio = 1.0);

    // The runner every handle of the process uses; returns the one it replaces. An empty runner
    // puts QDrag::exec back.
    static DragRunner setDragRunner(DragRunner runner);

signals:
    void urlsChanged();
    void titleChanged();
    void isHoveredChanged();
    // A drag started here ended with this action (Qt::DropAction; 0 when nothing was done).
    void dragEnded(int action);

protected:
    void hoverEnterEvent(QHoverEvent* event) override;
    void hoverLeaveEvent(QHoverEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    void startDrag();

    QList<QUrl> urls_;
    QString title_;
    bool isHovered_ = false;
    std::optional<QPointF> mouseDownPoint_;
};

}  // namespace quorvex
