/*
 * Runs the batch rename service through preview, execution, undo and the recovery of a killed run.
 * Files hold their own old name, so comparing a folder's tree with an expected one shows which
 * item ended where. The execution has two phases: an item whose new name another item still holds
 * waits under a hidden name while the others move at once, then the hidden ones take their new
 * names. A journal beside the history records the run, and building a service settles journals
 * left behind. A seam after each rename lets a test act as another program.
 */
#include "core/base/TestSeam.hpp"
#include "core/services/BatchRenameService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/UndoOperationService.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/RegularFile.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/KilledRenames.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Case = BatchRenameCaseTransform;
using Numbering = BatchRenameNumberingPosition;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

constexpr auto none = "";
const std::string invalid(rawValue(BatchRenameConflict::invalidFilename));
const std::string duplicate(rawValue(BatchRenameConflict::duplicateTarget));
const std::string exists(rawValue(BatchRenameConflict::alreadyExists));
const std::string tooLongReason(rawValue(BatchRenameConflict::nameTooLong));

// The item's conflict by its raw text; empty without one.
std::string reasonOf(const BatchRenamePreviewItem& item)
{
    return item.conflictReason ? std::string(rawValue(*item.conflictReason)) : std::string();
}

// Each name made in `folder`: "name/" a folder, anything else a file holding its own name.
std::vector<fs::path> make(const fs::path& folder, const std::vector<std::string>& names)
{
    // Does nothing for a folder that is there already, which lets a test call this twice on one
    // folder: once for the items of the list and once for the files beside it.
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    for (const auto& name : names) {
        if (name.ends_with('/')) {
            // The folder is created without the slash, but the path returned keeps it, because a
            // trailing slash is how a caller marks a path as a folder.
            fs::create_directory(folder / name.substr(0, name.size() - 1));
            paths.push_back(folder.native() + "/" + name);
        } else {
            // The contents are the old name, so after a rename the file still tells where it came
            // from: "1" renamed to "2" appears in the tree as "2" holding "file 1".
            writeFile(folder / name, name);
            paths.push_back(folder / name);
        }
    }
    return paths;
}

// Rules that shift "1", "2", "3" to "2", "3", "4": every base emptied, then numbered from 2.
BatchRenameOptionValues shiftByOne()
{
    // "^.*$" takes the whole base and the missing replacement leaves nothing; the number with an
    // empty separator is then the entire name. Numbers follow the sorted list, not the digits in
    // the old names, so the result is a shift by one for items that start at "1" and have no gaps.
    // The number is added before an empty base would fall back to the old name, as happens to
    // "x.txt" in the preview table.
    return {.findText = "^.*$",
            .useRegex = true,
            .numberingPosition = Numbering::suffix,
            .startNumber = 2,
            .numberPadding = 1,
            .numberSeparator = ""};
}

// Exchanges the two letters of a two-letter base: "xy" ↔ "yx".
BatchRenameOptionValues swapLetters() { return {.findText = "^(.)(.)$", .replaceText = "$2$1", .useRegex = true}; }

// Gives a test a scratch work folder and a service bound to the fixture's container. The service
// is built with the fixture, before a test has made files, and building one also settles
// interrupted runs; tests of recovery therefore build a second service after the run was killed.
class BatchRenameServiceTest : public testing::SharedStateFixture {
protected:
    fs::path work = folder / "work";
    BatchRenameService service{SecurityBookmarkManager(container), OperationHistoryRepository(container)};

    void SetUp() override { fs::create_directories(work); }

    // The history holds exactly the record the execution returned (its time as the history
    // keeps times).
    void expectRecordedAsReturned(const FileOperationRecord& record) const
    {
        const auto history = OperationHistoryRepository(container).loadAll();
        ASSERT_EQ(history.size(), 1u);
        auto stored = history[0];
        // The stored time may be coarser than the one in memory, so it is compared within a second
        // and then overwritten, which lets the one comparison below cover the remaining fields.
        EXPECT_LT(std::chrono::abs(stored.timestamp - record.timestamp), std::chrono::seconds(1));
        stored.timestamp = record.timestamp;
        EXPECT_EQ(stored, record);
    }
};

// ---- the preview ---------------------------------------------------------------------------

struct Expected {
    std::string original;
    std::string proposed;
    std::string reason;  // empty: no conflict
};

// One preview and its expected rows. The items are given to the service, the others just stand in
// the same folder and can block a name. The expected rows follow the service's sorted order, which
// need not be the order of the items.
struct PreviewCase {
    std::string title;
    std::vector<std::string> items;   // in the list
    std::vector<std::string> others;  // beside them, not in the list
    BatchRenameOptionValues options;
    std::vector<Expected> expected;  // in preview order
};

