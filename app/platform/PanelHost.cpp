#include "app/platform/PanelHost.hpp"

#include "app/platform/WindowActivation.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>
#include <QtMath>

#include <stdexcept>

namespace quorvex {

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
    view_->setInitialProperties({{QStringLiteral("model"), QVariant::fromValue(model)}});
    view_->setSource(view);
    if (view_->status() != QQuickView::Ready) {
        QString messages;
        for (const auto& error : view_->errors()) messages += error.toString() + QLatin1Char('\n');
        throw std::runtime_error("cannot load " + view.toString().toStdString() + ": " + messages.toStdString());
    }
    sizeToView();
    for (const auto signal : {&QQuickItem::implicitWidthChanged, &QQuickItem::implicitHeightChanged})
        QObject::connect(view_->rootObject(), signal, view_.get(), [this] { followImplicitSize(); });
    QObject::connect(view_.get(), &QWindow::visibleChanged, view_.get(), [this](bool visible) {
        if (!visible && onClosed) onClosed();
    });
}

PanelHost::~PanelHost()
{
    // Hiding during destruction must not call back into a host that is half gone.
    QObject::disconnect(view_.get(), &QWindow::visibleChanged, nullptr, nullptr);
    if (auto* root = view_->rootObject()) QObject::disconnect(root, nullptr, view_.get(), nullptr);
    view_.reset();
}

QSize PanelHost::contentSize() const
{
    const auto* root = view_->rootObject();
    if (root == nullptr) return {1, 1};
    return {qMax(1, qCeil(root->implicitWidth())), qMax(1, qCeil(root->implicitHeight()))};
}

void PanelHost::sizeToView()
{
    if (view_->rootObject() == nullptr) return;
    // A given size is a floor: a window smaller than its content would cut controls off.
    const auto content = contentSize();
    const int width = qMax(options_.width, content.width());
    const int height = qMax(options_.height, content.height());
    if (options_.resizable && !options_.maximumSize.isEmpty()) view_->setMaximumSize(options_.maximumSize);
    applySize({width, height});
}

void PanelHost::followImplicitSize()
{
    if (view_->rootObject() == nullptr) return;
    const auto content = contentSize();
    auto size = view_->size().expandedTo(content);
    if (options_.height <= 0) size.setHeight(content.height());
    if (size != view_->size()) applySize(size);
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

void PanelHost::applySize(QSize size)
{
    size = limited(size);
    const auto minimum = limited(options_.minimumSize.isEmpty() ? QSize(0, 0) : options_.minimumSize);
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
    view_->show();
    // The window manager's frame is known once shown: the frame too stays on the screen.
    if (placing) applySize(view_->size());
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
    if (auto* root = view_->rootObject()) root->setProperty("model", QVariant::fromValue(model));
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

QQuickItem* PanelHost::rootItem() const { return view_->rootObject(); }

}  // namespace quorvex
