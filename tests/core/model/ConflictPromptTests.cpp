/*
 * Checks how a clash between a source and an existing destination is described and judged. The
 * evaluator tests use metadata made up in memory and need no files; one shared table of date
 * offsets drives both the file and the folder comparisons. The prompt tests show that the hint
 * follows from the two items and that identity comes from the id. The inspection tests build real
 * files in a temporary folder and read them back as metadata, including a link, a missing item and
 * a folder that may not be listed.
 */
#include "core/model/ConflictPrompt.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// A fixed instant in place of the current time, so the offsets around the tolerance give the same
// result on each run.
const Date base = Dates::fromSecondsSince1970(1'800'000'000);

// Builds metadata without touching the disk. Without an offset the date stays unset, which the
// cases for absent dates depend on. The cast cuts a fractional offset down to the tick of Date.
ConflictItemMetadata item(bool isDirectory, std::int64_t size, std::optional<double> secondsAfterBase)
{
    ConflictItemMetadata metadata;
    metadata.path = isDirectory ? "/x/folder" : "/x/file";
    metadata.isDirectory = isDirectory;
    metadata.fileSize = size;
    if (secondsAfterBase)
        metadata.modificationDate =
            base + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(*secondsAfterBase));
    return metadata;
}

// Source date relative to the destination's; absent means the source has no date.
struct DateCase {
    const char* name;
    std::optional<double> sourceOffset;
};
// The offsets close in on the tolerance of 2 seconds from both sides. Exactly 2.0 still counts as
// the same time, while 2.001 does not.
const DateCase dateCases[] = {
    {"source 3 s newer", 3.0},
    {"source 3 s older", -3.0},
    {"equal", 0.0},
    {"2.0 s newer (bound)", 2.0},
    {"2.0 s older (bound)", -2.0},
    {"2.001 s newer", 2.001},
    {"2.001 s older", -2.001},
    {"1 s newer", 1.0},
    {"source date absent", std::nullopt},
};

// The date decides first, and the size matters only when the dates are within the tolerance. A
// source 3 s newer replaces whatever its size; one 1 s newer replaces only if its size differs;
// one 3 s older does not replace even then.
TEST(ConflictEvaluator, FilesCompareByDateWithinToleranceThenBySize)
{
    using H = ConflictComparisonHint;
    struct Expected {
        H sameSize;
        H differentSize;
        bool replaceSameSize;
        bool replaceDifferentSize;
    };
    // Row i belongs to dateCases[i], so the two tables must be kept in the same order.
    const Expected expected[] = {
        {H::sourceNewer, H::sourceNewer, true, true},
        {H::destinationNewer, H::destinationNewer, false, false},
        {H::sameTimestampAndSize, H::sameTimestampDifferentSize, false, true},
        {H::sameTimestampAndSize, H::sameTimestampDifferentSize, false, true},
        {H::sameTimestampAndSize, H::sameTimestampDifferentSize, false, true},
        {H::sourceNewer, H::sourceNewer, true, true},
        {H::destinationNewer, H::destinationNewer, false, false},
        {H::sameTimestampAndSize, H::sameTimestampDifferentSize, false, true},
        {H::sameTimestampAndSize, H::sameTimestampDifferentSize, false, true},
    };
    // Catches a row added to only one table, but not rows that were swapped.
    static_assert(std::size(expected) == std::size(dateCases));

    for (std::size_t i = 0; i < std::size(dateCases); ++i) {
        SCOPED_TRACE(dateCases[i].name);
        const auto destination = item(false, 100, 0.0);
        const auto sameSize = item(false, 100, dateCases[i].sourceOffset);
        // One byte more than the destination's 100, the smallest difference there can be.
        const auto differentSize = item(false, 101, dateCases[i].sourceOffset);
        EXPECT_EQ(ConflictEvaluator::compare(sameSize, destination), expected[i].sameSize);
        EXPECT_EQ(ConflictEvaluator::compare(differentSize, destination), expected[i].differentSize);
        EXPECT_EQ(ConflictEvaluator::shouldReplaceIfNewer(sameSize, destination), expected[i].replaceSameSize);
        EXPECT_EQ(ConflictEvaluator::shouldReplaceIfNewer(differentSize, destination),
                  expected[i].replaceDifferentSize);
    }
}

