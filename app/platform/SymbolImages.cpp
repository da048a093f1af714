#include "app/platform/SymbolImages.hpp"

#include "platform/Bundle.hpp"
#include "platform/SymbolIcons.hpp"

#include <QDir>
#include <QQmlEngine>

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

}  // namespace

QIcon icon(const std::string& symbol)
{
    useInstalledThemeWhenNoneIsSet();
    if (const auto themed = SymbolIcons::themeIconName(symbol)) {
        auto found = QIcon::fromTheme(QString::fromUtf8(themed->data(), static_cast<qsizetype>(themed->size())));
        if (!found.isNull()) return found;
    }
    const auto image = SymbolIcons::bundledImage(Bundle::main().resourcesPath(), symbol);
    return QIcon(QString::fromStdString(image.string()));
}

QPixmap ImageProvider::requestPixmap(const QString& id, QSize* size, const QSize& requestedSize)
{
    const QSize side(requestedSize.width() > 0 ? requestedSize.width() : defaultSide,
                     requestedSize.height() > 0 ? requestedSize.height() : defaultSide);
    const auto pixmap = icon(id.toStdString()).pixmap(side);
    if (size != nullptr) *size = pixmap.size();
    return pixmap;
}

void install(QQmlEngine& engine)
{
    engine.addImageProvider(QStringLiteral("symbol"), new ImageProvider);
}

}  // namespace quorvex::SymbolImages
