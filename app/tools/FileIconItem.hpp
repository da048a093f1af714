#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QIcon>
#include <QQuickPaintedItem>
#include <QString>

#include <filesystem>

namespace quorvex {

// The icon the desktop shows for a file or folder (by its content type, from the icon theme),
// painted at the item's size. QML: FileIcon { uri: "file:///..." }.
class FileIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(FileIcon)
    // The item as a file URI, so any file name reaches it unchanged.
    Q_PROPERTY(QString uri READ uri WRITE setURI NOTIFY uriChanged)
    // The colour a symbolic icon (one grey, drawn for any background) is painted in.
    Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY inkChanged)
public:
    explicit FileIconItem(QQuickItem* parent = nullptr);

    [[nodiscard]] QString uri() const { return uri_; }
    void setURI(const QString& uri);
    [[nodiscard]] QColor ink() const { return ink_; }
    void setInk(const QColor& ink);
    void paint(QPainter* painter) override;

    // The theme's icon for the path: its content type's, else that type's generic one, else a
    // plain document or folder.
    [[nodiscard]] static QIcon iconFor(const std::filesystem::path& path);

signals:
    void uriChanged();
    void inkChanged();

private:
    QString uri_;
    QIcon icon_;
    QColor ink_{Qt::black};
};

}  // namespace quorvex
