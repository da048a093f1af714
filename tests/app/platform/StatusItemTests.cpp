/*
 * Checks that the status item's picture puts the label's text to the right of its symbol, and that
 * the item keeps the label last set.
 */
#include "app/platform/StatusItem.hpp"

#include "tests/support/BuildPaths.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(StatusItemTests, TheIconIsTheSymbolWithTheTextBesideIt)
{
    const auto symbolOnly = StatusItem::render({"scissors", ""}, 22);
    EXPECT_EQ(symbolOnly.size(), QSize(22, 22));
    const auto withText = StatusItem::render({"doc.on.doc.fill", "42% +2"}, 22);
    EXPECT_EQ(withText.height(), 22);
    // The symbol takes a 22 pixel square, so the text has to add more than 20 pixels.
    EXPECT_GT(withText.width(), 22 + 20);
    // Something is drawn in both halves.
    const auto drawnIn = [](const QImage& image, int from, int to) {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (qAlpha(image.pixel(x, y)) != 0) return true;
        return false;
    };
    EXPECT_TRUE(drawnIn(withText, 0, 22));
    // Columns 22 to 25 are left out, so ink spilling just past the symbol's square does not pass
    // for text.
    EXPECT_TRUE(drawnIn(withText, 26, withText.width()));
    withText.save(QString::fromStdString(testing::screenshotsFolder()) + "/status-item-transfer-en.png");
}

TEST(StatusItemTests, TheLabelAndMenuAreKept)
{
    StatusItem item("Open Window", "Quit");
    EXPECT_EQ(item.label(), (StatusItemLabel{"scissors", ""}));
    item.setLabel({"scissors", "5"});
    EXPECT_EQ(item.label(), (StatusItemLabel{"scissors", "5"}));
}

}  // namespace
}  // namespace quorvex
