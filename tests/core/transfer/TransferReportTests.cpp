/*
 * Pins down the CSV text that TransferReportFormatter makes from a progress snapshot and,
 * optionally, an execution summary. The tests compare whole reports, so column order, quoting,
 * line ends and the closing summary line are all fixed here. Rows come from the snapshot's files;
 * the summary line takes its mode from the snapshot and its counts from the summary.
 */
#include "core/transfer/TransferReport.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace quorvex {
namespace {

const std::string header =
    "FileName,State,SizeBytes,TransferredBytes,FastPath,SHA256,SourcePath,DestinationPath,Error\n";

// Sizes, clone flag, hash and error keep their defaults, which print as "0,0,false,," and an empty
// last column.
TransferFileProgress row(std::string name, TransferFileState state)
{
    TransferFileProgress file;
    file.fileName = name;
    file.sourcePath = "/from/" + name;
    file.destinationPath = "/to/" + name;
    file.state = state;
    return file;
}

TEST(TransferReportTest, AnEmptySnapshotIsTheHeaderAlone)
{
    EXPECT_EQ(TransferReportFormatter::formatCSV(TransferProgressSnapshot{}), header);
}

TEST(TransferReportTest, RowsQuoteOnlyTextFieldsThatNeedIt)
{
    TransferProgressSnapshot snapshot;
    auto plain = row("plain.txt", TransferFileState::completed);
    // Half the bytes on a completed row: the formatter prints the numbers as they are and does not
    // reconcile them with the state.
    plain.totalBytes = 1048576;
    plain.transferredBytes = 524288;

    auto comma = row("a,b.txt", TransferFileState::verified);
    comma.usedInstantClone = true;
    comma.sha256Hex = "ab12";
    // Holds both a comma and quotes, so the field is wrapped and its inner quotes are doubled.
    comma.sourcePath = "/from/say \"hi\"/a,b.txt";

    auto failed = row("line\nbreak", TransferFileState::failed);
    // A lone carriage return does not cause quoting, unlike the line break in the name.
    failed.destinationPath = "/to/carriage\rreturn";
    failed.errorMessage = "Permission denied (x, y)";

    auto cancelled = row("c.txt", TransferFileState::cancelled);
    cancelled.errorMessage = "quote \" inside";

    snapshot.files = {plain, comma, failed, cancelled};
    EXPECT_EQ(TransferReportFormatter::formatCSV(snapshot),
              header +
                  "plain.txt,completed,1048576,524288,false,,/from/plain.txt,/to/plain.txt,\n"
                  "\"a,b.txt\",verified,0,0,true,ab12,\"/from/say \"\"hi\"\"/a,b.txt\",\"/to/a,b.txt\",\n"
                  "\"line\nbreak\",failed,0,0,false,,\"/from/line\nbreak\",/to/carriage\rreturn,\"Permission denied "
                  "(x, y)\"\n"
                  "c.txt,cancelled,0,0,false,,/from/c.txt,/to/c.txt,\"quote \"\" inside\"\n");
}

TEST(TransferReportTest, TheSummaryLineEndsTheReportWithTwoDecimalsWhateverTheLocale)
{
    struct Case {
        double seconds;
        std::string printed;
    };
    // Covers rounding (12.3456 to 12.35), padding (2.5 to 2.50), zero, and a number large enough
    // to show grouping.
    const Case cases[] = {{12.3456, "12.35"}, {2.5, "2.50"}, {0, "0.00"}, {1234567.891, "1234567.89"}};

    // A locale with a decimal comma and grouping, where one is installed.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A null result leaves the locale as it was; the cases then still run, without the decimal
    // comma.
    const bool commaLocale = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;

    for (const auto& each : cases) {
        TransferProgressSnapshot snapshot;
        snapshot.mode = TransferOperationMode::cut;
        TransferExecutionSummary summary;
        summary.completedPairs = {MovedItemPair("/a", "/b"), MovedItemPair("/c", "/d"), MovedItemPair("/e", "/f")};
        // The counts are list lengths: three pairs and one failure give completed=3 and failed=1.
        summary.failures = {MoveItemFailure{"/g", QuorvexError::sourceNotFound("/g"), std::nullopt}};
        summary.totalBytesTransferred = 1048576;
        summary.durationSeconds = each.seconds;
        summary.wasCancelled = true;  // never printed
        EXPECT_EQ(TransferReportFormatter::formatCSV(snapshot, summary),
                  header +
                      "# Summary: mode=cut, completed=3, skipped=0, failed=1, verified=0, bytes=1048576, "
                      "durationSeconds=" +
                      each.printed + "\n")
            << each.seconds << (commaLocale ? " (de_DE)" : "");
    }
    // The locale belongs to the whole process and would carry over into later tests. The checks
    // above are EXPECTs, so a mismatch does not skip this line.
    std::setlocale(LC_ALL, previous.c_str());

    TransferProgressSnapshot copy;
    copy.mode = TransferOperationMode::copy;
    copy.files = {row("x", TransferFileState::skipped)};
    TransferExecutionSummary summary;
    summary.skippedPaths = {"/from/x"};
    // Taken as given, although no row is in the verified state.
    summary.verifiedCount = 2;
    EXPECT_EQ(
        TransferReportFormatter::formatCSV(copy, summary),
        header +
            "x,skipped,0,0,false,,/from/x,/to/x,\n"
            "# Summary: mode=copy, completed=0, skipped=1, failed=0, verified=2, bytes=0, durationSeconds=0.00\n");
}

}  // namespace
}  // namespace quorvex
