#include "app/controls/Typography.hpp"

#include <QFont>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

QFont pointFont(double points)
{
    QFont font;
    font.setPointSizeF(points);
    return font;
}

QFont pixelFont(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

TEST(TypographyTest, SizesFollowTheSystemFontsAndNoneIsUnderTheSmallestReadable)
{
    const struct {
        QFont general;
        QFont smallest;
        TypeSizes expected;
    } cases[] = {
        // title, headline, body, caption
        {pointFont(10), pointFont(8), {13, 10, 10, 9}},
        {pointFont(11), pointFont(9), {14.5, 11, 11, 10}},
        // A theme whose small font is as large as its body keeps captions at that size.
        {pointFont(10), pointFont(10), {13, 10, 10, 10}},
        // Nothing under 9 points, whatever the theme says.
        {pointFont(7), pointFont(6), {11.5, 9, 9, 9}},
        // A font given in pixels counts in points (16 px are 12 pt).
        {pixelFont(16), pixelFont(12), {15.5, 12, 12, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general.toString().toStdString());
        const TypeSizes sizes = Typography::sizesFor(c.general, c.smallest);
        EXPECT_EQ(sizes, c.expected) << sizes.title << " " << sizes.headline << " " << sizes.body << " "
                                     << sizes.caption;
        EXPECT_GE(sizes.caption, 9);
        EXPECT_LE(sizes.caption, sizes.body);
        EXPECT_GT(sizes.title, sizes.body);
    }
}

TEST(TypographyTest, FollowsAChangedApplicationFont)
{
    const QFont before = QGuiApplication::font();
    Typography typography;
    EXPECT_EQ(typography.sizes(), Typography::systemSizes());
    QSignalSpy changed(&typography, &Typography::changed);
    QGuiApplication::setFont(pointFont(typography.body() + 4));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(typography.body(), Typography::systemSizes().body);
    QGuiApplication::setFont(before);
    EXPECT_EQ(changed.count(), 2);
}

}  // namespace
}  // namespace quorvex
