#include "app/platform/PanelHost.hpp"

#include "app/platform/WindowActivation.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

#include <stdexcept>

namespace quorvex {

namespace {

// What every view sits in. Where the screen is smaller than the least size the window asks for,
// the view keeps that size and scrolls inside the window instead of pushing its controls out.
constexpr auto frameSource = R"(
import QtQuick
import QtQuick.Controls

Flickable {
    id: frame
    objectName: "windowFrame"
    property Item view: null
    property size least: Qt.size(0, 0)
    readonly property bool shortAlone: least.height > height
    readonly property bool scrollsAcross: least.width > width || (shortAlone && least.width > width - downBar.implicitWidth)
    readonly property bool scrollsDown: shortAlone || (scrollsAcross && least.height > height - acrossBar.implicitHeight)

    clip: scrollsAcross || scrollsDown
    interactive: scrollsAcross || scrollsDown
    boundsBehavior: Flickable.StopAtBounds
    // The bars take their own room beside the view rather than covering its edge: the view scrolls
    // clear of them at its end, and their tracks are solid, so no text shows through a bar.
    rightMargin: scrollsDown ? downBar.implicitWidth : 0
    bottomMargin: scrollsAcross ? acrossBar.implicitHeight : 0
    contentWidth: Math.max(width - rightMargin, least.width)
    contentHeight: Math.max(height - bottomMargin, least.height)
    ScrollBar.vertical: ScrollBar {
        id: downBar
        objectName: "windowFrameDownBar"
        policy: frame.scrollsDown ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        background: Rectangle { color: downBar.palette.window }
    }
    ScrollBar.horizontal: ScrollBar {
        id: acrossBar
        objectName: "windowFrameAcrossBar"
        policy: frame.scrollsAcross ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        background: Rectangle { color: acrossBar.palette.window }
    }
    // A view that reads from the right starts at its right edge: a window of it that scrolls
    // sideways opens there, and stays there as its size changes. Later, once the sizes it depends
    // on have all settled.
    readonly property bool rightToLeft: view !== null && (view.readsRightToLeft === true
                                        || (view.model !== undefined && view.model !== null && view.model.isRTL === true))
    function toStart() { contentX = scrollsAcross && rightToLeft ? contentWidth + rightMargin - width : 0 }
    onScrollsAcrossChanged: Qt.callLater(toStart)
    onRightToLeftChanged: Qt.callLater(toStart)
    onWidthChanged: if (rightToLeft) Qt.callLater(toStart)
    onContentWidthChanged: if (rightToLeft) Qt.callLater(toStart)
    Binding { target: frame.view; property: "width"; value: frame.contentWidth; when: frame.view !== null }
    Binding { target: frame.view; property: "height"; value: frame.contentHeight; when: frame.view !== null }
}
)";

QString errorsOf(const QQmlComponent& component)
{
    QString messages;
    for (const auto& error : component.errors()) messages += error.toString() + QLatin1Char('\n');
    return messages;
}

}  // namespace

class PanelHost::View final : public QQuickView {
public:
    View(QQmlEngine& engine, const PanelOptions& options) : QQuickView(&engine, nullptr), options_(options) {}

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // Only an item that takes the key accepts it; with no item focused, nothing does.
        event->ignore();
        QQuickView::keyPressEvent(event);
        if (!event->isAccepted() && event->key() == Qt::Key_Escape && options_.closesOnEscape) {
            event->accept();
            close();
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        // A panel shown without focus takes it once someone clicks into it.
        if (flags().testFlag(Qt::WindowDoesNotAcceptFocus)) {
            setFlag(Qt::WindowDoesNotAcceptFocus, false);
            requestActivate();
        }
        QQuickView::mousePressEvent(event);
    }

private:
    const PanelOptions& options_;
};

