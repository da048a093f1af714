#include "platform/SymbolIcons.hpp"

#include "app/platform/SymbolImages.hpp"
#include "platform/Bundle.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickImageProvider>

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

// A main bundle holding the images the application ships, as the installed application has them.
struct ShippedBundle {
    ShippedBundle()
    {
        std::filesystem::copy(std::filesystem::path(testing::sourceFolder()) / "resources/Icons",
                              bundle.bundlePath() / "Contents/Resources/Icons",
                              std::filesystem::copy_options::recursive);
    }
    testing::TestBundle bundle;
};

// Every symbol name the views, menus and records of the product use.
const std::vector<std::string> productSymbols{
    "arrow.clockwise",
    "arrow.clockwise.circle.fill",
    "arrow.counterclockwise",
    "arrow.down.circle.fill",
    "arrow.down.doc.fill",
    "arrow.right",
    "arrow.right.doc.on.clipboard",
    "arrow.triangle.2.circlepath",
    "arrow.up.arrow.down.circle.fill",
    "arrow.up.right",
    "arrow.up.right.square",
    "arrow.uturn.backward",
    "arrow.uturn.backward.circle",
    "bolt.fill",
    "bolt.shield.fill",
    "bubble.left.and.exclamationmark.bubble.right",
    "camera",
    "camera.fill",
    "camera.viewfinder",
    "checkmark.circle.fill",
    "checkmark.seal.fill",
    "checkmark.shield",
    "checkmark.shield.fill",
    "chevron.down",
    "chevron.left.forwardslash.chevron.right",
    "chevron.right",
    "chevron.up",
    "clock",
    "clock.arrow.circlepath",
    "contextualmenu.and.cursorarrow",
    "cpu",
    "curlybraces",
    "doc.badge.plus",
    "doc.fill",
    "doc.on.clipboard",
    "doc.on.doc",
    "doc.on.doc.fill",
    "doc.plaintext",
    "doc.richtext",
    "doc.richtext.fill",
    "doc.text",
    "doc.text.fill",
    "doc.text.magnifyingglass",
    "doc.zipper",
    "equal.circle.fill",
    "exclamationmark.circle.fill",
    "exclamationmark.triangle.fill",
    "externaldrive.fill",
    "eye.slash.fill",
    "film.fill",
    "folder",
    "folder.badge.checkmark",
    "folder.badge.gearshape",
    "folder.badge.plus",
    "folder.badge.questionmark",
    "folder.fill",
    "forward.fill",
    "gearshape",
    "gearshape.fill",
    "globe",
    "hand.raised.fill",
    "house.fill",
    "icloud",
    "icloud.slash.fill",
    "info.circle",
    "iphone.gen3",
    "keyboard",
    "keyboard.badge.ellipsis",
    "link",
    "list.bullet.rectangle",
    "location.fill",
    "lock.open.fill",
    "magnifyingglass",
    "map.fill",
    "menubar.dock.rectangle",
    "music.note",
    "number",
    "number.square",
    "paperplane.fill",
    "pause.fill",
    "pencil.and.list.clipboard",
    "person.text.rectangle",
    "photo",
    "photo.badge.arrow.down",
    "photo.fill",
    "photo.on.rectangle.angled",
    "pin.fill",
    "pin.slash",
    "play.fill",
    "plus",
    "plus.circle",
    "plus.circle.fill",
    "plus.square.on.square",
    "puzzlepiece.extension",
    "rectangle.compress.vertical",
    "scissors",
    "scissors.circle.fill",
    "shippingbox.fill",
    "slider.horizontal.3",
    "sparkle",
    "sparkles",
    "sparkles.rectangle.stack",
    "sparkles.rectangle.stack.fill",
    "square.and.arrow.down",
    "square.and.arrow.up",
    "square.grid.2x2.fill",
    "star",
    "star.circle",
    "star.fill",
    "star.slash",
    "tablecells",
    "tag.fill",
    "terminal",
    "textformat",
    "trash.slash",
    "trash.slash.fill",
    "tray.and.arrow.down",
    "tray.and.arrow.down.fill",
    "wrench.and.screwdriver",
    "xmark",
    "xmark.bin",
    "xmark.circle",
    "xmark.circle.fill",
    "xmark.octagon.fill",
};

