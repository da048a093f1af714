#include "app/platform/LocalizedViewModel.hpp"

#include "core/localization/LocalizationEngine.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QMetaProperty>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(LocalizedViewModel, TextsByKeyAndByRawKeyComeFromTheActiveLanguage)
{
    testing::TransferWindowTexts texts;
    const LocalizedViewModel model(texts.localization());
    EXPECT_EQ(model.t(LocalizationKey::renameWindowTitle), "Batch Rename");
    EXPECT_EQ(model.t(LocalizationKey::checksumCopiedFeedback, {FormatArgument("SHA-256")}), "SHA-256 checksum copied");
    EXPECT_EQ(model.t(QStringLiteral("rename.window.title")), QStringLiteral("Batch Rename"));
    EXPECT_EQ(model.t(QStringLiteral("checksum.feedback.copied"), {QStringLiteral("MD5")}),
              QStringLiteral("MD5 checksum copied"));
    // A key the packs do not know is shown as it is.
    EXPECT_EQ(model.t(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    EXPECT_FALSE(model.isRTL());

    texts.use("ar");
    EXPECT_TRUE(model.isRTL());
    EXPECT_NE(model.t(LocalizationKey::renameWindowTitle), "Batch Rename");
}

TEST(LocalizedViewModel, TheViewRereadsTheWritingDirectionWhenTheTextsChange)
{
    testing::TransferWindowTexts texts;
    const LocalizedViewModel model(texts.localization());
    const auto* meta = model.metaObject();
    const auto property = meta->property(meta->indexOfProperty("isRTL"));
    ASSERT_TRUE(property.isValid());
    EXPECT_EQ(property.notifySignal(), QMetaMethod::fromSignal(&LocalizedViewModel::textsChanged));
}

}  // namespace
}  // namespace quorvex