TEST(ConflictEvaluator, FoldersIgnoreDatesAndSizesAndAreNeverReplaced)
{
    using H = ConflictComparisonHint;
    struct Kinds {
        const char* name;
        bool sourceIsFolder;
        bool destinationIsFolder;
        H hint;
    };
    const Kinds kinds[] = {
        {"folder against folder", true, true, H::bothDirectories},
        {"file against folder", false, true, H::typeMismatch},
        {"folder against file", true, false, H::typeMismatch},
    };
    // Runs 3 pairings with 9 dates and 2 sizes, 54 combinations in all. The hint may depend on the
    // pairing only, and even a source that is clearly newer must not replace when a folder is
    // involved.
    for (const auto& kind : kinds) {
        for (const auto& date : dateCases) {
            for (const std::int64_t sourceSize : {100, 101}) {
                SCOPED_TRACE(std::string(kind.name) + ", " + date.name + ", size " + std::to_string(sourceSize));
                const auto source = item(kind.sourceIsFolder, sourceSize, date.sourceOffset);
                const auto destination = item(kind.destinationIsFolder, 100, 0.0);
                EXPECT_EQ(ConflictEvaluator::compare(source, destination), kind.hint);
                EXPECT_FALSE(ConflictEvaluator::shouldReplaceIfNewer(source, destination));
            }
        }
    }
}

TEST(ConflictEvaluator, AMissingDestinationDateCountsAsTheSameTimestamp)
{
    // The source is dated 60 s after base, far beyond the tolerance, yet with no destination date
    // there is nothing to compare it with. The sizes then decide, and since both are 5 the source
    // does not replace.
    const auto source = item(false, 5, 60.0);
    const auto destination = item(false, 5, std::nullopt);
    EXPECT_EQ(ConflictEvaluator::compare(source, destination), ConflictComparisonHint::sameTimestampAndSize);
    EXPECT_FALSE(ConflictEvaluator::shouldReplaceIfNewer(source, destination));
    EXPECT_EQ(ConflictEvaluator::timestampToleranceSeconds, 2.0);
}

TEST(TransferConflictPrompt, DerivesItsHintAndNeverCountsBelowZero)
{
    const auto folder = item(true, 0, 0.0);
    const auto file = item(false, 10, 10.0);

    // A remaining count of -1 is raised to 0, while the 4 given further down is kept.
    const TransferConflictPrompt folders(folder, folder, TransferOperationMode::cut, -1);
    EXPECT_EQ(folders.comparisonHint(), ConflictComparisonHint::bothDirectories);
    EXPECT_TRUE(folders.areBothDirectories());
    EXPECT_EQ(folders.remainingCount(), 0);
    EXPECT_EQ(folders.mode(), TransferOperationMode::cut);

    const TransferConflictPrompt mixed(file, folder, TransferOperationMode::copy, 4);
    EXPECT_EQ(mixed.comparisonHint(), ConflictComparisonHint::typeMismatch);
    EXPECT_FALSE(mixed.areBothDirectories());
    EXPECT_EQ(mixed.remainingCount(), 4);

    // The file is dated 10 s after base and this destination at base itself, so the gap exceeds
    // the tolerance and the source is newer despite equal sizes.
    const TransferConflictPrompt newer(file, item(false, 10, 0.0), TransferOperationMode::copy, 0);
    EXPECT_EQ(newer.comparisonHint(), ConflictComparisonHint::sourceNewer);
    EXPECT_EQ(newer.source(), file);

    // Every prompt is its own question.
    const TransferConflictPrompt again(file, folder, TransferOperationMode::copy, 4);
    EXPECT_NE(again.id(), mixed.id());
    EXPECT_NE(again, mixed);
    // With the id passed in, equal arguments give equal prompts, so the id alone made the two
    // above differ.
    const Uuid id = Uuid::random();
    EXPECT_EQ(TransferConflictPrompt(id, file, folder, TransferOperationMode::copy, 4),
              TransferConflictPrompt(id, file, folder, TransferOperationMode::copy, 4));
}