// A row gets a folder of its own, so names from one row can't block those of another. Besides
// names and reasons the test holds the tree before against the tree after, because a preview must
// not write.
TEST_F(BatchRenameServiceTest, PreviewTable)
{
    // One byte past the 255 that a file name may have on the usual Linux file systems, against
    // exactly 255, to pin the limit from both sides.
    const std::string tooLong(256, 'x');
    const std::string longest(255, 'x');
    // Conflicts travel back along a chain. With "4" standing outside the list, "3" can't become
    // "4" and so keeps its name, "2" can't become "3", and "1" can't become "2": all three report
    // that the name exists. Without "4" the same rules give no conflict, since "2" and "3" are
    // names their holders leave. Two items with one target are both marked, and an item that keeps
    // its name holds it against the others.
    const PreviewCase cases[] = {
        {"lowercase reaches the extension",
         {"photo.JPG"},
         {},
         {.caseTransform = Case::lowercase},
         {{"photo.JPG", "photo.jpg", none}}},
        {"title case leaves the extension",
         {"my HOLIDAY photo.JPG"},
         {},
         {.caseTransform = Case::titleCase},
         {{"my HOLIDAY photo.JPG", "My Holiday Photo.JPG", none}}},
        {"uppercase", {"report.txt"}, {}, {.caseTransform = Case::uppercase}, {{"report.txt", "REPORT.TXT", none}}},
        {"only the last extension; a hidden name with one stop is all base",
         {"archive.tar.gz", ".profile", ".config.json"},
         {},
         {.suffix = "-x"},
         {{".config.json", ".config-x.json", none},
          {".profile", ".profile-x", none},
          {"archive.tar.gz", "archive.tar-x.gz", none}}},
        {"prefix before suffix", {"a.txt"}, {}, {.prefix = "p_", .suffix = "_s"}, {{"a.txt", "p_a_s.txt", none}}},
        {"a folder has no extension",
         {"My.Folder/"},
         {},
         {.caseTransform = Case::seoSlug},
         {{"My.Folder", "my-folder", none}}},
        {"slug lower-cases the extension",
         {"Çok Güzel.JPG"},
         {},
         {.caseTransform = Case::seoSlug},
         {{"Çok Güzel.JPG", "cok-guzel.jpg", none}}},
        {"an extension override is trimmed, kept as typed and never given to folders",
         {"a.jpg", "noext", "dir/"},
         {},
         {.overrideExtension = " .PNG\t"},
         {{"a.jpg", "a.PNG", none}, {"dir", "dir", none}, {"noext", "noext.PNG", none}}},
        {"find and replace over the extension",
         {"a.b.txt"},
         {},
         {.findText = ".", .replaceText = "_", .includeExtensionInFindReplace = true},
         {{"a.b.txt", "a_b_txt", none}}},
        {"find and replace leaves the extension alone by default",
         {"a.b.txt"},
         {},
         {.findText = ".", .replaceText = "_"},
         {{"a.b.txt", "a_b.txt", none}}},
        {"regular expression with a group",
         {"img12.png"},
         {},
         {.findText = "(\\d+)", .replaceText = "n$1", .useRegex = true},
         {{"img12.png", "imgn12.png", none}}},
        {"a pattern that does not compile is ignored",
         {"img12.png"},
         {},
         {.findText = "(", .replaceText = "x", .useRegex = true, .suffix = "-s"},
         {{"img12.png", "img12-s.png", none}}},
        {"plain find ignores case",
         {"IMG_1.jpg"},
         {},
         {.findText = "img", .replaceText = "Photo"},
         {{"IMG_1.jpg", "Photo_1.jpg", none}}},
        {"case-sensitive plain find",
         {"IMG_1.jpg"},
         {},
         {.findText = "img", .replaceText = "Photo", .caseSensitive = true},
         {{"IMG_1.jpg", "IMG_1.jpg", none}}},
        {"a case-insensitive expression",
         {"IMG_1.jpg"},
         {},
         {.findText = "^img", .replaceText = "P", .useRegex = true},
         {{"IMG_1.jpg", "P_1.jpg", none}}},
        {"a plain replacement is taken literally, then sanitized",
         {"a.txt"},
         {},
         {.findText = "a", .replaceText = "$1\\b"},
         {{"a.txt", "$1-b.txt", none}}},
        {"a plain find ignoring case replaces every match: first, between and last",
         {"abXAbaXAB.txt"},
         {},
         {.findText = "ab", .replaceText = "[$0]"},
         {{"abXAbaXAB.txt", "[$0]X[$0]aX[$0].txt", none}}},
        {"numbering in front, counted in sorted order",
         {"c.txt", "a.txt", "b.txt"},
         {},
         {.numberingPosition = Numbering::prefix, .startNumber = 1, .numberPadding = 3, .numberSeparator = "_"},
         {{"a.txt", "001_a.txt", none}, {"b.txt", "002_b.txt", none}, {"c.txt", "003_c.txt", none}}},
        {"natural order of names",
         {"file10.txt", "file2.txt", "File1.txt"},
         {},
         {.numberingPosition = Numbering::suffix, .startNumber = 0, .numberPadding = 1, .numberSeparator = "-"},
         {{"File1.txt", "File1-0.txt", none},
          {"file2.txt", "file2-1.txt", none},
          {"file10.txt", "file10-2.txt", none}}},
        {"a colon becomes a hyphen",
         {"axb.txt"},
         {},
         {.findText = "x", .replaceText = ":"},
         {{"axb.txt", "a-b.txt", none}}},
        {"a base sanitized to nothing keeps the name",
         {"x.txt"},
         {},
         {.findText = "x", .replaceText = " \t"},
         {{"x.txt", "x.txt", none}}},
        {"an empty slug keeps the name",
         {"---.txt"},
         {},
         {.caseTransform = Case::seoSlug},
         {{"---.txt", "---.txt", none}}},
        {"a single full stop", {"a"}, {}, {.findText = "a", .replaceText = "."}, {{"a", ".", invalid}}},
        {"two full stops", {"a"}, {}, {.findText = "a", .replaceText = ".."}, {{"a", "..", invalid}}},
        {"two items to one name",
         {"a.txt", "b.txt"},
         {},
         {.findText = "^[ab]", .replaceText = "x", .useRegex = true},
         {{"a.txt", "x.txt", duplicate}, {"b.txt", "x.txt", duplicate}}},
        {"an unchanged item holds its name",
         {"a.txt", "x.txt"},
         {},
         {.findText = "^a", .replaceText = "x", .useRegex = true},
         {{"a.txt", "x.txt", duplicate}, {"x.txt", "x.txt", duplicate}}},
        {"an item not in the list",
         {"a.txt"},
         {"b.txt"},
         {.findText = "a", .replaceText = "b"},
         {{"a.txt", "b.txt", exists}}},
        {"a change of letter case alone",
         {"a.txt"},
         {},
         {.findText = "a", .replaceText = "A", .caseSensitive = true},
         {{"a.txt", "A.txt", none}}},
        {"another file that differs only in case",
         {"A.txt"},
         {"a.txt"},
         {.caseTransform = Case::lowercase},
         {{"A.txt", "a.txt", exists}}},
        {"two names exchanged",
         {"xy.txt", "yx.txt"},
         {},
         swapLetters(),
         {{"xy.txt", "yx.txt", none}, {"yx.txt", "xy.txt", none}}},
        {"names shifted along",
         {"1", "2", "3"},
         {},
         shiftByOne(),
         {{"1", "2", none}, {"2", "3", none}, {"3", "4", none}}},
        {"a shift whose last name is taken",
         {"1", "2", "3"},
         {"4"},
         shiftByOne(),
         {{"1", "2", exists}, {"2", "3", exists}, {"3", "4", exists}}},
        {"a name over 255 bytes can't be taken",
         {"long"},
         {},
         {.findText = "long", .replaceText = tooLong},
         {{"long", tooLong, tooLongReason}}},
        {"a name of 255 bytes can",
         {"long"},
         {},
         {.findText = "long", .replaceText = longest},
         {{"long", longest, none}}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto folder = work / std::to_string(row++);
        const auto urls = make(folder, c.items);
        make(folder, c.others);
        const auto before = treeOf(folder);
        const auto items = service.preview(urls, BatchRenameOptions(c.options));
        ASSERT_EQ(items.size(), c.expected.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& item = items[i];
            const auto& expected = c.expected[i];
            // The service names items by their standardized path, so the slash that "My.Folder/"
            // was given with must not show in the id or the source.
            const auto source = FilePath::standardized((folder / expected.original).native());
            EXPECT_EQ(item.originalName, expected.original);
            EXPECT_EQ(item.proposedName, expected.proposed) << expected.original;
            EXPECT_EQ(item.id, source);
            EXPECT_EQ(item.sourceURL, source);
            EXPECT_EQ(item.destinationURL, FilePath::standardized((folder / expected.proposed).native()));
            // A wanted change and a conflict are separate answers: "a.txt" aimed at a taken
            // "b.txt" has both, while an unchanged "x.txt" that another item aims at has a
            // conflict and no change.
            EXPECT_EQ(item.willChange, expected.proposed != expected.original) << expected.original;
            EXPECT_EQ(item.hasConflict, !expected.reason.empty()) << expected.original;
            EXPECT_EQ(reasonOf(item), expected.reason) << expected.original;
        }
        EXPECT_EQ(treeOf(folder), before);
    }
}

// Folders holding many items are listed once rather than queried name by name; the rules stay.
TEST_F(BatchRenameServiceTest, ConflictsInAFolderOfManyItems)
{
    // Seventy names and a "71" outside the list: "70" is blocked by it, and the block passes down
    // the chain to "1", so all seventy items carry the reason.
    std::vector<std::string> names;
    for (int i = 1; i <= 70; ++i) names.push_back(std::to_string(i));
    const auto shifted = make(work / "shift", names);
    make(work / "shift", {"71"});
    for (const auto& item : service.preview(shifted, BatchRenameOptions(shiftByOne())))
        EXPECT_EQ(reasonOf(item), exists) << item.originalName;

    names.clear();
    for (int i = 0; i < 70; ++i) names.push_back("n" + std::to_string(i));
    const auto cased = make(work / "case", names);
    // "N7" blocks "n7", but "N9.txt" does not block "n9": the whole name has to match, not its
    // base.
    make(work / "case", {"N7", "N9.txt"});
    const auto items = service.preview(cased, BatchRenameOptions({.caseTransform = Case::uppercase}));
    ASSERT_EQ(items.size(), 70u);
    for (const auto& item : items)
        EXPECT_EQ(reasonOf(item), item.originalName == "n7" ? exists : "") << item.originalName;
}

TEST_F(BatchRenameServiceTest, AFolderOfManyItemsShiftsAndTellsFoldersFromFiles)
{
    // Enough items for the folder to be listed once instead of queried item by item.
    std::vector<std::string> names;
    for (int i = 1; i <= 70; ++i) names.push_back(std::to_string(i));
    const auto urls = make(work / "shift", names);
    const auto result = service.execute(urls, BatchRenameOptions(shiftByOne()));
    EXPECT_EQ(result.renamedCount, 70);
    EXPECT_TRUE(result.failures.empty());
    std::map<std::string, std::string> shifted;
    for (int i = 1; i <= 70; ++i) shifted[std::to_string(i + 1)] = "file " + std::to_string(i);
    EXPECT_EQ(treeOf(work / "shift"), shifted);
    ASSERT_TRUE(result.record);
    ASSERT_EQ(result.record->pairs.size(), 70u);
    // The record lists the pairs in the sorted order of the old names, 1 to 70, although "70" was
    // the one item whose new name was free from the start.
    for (int i = 1; i <= 70; ++i) {
        EXPECT_EQ(result.record->pairs[i - 1].sourcePath, (work / "shift" / std::to_string(i)).native());
        EXPECT_EQ(result.record->pairs[i - 1].destinationPath, (work / "shift" / std::to_string(i + 1)).native());
    }

    // A folder and a file with the same ending, among 70 more files, so the folder flag has to
    // come out right from a listing as well: "g.old" becomes "g.x", while "f.old" has no extension
    // to override and keeps its name.
    names = {"f.old/", "g.old"};
    for (int i = 0; i < 70; ++i) names.push_back("n" + std::to_string(i) + ".old");
    const auto items = service.preview(make(work / "kinds", names), BatchRenameOptions({.overrideExtension = "x"}));
    ASSERT_EQ(items.size(), 72u);
    for (const auto& item : items) {
        const bool isFolder = item.originalName == "f.old";
        EXPECT_EQ(item.isDirectory, isFolder) << item.originalName;
        const auto base = item.originalName.substr(0, item.originalName.size() - 4);
        EXPECT_EQ(item.proposedName, isFolder ? item.originalName : base + ".x") << item.originalName;
    }
}

TEST_F(BatchRenameServiceTest, PreviewOfItemsThatDoNotExistTakesTheFolderFlagFromTheTrailingSlash)
{
    // The folder is given first, but the list is sorted and "Gone.File" comes before
    // "Gone.Folder", so the file is item 0. With nothing on disk to ask, the slash alone decides
    // the flag.
    const std::vector<fs::path> urls{work.native() + "/Gone.Folder/", work / "Gone.File"};
    const auto items = service.preview(urls, BatchRenameOptions({.caseTransform = Case::lowercase}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_FALSE(items[0].isDirectory);
    EXPECT_EQ(items[0].proposedName, "gone.file");
    EXPECT_TRUE(items[1].isDirectory);
    EXPECT_EQ(items[1].proposedName, "gone.folder");
}

TEST_F(BatchRenameServiceTest, ItemsOfSeveralFoldersFormOneSortedList)
{
    const auto first = make(work / "one", {"b.txt"});
    const auto second = make(work / "two", {"a.txt", "c.txt"});
    // Sorting goes by name across folders, and the numbers run on through the whole list instead
    // of starting again in a new folder: "a" and "c" from one folder get 0 and 2, "b" from the
    // other gets 1. Start number and separator are left to their defaults, 0 and an underscore as
    // the results show.
    const auto items =
        service.preview({first[0], second[1], second[0]},
                        BatchRenameOptions({.numberingPosition = Numbering::suffix, .numberPadding = 1}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].destinationURL, (work / "two/a_0.txt").native());
    EXPECT_EQ(items[1].destinationURL, (work / "one/b_1.txt").native());
    EXPECT_EQ(items[2].destinationURL, (work / "two/c_2.txt").native());
}

// A new name of one full stop is invalid, and it still counts as a destination where it leads:
// onto the folder holding the item, which another item of the list keeps as its name.
TEST_F(BatchRenameServiceTest, AFullStopLeadsToTheFolderHoldingTheItem)
{
    // The paths meet after standardizing: "q" renamed to "." leads to "Box/.", which is Box
    // itself, the unchanged destination of the other item. That is why Box is a duplicate without
    // changing, while "q" reports the invalid name ahead of the clash.
    const auto inner = make(work / "Box", {"q"});
    const auto items =
        service.preview({inner[0], work / "Box"}, BatchRenameOptions({.findText = "q", .replaceText = "."}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].originalName, "Box");
    EXPECT_FALSE(items[0].willChange);
    EXPECT_EQ(reasonOf(items[0]), duplicate);
    EXPECT_EQ(items[1].originalName, "q");
    EXPECT_EQ(reasonOf(items[1]), invalid);
}

TEST_F(BatchRenameServiceTest, NamesThatAreNotUtf8KeepTheirBytes)
{
    // The byte 0xE9 would open a three-byte sequence in UTF-8, and the space after it can't
    // continue one, so the name is not valid text. Letters around it are lower-cased and the byte
    // has to pass through as it is; a replacement character in its place would name a different
    // file.
    const std::string name = "caf\xE9 PHOTO.JPG";
    const auto urls = make(work, {name});
    const BatchRenameOptions options({.caseTransform = Case::lowercase});
    const auto items = service.preview(urls, options);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].proposedName, "caf\xE9 photo.jpg");

    const auto result = service.execute(urls, options);
    EXPECT_EQ(result.renamedCount, 1);
    EXPECT_EQ(readFile(work / "caf\xE9 photo.jpg"), name);
}

TEST_F(BatchRenameServiceTest, NamesOfEveryUtf8LengthAndStrayBytesComeBackWhole)
{
    // A character of four bytes (two UTF-16 units), of three, of two, then bytes that are no
    // UTF-8: an encoded surrogate, a lone continuation byte, a cut sequence at the very end.
    const std::pair<std::string, std::string> rows[] = {
        {"\xF0\x9F\x93\xB7 \xE2\x82\xAC \xC3\x89T\xC3\x89.JPG", "\xF0\x9F\x93\xB7 \xE2\x82\xAC \xC3\xA9t\xC3\xA9.jpg"},
        {"A\xED\xA0\x80Z\x80Q.TXT", "a\xED\xA0\x80z\x80q.txt"},
        {"END\xE2\x82", "end\xE2\x82"},
        {std::string(200, 'X') + "\xF0\x9F\x98\x80", std::string(200, 'x') + "\xF0\x9F\x98\x80"},
    };
    // The last row puts a four-byte character after 200 letters: 204 bytes, within the 255 a name
    // may have, with the wide character at the very end. Characters without a lower case, such as
    // the euro sign, keep their bytes.
    for (const auto& [name, lowered] : rows) {
        const auto urls = make(work, {name});
        const auto items = service.preview(urls, BatchRenameOptions({.caseTransform = Case::lowercase}));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].proposedName, lowered);
        EXPECT_EQ(items[0].originalName, name);
        fs::remove(urls[0]);
    }
}

