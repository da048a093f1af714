// The helper that reads which way a drawn arrow points, against pictures whose way is known: shapes
// the test draws itself, and the theme's symbols and the text arrows as a window shows them.

#include "tests/support/app/SymbolDirection.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QQmlComponent>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

using testing::Pointing;

enum class Shape { chevron, arrow, triangle, doubleTriangle };

// The shape pointing right in a square of the given side, or mirrored to point left.
QImage drawn(Shape shape, int side, Pointing pointing, QColor ink, QColor background)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Mirroring sends x to side - x. The shift by side is needed, as the flip alone would put the
    // shape left of the image. With side 20 the chevron's tip moves from 13 to 7.
    if (pointing == Pointing::left) painter.setTransform(QTransform(-1, 0, 0, 1, side, 0));
    const qreal s = side;
    // The eighth rules from side 10 up, where it is 1.25; at side 9 it would be 1.125, so 1.2 is
    // used instead.
    const qreal stroke = std::max(1.2, s / 8);
    painter.setPen(QPen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    switch (shape) {
    case Shape::chevron:
        path.moveTo(0.35 * s, 0.2 * s);
        path.lineTo(0.65 * s, 0.5 * s);
        path.lineTo(0.35 * s, 0.8 * s);
        painter.drawPath(path);
        break;
    case Shape::arrow:
        path.moveTo(0.15 * s, 0.5 * s);
        path.lineTo(0.85 * s, 0.5 * s);
        path.moveTo(0.6 * s, 0.25 * s);
        path.lineTo(0.85 * s, 0.5 * s);
        path.lineTo(0.6 * s, 0.75 * s);
        painter.drawPath(path);
        break;
    case Shape::triangle:
    case Shape::doubleTriangle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        const int count = shape == Shape::triangle ? 1 : 2;
        // The triangles share 0.7 of the side, each starting where the one before ends. At side 20
        // a single one runs from 3 to 17, two run from 3 to 10 and from 10 to 17.
        const qreal width = 0.7 * s / count;
        for (int index = 0; index < count; ++index) {
            const qreal left = 0.15 * s + index * width;
            painter.drawPolygon(QPolygonF{{left, 0.2 * s}, {left + width, 0.5 * s}, {left, 0.8 * s}});
        }
        break;
    }
    // The return value is made before local objects are destroyed, so without this the painter
    // would still be active on the image.
    painter.end();
    return image;
}

TEST(SymbolDirectionTests, ShapesDrawnPointingOneWayReadThatWay)
{
    // Ink darker than its background, lighter than it, and coloured: the reading must not depend
    // on which of the two is brighter.
    const struct {
        QColor ink, background;
    } palettes[]{{QColor(110, 110, 115), Qt::white},
                 {QColor(220, 220, 225), QColor(30, 30, 32)},
                 {QColor(40, 160, 70), QColor(245, 245, 245)}};
    for (const auto shape : {Shape::chevron, Shape::arrow, Shape::triangle, Shape::doubleTriangle})
        for (const int side : {9, 10, 14, 20, 32})
            for (const auto pointing : {Pointing::left, Pointing::right})
                for (const auto& palette : palettes) {
                    SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(shape) << ", side " << side
                                                      << ", ink " << palette.ink.name().toStdString());
                    const auto read = testing::pointingOf(drawn(shape, side, pointing, palette.ink, palette.background),
                                                          QRect(0, 0, side, side));
                    // ASSERT, since the value is used next; a missing reading ends the test at the
                    // first such picture.
                    ASSERT_TRUE(read.has_value());
                    EXPECT_STREQ(testing::describe(*read), testing::describe(pointing));
                }
}