TEST(SymbolIconsTests, EverySymbolOfTheProductHasAnIconOfTheInstalledTheme)
{
    const ShippedBundle shipped;
    (void)SymbolImages::icon("scissors");  // sets the theme up
    for (const auto& symbol : productSymbols) {
        const auto themed = SymbolIcons::themeIconName(symbol);
        ASSERT_TRUE(themed.has_value()) << symbol;
        EXPECT_FALSE(QIcon::fromTheme(QString::fromUtf8(themed->data(), themed->size())).isNull())
            << symbol << " -> " << *themed;
        EXPECT_FALSE(SymbolImages::icon(symbol).pixmap(16, 16).isNull()) << symbol;
    }
}

TEST(SymbolIconsTests, IconsMeanWhatTheirSymbolsMean)
{
    // A folder is a folder, Downloads is not a drop-down, removing is not the backspace key.
    const std::vector<std::pair<std::string, std::string>> meanings{
        {"folder.badge.questionmark", "folder-symbolic"},
        {"arrow.down.circle.fill", "folder-download-symbolic"},
        {"house.fill", "user-home-symbolic"},
        {"menubar.dock.rectangle", "user-desktop-symbolic"},
        {"xmark.circle.fill", "window-close-symbolic"},
        {"star.fill", "star-new-symbolic"},
    };
    for (const auto& [symbol, icon] : meanings) EXPECT_EQ(SymbolIcons::themeIconName(symbol), icon) << symbol;
    // Cleaning, the overview, organizing and adding a favourite are four different pictures.
    std::set<std::string_view> pictures;
    for (const auto* symbol : {"sparkles", "sparkles.rectangle.stack", "sparkles.rectangle.stack.fill", "star.fill"})
        pictures.insert(SymbolIcons::themeIconName(symbol).value_or(""));
    EXPECT_EQ(pictures.size(), 4u);
    for (const auto& [symbol, icon] : SymbolIcons::table)
        EXPECT_NE(icon, "edit-clear-symbolic") << symbol << " draws the backspace key";
}

// A PDF is a document, not a serif "A"; granting access to a folder is a folder with a lock, not
// a page of templates; "the same" is an equals sign, not a check mark.
TEST(SymbolIconsTests, DocumentsFolderAccessAndSamenessLookWhatTheyMean)
{
    const ShippedBundle shipped;
    for (const auto* symbol : {"doc.richtext", "doc.richtext.fill"})
        EXPECT_EQ(SymbolIcons::themeIconName(symbol), "x-office-document-symbolic") << symbol;
    for (const auto& [symbol, icon] : SymbolIcons::table) {
        EXPECT_NE(icon, "format-text-rich-symbolic") << symbol << " draws a letter of a font";
        EXPECT_NE(icon, "folder-templates-symbolic") << symbol << " draws a page of templates";
    }
    for (const auto* checkMark : {"emblem-default-symbolic", "emblem-ok-symbolic", "object-select-symbolic"})
        EXPECT_NE(SymbolIcons::themeIconName("equal.circle.fill"), checkMark);

    constexpr int side = 32;
    const auto alphaAt = [](const QImage& image, double x, double y) {
        return qAlpha(image.pixel(static_cast<int>(x * image.width()), static_cast<int>(y * image.height())));
    };
    const auto drawn = [&](const char* symbol) {
        EXPECT_EQ(SymbolIcons::drawing(symbol), SymbolIcons::Drawing::bundled) << symbol;
        EXPECT_EQ(SymbolIcons::bundledImage(Bundle::main().resourcesPath(), symbol).filename(),
                  std::string(symbol) + ".svg");
        return SymbolImages::icon(symbol).pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    };

    // Down the middle of the equals sign: the disc, the upper bar cut out, the disc between the
    // bars, the lower bar cut out, the disc again.
    const auto equal = drawn("equal.circle.fill");
    ASSERT_EQ(equal.size(), QSize(side, side));
    int gaps = 0;
    bool inGap = false;
    for (int y = 2; y < side - 2; ++y) {
        const bool clear = qAlpha(equal.pixel(side / 2, y)) < 64;
        if (clear && !inGap) ++gaps;
        inGap = clear;
    }
    EXPECT_EQ(gaps, 2);
    // Two bars of the same length: the left and right ends of the middle are the disc.
    EXPECT_GT(alphaAt(equal, 0.5, 0.5), 192);
    EXPECT_LT(alphaAt(equal, 0.5, 0.375), 64);
    EXPECT_LT(alphaAt(equal, 0.5, 0.625), 64);
    EXPECT_NE(equal, SymbolImages::icon("checkmark.circle.fill")
                         .pixmap(side, side)
                         .toImage()
                         .convertToFormat(QImage::Format_ARGB32));

    // The folder's body is drawn, with a padlock cut out of its middle: the lock's body and the
    // inside of its shackle are clear, the folder around them is not.
    const auto folder = drawn("folder.badge.gearshape");
    EXPECT_GT(alphaAt(folder, 0.12, 0.8), 192);
    EXPECT_GT(alphaAt(folder, 0.88, 0.35), 192);
    EXPECT_LT(alphaAt(folder, 0.5, 0.68), 64);
    EXPECT_LT(alphaAt(folder, 0.4, 0.45), 64);
    EXPECT_GT(alphaAt(folder, 0.5, 0.5), 192);
}