TEST_F(BatchRenameServiceTest, NumbersAreZeroPaddedToTheirWidthWithTheSignWithin)
{
    // The width counts the sign: -5 in width 4 is "-005", three digits and the minus. A number
    // longer than its width is written in full, and a width of 9 is cut to 6, so 1 becomes
    // "000001". The smallest int is written as a subtraction because 2147483648 does not fit an
    // int and the minus sign is no part of the literal.
    const auto urls = make(work, {"a.txt"});
    struct Row {
        int start;
        int padding;  // assigned after the options are built, so taken as it is but for its bounds
        std::string proposed;
    };
    const Row rows[] = {
        {7, 3, "a_007.txt"},
        {0, 1, "a_0.txt"},
        {123456, 2, "a_123456.txt"},
        {1, 9, "a_000001.txt"},
        {42, 0, "a_42.txt"},
        {-5, 4, "a_-005.txt"},
        {-12345, 3, "a_-12345.txt"},
        {2147483647, 6, "a_2147483647.txt"},
        {-2147483647 - 1, 1, "a_-2147483648.txt"},
    };
    for (const auto& row : rows) {
        BatchRenameOptions options({.numberingPosition = Numbering::suffix});
        options.startNumber = row.start;
        options.numberPadding = row.padding;
        const auto items = service.preview(urls, options);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].proposedName, row.proposed) << row.start << " " << row.padding;
    }
}

TEST(BatchRenameSlug, Table)
{
    // Accents are dropped, full-width letters become plain ones and letters are lower-cased; a run
    // of anything else becomes one hyphen, and hyphens at the ends fall away. So "a__b..c" gives
    // "a-b-c", the dotted and the dotless Turkish i both give "i", and the Japanese characters in
    // front of "text" leave nothing. The stray byte in the last row parts "x" from "y" as a
    // punctuation mark would. An empty result is allowed here; the preview then keeps the old
    // name.
    const std::pair<std::string, std::string> rows[] = {
        {"  Çok Güzel Şey!!  ", "cok-guzel-sey"},
        {"---", ""},
        {"", ""},
        {"İSTANBUL ılık IĞDIR", "istanbul-ilik-igdir"},
        {"Crème Brûlée 2024", "creme-brulee-2024"},
        {"ＡＢＣ　ｄéf", "abc-def"},
        {"a__b..c", "a-b-c"},
        {"日本語 text", "text"},
        {"x\xFFy", "x-y"},
    };
    for (const auto& [text, slug] : rows) EXPECT_EQ(BatchRenameService::toSEOSlug(text), slug) << text;
}

// ---- the date prefix -----------------------------------------------------------------------

// The process's time zone for the life of the object.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone)
    {
        // The C library takes over a changed TZ when tzset is called, so the call has to follow
        // the change, here and again on the way out.
        environment_->set("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        // Ends the changed environment by hand: as a member it would be destroyed after this body,
        // and tzset would still read the test's zone.
        environment_.reset();
        ::tzset();
    }

private:
    std::optional<testing::ScopedEnvironment> environment_{std::in_place};
};

void setModificationTime(const fs::path& path, std::time_t time)
{
    // Access and modification time both get the whole second, with no fraction. Setting them by
    // path opens nothing, which matters for a pipe, and a symbolic link would get the time itself
    // rather than its target.
    const timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A small JPEG with the given EXIF dates (an empty text leaves that tag out).
void writePhoto(const fs::path& path, const std::string& original, const std::string& digitized)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg, path.native());
#pragma GCC diagnostic pop
    Exiv2::ExifData exif;
    if (!original.empty()) exif["Exif.Photo.DateTimeOriginal"] = original;
    if (!digitized.empty()) exif["Exif.Photo.DateTimeDigitized"] = digitized;
    // Sets the tags in memory; they reach the file with the write that follows.
    image->setExifData(exif);
    image->writeMetadata();
}

// The tag for the original date comes first and the one for digitizing stands in when it is
// missing, with blanks around it trimmed. A tag of zeros is present but no date, and then the
// file's time is taken, not the digitizing date: "unset.jpg" gets 2024-03-06 and not 2020-01-01. A
// photo's own time is used as written, while the file's time is converted to the local zone.
TEST_F(BatchRenameServiceTest, DatePrefixFromThePhotoElseTheFileInTheCurrentTimeZone)
{
    // In a TZ text the sign is the reverse of the usual one: -5:30 means five and a half hours
    // ahead of UTC. The offset moves the file's time past midnight, so a date taken in UTC would
    // come out a day early.
    const ScopedTimeZone india("IST-5:30");
    const std::time_t modified = 1709668800;  // 2024-03-05 20:00:00 UTC, 01:30 the next day in India

    writePhoto(work / "taken.jpg", "2021:07:04 09:30:00", "2020:01:01 00:00:00");
    writePhoto(work / "scanned.JPEG", "", " 2019:12:31 23:59:59 ");
    writePhoto(work / "unset.jpg", "0000:00:00 00:00:00", "2020:01:01 00:00:00");
    writePhoto(work / "plain.jpg", "", "");
    writeFile(work / "notes.txt", "text");
    writeFile(work / "text.jpg", "not an image");
    // A pipe with a photo's extension: opening it for reading in the ordinary way waits for a
    // writer, so the preview has to fall back on the file's time without getting stuck.
    ASSERT_EQ(::mkfifo((work / "pipe.jpg").c_str(), 0600), 0);
    for (const auto* name :
         {"taken.jpg", "scanned.JPEG", "unset.jpg", "plain.jpg", "notes.txt", "text.jpg", "pipe.jpg"})
        setModificationTime(work / name, modified);

    const std::map<std::string, std::string> expected{
        {"taken.jpg", "2021-07-04_09-30_taken.jpg"}, {"scanned.JPEG", "2019-12-31_23-59_scanned.JPEG"},
        {"unset.jpg", "2024-03-06_01-30_unset.jpg"}, {"plain.jpg", "2024-03-06_01-30_plain.jpg"},
        {"notes.txt", "2024-03-06_01-30_notes.txt"}, {"text.jpg", "2024-03-06_01-30_text.jpg"},
        {"pipe.jpg", "2024-03-06_01-30_pipe.jpg"},
    };
    std::vector<fs::path> urls;
    for (const auto& [name, proposed] : expected) urls.push_back(work / name);
    const auto items =
        service.preview(urls, BatchRenameOptions({.datePrefix = BatchRenameDateSource::exifOrModifiedDateTime}));
    for (const auto& item : items) EXPECT_EQ(item.proposedName, expected.at(item.originalName));

    const std::pair<BatchRenameDateSource, std::string> modes[] = {
        {BatchRenameDateSource::exifOrModifiedDate, "2021-07-04_taken.jpg"},
        {BatchRenameDateSource::yearMonth, "2021-07_taken.jpg"},
        {BatchRenameDateSource::none, "taken.jpg"},
    };
    for (const auto& [mode, proposed] : modes)
        EXPECT_EQ(service.preview({work / "taken.jpg"}, BatchRenameOptions({.datePrefix = mode}))[0].proposedName,
                  proposed);
}