TEST(SymbolDirectionTests, BlankOrSymmetricPicturesPointNowhere)
{
    QImage blank(12, 12, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(testing::pointingOf(blank, blank.rect()).has_value());
    QImage bar = blank;
    // The bar leaves 2 columns free on each side and 5 rows above and below, so its mirror image
    // is the same picture. The temporary painter ends with this statement, before the bar is read.
    QPainter(&bar).fillRect(QRect(2, 5, 8, 2), Qt::black);
    EXPECT_FALSE(testing::pointingOf(bar, bar.rect()).has_value());
    // A region wholly outside the 12 pixel picture has nothing to read and gives no direction
    // either.
    EXPECT_FALSE(testing::pointingOf(blank, QRect(20, 20, 5, 5)).has_value());
}

// The theme's symbols and their right-to-left drawings, tinted as the views tint them, and the text
// arrows in the window's font, light and dark, read where the window draws them.
TEST(SymbolDirectionTests, ThemeSymbolsAndTextArrowsInAWindowReadTheirWay)
{
    // item is the QML source of one element, without the name and anchor that are added when the
    // scene is built.
    struct Case {
        QString item;
        Pointing expected;
    };
    std::vector<Case> cases;
    // At 9 pixels the theme's two skip triangles run into one blot: they are shown from 10 up.
    for (const auto& [symbol, smallest] : {std::pair{"arrow.right", 9}, {"chevron.right", 9}, {"forward.fill", 10}})
        for (const int size : {9, 10, 14}) {
            if (size < smallest) continue;
            // The first arg call fills %1 and %2 in one pass, the second fills both places of %3.
            const auto image = [&](const QString& suffix) {
                return QStringLiteral(
                           "IconImage { source: \"image://symbol/%1%2\"; sourceSize.width: %3;"
                           " sourceSize.height: %3; color: ink }")
                    .arg(QString::fromLatin1(symbol), suffix)
                    .arg(size);
            };
            cases.push_back({image(QString()), Pointing::right});
            cases.push_back({image(QStringLiteral("?rtl")), Pointing::left});
        }
    // Right and left single angle marks, then right and left arrows. With the 16 symbol cases
    // these make 20.
    for (const auto& [glyph, pointing] : {std::pair{u"\u203A", Pointing::right}, std::pair{u"\u2039", Pointing::left},
                                          std::pair{u"\u2192", Pointing::right}, std::pair{u"\u2190", Pointing::left}})
        cases.push_back(
            {QStringLiteral("Text { text: \"%1\"; color: ink; font.pixelSize: 15 }").arg(QString::fromUtf16(glyph)),
             pointing});

    testing::ViewHarness harness;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Each case has a cell 24 wide; the 8 extra pixels are the row's offset of 4 and the same
        // again at the right. 20 cases make a window 488 wide.
        QString scene = QStringLiteral(
                            "import QtQuick\nimport QtQuick.Controls.impl\n"
                            "Window { visible: true; width: %3; height: 32; color: \"%1\"\n"
                            "property color ink: \"%2\"\nRow { x: 4; y: 4\n")
                            .arg(dark ? "#1e1e20" : "#ffffff", dark ? "#d2d2d7" : "#6e6e73")
                            .arg(cases.size() * 24 + 8);
        for (std::size_t index = 0; index < cases.size(); ++index) {
            // A copy, so the stored case stays as it is for the trace and for the second colour
            // scheme, which adds its names afresh. The insertion goes right after the element's
            // opening brace.
            auto item = cases[index].item;
            item.insert(item.indexOf(QLatin1Char('{')) + 1,
                        QStringLiteral(" objectName: \"case_%1\"; anchors.centerIn: parent;").arg(index));
            scene += QStringLiteral("Item { width: 24; height: 24; %1 }\n").arg(item);
        }
        scene += QStringLiteral("}\n}\n");
        QQmlComponent component(&harness.engine());
        component.setData(scene.toUtf8(), QUrl::fromLocalFile(QStringLiteral("/SymbolDirection.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        // A frame has to be drawn before the window is grabbed, or the picture could lack the
        // symbols.
        ASSERT_TRUE(testing::waitForFrame(*window));
        const QImage shown = window->grabWindow();
        testing::ViewHarness::saveScreenshot(shown, std::string("symbol-direction-") + (dark ? "dark" : "light"));
        for (std::size_t index = 0; index < cases.size(); ++index) {
            SCOPED_TRACE(cases[index].item.toStdString());
            // The name is the one inserted above, so reading and expectation belong to the same
            // index.
            auto* item = window->findChild<QQuickItem*>(QStringLiteral("case_%1").arg(index));
            ASSERT_NE(item, nullptr);
            const auto read = testing::pointingOf(shown, *item);
            ASSERT_TRUE(read.has_value());
            EXPECT_STREQ(testing::describe(*read), testing::describe(cases[index].expected));
        }
    }
}

}  // namespace
}  // namespace quorvex