PanelHost::PanelHost(QQmlEngine& engine, const QUrl& view, QObject* model, PanelOptions options)
    : options_(std::move(options))
{
    view_ = std::make_unique<View>(engine, options_);
    setTitle(options_.title);
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    if (options_.floating) view_->setFlags(view_->flags() | Qt::Tool | Qt::WindowStaysOnTopHint);
    auto* frameComponent = new QQmlComponent(&engine, view_.get());
    frameComponent->setData(frameSource, QUrl());
    QQmlComponent viewComponent(&engine, view);
    auto* root = qobject_cast<QQuickItem*>(
        viewComponent.createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}}));
    if (root == nullptr)
        throw std::runtime_error("cannot load " + view.toString().toStdString() + ": " +
                                 errorsOf(viewComponent).toStdString());
    frame_ = qobject_cast<QQuickItem*>(frameComponent->create());
    if (frame_ == nullptr) {
        delete root;
        throw std::runtime_error("cannot make the window's frame: " + errorsOf(*frameComponent).toStdString());
    }
    root_ = root;
    root->setParent(frame_);
    root->setParentItem(frame_->property("contentItem").value<QQuickItem*>());
    frame_->setProperty("view", QVariant::fromValue(root));
    view_->setContent(view, frameComponent, frame_);
    sizeToView();
    for (const auto signal : {&QQuickItem::implicitWidthChanged, &QQuickItem::implicitHeightChanged})
        QObject::connect(root, signal, view_.get(), [this] { followImplicitSize(); });
    QObject::connect(view_.get(), &QWindow::visibleChanged, view_.get(), [this](bool visible) {
        if (!visible && onClosed) onClosed();
    });
}

PanelHost::~PanelHost()
{
    // Hiding during destruction must not call back into a host that is half gone.
    QObject::disconnect(view_.get(), &QWindow::visibleChanged, nullptr, nullptr);
    if (root_ != nullptr) QObject::disconnect(root_, nullptr, view_.get(), nullptr);
    view_.reset();
}

QSize PanelHost::contentSize() const
{
    if (root_ == nullptr) return {1, 1};
    return {qMax(1, qCeil(root_->implicitWidth())), qMax(1, qCeil(root_->implicitHeight()))};
}

void PanelHost::keepLeastSize()
{
    // A window the user can make smaller lays its view out down to its minimum; any other at the
    // size it asks for.
    const auto least = options_.resizable && !options_.minimumSize.isEmpty()
                           ? options_.minimumSize
                           : contentSize().expandedTo(QSize(options_.width, options_.height));
    if (frame_ != nullptr) frame_->setProperty("least", least);
}

void PanelHost::sizeToView()
{
    if (root_ == nullptr) return;
    keepLeastSize();
    // A given size is a floor: a window smaller than its content would cut controls off.
    const auto content = contentSize();
    const int width = qMax(options_.width, content.width());
    const int height = qMax(options_.height, content.height());
    if (options_.resizable && !options_.maximumSize.isEmpty()) view_->setMaximumSize(options_.maximumSize);
    applySize({width, height});
}

void PanelHost::followImplicitSize()
{
    if (root_ == nullptr) return;
    keepLeastSize();
    const auto content = contentSize();
    auto size = view_->size().expandedTo(content);
    if (options_.height <= 0) size.setHeight(content.height());
    // The same size may still lack the down bar's room once the view asks for more.
    if (withRoomForTheDownBar(limited(size)) != view_->size()) applySize(size);
}

QRect PanelHost::availableArea() const
{
    const auto* screen = view_->screen() != nullptr ? view_->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    // The window manager's frame around the window takes its share of the screen too.
    return screen->availableGeometry().marginsRemoved(view_->frameMargins());
}

QSize PanelHost::limited(QSize size) const
{
    if (!options_.minimumSize.isEmpty()) size = size.expandedTo(options_.minimumSize);
    if (!options_.maximumSize.isEmpty()) size = size.boundedTo(options_.maximumSize);
    // No window is larger than the screen can show: its view scrolls instead.
    const auto area = availableArea();
    if (!area.isEmpty()) size = size.boundedTo(area.size());
    return size;
}

QSize PanelHost::withRoomForTheDownBar(QSize size) const
{
    if (frame_ == nullptr) return size;
    const auto least = frame_->property("least").toSize();
    if (least.height() <= size.height()) return size;
    // Cut short in height, the view scrolls down: its bar takes its own room beside the view
    // rather than its content's or a sideways scroll's.
    const auto* bar = frame_->findChild<QQuickItem*>(QStringLiteral("windowFrameDownBar"));
    const int thickness = bar != nullptr ? qCeil(bar->implicitWidth()) : 0;
    size.setWidth(qMax(size.width(), least.width() + thickness));
    const auto area = availableArea();
    if (!area.isEmpty()) size.setWidth(qMin(size.width(), area.width()));
    return size;
}