TEST_F(BatchRenameServiceTest, PhotoDatesComeFromTheReaderItIsGivenOrNone)
{
    // 1709668800 is 20:00 UTC on 2024-03-05, so in this zone the file's date is that day and can't
    // be mistaken for the dates in the photo or from the readers.
    const ScopedTimeZone utc("UTC0");
    writePhoto(work / "taken.jpg", "2021:07:04 09:30:00", "");
    writeFile(work / "notes.txt", "text");
    for (const auto* name : {"taken.jpg", "notes.txt"}) setModificationTime(work / name, 1709668800);
    const std::vector<fs::path> urls{work / "notes.txt", work / "taken.jpg"};
    const BatchRenameOptions options({.datePrefix = BatchRenameDateSource::exifOrModifiedDate});
    // Runs the same items and rules through a given service, so the results below differ by the
    // reader alone. The text file comes first in the sorted list.
    const auto proposed = [&](const BatchRenameService& renamer) {
        std::vector<std::string> names;
        for (const auto& item : renamer.preview(urls, options)) names.push_back(item.proposedName);
        return names;
    };

    // Asked only for files of a photo type; a text it returns that is no date is no date.
    const auto readsOneDate = [](const RegularFile&) -> std::optional<std::string> { return "1999:12:31 10:00:00"; };
    const BatchRenameService fixed{SecurityBookmarkManager(container), OperationHistoryRepository(container),
                                   readsOneDate};
    EXPECT_EQ(proposed(fixed), (std::vector<std::string>{"2024-03-05_notes.txt", "1999-12-31_taken.jpg"}));
    const BatchRenameService garbled{SecurityBookmarkManager(container), OperationHistoryRepository(container),
                                     [](const RegularFile&) -> std::optional<std::string> { return "yesterday"; }};
    EXPECT_EQ(proposed(garbled), (std::vector<std::string>{"2024-03-05_notes.txt", "2024-03-05_taken.jpg"}));
    // None: every item its file's date, the photo's own tags unread.
    const BatchRenameService without{SecurityBookmarkManager(container), OperationHistoryRepository(container),
                                     nullptr};
    EXPECT_EQ(proposed(without), (std::vector<std::string>{"2024-03-05_notes.txt", "2024-03-05_taken.jpg"}));
    // The usual service reads them with the metadata library.
    EXPECT_EQ(proposed(service), (std::vector<std::string>{"2024-03-05_notes.txt", "2021-07-04_taken.jpg"}));
}

TEST_F(BatchRenameServiceTest, NumberStandsBeforeTheDateWhichStandsBeforeThePrefix)
{
    const ScopedTimeZone utc("UTC0");
    make(work, {"a.txt", "b.txt", "c.txt"});
    // The third file alone gets a known time; the other two carry the moment they were made, so
    // their names can't be foretold and go unchecked. For the third the parts read from the front:
    // number 3 padded to 003 with its separator, the date with an underscore, the prefix, then the
    // base.
    setModificationTime(work / "c.txt", 1709668800);
    const auto items = service.preview({work / "a.txt", work / "b.txt", work / "c.txt"},
                                       BatchRenameOptions({.prefix = "p-",
                                                           .datePrefix = BatchRenameDateSource::exifOrModifiedDate,
                                                           .numberingPosition = Numbering::prefix,
                                                           .startNumber = 1,
                                                           .numberPadding = 3,
                                                           .numberSeparator = "_"}));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].proposedName, "003_2024-03-05_p-c.txt");
}

// ---- the execution -------------------------------------------------------------------------

TEST_F(BatchRenameServiceTest, RenamesWhatChangesRecordsItAndSkipsConflicts)
{
    // Four items, two renames: "a.txt" and "b.txt" change, "c.txt" is blocked by the "C.TXT"
    // outside the list, and "D.TXT" is in capitals already. The last two both count as skipped,
    // and neither is a failure.
    const auto urls = make(work, {"a.txt", "b.txt", "c.txt", "D.TXT"});
    make(work, {"C.TXT"});
    const auto result = service.execute(urls, BatchRenameOptions({.caseTransform = Case::uppercase}), 7);

    EXPECT_EQ(result.renamedCount, 2);
    EXPECT_EQ(result.skippedCount, 2);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"A.TXT", "file a.txt"},
                                                                {"B.TXT", "file b.txt"},
                                                                {"C.TXT", "file C.TXT"},
                                                                {"c.txt", "file c.txt"},
                                                                {"D.TXT", "file D.TXT"}}));

    ASSERT_TRUE(result.record);
    const auto& record = *result.record;
    EXPECT_EQ(record.kind, FileOperationKind::batchRename);
    EXPECT_EQ(record.destinationDirectory, work.native());
    EXPECT_EQ(record.skippedCount, 2);
    EXPECT_FALSE(record.isUndone);
    ASSERT_EQ(record.pairs.size(), 2u);
    EXPECT_EQ(record.pairs[0].sourcePath, (work / "a.txt").native());
    EXPECT_EQ(record.pairs[0].destinationPath, (work / "A.TXT").native());
    EXPECT_EQ(record.pairs[1].sourcePath, (work / "b.txt").native());
    EXPECT_EQ(record.pairs[1].destinationPath, (work / "B.TXT").native());
    EXPECT_FALSE(record.pairs[0].wasRenamedForConflict);

    const auto history = OperationHistoryRepository(container).loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, record.id);
    EXPECT_EQ(history[0].pairs, record.pairs);
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));
}

// A folder of many items is listed once, and its listing tells the identity of regular files;
// undo trusts what is recorded, so each must be the one the item really has, folders and links
// included.
TEST_F(BatchRenameServiceTest, RecordsTheIdentityOfEveryItemInALargeFolder)
{
    std::vector<std::string> names;
    for (int index = 0; index < 100; ++index) names.push_back("item " + std::to_string(index) + ".txt");
    names.emplace_back("folder/");
    auto urls = make(work, names);
    fs::create_symlink("item 0.txt", work / "link.txt");
    urls.push_back(work / "link.txt");

    const auto result = service.execute(urls, BatchRenameOptions({.prefix = "new "}));
    ASSERT_EQ(result.renamedCount, 102);
    ASSERT_TRUE(result.record);
    for (const auto& pair : result.record->pairs) {
        struct stat status {};
        // lstat and not stat, because the link points to "item 0.txt", a name that is gone after
        // the rename; following it would fail.
        ASSERT_EQ(::lstat(pair.destinationPath.c_str(), &status), 0) << pair.destinationPath;
        ASSERT_TRUE(pair.identity) << pair.destinationPath;
        // Device and inode alone first: a rename within one file system keeps both, so an identity
        // taken before it must still fit.
        EXPECT_EQ(pair.identity->placeOnly(), (RecordedIdentity{status.st_dev, status.st_ino})) << pair.destinationPath;
        // Whole, so that a later item on the recycled inode differs: its birth time where the file
        // system keeps one (read once, before the rename), else its change time and size under
        // the new name.
        const auto now = ItemRelocation::identityAt(AT_FDCWD, pair.destinationPath);
        ASSERT_TRUE(now) << pair.destinationPath;
        if (now->birthTime) {
            EXPECT_EQ(pair.identity->birthTime, now->birthTime) << pair.destinationPath;
        } else {
            EXPECT_EQ(pair.identity->changeTime, now->changeTime) << pair.destinationPath;
            EXPECT_EQ(pair.identity->size, now->size) << pair.destinationPath;
        }
        EXPECT_TRUE(pair.identity->isSameItem(*now)) << pair.destinationPath;
    }
    expectRecordedAsReturned(*result.record);
}