// Right to left, a symbol that points along the reading direction is the theme's own mirrored
// drawing, as the desktop shows it; any other symbol stays as it is.
TEST(SymbolIconsTests, RightToLeftSymbolsAlongTheReadingDirectionAreMirrored)
{
    const ShippedBundle shipped;
    SymbolImages::ImageProvider provider;
    constexpr int side = 32;
    const auto picture = [&](const QString& id) {
        return provider.requestPixmap(id, nullptr, QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    for (const auto* symbol : {"arrow.right", "chevron.right", "arrow.uturn.backward", "forward.fill"}) {
        SCOPED_TRACE(symbol);
        const auto leftToRight = testing::pointingOf(picture(QString::fromLatin1(symbol)), QRect(0, 0, side, side));
        const auto rightToLeft =
            testing::pointingOf(picture(QString::fromLatin1(symbol) + "?rtl"), QRect(0, 0, side, side));
        ASSERT_TRUE(leftToRight && rightToLeft);
        EXPECT_NE(*leftToRight, *rightToLeft);
    }
    // The whole table: a symbol changes right to left exactly when its theme has a right-to-left drawing.
    int mirrored = 0;
    for (const auto& [symbol, themeName] : SymbolIcons::table) {
        const auto name = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
        const bool hasMirror =
            SymbolIcons::drawing(symbol) != SymbolIcons::Drawing::bundled &&
            QIcon::hasThemeIcon(QString::fromUtf8(themeName.data(), static_cast<qsizetype>(themeName.size())) + "-rtl");
        mirrored += hasMirror ? 1 : 0;
        EXPECT_EQ(picture(name) != picture(name + "?rtl"), hasMirror) << name.toStdString();
    }
    EXPECT_GE(mirrored, 4);
}

// Where the theme has no picture of a symbol, the application draws one: the crossed forms are
// their theme pictures with a slash through them, the sparkles the bundle's own drawing rather
// than the theme's "clear all" list.
TEST(SymbolIconsTests, SymbolsTheThemeLacksAreDrawnByTheApplication)
{
    const ShippedBundle shipped;
    constexpr int side = 32;
    const auto image = [](const QIcon& icon) {
        return icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const auto themePicture = [&](const std::string& symbol) {
        const auto name = SymbolIcons::themeIconName(symbol).value_or("");
        return image(QIcon::fromTheme(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
    };
    (void)SymbolImages::icon("scissors");  // sets the theme up

    for (const auto symbol : SymbolIcons::crossedSymbols) {
        const std::string name(symbol);
        SCOPED_TRACE(name);
        EXPECT_EQ(SymbolIcons::drawing(name), SymbolIcons::Drawing::crossed);
        const auto crossed = image(SymbolImages::icon(name));
        const auto plain = themePicture(name);
        ASSERT_EQ(crossed.size(), plain.size());
        EXPECT_NE(crossed, plain);
        // The slash runs unbroken across the picture's middle.
        for (int step = 6; step <= side - 6; ++step) EXPECT_GT(qAlpha(crossed.pixel(step, step)), 128) << step;
    }
    EXPECT_NE(image(SymbolImages::icon("pin.slash")), image(SymbolImages::icon("pin.fill")));

    for (const auto symbol : SymbolIcons::bundledSymbols) {
        const std::string name(symbol);
        SCOPED_TRACE(name);
        EXPECT_EQ(SymbolIcons::drawing(name), SymbolIcons::Drawing::bundled);
        EXPECT_EQ(SymbolIcons::bundledImage(Bundle::main().resourcesPath(), name).filename(), name + ".svg");
        const auto drawn = image(SymbolImages::icon(name));
        EXPECT_FALSE(drawn.isNull());
        EXPECT_NE(drawn, themePicture(name));
    }
    EXPECT_NE(image(SymbolImages::icon("sparkle")), image(SymbolImages::icon("sparkles")));
    EXPECT_EQ(SymbolIcons::drawing("pin.fill"), SymbolIcons::Drawing::theme);
}

// A sheet of every symbol as the views draw it (through the image provider), with its theme
// icon's name, so the table can be checked by eye.
TEST(SymbolIconsTests, TheSymbolSheetDrawsEverySymbolWithItsIcon)
{
    const ShippedBundle shipped;
    constexpr int columns = 3;
    constexpr int cellWidth = 460;
    constexpr int cellHeight = 40;
    const int rows = static_cast<int>((SymbolIcons::table.size() + columns - 1) / columns);
    QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    painter.setFont(font);
    SymbolImages::ImageProvider provider;
    for (std::size_t index = 0; index < SymbolIcons::table.size(); ++index) {
        const auto& [symbol, themed] = SymbolIcons::table[index];
        const QPoint origin(static_cast<int>(index % columns) * cellWidth,
                            static_cast<int>(index / columns) * cellHeight);
        const auto name = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
        QSize size;
        const auto small = provider.requestPixmap(name, &size, QSize(16, 16));
        const auto large = provider.requestPixmap(name, &size, QSize(32, 32));
        EXPECT_FALSE(small.isNull() || large.isNull()) << symbol;
        painter.drawPixmap(origin + QPoint(6, 12), small);
        painter.drawPixmap(origin + QPoint(28, 4), large);
        painter.setPen(Qt::black);
        painter.drawText(origin + QPoint(68, 17), name);
        painter.setPen(Qt::darkGray);
        const auto drawing = SymbolIcons::drawing(symbol);
        const auto source = drawing == SymbolIcons::Drawing::bundled ? QStringLiteral("bundle: %1.svg").arg(name)
                            : drawing == SymbolIcons::Drawing::crossed
                                ? QStringLiteral("%1 + slash")
                                      .arg(QString::fromUtf8(themed.data(), static_cast<qsizetype>(themed.size())))
                                : QString::fromUtf8(themed.data(), static_cast<qsizetype>(themed.size()));
        painter.drawText(origin + QPoint(68, 33), source);
        painter.setPen(QColor(0xdd, 0xdd, 0xdd));
        painter.drawRect(QRect(origin, QSize(cellWidth - 1, cellHeight - 1)));
    }
    painter.end();
    testing::ViewHarness::saveScreenshot(sheet, "symbol-sheet");
}

TEST(SymbolIconsTests, ASymbolOutsideTheTableTakesABundledImage)
{
    testing::TemporaryFolder resources;
    testing::writeFile(resources / "Icons/fallback-item.svg", "<svg/>");
    testing::writeFile(resources / "Icons/custom.badge.svg", "<svg/>");
    testing::writeFile(resources / "secret.svg", "<svg/>");
    struct Case {
        std::string symbol;
        std::string image;
    };
    for (const auto& [symbol, image] : std::vector<Case>{{"custom.badge", "custom.badge.svg"},
                                                         {"no.such.symbol", "fallback-item.svg"},
                                                         {"../secret", "fallback-item.svg"},
                                                         {"..", "fallback-item.svg"},
                                                         {"", "fallback-item.svg"}})
        EXPECT_EQ(SymbolIcons::bundledImage(resources.path(), symbol), resources / "Icons" / image) << symbol;
    EXPECT_EQ(SymbolIcons::themeIconName("no.such.symbol"), std::nullopt);
}

TEST(SymbolIconsTests, QmlGetsSymbolsAsImages)
{
    SymbolImages::ImageProvider provider;
    QSize size;
    const auto pixmap = provider.requestPixmap("doc.on.doc", &size, QSize(32, 32));
    EXPECT_EQ(size, QSize(32, 32));
    EXPECT_FALSE(pixmap.isNull());
    // A name outside the table still draws the bundle's generic image.
    testing::TestBundle bundle;
    testing::writeFile(
        bundle.bundlePath() / "Contents/Resources/Icons/fallback-item.svg",
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><rect width='16' height='16'/></svg>");
    EXPECT_FALSE(provider.requestPixmap("no.such.symbol", &size, QSize()).isNull());
}

}  // namespace
}  // namespace quorvex