void PanelHost::applySize(QSize size)
{
    size = withRoomForTheDownBar(limited(size));
    const auto minimum =
        withRoomForTheDownBar(limited(options_.minimumSize.isEmpty() ? QSize(0, 0) : options_.minimumSize));
    if (options_.resizable) {
        if (!options_.minimumSize.isEmpty()) view_->setMinimumSize(minimum);
    } else {
        // A fixed window is fixed at each size its view asks for; the minimum never passes the maximum.
        view_->setMinimumSize(QSize(0, 0));
        view_->setMaximumSize(size);
        view_->setMinimumSize(size);
    }
    const auto before = view_->geometry();
    view_->resize(size);
    // A hidden window gets no resize event to size its root by: a window reused for a narrower
    // view would show it in the frame of the wider one.
    if (frame_ != nullptr) frame_->setSize(QSizeF(view_->size()));
    if (placed_) keepOnScreen(before);
}

void PanelHost::keepOnScreen(const QRect& before)
{
    const auto area = availableArea();
    if (area.isEmpty()) return;
    QPoint position = view_->position();
    // A window placed against the right edge grows to the left, as it was placed.
    const bool anchoredRight = options_.placement == PanelOptions::Placement::topRight ||
                               options_.placement == PanelOptions::Placement::rightCentre;
    if (anchoredRight && !anchoredBeside_) position.setX(before.x() + before.width() - view_->width());
    position.setX(qBound(area.left(), position.x(), qMax(area.left(), area.right() + 1 - view_->width())));
    position.setY(qBound(area.top(), position.y(), qMax(area.top(), area.bottom() + 1 - view_->height())));
    if (position != view_->position()) view_->setPosition(position);
}

void PanelHost::place()
{
    const auto area = availableArea();
    if (area.isEmpty()) return;
    const auto size = view_->size();
    const int right = area.x() + area.width() - size.width() - options_.screenInset;
    const int middle = area.y() + (area.height() - size.height()) / 2;
    switch (options_.placement) {
    case PanelOptions::Placement::topRight: view_->setPosition(right, area.y() + options_.screenInset); break;
    case PanelOptions::Placement::rightCentre: view_->setPosition(right, middle); break;
    case PanelOptions::Placement::centred:
        view_->setPosition(area.x() + (area.width() - size.width()) / 2, middle);
        break;
    }
}

void PanelHost::show()
{
    const bool placing = !placed_ || (options_.placesOnEveryShow && !view_->isVisible());
    if (placing) {
        sizeToView();
        place();
        placed_ = true;
    }
    if (options_.nonActivating) view_->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    const bool shownAgain = !placing && !view_->isVisible();
    view_->show();
    // The window manager's frame is known once shown: the frame too stays on the screen. A window
    // shown again sits where it was left, on a screen that may have changed since.
    if (placing || shownAgain) applySize(view_->size());
    // Opened, or shown again, a window shows its content from its start.
    if (placing || shownAgain) QMetaObject::invokeMethod(frame_, "toStart");
    if (!options_.nonActivating) WindowActivation::bringForward(*view_);
}

void PanelHost::showBeside(const QRect& anchor)
{
    sizeToView();
    const auto* screen = QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    QPoint position(anchor.center().x() - view_->width() / 2, anchor.bottom() + 4);
    if (screen != nullptr) {
        const auto area = screen->availableGeometry();
        // A tray at the bottom of the screen: open upwards instead.
        if (position.y() + view_->height() > area.bottom()) position.setY(anchor.top() - 4 - view_->height());
        position.setX(qBound(area.left(), position.x(), qMax(area.left(), area.right() - view_->width())));
        position.setY(qBound(area.top(), position.y(), qMax(area.top(), area.bottom() - view_->height())));
    }
    view_->setPosition(position);
    placed_ = true;
    anchoredBeside_ = true;
    show();
    // With its frame, now known, inside the screen too.
    applySize(view_->size());
}

void PanelHost::close() { view_->close(); }

void PanelHost::setModel(QObject* model)
{
    if (root_ != nullptr) root_->setProperty("model", QVariant::fromValue(model));
}

void PanelHost::setTitle(const QString& title)
{
    title_ = title;
    // A hidden title is an empty window title, so the title bar shows none of it (the X11 window
    // manager may show the application's name there instead); title() keeps the one set.
    view_->setTitle(options_.titleHidden ? QString() : title);
}

PanelFactory PanelHost::factory(QQmlEngine& engine)
{
    return [&engine](const QUrl& view, QObject* model, PanelOptions options) -> std::unique_ptr<Panel> {
        return std::make_unique<PanelHost>(engine, view, model, std::move(options));
    };
}

bool PanelHost::isVisible() const { return view_->isVisible(); }

QQuickWindow* PanelHost::window() const { return view_.get(); }

QQuickItem* PanelHost::rootItem() const { return root_; }

}  // namespace quorvex