TEST_F(BatchRenameServiceTest, NothingToChangeTouchesNothing)
{
    const auto urls = make(work, {"a.txt", "b/"});
    const auto before = treeOf(work);
    const auto result = service.execute(urls, BatchRenameOptions({.findText = "zzz", .replaceText = "y"}));
    // No change at all gives a result without record or failure; items that keep their name still
    // count as skipped, 2 here. With no record there is nothing to store, so the history stays
    // empty and no change is announced.
    EXPECT_EQ(result, (BatchRenameExecutionResult{.renamedCount = 0, .skippedCount = 2}));
    EXPECT_EQ(treeOf(work), before);
    EXPECT_TRUE(OperationHistoryRepository(container).loadAll().empty());
    EXPECT_TRUE(notifications->posted().empty());
}

TEST_F(BatchRenameServiceTest, SwappedNamesWorkAndUndo)
{
    const auto urls = make(work, {"xy.txt", "yx.txt"});
    // Neither file can move first without landing on the other, so a hidden name has to break the
    // circle. The undo meets the same circle in reverse and has to solve it again.
    const auto result = service.execute(urls, BatchRenameOptions(swapLetters()));
    EXPECT_EQ(result.renamedCount, 2);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"yx.txt", "file xy.txt"}, {"xy.txt", "file yx.txt"}}));
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.record->pairs.size(), 2u);

    const UndoOperationService undo{OperationHistoryRepository(container), SecurityBookmarkManager(container)};
    const auto report = undo.undo(*result.record);
    EXPECT_EQ(report.restoredCount, 2);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"xy.txt", "file xy.txt"}, {"yx.txt", "file yx.txt"}}));
}

TEST_F(BatchRenameServiceTest, AFailedRenameReturnsToItsNameAndTheOthersGoOn)
{
    // A folder that is a mount point can't be renamed (EBUSY): a failure no preview can see.
    const auto urls = make(work, {"a.txt", "busy/", "z.txt"});
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(work / "busy", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto result = service.execute(urls, BatchRenameOptions({.suffix = "-1"}));
    EXPECT_EQ(result.renamedCount, 2);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].sourcePath, (work / "busy").native());
    // The system's own text for the error code with the item's name behind it, so the expectation
    // holds whatever wording the system gives for EBUSY.
    EXPECT_EQ(result.failures[0].error,
              QuorvexError::underlyingFailure(std::generic_category().message(EBUSY) + " (busy)"));
    EXPECT_TRUE(fs::is_directory(work / "busy"));
    EXPECT_EQ(readFile(work / "a-1.txt"), "a.txt");
    EXPECT_EQ(readFile(work / "z-1.txt"), "z.txt");
    // Two renamed files and the folder that stayed: a count of 3 also rules out a leftover hidden
    // name.
    EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 3);
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.record->pairs.size(), 2u);
    // The history holds the record of what was renamed, the failed item left out.
    expectRecordedAsReturned(*result.record);
}

TEST_F(BatchRenameServiceTest, AnItemThatCannotLeaveItsNameIsReportedFirst)
{
    std::string whyNot;
    const auto mount = testing::BindMount::make(folder / "elsewhere", work / "mounted", whyNot);
    if (!mount) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto urls = make(work, {"a.txt", "long.txt"});
    // After the first rename, another program takes long.txt's new name: a failure of the second
    // phase, which no preview can see.
    const ScopedTestSeam meanwhile(RenameJournal::afterEachRename, [&] {
        // The seam runs after each rename, so the check keeps a later call from writing the file
        // anew once it stands.
        if (!fs::exists(work / "long-1.txt")) writeFile(work / "long-1.txt", "theirs");
    });
    const auto result = service.execute({urls[0], urls[1], work / "mounted"}, BatchRenameOptions({.suffix = "-1"}));
    EXPECT_EQ(result.renamedCount, 1);
    ASSERT_EQ(result.failures.size(), 2u);
    // Failures of the first phase come before those of the second, whatever the item order.
    EXPECT_EQ(
        result.failures[0],
        (BatchRenameFailure{(work / "mounted").native(),
                            QuorvexError::underlyingFailure(std::generic_category().message(EBUSY) + " (mounted)")}));
    EXPECT_EQ(result.failures[1],
              (BatchRenameFailure{(work / "long.txt").native(),
                                  QuorvexError::nameTaken((work / "long.txt").native(), "long-1.txt")}));
    EXPECT_TRUE(fs::exists(work / "mounted"));
    EXPECT_TRUE(fs::exists(work / "a-1.txt"));
}