TEST(TransferConflictDecision, RawValuesAreTheCaseNames)
{
    using D = TransferConflictDecision;
    testing::expectRawValues<D>({{D::mergeFolders, "mergeFolders"},
                                 {D::replaceWithTrash, "replaceWithTrash"},
                                 {D::replaceIfNewer, "replaceIfNewer"},
                                 {D::autoRename, "autoRename"},
                                 {D::skip, "skip"},
                                 {D::cancelTransfer, "cancelTransfer"}});
    // "cancel" is only the beginning of cancelTransfer and must not be taken for it.
    testing::expectNoCase<D>({"Skip", "SKIP", "cancel", ""});
    EXPECT_EQ((TransferConflictResponse{D::skip, true}), (TransferConflictResponse{D::skip, true}));
    EXPECT_NE((TransferConflictResponse{D::skip, true}), (TransferConflictResponse{D::skip, false}));
}

// GoogleTest creates a new fixture object for each test, so the tests do not see one another's
// files.
class ConflictItemInspection : public ::testing::Test {
protected:
    TemporaryFolder folder;
};

TEST_F(ConflictItemInspection, AFileGivesItsSizeDateAndNames)
{
    fs::create_directories(folder / "Docs");
    writeFile(folder / "Docs/report.pdf", "12345");
    // The first entry sets the access time and the second the modification time. 250'000'000 ns is
    // a quarter of a second, which a double holds exactly, so the date can be compared for
    // equality below.
    const struct timespec times[2] = {{1'800'000'000, 250'000'000}, {1'800'000'000, 250'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "Docs/report.pdf").c_str(), times, 0), 0);

    // Given unstandardized: the record keeps the standardized path.
    const auto metadata = ConflictItemMetadata::inspect((folder / "Docs/./x/../report.pdf"));
    EXPECT_EQ(metadata.path, (folder / "Docs/report.pdf").string());
    EXPECT_EQ(metadata.fileName, "report.pdf");
    EXPECT_EQ(metadata.parentFolderName, "Docs");
    EXPECT_FALSE(metadata.isDirectory);
    EXPECT_EQ(metadata.fileSize, 5);
    EXPECT_EQ(metadata.childCount, std::nullopt);
    EXPECT_EQ(metadata.modificationDate, Dates::fromSecondsSince1970(1'800'000'000.25));
}

TEST_F(ConflictItemInspection, AMissingItemKeepsItsNamesAndTakesTheDefaults)
{
    // Neither the file nor its folder exists, so both names can only come from the path text.
    const auto metadata = ConflictItemMetadata::inspect(folder / "Gone/ghost.txt");
    EXPECT_EQ(metadata.path, (folder / "Gone/ghost.txt").string());
    EXPECT_EQ(metadata.fileName, "ghost.txt");
    EXPECT_EQ(metadata.parentFolderName, "Gone");
    EXPECT_FALSE(metadata.isDirectory);
    EXPECT_EQ(metadata.fileSize, 0);
    EXPECT_EQ(metadata.modificationDate, std::nullopt);
    EXPECT_EQ(metadata.childCount, std::nullopt);
}

TEST_F(ConflictItemInspection, ChildCountLeavesOutFinderBookkeepingOnly)
{
    struct Case {
        const char* name;
        std::vector<const char*> entries;
        int count;
    };
    // Left out are the exact name .DS_Store and names beginning with "._", the bare "._" included.
    // Other dot-files count, and so do a different letter case, a longer name or "._" further
    // inside a name. Subfolders count as one entry each.
    const Case cases[] = {
        {"empty", {}, 0},
        {"bookkeeping only", {".DS_Store", "._photo.jpg", "._"}, 0},
        {"one dot-file", {".DS_Store", "._photo.jpg", ".hidden"}, 1},
        {"near misses count", {".ds_store", ".DS_Store.bak", "_.x", "a._b"}, 4},
        {"files and a subfolder", {"a.txt", "b.txt", "sub/"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the folder name, so it must be unique in the table and usable
        // as a file name.
        const auto root = folder / c.name;
        fs::create_directories(root);
        for (const std::string entry : c.entries) {
            // A trailing slash in the table marks a subfolder: "sub/" is created as "sub". An
            // entry must not be empty, because back() needs at least one character.
            if (entry.back() == '/') fs::create_directory(root / entry.substr(0, entry.size() - 1));
            else writeFile(root / entry, "x");
        }
        const auto metadata = ConflictItemMetadata::inspect(root);
        EXPECT_TRUE(metadata.isDirectory);
        EXPECT_EQ(metadata.fileSize, 0);
        EXPECT_TRUE(metadata.modificationDate.has_value());
        EXPECT_EQ(metadata.childCount, c.count);
    }
}

TEST_F(ConflictItemInspection, ALinkToAFolderCountsAsAFolder)
{
    fs::create_directories(folder / "Real");
    writeFile(folder / "Real/one.txt", "1");
    fs::create_directory_symlink(folder / "Real", folder / "Link");

    // The path remains that of the link, whereas kind and child count are taken from the folder it
    // points to.
    const auto metadata = ConflictItemMetadata::inspect(folder / "Link");
    EXPECT_EQ(metadata.path, (folder / "Link").string());
    EXPECT_TRUE(metadata.isDirectory);
    EXPECT_EQ(metadata.childCount, 1);
}

TEST_F(ConflictItemInspection, AFolderThatCannotBeListedHasNoChildCount)
{
    // The other user has to be able to pass through the temporary folder. Otherwise access would
    // already fail there, and not at Locked, which is the folder under test.
    fs::permissions(folder.path(), fs::perms::all);
    fs::create_directories(folder / "Locked");
    writeFile(folder / "Locked/secret.txt", "x");
    // Must come after the file is written: without permissions an ordinary owner could no longer
    // create anything inside.
    fs::permissions(folder / "Locked", fs::perms::none);
    // Root lists any folder: the user who cannot is another.
    std::string whyNot;
    const auto seen = testing::runUnprivileged(
        [&] {
            // Makes sure the folder really is closed to this user. If it opens after all, the
            // answer "listed" fails the comparison below and names the cause.
            if (DIR* probe = ::opendir((folder / "Locked").c_str())) {
                ::closedir(probe);
                return std::string("listed");
            }
            // Finding out that Locked is a folder takes only search permission on its parent,
            // while counting its entries takes read permission on Locked itself. Hence the kind is
            // known and the count is not.
            const auto metadata = ConflictItemMetadata::inspect(folder / "Locked");
            return std::string(metadata.isDirectory ? "folder" : "file") + ", " +
                   (metadata.childCount ? std::to_string(*metadata.childCount) : "no count");
        },
        whyNot);
    // Has to stand before the comparison, which dereferences seen.
    if (!seen) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*seen, "folder, no count");
}

// A suite name of its own, because GoogleTest does not allow TEST and TEST_F to share one.
TEST(ConflictItemInspectionOfRoot, UsesTheRootAsItsOwnParentName)
{
    const auto metadata = ConflictItemMetadata::inspect("/tmp");
    EXPECT_EQ(metadata.fileName, "tmp");
    EXPECT_EQ(metadata.parentFolderName, "/");
}

}  // namespace
}  // namespace quorvex
