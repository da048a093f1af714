/*
 * Checks how the status of a transfer is worked out from a snapshot, an optional outcome and a
 * retry callback, with no window involved. The status object is built on the fixture's own fields,
 * so a test edits those fields and then calls refresh(), directly or through show(). The failure
 * count is taken at refresh, while the accent and the retry question follow the fields at once,
 * and the first test pins down both. Once an outcome is set, its failure list replaces the rows as
 * the source of the counts.
 */
#include "app/transfer-windows/TransferProgressStatus.hpp"
#include "tests/support/app/TransferProgressTestRows.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace quorvex {
namespace {

using testing::failure;
using testing::fileRow;
using testing::snapshotOf;

// The fixture plays the owning model: it holds the snapshot, the outcome and the retry callback
// the status reads, and refreshes the status after changing them.
class TransferProgressStatusTest : public ::testing::Test {
protected:
    void show(TransferProgressSnapshot next)
    {
        // Assigns into the existing field instead of using a new object, because status was built
        // on this very one.
        snapshot = std::move(next);
        status.refresh();
    }

    testing::TransferWindowTexts texts;
    TransferProgressSnapshot snapshot;
    std::optional<TransferExecutionSummary> summary;
    std::function<void()> onRetryFailed;
    // Declared last because it is built from the fields above and goes on reading them; they must
    // be constructed before it and destroyed after it.
    TransferProgressStatus status{snapshot, summary, texts.localization(), onRetryFailed};
};

TEST_F(TransferProgressStatusTest, RefreshRecountsAndTellsTheView)
{
    // Connected before the first show(), so the count starts at zero and that refresh is the one
    // signal expected below.
    QSignalSpy changed(&status, &TransferProgressStatus::changed);
    show(snapshotOf({fileRow("a", TransferFileState::failed), fileRow("b", TransferFileState::completed)}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(status.failedCount(), 1);
    EXPECT_FALSE(status.canRetryFailed());  // still running

    snapshot.isFinished = true;
    EXPECT_EQ(status.accentName(), "failed");  // read on demand
    // An empty lambda is enough: the status asks whether a callback is set, and nothing here calls
    // it.
    onRetryFailed = [] {};
    EXPECT_TRUE(status.canRetryFailed());
    EXPECT_EQ(status.firstFailureSummary(), std::nullopt);  // the row carries no message

    // The sources now disagree: the outcome has no failures while the list still has one failed
    // row. The values before and after refresh() show which one was read.
    summary = TransferExecutionSummary{};
    EXPECT_EQ(status.failedCount(), 1);  // counted at the last refresh only
    status.refresh();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(status.failedCount(), 0);  // the outcome wins over the list
    EXPECT_FALSE(status.canRetryFailed());
    EXPECT_EQ(status.accentName(), "succeeded");
}

// A failed row is told in the user's language from its error, never by the engine's English
// text: the full volume by its name, with the number of items that failed in the folder.
TEST_F(TransferProgressStatusTest, FailedRowsSpeakTheUsersLanguage)
{
    // The language changes after status was built, so the texts have to be looked up when they are
    // asked for.
    texts.use("de");
    auto row = fileRow("many", TransferFileState::failed);
    row.errorMessage = "4979 file(s): Insufficient space on usb (1 byte needed, Zero KB free)";
    row.error = QuorvexError::insufficientDiskSpace("/media/usb", 1, 0);
    row.nestedFailureCount = 4979;
    show(snapshotOf({row}));
    snapshot.isFinished = true;

    const auto& localization = texts.localization();
    // Two texts are nested: the disk-space error, with "usb" taken from the end of /media/usb,
    // goes inside the sentence that carries the 4979 items.
    const auto expected =
        localization.string(LocalizationKey::transferItemsFailed, 4979,
                            localization.string(LocalizationKey::errorInsufficientDiskSpace, "usb",
                                                localization.byteCount(1), localization.byteCount(0)));
    EXPECT_EQ(status.localizedError(row), expected);
    EXPECT_EQ(status.firstFailureSummary(), expected);
    // Both sides of the checks above come from the same localization, so they would also agree if
    // German fell back to English. These two searches rule that out.
    EXPECT_EQ(expected.find("Insufficient"), std::string::npos) << expected;
    EXPECT_EQ(expected.find("Zero"), std::string::npos) << expected;
}

TEST_F(TransferProgressStatusTest, CloudFailuresByPriority)
{
    using R = CloudUnavailableReason;
    const auto cloudRow = [](R reason) {
        auto file = fileRow("c", TransferFileState::failed);
        file.cloudReason = reason;
        return file;
    };
    auto notFailed = fileRow("n", TransferFileState::completed);
    // A cloud reason on a completed row must not count, and neither must a failed row without a
    // reason, so this pair gives no summary.
    notFailed.cloudReason = R::accountUnreachable;
    show(snapshotOf({fileRow("plain", TransferFileState::failed), notFailed}));
    EXPECT_EQ(status.cloudFailureSummary(), std::nullopt);
    EXPECT_EQ(status.cloudFailureBannerText(), std::nullopt);
    EXPECT_FALSE(status.hasCloudFailures());

    // Together the rows fix one order: accountUnreachable, quotaExceeded, networkOffline,
    // syncStalled. The position in the list does not matter, as the winner stands last in the
    // second row and in the middle of the fourth.
    const std::vector<std::pair<std::vector<R>, R>> cases{
        {{R::syncStalled}, R::syncStalled},
        {{R::syncStalled, R::networkOffline, R::quotaExceeded}, R::quotaExceeded},
        {{R::syncStalled, R::networkOffline}, R::networkOffline},
        {{R::quotaExceeded, R::accountUnreachable, R::networkOffline}, R::accountUnreachable},
    };
    for (const auto& [reasons, primary] : cases) {
        // A plain failure leads each list and must stay out of the count: the second case has four
        // failed rows but a cloud count of 3.
        std::vector<TransferFileProgress> files{fileRow("plain", TransferFileState::failed)};
        for (const auto reason : reasons) files.push_back(cloudRow(reason));
        show(snapshotOf(files));
        const auto cloud = status.cloudFailureSummary();
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->count, static_cast<int>(reasons.size()));
        EXPECT_EQ(cloud->primaryReason, primary);
    }
    EXPECT_TRUE(status.cloudFailureBannerText().has_value());
    EXPECT_EQ(*status.localizedError(cloudRow(R::networkOffline)),
              texts.localization().string(LocalizationKey::errorCloudRowOffline));
    auto plain = fileRow("p", TransferFileState::failed);
    // With neither a typed error nor a cloud reason, the row's own message is the fallback.
    plain.errorMessage = "short text";
    EXPECT_EQ(status.localizedError(plain), "short text");

    // With an outcome only its cloud failures count, whatever the list says.
    summary = TransferExecutionSummary{};
    // The list still holds three cloud rows led by accountUnreachable. A count of 2 with
    // networkOffline can therefore come only from these failures, of which the permission error is
    // no cloud failure.
    summary->failures = {failure("/a", QuorvexError::permissionDenied("/a")),
                         failure("/b", QuorvexError::cloudFileUnavailable("/b", R::networkOffline)),
                         failure("/c", QuorvexError::cloudFileUnavailable("/c", R::syncStalled))};
    status.refresh();
    ASSERT_TRUE(status.cloudFailureSummary());
    EXPECT_EQ(status.cloudFailureSummary()->count, 2);
    EXPECT_EQ(status.cloudFailureSummary()->primaryReason, R::networkOffline);
    EXPECT_EQ(*status.cloudFailureBannerText(),
              texts.localization().string(LocalizationKey::errorCloudBatchOffline, 2));
    EXPECT_TRUE(status.hasCloudFailures());
}

}  // namespace
}  // namespace quorvex