TEST_F(BatchRenameServiceTest, AFolderThatIsNotWritableStopsTheBatchBeforeAnyChange)
{
    const auto writable = make(work / "open", {"a.txt"});
    const auto locked = make(work / "locked", {"b.txt"});
    // The other user may read and enter these folders but not write to them; the chown below then
    // makes "open" that user's own, so "locked" is the one folder of the batch without write
    // access.
    for (const auto& path : {folder.path(), work, work / "open", work / "locked"})
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(::chown((work / "open").c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    const auto before = treeOf(work);

    std::string whyNot;
    const auto answer = testing::runUnprivileged(
        [&] {
            // The writable folder is given first, so a service that checked folder by folder while
            // renaming would have changed "a.txt" before it met the locked one. The check has to
            // cover both folders before the first rename, and the error names the folder that
            // can't be written.
            const auto error = testing::errorOf([&] {
                (void)service.execute({writable[0], locked[0]}, BatchRenameOptions({.suffix = "-1"}));
            });
            if (!error) return std::string("no error");
            if (!error->is<QuorvexError::PermissionDenied>()) return std::string("another error");
            return error->as<QuorvexError::PermissionDenied>()->path;
        },
        whyNot);
    if (!answer) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*answer, (work / "locked").native());
    EXPECT_EQ(treeOf(work), before);
}

TEST_F(BatchRenameServiceTest, AFolderThatCannotBeReadIsRenamedInByItsPath)
{
    const auto urls = make(work / "drop", {"a.txt"});
    // The other user gets the right to pass through the parent folders, though not to list them,
    // which is enough to reach "drop" by its path.
    for (const auto& path : {folder.path(), work}) fs::permissions(path, fs::perms::owner_all | fs::perms::others_exec);
    ASSERT_EQ(::chown((work / "drop").c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    // Write and enter without read: names in the folder can be changed, but it can't be listed or
    // opened for reading, so the rename has to manage without either.
    fs::permissions(work / "drop", fs::perms::owner_write | fs::perms::owner_exec);
    // The user's own shared state, where the journal is written.
    ASSERT_EQ(::chown(container.rootDirectory.c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);
    for (const auto& entry : fs::recursive_directory_iterator(container.rootDirectory))
        ASSERT_EQ(::lchown(entry.path().c_str(), testing::unprivilegedId, testing::unprivilegedId), 0);

    std::string whyNot;
    const auto answer = testing::runUnprivileged(
        [&] {
            const auto result = service.execute(urls, BatchRenameOptions({.suffix = "-1"}));
            return std::to_string(result.renamedCount) + " renamed, " + std::to_string(result.failures.size()) +
                   " failed";
        },
        whyNot);
    if (!answer) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*answer, "1 renamed, 0 failed");
    EXPECT_TRUE(fs::exists(work / "drop/a-1.txt"));
}

TEST_F(BatchRenameServiceTest, AHistoryThatCannotBeWrittenLeavesTheRenameAndItsRecord)
{
    // Writes to the history file fail from here to the end of the test, while the rename itself
    // has nothing in its way. The rename is kept, not taken back: the record is still returned,
    // the reason stands beside it, and the log gets one line about it.
    const AtomicFile::ScopedWriteFaults failingWrites({container.historyFileURL()});
    std::vector<std::string> logged;
    const Log::ScopedSink sink(
        [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });

    const auto urls = make(work, {"a.txt"});
    const auto result = service.execute(urls, BatchRenameOptions({.suffix = "-1"}));
    EXPECT_EQ(result.renamedCount, 1);
    EXPECT_TRUE(result.record);
    // The reason comes back for the user to be told the rename can't be undone.
    ASSERT_TRUE(result.historyError);
    EXPECT_TRUE(result.historyError->is<QuorvexError::UnderlyingFailure>());
    EXPECT_TRUE(fs::exists(work / "a-1.txt"));
    EXPECT_EQ(
        std::count_if(logged.begin(), logged.end(),
                      [](const auto& line) { return line.starts_with("batch rename not recorded in the history"); }),
        1);
}

// ---- a regular expression that backtracks without end -----------------------------------------

TEST_F(BatchRenameServiceTest, ARegularExpressionThatBacktracksWithoutEndFailsAsTooComplex)
{
    // In "(a+)+$" a row of a's can be divided among the two plus signs in very many ways, about
    // twice as many for one more letter. The "!" at the end rules out a match, so the engine would
    // have to try them all, and with forty letters that is far beyond any useful time.
    const auto urls = make(work, {std::string(40, 'a') + "!", "b.txt"});
    const auto before = treeOf(work);
    const BatchRenameOptions options({.findText = "(a+)+$", .replaceText = "x", .useRegex = true});

    const auto items = service.preview(urls, options);
    ASSERT_EQ(items.size(), 2u);
    // "b.txt" has no such row of letters, yet it gets the same conflict: once the expression is
    // given up, the rule fails for the list as a whole, and no part of the list is renamed.
    for (const auto& item : items) {
        EXPECT_EQ(item.proposedName, item.originalName);
        EXPECT_TRUE(item.hasConflict);
        EXPECT_EQ(item.conflictReason, BatchRenameConflict::tooComplex);
    }
    const auto result = service.execute(urls, options);
    EXPECT_EQ(result.renamedCount, 0);
    EXPECT_EQ(result.skippedCount, 2);
    EXPECT_EQ(treeOf(work), before);
    EXPECT_TRUE(OperationHistoryRepository(container).loadAll().empty());
}

// A clock that moves one millisecond at each reading, so the time a preview's matching takes
// is counted in the expression's own steps (ICU reads it every so many), whatever the machine.
struct SteppingClock {
    Clock::TimePoint now{};
    int reads = 0;
    // Called with the number of the reading before its time is returned, so a test can act at an
    // exact point in the middle of a match.
    std::function<void(int)> onRead;

    [[nodiscard]] Clock clock()
    {
        // The function keeps a pointer to this object, so the object has to stay in place for as
        // long as a service uses the clock. The second function takes a duration and does nothing,
        // so no real time passes in it.
        return {[this] {
                    ++reads;
                    if (onRead) onRead(reads);
                    // The step comes first: the first reading is 1 ms, the thousandth 1000 ms.
                    return now += std::chrono::milliseconds(1);
                },
                [](Clock::Duration) {}};
    }
};

// "(a+)+$" backtracks some 250,000 steps on each name below: well within the bound of one name,
// but the names together spend the preview's budget, and then the rule fails for every item.
TEST_F(BatchRenameServiceTest, ASlowRegularExpressionSpendsOneBudgetForTheWholePreview)
{
    std::vector<std::string> names;
    // Sixteen letters keep one name affordable, and the number after the "!" makes the names
    // distinct without letting "$" match behind the a's.
    for (int i = 1; i <= 80; ++i) names.push_back(std::string(16, 'a') + "!" + std::to_string(i));
    const auto urls = make(work, names);
    const BatchRenameOptions options({.findText = "(a+)+$", .replaceText = "x", .useRegex = true});
    struct Case {
        std::string title;
        std::chrono::milliseconds budget;
        bool tooComplex;
    };
    // At 1 ms a reading, one second allows 1000 readings for 80 names, an average of 12.5 for a
    // name; an hour allows 3,600,000. The same names thus fail under the first budget and pass
    // under the second, on a fast machine as on a slow one.
    for (const auto& [title, budget, tooComplex] :
         {Case{"a budget the names together exceed", std::chrono::seconds(1), true},
          Case{"a budget they stay within", std::chrono::hours(1), false}}) {
        SCOPED_TRACE(title);
        SteppingClock clock;
        // A copy, so that the clock and the budget set here do not stay with the fixture's
        // service.
        BatchRenameService bounded = service;
        bounded.clock = clock.clock();
        bounded.previewMatchBudget = budget;
        const auto items = bounded.preview(urls, options);
        ASSERT_EQ(items.size(), names.size());
        for (const auto& item : items) {
            EXPECT_EQ(item.proposedName, item.originalName);
            EXPECT_EQ(item.conflictReason, tooComplex ? std::optional(BatchRenameConflict::tooComplex) : std::nullopt);
        }
        // The execution computes its preview under the same budget.
        const auto result = bounded.execute(urls, options);
        // Nothing is renamed in either case: with the small budget the items are in conflict, with
        // the large one the expression finds no match and the names stay.
        EXPECT_EQ(result.renamedCount, 0);
        EXPECT_EQ(result.skippedCount, static_cast<int>(names.size()));
    }
}

// A preview whose rules changed meanwhile is stopped: in the middle of a slow expression, or
// between items.
TEST_F(BatchRenameServiceTest, APreviewNoLongerWantedStopsWithACancellation)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) names.push_back(std::string(16, 'a') + "!" + std::to_string(i));
    const auto urls = make(work, names);
    struct Case {
        std::string title;
        BatchRenameOptions options;
        int stopAtRead;  // 0: before the preview begins
    };
    // The first case stops at the 30th reading, while an expression is at work; the second uses no
    // expression at all, so the stop has to be noticed outside the matching.
    const Case cases[] = {
        {"during a match", BatchRenameOptions({.findText = "(a+)+$", .useRegex = true}), 30},
        {"between items", BatchRenameOptions({.prefix = "x"}), 0},
    };
    for (const auto& stopped : cases) {
        SCOPED_TRACE(stopped.title);
        std::stop_source stop;
        if (stopped.stopAtRead == 0) stop.request_stop();
        SteppingClock clock;
        clock.onRead = [&](int read) {
            // Readings count from 1, so a stopAtRead of 0 never fires here; that case was stopped
            // above.
            if (read == stopped.stopAtRead) stop.request_stop();
        };
        BatchRenameService watched = service;
        watched.clock = clock.clock();
        EXPECT_THROW((void)watched.preview(urls, stopped.options, stop.get_token()), CancellationError);
        // Not stopped, the same preview runs to its end.
        EXPECT_EQ(watched.preview(urls, stopped.options, std::stop_source().get_token()).size(), names.size());
    }
}

// An execution given the preview of the same rules and items renames by it without running the
// rules again; an item of it whose new path does not lie beside its old one is skipped.
TEST_F(BatchRenameServiceTest, AnExecutionReusesThePreviewItIsGiven)
{
    const auto urls = make(work, {"ab", "cd", "ef"});
    SteppingClock clock;
    BatchRenameService counted = service;
    counted.clock = clock.clock();
    auto preview = counted.preview(urls, BatchRenameOptions(swapLetters()));
    ASSERT_EQ(preview.size(), 3u);
    // Makes sure the clock is read at all while the expression runs; otherwise the unchanged count
    // below would prove nothing.
    EXPECT_GT(clock.reads, 0);
    // Not beside its old name: not renamed.
    preview[2].destinationURL = (folder / "fe").native();
    preview[2].proposedName = "fe";

    const int readsBefore = clock.reads;
    const auto result = counted.execute(preview);
    EXPECT_EQ(clock.reads, readsBefore);
    EXPECT_EQ(result.renamedCount, 2);
    EXPECT_EQ(result.skippedCount, 1);
    EXPECT_EQ(treeOf(work),
              (std::map<std::string, std::string>{{"ba", "file ab"}, {"dc", "file cd"}, {"ef", "file ef"}}));
    ASSERT_TRUE(result.record.has_value());
    EXPECT_EQ(OperationHistoryRepository(container).loadAll().size(), 1u);

    // A preview whose rule was too complex renames nothing.
    const auto tooComplex = make(work / "slow", {std::string(40, 'a') + "!"});
    // The conflict set by the preview travels with the items, so an execution that is given the
    // list has to leave them alone without the rules at hand.
    const auto failed =
        service.preview(tooComplex, BatchRenameOptions({.findText = "(a+)+$", .replaceText = "x", .useRegex = true}));
    EXPECT_EQ(service.execute(failed).renamedCount, 0);
}

// ---- a run that is cut short -------------------------------------------------------------------

// The journals beside the history, and the hidden names below `root`.
std::vector<std::string> leftovers(const fs::path& shared, const fs::path& root)
{
    // Journals are told by their prefix and hidden items by their ending. The lock file
    // "renames.lock" starts with "renames." and not "renames-", so it does not count as left over.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(shared))
        if (entry.path().filename().string().starts_with("renames-")) found.push_back(entry.path());
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().ends_with(".tmp")) found.push_back(entry.path());
    return found;
}

// A second process runs the batch and is killed after its n-th rename; the next start of the
// service puts back what it left under hidden names and records what carries its new name.
TEST_F(BatchRenameServiceTest, ARunKilledMidwayIsRecoveredAtTheNextStart)
{
    using Tree = std::map<std::string, std::string>;
    const Tree original{{"1", "file 1"}, {"2", "file 2"}, {"3", "file 3"}};
    const Tree shifted{{"2", "file 1"}, {"3", "file 2"}, {"4", "file 3"}};
    // "1" and "2" wait under hidden names (their new names are names of the list), "3" goes to
    // "4" at once: renames 1-3 are the first phase, 4-5 the second.
    struct Cut {
        std::string title;
        int killedAfter;
        Tree after;
        std::size_t recordedPairs;
    };
    // Killed after 2 renames, "1" and "2" are hidden and "3" is untouched: the hidden two go back.
    // After 3, "3" is "4" already and stays so, while the hidden two still go back, which gives
    // one pair. After 4, one hidden item has its new name, so the run is finished instead and all
    // three pairs are recorded. After 5, the names are in place and just the record is still to be
    // written.
    const Cut cuts[] = {
        {"in the first phase: back to the old names", 2, original, 0},
        {"at the end of the first phase: the one renamed at once keeps its new name",
         3,
         {{"1", "file 1"}, {"2", "file 2"}, {"4", "file 3"}},
         1},
        {"in the second phase: on to the new names", 4, shifted, 3},
        {"before the history was written", 5, shifted, 3},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.title);
        fs::remove_all(work);
        OperationHistoryRepository(container).clearAll();
        const auto urls = make(work, {"1", "2", "3"});
        ASSERT_EQ(testing::runKilledAfterRenames(
                      cut.killedAfter, [&] { (void)service.execute(urls, BatchRenameOptions(shiftByOne())); }),
                  0);
        // Shows that the kill really came before the clean-up; with nothing left over the recovery
        // would have no work.
        EXPECT_FALSE(leftovers(container.rootDirectory, work).empty());

        // Building the service is what starts the recovery; the object itself is not used further.
        const BatchRenameService nextStart{SecurityBookmarkManager(container), OperationHistoryRepository(container)};
        EXPECT_EQ(treeOf(work), cut.after);
        EXPECT_EQ(leftovers(container.rootDirectory, work), std::vector<std::string>{});
        const auto history = OperationHistoryRepository(container).loadAll();
        ASSERT_EQ(history.size(), cut.recordedPairs == 0 ? 0u : 1u);
        if (history.empty()) continue;
        EXPECT_EQ(history[0].pairs.size(), cut.recordedPairs);
        // The record undoes like any other.
        const UndoOperationService undo{OperationHistoryRepository(container), SecurityBookmarkManager(container)};
        // For the cut at the end of the first phase this brings back the one file that kept its
        // new name, "4" to "3"; for the later ones it takes back the whole shift.
        EXPECT_TRUE(undo.undo(history[0]).isFullSuccess());
        EXPECT_EQ(treeOf(work), original);
    }
}

