#pragma once

#include <QIcon>
#include <QQuickImageProvider>

#include <string>

class QQmlEngine;

namespace quorvex::SymbolImages {

// The image of a symbol name: the icon theme's icon from the symbol table, else the bundled
// image (Resources/Icons) of that name, else the bundle's generic one.
[[nodiscard]] QIcon icon(const std::string& symbol);

// Serves "image://symbol/<name>" to QML.
class ImageProvider final : public QQuickImageProvider {
public:
    ImageProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Adds the provider to an engine under the name "symbol".
void install(QQmlEngine& engine);

}  // namespace quorvex::SymbolImages
