/*
 * Lets the user drag a set of files out of the window as one bundle. A press stores its position,
 * and movement is measured against it until the threshold is reached. startDrag then builds the
 * MIME data and a fanned image of the icons, hands both to the current drag runner and emits the
 * resulting action. The runner is one shared by the whole process and can be swapped, so a drag
 * can be run without the real desktop.
 */
#include "app/tools/MultiFileDragHandle.hpp"

#include "app/platform/SymbolImages.hpp"
#include "app/tools/FileIconItem.hpp"
#include "platform/FileURIs.hpp"

#include <QCursor>
#include <QDrag>
#include <QHoverEvent>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

// The fan stops growing after the fifth icon.
constexpr int iconStep = 4;
constexpr int fannedIcons = 4;

Qt::DropAction execDrag(QDrag& drag, Qt::DropActions supported, Qt::DropAction defaultAction)
{
    return drag.exec(supported, defaultAction);
}

// Returns a reference to the static, which lets setDragRunner exchange it in place.
MultiFileDragHandle::DragRunner& dragRunner()
{
    static MultiFileDragHandle::DragRunner runner = execDrag;
    return runner;
}

// The icon the desktop shows for the URL's file.
QPixmap iconOf(const QUrl& url, qreal devicePixelRatio)
{
    const QSize size(MultiFileDragHandle::iconSize, MultiFileDragHandle::iconSize);
    // Fully encoded, so escaped characters in a file name reach the URI parser intact. A URL
    // without a path gets the plain document icon.
    const auto path = FileURIs::toPath(url.toString(QUrl::FullyEncoded).toStdString());
    const auto icon = path ? FileIconItem::iconFor(*path) : SymbolImages::icon("doc.fill");
    return icon.pixmap(size, devicePixelRatio);
}

}  // namespace

MultiFileDragHandle::MultiFileDragHandle(QQuickItem* parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptHoverEvents(true);
}

void MultiFileDragHandle::setUrls(const QList<QUrl>& urls)
{
    if (urls == urls_) return;
    urls_ = urls;
    emit urlsChanged();
}

void MultiFileDragHandle::setTitle(const QString& title)
{
    if (title == title_) return;
    title_ = title;
    emit titleChanged();
}

QPoint MultiFileDragHandle::iconOffset(int index)
{
    // Indexes 0 to 4 give offsets 0, 4, 8, 12 and 16; index 9 is clamped to 4 and also gives 16,
    // so later icons stack on one spot.
    const int step = iconStep * std::clamp(index, 0, fannedIcons);
    return {step, step};
}

QPixmap MultiFileDragHandle::composeDragImage(const std::vector<QPixmap>& icons, qreal devicePixelRatio)
{
    const int count = static_cast<int>(icons.size());
    // The last icon lies furthest out and sets the size: 3 icons need iconSize plus 8. The max
    // keeps an empty list at iconSize.
    const int edge = iconSize + iconOffset(std::max(count - 1, 0)).x();
    QPixmap image(QSize(edge, edge) * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined content, so it is cleared before the icons are painted, later
    // ones on top.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (int index = 0; index < count; ++index)
        painter.drawPixmap(QRect(iconOffset(index), QSize(iconSize, iconSize)), icons[static_cast<std::size_t>(index)]);
    return image;
}

MultiFileDragHandle::DragRunner MultiFileDragHandle::setDragRunner(DragRunner runner)
{
    // Returns the previous runner so the caller can restore it; an empty one brings back the real
    // drag.
    return std::exchange(dragRunner(), runner ? std::move(runner) : DragRunner(execDrag));
}

void MultiFileDragHandle::setHovered(bool hovered)
{
    if (hovered == isHovered_) return;
    isHovered_ = hovered;
    emit isHoveredChanged();
}

void MultiFileDragHandle::hoverEnterEvent(QHoverEvent* event)
{
    setHovered(true);
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

void MultiFileDragHandle::hoverLeaveEvent(QHoverEvent* event)
{
    setHovered(false);
    setCursor(Qt::ArrowCursor);
    event->accept();
}

void MultiFileDragHandle::mousePressEvent(QMouseEvent* event)
{
    mouseDownPoint_ = event->position();
    setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void MultiFileDragHandle::mouseReleaseEvent(QMouseEvent* event)
{
    mouseDownPoint_.reset();
    setCursor(Qt::OpenHandCursor);
    event->accept();
}

void MultiFileDragHandle::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (urls_.isEmpty()) return;
    if (mouseDownPoint_) {
        const QPointF moved = event->position() - *mouseDownPoint_;
        // Compares squared distances, which avoids a square root: 3 across and 4 down give 25, a
        // distance of 5.
        if (QPointF::dotProduct(moved, moved) < dragThreshold * dragThreshold) return;
    }
    // The press is used up before the drag, since the runner may block until the drop.
    mouseDownPoint_.reset();
    startDrag();
}

void MultiFileDragHandle::startDrag()
{
    const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    std::vector<QPixmap> icons;
    icons.reserve(static_cast<std::size_t>(urls_.size()));
    for (const auto& url : urls_) icons.push_back(iconOf(url, ratio));

    auto* mimeData = new QMimeData;
    mimeData->setUrls(urls_);
    // Owned by the handle until the drag is over, then let go on the next turn of the loop.
    auto* drag = new QDrag(this);
    // The drag takes ownership of the MIME data, so it is not deleted here.
    drag->setMimeData(mimeData);
    drag->setPixmap(composeDragImage(icons, ratio));
    // Puts the pointer at the centre of the first icon, however large the fan is.
    drag->setHotSpot(QPoint(iconSize / 2, iconSize / 2));
    // The runner may be replaced while it runs (a test's runner going out of scope).
    const DragRunner runner = dragRunner();
    const Qt::DropAction action = runner(*drag, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
    drag->deleteLater();
    setCursor(Qt::ArrowCursor);
    // A cancelled drag reports Qt::IgnoreAction, which is 0.
    emit dragEnded(static_cast<int>(action));
}

}  // namespace quorvex