// A journal of many items is written a piece at a time; a run killed in either phase is still
// recovered item by item from the whole of it.
TEST_F(BatchRenameServiceTest, ARunOfManyItemsKilledInEitherPhaseIsRecoveredWhole)
{
    // "1" ... "1000" shift to "2" ... "1001": all but the last wait under hidden names, so the
    // first phase makes 1000 renames and the second 999.
    constexpr int items = 1000;
    std::vector<std::string> names;
    std::map<std::string, std::string> original;
    std::map<std::string, std::string> shifted;
    for (int i = 1; i <= items; ++i) {
        names.push_back(std::to_string(i));
        original[std::to_string(i)] = "file " + std::to_string(i);
        shifted[std::to_string(i + 1)] = "file " + std::to_string(i);
    }
    struct Cut {
        std::string title;
        int killedAfter;
        const std::map<std::string, std::string>& after;
        std::size_t recordedPairs;
    };
    // 500 lies within the 1000 renames of the first phase; 1500 is the 500th of the 999 in the
    // second, so one part of the hidden items has its new names and the other does not.
    const Cut cuts[] = {
        {"in the first phase: back to the old names", items / 2, original, 0},
        {"in the second phase: on to the new names", items + items / 2, shifted, items},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.title);
        fs::remove_all(work);
        OperationHistoryRepository(container).clearAll();
        // Given in no order: they are numbered in the file manager's.
        auto urls = make(work, names);
        // The generator starts from a fixed number, so the order is mixed but does not change from
        // run to run on a given library.
        std::shuffle(urls.begin(), urls.end(), std::mt19937(7));
        ASSERT_EQ(testing::runKilledAfterRenames(
                      cut.killedAfter, [&] { (void)service.execute(urls, BatchRenameOptions(shiftByOne())); }),
                  0);

        const BatchRenameService nextStart{SecurityBookmarkManager(container), OperationHistoryRepository(container)};
        EXPECT_EQ(treeOf(work), cut.after);
        EXPECT_EQ(leftovers(container.rootDirectory, work), std::vector<std::string>{});
        const auto history = OperationHistoryRepository(container).loadAll();
        ASSERT_EQ(history.size(), cut.recordedPairs == 0 ? 0u : 1u);
        if (!history.empty()) {
            EXPECT_EQ(history[0].pairs.size(), cut.recordedPairs);
        }
    }
}

// Another start while a run holds items under hidden names leaves them to that run.
TEST_F(BatchRenameServiceTest, ARunUnderWayIsLeftToItself)
{
    const auto urls = make(work, {"1", "2", "3"});
    int renames = 0;
    // After the second rename "1" and "2" are both under hidden names, just where a recovery would
    // find something to do and take the items away from the run still working on them. The counter
    // makes the second service appear once.
    const ScopedTestSeam anotherStart(RenameJournal::afterEachRename, [&] {
        if (++renames == 2)
            (void)BatchRenameService{SecurityBookmarkManager(container), OperationHistoryRepository(container)};
    });
    const auto result = service.execute(urls, BatchRenameOptions(shiftByOne()));
    EXPECT_EQ(result.renamedCount, 3);
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"2", "file 1"}, {"3", "file 2"}, {"4", "file 3"}}));
    EXPECT_EQ(OperationHistoryRepository(container).loadAll().size(), 1u);
    EXPECT_EQ(leftovers(container.rootDirectory, work), std::vector<std::string>{});
}

// Another process keeping the journals' lock does not hold up a rename: it is refused, with
// nothing renamed, while that process still holds the lock (without a journal a kill would leave
// items hidden with nothing to find them by).
TEST_F(BatchRenameServiceTest, ARunIsRefusedWhileAnotherProcessKeepsTheJournalsLock)
{
    const auto urls = make(work, {"1", "2"});
    const auto otherProcess =
        testing::LockHeldElsewhere::onLockFile(container.historyFileURL().parent_path() / "renames.lock");
    ASSERT_TRUE(otherProcess->isHeld());
    const auto error = testing::errorOf([&] { (void)service.execute(urls, BatchRenameOptions(shiftByOne())); });
    ASSERT_TRUE(error && error->is<QuorvexError::UnderlyingFailure>()) << "the rename went on without a journal";
    // The system's reason, on the journals' lock.
    EXPECT_NE(error->as<QuorvexError::UnderlyingFailure>()->message.find("(renames.lock)"), std::string::npos);
    // The other side still held the lock up to this call. Had the rename waited for it to be
    // released, this would not hold.
    EXPECT_TRUE(otherProcess->letGo()) << "the rename waited for the other process to let go";
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"1", "file 1"}, {"2", "file 2"}}));
}

// Names taken by another program between the phases: an item whose new name is taken goes back
// to its old name, or, when that is taken too, to the first free name beside it ("1 (2)"); the
// failure says where, and nothing stays under a hidden name, neither after the run nor after the
// next start.
TEST_F(BatchRenameServiceTest, AnItemWhoseNewNameIsTakenBetweenThePhasesComesBackVisible)
{
    // "1" ... "30" shift to "2" ... "31": "30" takes "31" at once, the others wait under hidden
    // names, so the first phase makes 30 renames.
    constexpr int items = 30;
    std::vector<std::string> names;
    for (int i = 1; i <= items; ++i) names.push_back(std::to_string(i));
    struct Taken {
        std::string title;
        // What the other program writes after the first phase: name → contents.
        std::function<std::map<std::string, std::string>()> theirs;
        // Where item i ("file i") is afterwards.
        std::function<std::string(int)> whereItemIs;
        int failures;
    };
    // In the first row items 1 to 29 find "2" to "30" taken. Item 1 gets "1" back, since nobody
    // wrote that; item 5 finds "5" taken as well and becomes "5 (2)"; item 30 had moved to "31"
    // before. In the second, "11" is taken, and item 10 can't go home because item 9 is "10" now.
    // In the third, item 1 finds "2", "1" and "1 (2)" taken and ends at "1 (3)", while items 2 to
    // 30 go on.
    const Taken cases[] = {
        {"their new names: back to the old ones, and beside them where those are taken",
         [&] {
             std::map<std::string, std::string> theirs;
             for (int i = 2; i <= items; ++i) theirs[std::to_string(i)] = "theirs " + std::to_string(i);
             return theirs;
         },
         [](int i) { return i == 1       ? std::string("1")
                            : i == items ? std::string("31")
                                         : std::to_string(i) + " (2)"; },
         items - 1},
        {"one new name: that item back beside its old name",
         [] {
             return std::map<std::string, std::string>{{"11", "theirs"}};
         },
         // "10" is item 9's by then: the item beside it.
         [](int i) { return i == 10 ? std::string("10 (2)") : std::to_string(i + 1); }, 1},
        {"both names of one item, and its first numbered one",
         [] {
             return std::map<std::string, std::string>{{"1", "theirs 1"}, {"2", "theirs 2"}, {"1 (2)", "theirs 1 (2)"}};
         },
         [](int i) { return i == 1 ? std::string("1 (3)") : std::to_string(i + 1); }, 1},
    };
    for (const auto& taken : cases) {
        SCOPED_TRACE(taken.title);
        fs::remove_all(work);
        OperationHistoryRepository(container).clearAll();
        const auto urls = make(work, names);
        const auto theirs = taken.theirs();
        int renames = 0;
        const ScopedTestSeam meanwhile(RenameJournal::afterEachRename, [&] {
            // The 30th rename ends the first phase, so the files appear exactly between the
            // phases. Counting goes on in the second phase, but the number is not met again.
            if (++renames != items) return;
            for (const auto& [name, contents] : theirs) writeFile(work / name, contents);
        });
        const auto result = service.execute(urls, BatchRenameOptions(shiftByOne()));
        EXPECT_EQ(result.renamedCount, items - taken.failures);
        ASSERT_EQ(result.failures.size(), static_cast<std::size_t>(taken.failures));

        std::map<std::string, std::string> expected;
        // The tree puts "file " before the contents. Items are added after the other program's
        // files under names of their own, so an overwritten file of either side would show as a
        // difference.
        for (const auto& [name, contents] : theirs) expected[name] = "file " + contents;
        for (int i = 1; i <= items; ++i) expected[taken.whereItemIs(i)] = "file " + std::to_string(i);
        EXPECT_EQ(treeOf(work), expected);
        for (const auto& failure : result.failures) {
            // Two kinds of failure are accepted: kept under another name, with both the old path
            // and the new place, or back under the old name with the new one taken.
            const auto* kept = failure.error.as<QuorvexError::ItemKeptAs>();
            // Else back under its old name, its new one taken.
            if (kept == nullptr) {
                EXPECT_TRUE(failure.error.is<QuorvexError::NameTaken>()) << QuorvexException(failure.error).what();
                EXPECT_TRUE(fs::exists(failure.sourcePath)) << failure.sourcePath;
                continue;
            }
            EXPECT_EQ(kept->path, failure.sourcePath);
            EXPECT_TRUE(fs::exists(kept->keptAs)) << kept->keptAs;
        }
        EXPECT_EQ(leftovers(container.rootDirectory, work), std::vector<std::string>{});
        const BatchRenameService nextStart{SecurityBookmarkManager(container), OperationHistoryRepository(container)};
        // The run ended in order and left no journal, so a new start must not move a thing.
        EXPECT_EQ(treeOf(work), expected);
        // The record holds exactly the items that carry their new names, and undoes them.
        const auto history = OperationHistoryRepository(container).loadAll();
        ASSERT_EQ(history.size(), 1u);
        EXPECT_EQ(history[0].pairs.size(), static_cast<std::size_t>(items - taken.failures));
    }
}

