/*
 * Keeps a tray icon whose picture is painted from a symbol and a short text, and passes clicks and
 * menu choices on to the owner's callbacks. The callbacks are looked up when an event arrives, so
 * they may be set or changed after construction. A new label goes through render, which needs no
 * StatusItem of its own.
 */
#include "app/platform/StatusItem.hpp"

#include "app/platform/SymbolImages.hpp"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSystemTrayIcon>

namespace quorvex {

namespace {

constexpr int iconHeight = 22;
constexpr int spacing = 4;

}  // namespace

StatusItem::StatusItem(const std::string& openWindowText, const std::string& quitText)
    : menu_(std::make_unique<QMenu>()), tray_(std::make_unique<QSystemTrayIcon>())
{
    // The menu owns both actions. They start without text because setMenuTexts fills them, here
    // and on later changes.
    openWindow_ = menu_->addAction(QString());
    quit_ = menu_->addAction(QString());
    setMenuTexts(openWindowText, quitText);
    QObject::connect(openWindow_, &QAction::triggered, [this] {
        if (onOpenWindow) onOpenWindow();
    });
    QObject::connect(quit_, &QAction::triggered, [this] {
        if (onQuit) onQuit();
    });
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click counts; double clicks, middle clicks and context menu requests also
        // arrive here and are ignored.
        if (reason == QSystemTrayIcon::Trigger && onClicked) onClicked(tray_->geometry());
    });
    tray_->setContextMenu(menu_.get());
    setLabel({"scissors", ""});
    tray_->show();
}

StatusItem::~StatusItem()
{
    // The tray only borrows the menu, so it is taken down while menu_ still exists.
    tray_->hide();
    tray_.reset();
}

void StatusItem::setMenuTexts(const std::string& openWindowText, const std::string& quitText)
{
    openWindow_->setText(QString::fromStdString(openWindowText));
    quit_->setText(QString::fromStdString(quitText));
}

bool StatusItem::isAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QRect StatusItem::geometry() const { return tray_->geometry(); }

void StatusItem::setLabel(const StatusItemLabel& label)
{
    // The icon test lets a first label equal to the default label_ still be painted.
    if (label == label_ && !tray_->icon().isNull()) return;
    label_ = label;
    tray_->setIcon(QIcon(QPixmap::fromImage(render(label, iconHeight))));
    tray_->setToolTip(QString::fromStdString(label.text));
}

QImage StatusItem::render(const StatusItemLabel& label, int height)
{
    const auto text = QString::fromStdString(label.text);
    QFont font = QGuiApplication::font();
    // Two thirds of the height in whole pixels, at least 8: height 22 gives 14, height 10 gives 8
    // instead of 6.
    font.setPixelSize(qMax(8, height * 2 / 3));
    const QFontMetrics metrics(font);
    // At height 22, a text 40 pixels wide makes the image 22 + 44 = 66 wide; the text starts at 26
    // and ends at the right edge.
    const int textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text) + spacing;
    QImage image(height + textWidth, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    SymbolImages::icon(label.symbol).paint(&painter, QRect(0, 0, height, height));
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(QGuiApplication::palette().color(QPalette::WindowText));
        painter.drawText(QRect(height + spacing, 0, textWidth, height), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    return image;
}

}  // namespace quorvex
