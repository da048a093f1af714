#pragma once

#include <QtQml/qqmlregistration.h>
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
public:
    explicit FileIconItem(QQuickItem* parent = nullptr);

    [[nodiscard]] QString uri() const { return uri_; }
    void setURI(const QString& uri);
    void paint(QPainter* painter) override;

    // The theme's icon for the path: its content type's, else that type's generic one, else a
    // plain document or folder.
    [[nodiscard]] static QIcon iconFor(const std::filesystem::path& path);

signals:
    void uriChanged();

private:
    QString uri_;
    QIcon icon_;
};

}  // namespace quorvex
