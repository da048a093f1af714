/*
 * Turns a file URI into a desktop icon and paints it into a QML item. Setting the URI resolves the
 * icon once and keeps it in icon_, so a repaint or a new ink needs no further lookup. iconFor is
 * static and also serves callers without an item.
 */
#include "app/tools/FileIconItem.hpp"

#include "app/platform/SymbolImages.hpp"
#include "platform/FileURIs.hpp"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QPainter>
#include <QQuickWindow>

#include <system_error>

namespace quorvex {

FileIconItem::FileIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {}

void FileIconItem::setURI(const QString& uri)
{
    if (uri == uri_) return;
    uri_ = uri;
    const auto path = FileURIs::toPath(uri.toStdString());
    // A URI that gives no path leaves a null icon, and paint then draws nothing.
    icon_ = path ? iconFor(*path) : QIcon();
    emit uriChanged();
    update();
}

void FileIconItem::setInk(const QColor& ink)
{
    if (ink == ink_) return;
    ink_ = ink;
    emit inkChanged();
    update();
}

void FileIconItem::paint(QPainter* painter)
{
    if (icon_.isNull()) return;
    const QSize side(static_cast<int>(width()), static_cast<int>(height()));
    const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    auto pixmap = icon_.pixmap(side, ratio);
    painter->drawPixmap(QRect(QPoint(0, 0), side), SymbolImages::inked(pixmap, ink_));
}

QIcon FileIconItem::iconFor(const std::filesystem::path& path)
{
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing,
    // so such a path takes the document branch.
    const bool isFolder = std::filesystem::is_directory(path, error);
    // Looked up through the symbol images first, which also points Qt at the installed theme.
    const auto plain = SymbolImages::icon(isFolder ? "folder.fill" : "doc.fill");
    if (isFolder) return plain;
    const auto type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(path.native().c_str()));
    // Many rows share a type: each type's icon is looked up once.
    static QHash<QString, QIcon> byType;
    if (const auto found = byType.constFind(type.name()); found != byType.constEnd()) return *found;
    // The specific icon is tried before the generic one, and the fallback is cached too.
    auto icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = plain;
    byType.insert(type.name(), icon);
    return icon;
}

}  // namespace quorvex
