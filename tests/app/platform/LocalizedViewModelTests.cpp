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

// A view's Japanese text keeps each katakana word of its pack whole (a word joiner between each
// two katakana); a name it shows stays as it is, and the code's own texts are never joined.
TEST(LocalizedViewModel, TheViewsKatakanaWordsAreJoinedButNotTheNamesInThem)
{
    testing::TransferWindowTexts texts;
    texts.use("ja");
    const LocalizedViewModel model(texts.localization());
    const QString joiner(QChar(0x2060));
    const struct {
        QString argument;
        QString shown;
    } cases[] = {
        {QStringLiteral("SHA-256"), QStringLiteral("SHA-256 チ%1ェ%1ッ%1ク%1サ%1ムをコ%1ピ%1ーしました").arg(joiner)},
        {QStringLiteral("ファイル"), QStringLiteral("ファイル チ%1ェ%1ッ%1ク%1サ%1ムをコ%1ピ%1ーしました").arg(joiner)},
    };
    for (const auto& [argument, shown] : cases)
        EXPECT_EQ(model.t(QStringLiteral("checksum.feedback.copied"), {argument}), shown) << argument.toStdString();
    EXPECT_EQ(model.t(LocalizationKey::checksumCopiedFeedback, {FormatArgument("MD5")}),
              "MD5 チェックサムをコピーしました");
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
