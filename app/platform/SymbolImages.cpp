#include "app/platform/SymbolImages.hpp"

#include "platform/Bundle.hpp"
#include "platform/SymbolIcons.hpp"

#include <QDir>
#include <QIconEngine>
#include <QPainter>
#include <QQmlEngine>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorvex::SymbolImages {

namespace {

constexpr int defaultSide = 16;

void useInstalledThemeWhenNoneIsSet()
{
    static const bool done = [] {
        // Without a desktop session (offscreen, tests) Qt neither knows where themes lie nor
        // which one to use: the freedesktop folders, and the theme we install.
        auto paths = QIcon::themeSearchPaths();
        auto dataFolders = qEnvironmentVariable("XDG_DATA_DIRS");
        if (dataFolders.isEmpty()) dataFolders = QStringLiteral("/usr/local/share:/usr/share");
        for (const auto& folder : dataFolders.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            const auto icons = QDir(folder).filePath(QStringLiteral("icons"));
            if (!paths.contains(icons)) paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

// An icon with a slash from its top left to its bottom right, set apart from the picture by a
// cleared gap, as crossed-out symbols are drawn; the slash takes the picture's own colour.
class CrossedIconEngine final : public QIconEngine {
public:
    explicit CrossedIconEngine(QIcon base) : base_(std::move(base)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        // The size is in device pixels already (QIcon multiplied it by the ratio it was asked for).
        QImage image =
            base_.pixmap(size, 1.0, mode, state).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) return {};
        const qreal side = std::min(image.width(), image.height());
        const qreal stroke = std::max<qreal>(1.5, side / 10);
        const QLineF slash(image.width() * 0.1, image.height() * 0.1, image.width() * 0.9, image.height() * 0.9);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setPen(QPen(Qt::transparent, stroke * 3, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(slash);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(inkOf(image), stroke, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(slash);
        painter.end();
        return QPixmap::fromImage(std::move(image));
    }

    QIconEngine* clone() const override { return new CrossedIconEngine(base_); }

private:
    // The colour of the picture's most opaque pixel.
    static QColor inkOf(const QImage& image)
    {
        QColor ink(Qt::black);
        int alpha = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QRgb pixel = image.pixel(x, y); qAlpha(pixel) > alpha) {
                    alpha = qAlpha(pixel);
                    ink = QColor::fromRgb(qUnpremultiply(pixel));
                    if (alpha == 255) return ink;
                }
        return ink;
    }

    QIcon base_;
};

QIcon bundled(const std::string& symbol)
{
    const auto image = SymbolIcons::bundledImage(Bundle::main().resourcesPath(), symbol);
    return QIcon(QString::fromStdString(image.string()));
}

}  // namespace

QIcon icon(const std::string& symbol, bool rightToLeft)
{
    useInstalledThemeWhenNoneIsSet();
    const auto drawing = SymbolIcons::drawing(symbol);
    if (drawing == SymbolIcons::Drawing::bundled) return bundled(symbol);
    if (const auto themed = SymbolIcons::themeIconName(symbol)) {
        const auto name = QString::fromUtf8(themed->data(), static_cast<qsizetype>(themed->size()));
        // Qt's theme lookup never picks the right-to-left drawings by itself.
        const auto mirrored = name + QStringLiteral("-rtl");
        auto found = QIcon::fromTheme(rightToLeft && QIcon::hasThemeIcon(mirrored) ? mirrored : name);
        if (!found.isNull())
            return drawing == SymbolIcons::Drawing::crossed ? QIcon(new CrossedIconEngine(std::move(found))) : found;
    }
    return bundled(symbol);
}

QPixmap inked(const QPixmap& pixmap, const QColor& ink)
{
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    // Drawn for a light background: greys only, dark on the whole.
    long long grey = 0;
    long long seen = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 128) continue;
            if (std::abs(qRed(pixel) - qGreen(pixel)) > 12 || std::abs(qGreen(pixel) - qBlue(pixel)) > 12)
                return pixmap;
            grey += qGray(pixel);
            ++seen;
        }
    if (seen == 0 || grey / seen > 128) return pixmap;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(ink.red(), ink.green(), ink.blue(), qAlpha(image.pixel(x, y))));
    auto result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

QPixmap ImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QSize side(requestedSize.width() > 0 ? requestedSize.width() : defaultSide,
                     requestedSize.height() > 0 ? requestedSize.height() : defaultSide);
    // Qt Quick asks in device pixels already (the item's size times the screen's ratio): the icon
    // must not multiply by the ratio again, or the symbol shows at twice its size.
    static const QString rightToLeftMark = QStringLiteral("?rtl");
    const bool rightToLeft = id.endsWith(rightToLeftMark);
    const auto symbol = rightToLeft ? id.chopped(rightToLeftMark.size()) : id;
    const auto pixmap = icon(symbol.toStdString(), rightToLeft).pixmap(side, 1.0);
    if (size != nullptr) *size = pixmap.size();
    return pixmap;
}

void install(QQmlEngine& engine) { engine.addImageProvider(QStringLiteral("symbol"), new ImageProvider); }

}  // namespace quorvex::SymbolImages
