#pragma once

#include <QIcon>
#include <QQuickImageProvider>

#include <string>

class QQmlEngine;

namespace quorvex::SymbolImages {

// The image of a symbol name: the icon theme's icon from the symbol table, else the bundled
// image (Resources/Icons) of that name, else the bundle's generic one. Right to left, a theme icon
// that points along the reading direction is its theme's own right-to-left drawing ("-rtl"), as the
// desktop shows it in such a language.
[[nodiscard]] QIcon icon(const std::string& symbol, bool rightToLeft = false);

// A picture drawn in dark greys only (a symbolic icon, drawn for a light background) in the
// given ink, so it stands out on a dark background as on a light one; any other picture as it is.
[[nodiscard]] QPixmap inked(const QPixmap& pixmap, const QColor& ink);

// Serves "image://symbol/<name>" to QML, and "image://symbol/<name>?rtl" for a right-to-left view.
class ImageProvider final : public QQuickImageProvider {
public:
    ImageProvider() : QQuickImageProvider(QQuickImageProvider::Pixmap) {}
    QPixmap requestPixmap(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Adds the provider to an engine under the name "symbol".
void install(QQmlEngine& engine);

}  // namespace quorvex::SymbolImages