// An undo whose item cannot take its old name back (taken meanwhile) keeps it under a numbered
// name beside the one it had: the history says so, and the next undo, once the name is free,
// brings it home from there.
TEST_F(BatchRenameServiceTest, AnUndoneItemKeptUnderANumberedNameIsStillToUndoFromThere)
{
    const auto urls = make(work, {"1", "2"});
    const auto before = treeOf(work);
    const auto result = service.execute(urls, BatchRenameOptions(shiftByOne()));
    ASSERT_TRUE(result.record);
    const OperationHistoryRepository history(container);
    const UndoOperationService undo{history, SecurityBookmarkManager(container)};
    UndoExecutionReport report;
    {
        // In a block of its own, so the seam is gone before the second undo.
        int renames = 0;
        const ScopedTestSeam meanwhile(RenameJournal::afterEachRename, [&] {
            // At the second rename of the undo another program takes "1", the old name of the
            // first file. That file can't go home, and the second has come back to "2", the place
            // the first left, so the first ends beside it as "2 (2)".
            if (++renames == 2) writeFile(work / "1", "theirs");
        });
        report = undo.undo(*result.record);
    }
    EXPECT_EQ(report.restoredCount, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].error, QuorvexError::itemKeptAs((work / "2").native(), (work / "2 (2)").native()));
    EXPECT_EQ(treeOf(work),
              (std::map<std::string, std::string>{{"1", "file theirs"}, {"2", "file 2"}, {"2 (2)", "file 1"}}));

    fs::remove(work / "1");
    // The record is still open, with the restored pair taken out and the other one's path changed
    // to where the file now lies.
    const auto left = history.latestUndoable();
    ASSERT_TRUE(left);
    ASSERT_EQ(left->pairs.size(), 1u);
    EXPECT_EQ(left->pairs[0].destinationPath, (work / "2 (2)").native());
    EXPECT_TRUE(undo.undo(*left).isFullSuccess());
    EXPECT_EQ(treeOf(work), before);
}

// ---- folders where the file system has no no-replace rename ------------------------------------

TEST_F(BatchRenameServiceTest, FoldersRenameAndUndoWithoutTheNoReplaceRename)
{
    // For the whole test a rename behaves as on a file system that lacks the flag for not
    // replacing a target, so the service needs another way to keep what stands at a new name.
    const FileMove::ScopedWithoutNoReplaceRename withoutFlag;
    const auto shifted = make(work / "shift", {"1/", "2/", "3/"});
    // The file inside carries the folder's old name, as an empty folder has nothing that could
    // tell it apart from its neighbours.
    for (const auto* name : {"1", "2", "3"}) writeFile(work / "shift" / name / "inside.txt", name);
    const auto before = treeOf(work / "shift");

    const auto result = service.execute(shifted, BatchRenameOptions(shiftByOne()));
    EXPECT_EQ(result.renamedCount, 3);
    EXPECT_TRUE(result.failures.empty());
    EXPECT_EQ(readFile(work / "shift/4/inside.txt"), "3");
    EXPECT_EQ(readFile(work / "shift/2/inside.txt"), "1");
    ASSERT_TRUE(result.record);
    const UndoOperationService undo{OperationHistoryRepository(container), SecurityBookmarkManager(container)};
    EXPECT_TRUE(undo.undo(*result.record).isFullSuccess());
    EXPECT_EQ(treeOf(work / "shift"), before);

    // An empty folder that appears at a new name after the preview is neither replaced nor lost.
    const auto urls = make(work / "late", {"a/", "b/"});
    writeFile(work / "late/b/inside.txt", "b");
    int renames = 0;
    const ScopedTestSeam meanwhile(RenameJournal::afterEachRename, [&] {
        // A plain rename of a folder onto an empty folder succeeds and replaces it, so the empty
        // "b-1" made here would vanish without a trace. The item must stay at "b" and report the
        // name as taken.
        if (++renames == 1) fs::create_directory(work / "late/b-1");
    });
    const auto late = service.execute(urls, BatchRenameOptions({.suffix = "-1"}));
    EXPECT_EQ(late.renamedCount, 1);
    ASSERT_EQ(late.failures.size(), 1u);
    EXPECT_EQ(late.failures[0], (BatchRenameFailure{(work / "late/b").native(),
                                                    QuorvexError::nameTaken((work / "late/b").native(), "b-1")}));
    EXPECT_EQ(treeOf(work / "late"),
              (std::map<std::string, std::string>{
                  {"a-1", "folder"}, {"b", "folder"}, {"b/inside.txt", "file b"}, {"b-1", "folder"}}));
}

// ---- nothing is overwritten, on each kind of volume ----------------------------------------

class BatchRenameVolumeTest : public BatchRenameServiceTest, public ::testing::WithParamInterface<std::string> {
protected:
    // With "tmpfs" the work folder moves to a small memory file system mounted for the test; the
    // other value keeps the scratch folder the fixture gives. The folder is made last, as its
    // place depends on this choice.
    void SetUp() override
    {
        if (GetParam() == "tmpfs") {
            std::string whyNot;
            volume_ = testing::ScratchVolume::tmpfs(folder / "tmpfs", 16 << 20, whyNot);
            if (!volume_) QUORVEX_CANNOT_RUN_HERE(whyNot);
            work = volume_->path() / "work";
        }
        fs::create_directories(work);
    }
    void TearDown() override
    {
        // The files go first and the volume after them, while the fixture's folder that holds the
        // mount point still stands.
        if (volume_) fs::remove_all(volume_->path() / "work");
        volume_.reset();
    }

private:
    std::unique_ptr<testing::ScratchVolume> volume_;
};

// Runs shifts, swaps and blocked names on the volumes listed below, since how a rename can refuse
// a taken target depends on the file system. A blocked row expects the files as they were.
TEST_P(BatchRenameVolumeTest, NamesShiftAndExchangeAndNothingStandingIsReplaced)
{
    using Tree = std::map<std::string, std::string>;
    struct Row {
        std::string title;
        std::vector<std::string> items;
        std::vector<std::string> others;
        BatchRenameOptionValues options;
        int renamed;
        Tree after;
    };
    const Row rows[] = {
        {"shift", {"1", "2", "3"}, {}, shiftByOne(), 3, {{"2", "file 1"}, {"3", "file 2"}, {"4", "file 3"}}},
        {"exchange", {"xy", "yx"}, {}, swapLetters(), 2, {{"yx", "file xy"}, {"xy", "file yx"}}},
        // The first takes a name nobody leaves, the others names the one before them leaves.
        {"shift down",
         {"2", "3", "4"},
         {},
         [] {
             // The shared rules with another start: numbered from 1, "2", "3" and "4" become "1",
             // "2" and "3".
             auto options = shiftByOne();
             options.startNumber = 1;
             return options;
         }(),
         3,
         {{"1", "file 2"}, {"2", "file 3"}, {"3", "file 4"}}},
        {"another file differing in case",
         {"A.txt"},
         {"a.txt"},
         {.caseTransform = Case::lowercase},
         0,
         {{"A.txt", "file A.txt"}, {"a.txt", "file a.txt"}}},
        {"letter case alone", {"a.txt"}, {}, {.caseTransform = Case::uppercase}, 1, {{"A.TXT", "file a.txt"}}},
        {"a shift blocked at its end",
         {"1", "2", "3"},
         {"4"},
         shiftByOne(),
         0,
         {{"1", "file 1"}, {"2", "file 2"}, {"3", "file 3"}, {"4", "file 4"}}},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const auto folder = work / std::to_string(index++);
        const auto urls = make(folder, row.items);
        make(folder, row.others);
        const auto result = service.execute(urls, BatchRenameOptions(row.options));
        EXPECT_EQ(result.renamedCount, row.renamed);
        // Rows with nothing renamed pass here too: a name blocked in the preview is skipped, and a
        // failure is reported for what went wrong while renaming.
        EXPECT_TRUE(result.failures.empty());
        EXPECT_EQ(treeOf(folder), row.after);
    }
}

// The values double as the ends of the test names, so they have to be distinct and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Volumes, BatchRenameVolumeTest, ::testing::Values("ext4", "tmpfs"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvex
