/*
 * Runs the folder organizer against real files: a plan is built from what lies in `work`,
 * executed, and in some tests undone, and then the tree on disk, the returned result and the
 * stored history are compared. Plan and execution are separate steps, so many tests change the
 * folder between them to see what a stale plan does. The organizer and the undo service share the
 * fixture's history and bookmarks, which is how a record written by one is available to the other.
 * Loops that reuse `work` empty it first, because a leftover file would join the next plan.
 */
#include "core/services/FolderOrganizerService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/UndoOperationService.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Category = OrganizeFileCategory;
using Mode = FolderOrganizeMode;
using testing::errorOf;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// Folder names as the window would give them: "Images", "Other", ...
std::string folderNameOf(Category category)
{
    // Only the first letter changes, so `pdfs` becomes "Pdfs" and not "PDFs"; the expected layouts
    // below rely on that spelling.
    std::string name(rawValue(category));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold.
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// Sets access and modification time to noon, local time, on the given day. A failed ASSERT in here
// ends only this helper; the calling test is marked as failed but goes on.
void setModified(const fs::path& path, int year, int month, int day)
{
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 2024, 3, 5 is stored as 124, 2, 5.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // Noon keeps the date away from midnight, so a shift of an hour cannot push it into another
    // day or month.
    local.tm_hour = 12;
    // A negative value lets mktime work out whether summer time applied on that date; 0 would put
    // summer dates an hour off.
    local.tm_isdst = -1;
    // The first entry is the access time and the second the modification time, which is the one
    // the plan by month depends on.
    const timespec times[2] = {{std::mktime(&local), 0}, {std::mktime(&local), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The base class is built before these members, so the references to `bookmarks` and `history` are
// valid when the services take them. Both services must get the same history, or undo would work
// on other records than the run stored.
class FolderOrganizerServiceTest : public testing::FileServiceFixture {
protected:
    FolderOrganizerService service{bookmarks, history};
    UndoOperationService undoService{history, bookmarks};

    // Plans `work` as it is at the moment of the call. Files added later are not in the plan, so a
    // test that adds one has to plan again.
    FolderOrganizePlan plan(Mode mode, bool separateScreenshots = false) const
    {
        return service.buildPlan(work, FolderOrganizeOptions(mode, separateScreenshots), folderNameOf);
    }

    // Folder name → the file names planned into it, groups in plan order.
    static std::vector<std::pair<std::string, std::vector<std::string>>> layout(const FolderOrganizePlan& plan)
    {
        // A vector of pairs, not a map, so that comparing two layouts also compares the order of
        // the groups.
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
        for (const auto& group : plan.groups) {
            std::vector<std::string> names;
            for (const auto& item : group.items) names.push_back(item.fileName);
            groups.emplace_back(group.folderName, names);
        }
        return groups;
    }
};

TEST(FolderOrganizerClassify, CategoriesComeFromTheExtensionInTableOrder)
{
    // The paths need not exist: the category is decided from the name alone.
    struct Case {
        const char* name;
        bool separateScreenshots;
        Category expected;
    };
    // A screenshot needs the flag, a known name and an image extension: "Screenshot.pdf" stays a
    // PDF even with the flag, and without the flag a screenshot is a plain image. Only the last
    // extension counts, so "Archive.tar.gz" goes by "gz". A name that ends in a dot has no
    // extension and lands in `other`, and "ts" is a video, not code.
    const Case cases[] = {
        {"Screenshot 2024-01-02.png", true, Category::screenshots},
        {"Bildschirmfoto.HEIC", true, Category::screenshots},
        {"Ekran Görüntüsü 1.jpg", true, Category::screenshots},
        {"Capture d’écran.png", true, Category::screenshots},
        // Decomposed, as some file systems hand names out.
        {"Ekran Go\u0308ru\u0308ntu\u0308su\u0308 2.png", true, Category::screenshots},
        {"Capture d\u2019e\u0301cran.PNG", true, Category::screenshots},
        {"SCREENSHOT.png", true, Category::screenshots},
        {"Screenshot.pdf", true, Category::pdfs},
        {"Screenshot 2024-01-02.png", false, Category::images},
        {"photo.JPEG", false, Category::images},
        {"clip.ts", false, Category::videos},
        {"main.TS", true, Category::videos},
        {"notes.md", false, Category::text},
        {"deck.pptx", false, Category::documents},
        {"Archive.tar.gz", false, Category::archives},
        {"song.flac", false, Category::audio},
        {"app.rs", false, Category::code},
        {"setup.dmg", false, Category::installers},
        {"README", false, Category::other},
        {"weird.xyz", false, Category::other},
        {"trailing.", false, Category::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FolderOrganizerService::classify(fs::path("/any") / c.name, c.separateScreenshots), c.expected)
            << c.name;
}

TEST_F(FolderOrganizerServiceTest, AnEmptyFolderPlansNothingAndExecutesToZeros)
{
    const auto empty = plan(Mode::byType);
    EXPECT_TRUE(empty.groups.empty());
    EXPECT_EQ(empty.directoryURL, FilePath::standardized(work.native()));
    // A plan without groups is valid input: it gives the default result and stores no record, so
    // there is nothing to undo.
    EXPECT_EQ(service.execute(empty), FolderOrganizeExecutionResult{});
    EXPECT_TRUE(history.loadAll().empty());
}

// The files stay organized when the history cannot be written; the reason comes back so that the
// user hears the run can't be undone yet, and the next start records it from the journal.
TEST_F(FolderOrganizerServiceTest, AHistoryThatCannotBeWrittenLeavesTheRunAndSaysWhy)
{
    makeTree(work, {{"a.txt", "a"}});
    const auto planned = plan(Mode::byType);
    // Writes to the history file fail with ENOSPC while this object lives. It sits in an optional
    // so that the fault can be lifted halfway through the test.
    std::optional<AtomicFile::ScopedWriteFaults> full(
        std::in_place, std::vector<fs::path>{history.container.historyFileURL()}, ENOSPC);
    const auto result = service.execute(planned);
    EXPECT_EQ(result.movedCount, 1);
    // Record and error come back together: the file has moved, and the record describes the run
    // although the history does not hold it yet.
    ASSERT_TRUE(result.record);
    ASSERT_TRUE(result.historyError);
    EXPECT_TRUE(result.historyError->is<QuorvexError::InsufficientDiskSpace>());
    EXPECT_TRUE(history.loadAll().empty());

    // The fault must end before the next service is constructed, because that constructor is what
    // writes the pending record, and its write would fail too.
    full.reset();
    (void)UndoOperationService{history, bookmarks};  // the next start
    const auto records = history.loadAll();
    ASSERT_EQ(records.size(), 1u);
    // The same id shows that the recovered record is the one the run returned, not a new one made
    // from what lies on disk.
    EXPECT_EQ(records[0].id, result.record->id);
    // The count covers the moved file alone, although the run also made the TXT folder.
    EXPECT_EQ(records[0].itemCount(), 1u);
}

TEST_F(FolderOrganizerServiceTest, OnlyPlainVisibleFilesOfTheFolderItselfArePlanned)
{
    // Four entries here must be left out: a hidden file, a file one level down, and two folders
    // whose names carry extensions. The link added below is the fifth, although it points to a
    // file that is itself planned.
    makeTree(work, {{"a.txt", "a"},
                    {".hidden.txt", "h"},
                    {"sub/inner.txt", "i"},
                    {"Tool.app/x", "x"},
                    {"Notes.rtfd/TXT.rtf", "n"}});
    fs::create_symlink("a.txt", work / "link.txt");
    // The decltype only gives the braced list a type. Its operand is not evaluated, so the folder
    // is planned once.
    EXPECT_EQ(layout(plan(Mode::byExtension)), (decltype(layout(plan(Mode::byExtension))){{"TXT", {"a.txt"}}}));
}

TEST_F(FolderOrganizerServiceTest, ByTypeHonoursTheEnabledCategoriesAndTheOtherModesIgnoreThem)
{
    makeTree(work, {{"a.jpg", "1"}, {"b.pdf", "2"}, {"c.txt", "3"}});
    const auto planned = [&](Mode mode, std::set<Category> enabled) {
        return layout(service.buildPlan(work, FolderOrganizeOptions(mode, std::move(enabled), false), folderNameOf));
    };
    // An empty set means that no category is enabled, not that there is no restriction.
    EXPECT_TRUE(planned(Mode::byType, {}).empty());
    EXPECT_EQ(planned(Mode::byType, {Category::pdfs}), (decltype(planned(Mode::byType, {})){{"Pdfs", {"b.pdf"}}}));
    // Three extensions give three groups and one shared month gives one, although the set of
    // enabled categories is empty in both calls.
    EXPECT_EQ(planned(Mode::byExtension, {}).size(), 3u);
    EXPECT_EQ(planned(Mode::byYearMonth, {}).size(), 1u);
}

TEST_F(FolderOrganizerServiceTest, ByExtensionUpperCasesAndSendsNamesWithoutOneToTheOtherFolder)
{
    makeTree(work, {{"a.jpg", "1"}, {"b.JPG", "2"}, {"c.Jpg", "3"}, {"README", "4"}, {"Makefile", "5"}});
    const auto planned = plan(Mode::byExtension);
    // Three spellings of one extension share a folder, but the files keep their own names. JPG
    // comes first because it holds three files against two.
    EXPECT_EQ(layout(planned),
              (decltype(layout(planned)){{"JPG", {"a.jpg", "b.JPG", "c.Jpg"}}, {"Other", {"Makefile", "README"}}}));
    EXPECT_EQ(planned.groups[0].symbolName, "folder.fill");
    // The destination is fixed when the plan is built and follows the folder name "JPG" with the
    // file's name unchanged.
    EXPECT_EQ(planned.groups[0].items[0].destinationURL, (work / "JPG/a.jpg").native());
}

TEST_F(FolderOrganizerServiceTest, ByYearMonthUsesTheLocalMonthAndTheFirstFilesCategory)
{
    makeTree(work, {{"a-report.pdf", "1"}, {"b-photo.jpg", "2"}, {"c-photo.jpg", "3"}});
    // Freshly written files would carry the current month, so the dates are set to make the folder
    // name predictable.
    for (const auto* name : {"a-report.pdf", "b-photo.jpg", "c-photo.jpg"}) setModified(work / name, 2024, 3, 5);
    const auto planned = plan(Mode::byYearMonth);
    ASSERT_EQ(planned.groups.size(), 1u);
    EXPECT_EQ(planned.groups[0].folderName, "2024-03");
    // Two of the three files are images, yet the group is a PDF group: the first file in order
    // decides, not the majority.
    EXPECT_EQ(planned.groups[0].category, Category::pdfs);
    EXPECT_EQ(planned.groups[0].symbolName, "folder.fill");
    EXPECT_EQ(planned.groups[0].items[1].fileSize, 1);
}

TEST_F(FolderOrganizerServiceTest, GroupsGoByCountThenNameAndFilesInNaturalOrder)
{
    makeTree(work, {{"v1.mp4", ""},
                    {"v2.mp4", ""},
                    {"v3.mp4", ""},
                    {"s10.mp3", ""},
                    {"s9.mp3", ""},
                    {"s1.mp3", ""},
                    {"only.pdf", ""},
                    {"a.png", ""},
                    {"b.png", ""},
                    {"c.png", ""},
                    {"d.png", ""}});
    const auto planned = plan(Mode::byType);
    // Audio and Videos both hold three files, so the name settles their order, between Images with
    // four and Pdfs with one. Within Audio the numbers are compared as numbers: s9 comes before
    // s10, which a plain text comparison would reverse.
    EXPECT_EQ(layout(planned), (decltype(layout(planned)){{"Images", {"a.png", "b.png", "c.png", "d.png"}},
                                                          {"Audio", {"s1.mp3", "s9.mp3", "s10.mp3"}},
                                                          {"Videos", {"v1.mp4", "v2.mp4", "v3.mp4"}},
                                                          {"Pdfs", {"only.pdf"}}}));
    // Grouping by type takes the symbol of the category, where the other two modes use the plain
    // folder symbol.
    EXPECT_EQ(planned.groups[0].symbolName, OrganizeFileCategories::symbolName(Category::images));
}

TEST_F(FolderOrganizerServiceTest, TheStartUpVolumesRootIsRefusedBeforeAnyListing)
{
    // The refusal comes from planning itself, so no plan for the root exists that could be
    // executed.
    const auto error =
        errorOf([&] { (void)service.buildPlan("/", FolderOrganizeOptions(Mode::byType, false), folderNameOf); });
    EXPECT_EQ(error, QuorvexError::protectedPath("/"));
}

TEST_F(FolderOrganizerServiceTest, ClashingNamesAreNumberedAndExistingFoldersReused)
{
    // Both new files find their name taken in the folder they are meant for: photo.jpg in JPG and
    // Makefile in Other.
    makeTree(work,
             {{"photo.jpg", "new"}, {"Makefile", "make"}, {"Other/Makefile", "old make"}, {"JPG/photo.jpg", "old"}});
    auto planned = plan(Mode::byExtension);
    const auto result = service.execute(planned);
    EXPECT_EQ(result.movedCount, 2);
    // Both folders were there before the run, and a reused folder does not count as created.
    EXPECT_EQ(result.createdFoldersCount, 0);
    EXPECT_TRUE(result.failures.empty());
    // The number goes before the extension and starts at 2. A name without an extension gets it at
    // the end, as with "Makefile (2)" below.
    EXPECT_EQ(readFile(work / "JPG/photo (2).jpg"), "new");
    EXPECT_EQ(readFile(work / "JPG/photo.jpg"), "old");
    EXPECT_EQ(readFile(work / "Other/Makefile (2)"), "make");
    ASSERT_TRUE(result.record);
    // No folder was made, so the record holds file pairs alone and each of them must carry the
    // flag.
    for (const auto& pair : result.record->pairs) EXPECT_TRUE(pair.wasRenamedForConflict) << pair.destinationPath;

    // The next one of the same name takes the next number.
    writeFile(work / "photo.jpg", "third");
    // A new plan is needed because the first one does not know this file. Both photo.jpg and
    // "photo (2).jpg" are taken now, which leads to 3.
    EXPECT_EQ(service.execute(plan(Mode::byExtension)).movedCount, 1);
    EXPECT_EQ(readFile(work / "JPG/photo (3).jpg"), "third");
}

TEST_F(FolderOrganizerServiceTest, EachModeIsUndoneToTheVeryTreeItStartedFrom)
{
    // Six of these eight files are moved. The one in keep/ is not directly in the folder and
    // .hidden is not visible, so both must come through run and undo unchanged.
    const std::map<std::string, std::string> files{{"a.jpg", "a"},          {"b.JPG", "b"},  {"c.pdf", "c"},
                                                   {"d.txt", "d"},          {"README", "r"}, {"old.pdf", "o"},
                                                   {"keep/inner.txt", "k"}, {".hidden", "h"}};
    for (const auto mode : {Mode::byType, Mode::byExtension, Mode::byYearMonth}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        fs::remove_all(work);
        makeTree(work, files);
        // Gives the grouping by month a second folder, 2019-11, beside the month of the files just
        // written.
        setModified(work / "old.pdf", 2019, 11, 20);
        const auto before = treeOf(work);

        const auto result = service.execute(plan(mode));
        EXPECT_EQ(result.movedCount, 6);
        EXPECT_TRUE(result.failures.empty());
        ASSERT_TRUE(result.record);
        EXPECT_EQ(result.record->kind, FileOperationKind::organizeFolder);
        EXPECT_EQ(result.record->destinationDirectory, FilePath::standardized(work.native()));
        // Records of earlier modes are not cleared from the history, so this also checks that the
        // newest run is the one offered for undo.
        EXPECT_EQ(history.latestUndoable()->id, result.record->id);
        // Shows that the run changed the tree; without it, the comparison after undo would also
        // pass if neither step did anything.
        EXPECT_NE(treeOf(work), before);

        // The file browser may have left its file in a category folder meanwhile.
        writeFile(fs::path(result.record->pairs.back().destinationPath).parent_path() / ".DS_Store", "");
        const auto undone = undoService.undo(*result.record);
        EXPECT_EQ(undone.restoredCount, 6);
        EXPECT_TRUE(undone.isFullSuccess());
        // The folders made by the run are gone again, even the one that held the extra .DS_Store:
        // that file alone does not keep a folder alive.
        EXPECT_EQ(treeOf(work), before);
    }
}

TEST_F(FolderOrganizerServiceTest, VanishedFilesAreSkippedAndAFolderThatCannotBeMadeFailsOnlyItsGroup)
{
    makeTree(work, {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.pdf", "c"}});
    const auto planned = plan(Mode::byExtension);
    fs::remove(work / "b.jpg");
    // A plain file called PDF blocks the folder of that name, so c.pdf has nowhere to go.
    writeFile(work / "PDF", "a file where the folder should go");
    const auto result = service.execute(planned);
    // Only a.jpg moves. The vanished b.jpg counts neither as moved nor as failed, while the
    // blocked folder gives the one failure.
    EXPECT_EQ(result.movedCount, 1);
    EXPECT_EQ(result.createdFoldersCount, 1);
    ASSERT_EQ(result.failures.size(), 1u);
    // The failure names the folder, not c.pdf, because the whole group failed at that point.
    EXPECT_EQ(result.failures[0].sourcePath, (work / "PDF").native());
    EXPECT_EQ(result.failures[0].error,
              QuorvexError::underlyingFailure(std::strerror(ENOTDIR) + std::string(" (PDF)")));
    EXPECT_EQ(readFile(work / "JPG/a.jpg"), "a");
    EXPECT_EQ(readFile(work / "c.pdf"), "c");
}

// The record lists every file moved, in the plan's order, as it stands now, and is the one the
// history holds: when all go as planned, and when one in the middle goes otherwise.
TEST_F(FolderOrganizerServiceTest, TheRecordHoldsEveryMovedFileAsItWentAndIsTheOneStored)
{
    struct Case {
        const char* what;
        std::function<void()> betweenPlanAndRun;
        std::vector<std::string> expected;  // destinations below the folder, in order
    };
    const std::vector<Case> cases{
        {"every file as planned", [] {}, {"TXT/a.txt", "TXT/b.txt", "TXT/c.txt", "TXT/d.txt"}},
        {"one numbered for a clash",
         [&] { writeFile(work / "TXT/b.txt", "theirs"); },
         {"TXT/a.txt", "TXT/b (2).txt", "TXT/c.txt", "TXT/d.txt"}},
        {"one gone", [&] { fs::remove(work / "b.txt"); }, {"TXT/a.txt", "TXT/c.txt", "TXT/d.txt"}},
        {"one replaced by another file",
         [&] {
             // The new file is written under another name and then renamed over c.txt. Both exist
             // at the same time, so they cannot share an inode. The run still moves the
             // replacement, and the record must then hold the identity of the new file, not the
             // planned one.
             writeFile(work / "c.new", "another");
             fs::rename(work / "c.new", work / "c.txt");
         },
         {"TXT/a.txt", "TXT/b.txt", "TXT/c.txt", "TXT/d.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work);
        fs::create_directories(work);
        // Each case expects exactly one stored record, so those of the cases before it have to go.
        history.clearAll();
        makeTree(work, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}, {"d.txt", "d"}});
        const auto planned = plan(Mode::byExtension);
        c.betweenPlanAndRun();
        const auto result = service.execute(planned);
        ASSERT_TRUE(result.record);
        EXPECT_EQ(result.movedCount, static_cast<int>(c.expected.size()));

        std::vector<std::string> destinations;
        for (const auto& pair : result.record->pairs) {
            // The pairs can also contain a marker for a folder the run made. It is not a moved
            // file and would upset the list of destinations.
            if (result.record->isMadeFolderMarker(pair)) continue;
            destinations.push_back(fs::relative(pair.destinationPath, work).native());
            ASSERT_TRUE(pair.identity) << pair.destinationPath;
            // Looks up the file at its destination now and compares it with the recorded identity,
            // so an identity kept from planning would fail in the case with the replaced file.
            const auto now = ItemRelocation::identityAt(AT_FDCWD, pair.destinationPath);
            ASSERT_TRUE(now) << pair.destinationPath;
            EXPECT_TRUE(pair.identity->isSameItem(*now)) << pair.destinationPath;
        }
        EXPECT_EQ(destinations, c.expected);
        const auto stored = history.loadAll();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored.front().id, result.record->id);
        // Comparing the pairs as well as the id catches a stored record that differs in content
        // from the returned one.
        EXPECT_EQ(stored.front().pairs, result.record->pairs);
    }
}

TEST_F(FolderOrganizerServiceTest, ALinkAtAFolderNameNeverSendsFilesElsewhere)
{
    const auto elsewhere = folder / "elsewhere";
    fs::create_directories(elsewhere);
    makeTree(work, {{"a.jpg", "a"}});
    // The link bears the very name of the planned folder and leads out of `work`, so a move that
    // followed it would put a.jpg into `elsewhere`.
    fs::create_directory_symlink(elsewhere, work / "JPG");
    const auto result = service.execute(plan(Mode::byExtension));
    EXPECT_EQ(result.movedCount, 0);
    EXPECT_EQ(result.failures.size(), 1u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(readFile(work / "a.jpg"), "a");
    // Nothing moved, so there is no record.
    EXPECT_FALSE(result.record);
}

TEST_F(FolderOrganizerServiceTest, AFolderTheUserCannotWriteIsRefusedBeforeAnythingMoves)
{
    makeTree(work, {{"a.jpg", "a"}});
    // Planned with the rights of the test itself, so that the refusal below comes from executing
    // and not from listing.
    const auto planned = plan(Mode::byExtension);
    openUpForOthers();
    ::chmod(work.c_str(), 0755);
    std::string whyNot;
    // The execution runs without privileges because root may write whatever the mode bits say,
    // which would hide the refusal. The outcome comes back as text, and "executed" stands for a
    // run that raised no error.
    const auto seen = testing::runUnprivileged(
        [&]() -> std::string {
            const auto error = errorOf([&] { (void)service.execute(planned); });
            return error ? TransferValidation::describeShort(*error) : "executed";
        },
        whyNot);
    // An empty result means that the unprivileged run could not take place at all, which is
    // different from a run that gave the wrong answer.
    if (!seen) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*seen, TransferValidation::describeShort(QuorvexError::permissionDenied(work.native())));
    // The tree holds a.jpg alone, so the refusal also came before the JPG folder was made.
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"a.jpg", "file a"}}));
}

TEST_F(FolderOrganizerServiceTest, UndoLeavesTheUsersOwnFoldersThatACategoryNameMatched)
{
    // A home folder: the user's own (empty) Documents and Videos carry the categories' names.
    makeTree(work,
             {{"Documents/", "/"}, {"Videos/", "/"}, {"report.docx", "r"}, {"clip.mp4", "c"}, {"photo.jpg", "p"}});
    const auto before = treeOf(work);
    const auto resolver = [](Category category) -> std::string {
        // Documents and Videos match folders that exist already, while Images does not. That is
        // why three files move but one folder is created.
        return category == Category::documents ? "Documents" : category == Category::videos ? "Videos" : "Images";
    };
    const auto result = service.execute(service.buildPlan(work, FolderOrganizeOptions(Mode::byType, false), resolver));
    EXPECT_EQ(result.movedCount, 3);
    EXPECT_EQ(result.createdFoldersCount, 1);
    ASSERT_TRUE(result.record);
    EXPECT_EQ(result.record->itemCount(), 3u);

    EXPECT_EQ(undoService.undo(*result.record).restoredCount, 3);
    // After undo Documents and Videos are empty again, as they were before. They must stay,
    // because only folders made by the run may be removed.
    EXPECT_EQ(treeOf(work), before);
}

// The planned folder swapped for a link to another folder (or for another folder) between plan and
// run: the run refuses, and neither folder changes.
TEST_F(FolderOrganizerServiceTest, ARunActsOnlyOnTheFolderThatWasPlanned)
{
    const auto other = folder / "other";
    for (const bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "a link to another folder" : "another folder");
        fs::remove_all(work);
        fs::remove_all(other);
        fs::remove_all(folder / "planned");
        makeTree(work, {{"a.jpg", "a"}, {"b.pdf", "b"}});
        // The other folder also has an a.jpg, so a run that went by path alone would find a
        // planned name there and move the wrong file.
        makeTree(other, {{"theirs.jpg", "t"}, {"a.jpg", "not planned"}});
        const auto planned = plan(Mode::byExtension);
        // The planned folder keeps its content under the new name, which lets the test check
        // afterwards that it was not touched either.
        fs::rename(work, folder / "planned");
        if (asLink) fs::create_directory_symlink(other, work);
        else fs::rename(other, work);
        // Taken after the swap, so it describes whatever `work` leads to when the run starts.
        const auto otherBefore = treeOf(work);

        const auto error = errorOf([&] { (void)service.execute(planned); });
        ASSERT_TRUE(error);
        ASSERT_TRUE(error->is<QuorvexError::FolderChanged>());
        EXPECT_EQ(treeOf(work), otherBefore);
        EXPECT_EQ(treeOf(folder / "planned"),
                  (std::map<std::string, std::string>{{"a.jpg", "file a"}, {"b.pdf", "file b"}}));
        EXPECT_TRUE(history.loadAll().empty());
        // Removes the link itself and leaves the folder it points to alone.
        if (asLink) fs::remove(work);
    }
}

// A planned file replaced by a folder, or by a link to a folder, is no file to sort any more.
TEST_F(FolderOrganizerServiceTest, AnItemThatChangedKindSincePlanningStays)
{
    // A name ending in a slash makes an empty folder; this one serves as the target of the link
    // below.
    makeTree(work, {{"a.jpg", "a"}, {"b.jpg", "b"}, {"c.jpg", "c"}, {"elsewhere/", "/"}});
    const auto planned = plan(Mode::byExtension);
    fs::remove(work / "a.jpg");
    makeTree(work, {{"a.jpg/inside.txt", "a folder now"}});
    fs::remove(work / "b.jpg");
    fs::create_directory_symlink(work / "elsewhere", work / "b.jpg");

    const auto result = service.execute(planned);
    EXPECT_EQ(result.movedCount, 1);
    const auto a = (work / "a.jpg").native();
    const auto b = (work / "b.jpg").native();
    // Each changed item is reported under its own path and in plan order, and c.jpg from the same
    // group is still moved.
    EXPECT_EQ(result.failures, (std::vector<MoveItemFailure>{{a, QuorvexError::changedSincePlanned(a), std::nullopt},
                                                             {b, QuorvexError::changedSincePlanned(b), std::nullopt}}));
    EXPECT_EQ(readFile(work / "a.jpg/inside.txt"), "a folder now");
    EXPECT_TRUE(fs::is_symlink(work / "b.jpg"));
    EXPECT_EQ(readFile(work / "JPG/c.jpg"), "c");
}

// A file put in a planned file's place since on the inode the planned one had (a file system
// hands a freed inode to the next new file) is not the planned file: it stays, in a folder listed
// long ago as in one just written to.
TEST_F(FolderOrganizerServiceTest, AnotherFileOnAPlannedFilesInodeStays)
{
    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "a folder unchanged for a while" : "a folder just written to");
        fs::remove_all(work);
        makeTree(work, {{"a.jpg", "a"}, {"b.jpg", "b"}});
        // Last changed long ago, as far as its modification time tells.
        if (settled) setModified(work, 2024, 3, 5);
        auto planned = plan(Mode::byExtension);
        fs::remove(work / "a.jpg");
        writeFile(work / "a.jpg", "A");
        // As the plan would have seen it had the new file taken the freed inode, which it mostly
        // does but need not: the planned file on the inode the new one has.
        auto& item = planned.groups[0].items[0];
        ASSERT_EQ(item.fileName, "a.jpg");
        struct stat now {};
        ASSERT_EQ(::lstat((work / "a.jpg").c_str(), &now), 0);
        // With the inode made equal in both places, a check by inode alone would take the new file
        // for the planned one.
        item.listedInode = now.st_ino;
        item.identity->inode = now.st_ino;
        // The birth time and the handle are what still tell the two files apart. Each is changed
        // only where it is present, because a file system need not supply it.
        if (item.identity->birthTime) *item.identity->birthTime -= 1;
        if (item.identity->handle) item.identity->handle = "1:00";

        const auto result = service.execute(planned);
        // Only b.jpg moves; the mismatch holds back a single file, not its group.
        EXPECT_EQ(result.movedCount, 1);
        const auto a = (work / "a.jpg").native();
        EXPECT_EQ(result.failures,
                  (std::vector<MoveItemFailure>{{a, QuorvexError::changedSincePlanned(a), std::nullopt}}));
        EXPECT_EQ(readFile(work / "a.jpg"), "A");
        EXPECT_EQ(readFile(work / "JPG/b.jpg"), "b");
    }
}

// A run that moves nothing into a folder it made leaves no empty folder behind.
TEST_F(FolderOrganizerServiceTest, AFolderNothingReachedIsRemovedAgain)
{
    makeTree(work, {{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.pdf", "c"}});
    const auto planned = plan(Mode::byExtension);
    // With both PDFs gone, the PDF group has nothing left to move, while the JPG group goes on as
    // planned.
    fs::remove(work / "b.pdf");
    fs::remove(work / "c.pdf");

    const auto result = service.execute(planned);
    EXPECT_EQ(result.movedCount, 1);
    // Only JPG counts: a folder that does not remain is not reported as created.
    EXPECT_EQ(result.createdFoldersCount, 1);
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{"JPG", "folder"}, {"JPG/a.jpg", "file a"}}));
    ASSERT_TRUE(result.record);
    // The record must not name the PDF folder either, since it no longer exists and undo has
    // nothing to do there.
    for (const auto& pair : result.record->pairs) EXPECT_NE(pair.destinationPath, (work / "PDF").native());
}

// The user's own new file under a name the organizer gave is not carried back out on undo.
TEST_F(FolderOrganizerServiceTest, UndoLeavesANewFileUnderAnOrganizedFilesName)
{
    makeTree(work, {{"a.jpg", "a"}, {"b.jpg", "b"}});
    const auto result = service.execute(plan(Mode::byExtension));
    ASSERT_TRUE(result.record);
    fs::remove(work / "JPG/a.jpg");
    // Same path, different file: undo has to compare the item itself with the record, because the
    // path still matches.
    writeFile(work / "JPG/a.jpg", "the user's new a");

    const auto report = undoService.undo(*result.record);
    EXPECT_EQ(report.restoredCount, 1);
    ASSERT_EQ(report.failures.size(), 1u);
    // The failure names the place inside JPG, since undo moves files from there back to the
    // folder.
    EXPECT_EQ(report.failures[0].sourcePath, (work / "JPG/a.jpg").native());
    // The JPG folder stays because it still holds the user's file, while b.jpg is back in its old
    // place.
    EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{
                                {"JPG", "folder"}, {"JPG/a.jpg", "file the user's new a"}, {"b.jpg", "file b"}}));
}

TEST_F(FolderOrganizerServiceTest, ANumberedNamePastTheLongestNameSaysTheNameWouldBeTooLong)
{
    // 251 letters plus ".jpg" make 255 bytes, the usual limit for one name. The name is taken in
    // JPG, and adding " (2)" would bring it to 259.
    const auto longest = std::string(251, 'n') + ".jpg";
    makeTree(work, {{longest, "new"}, {"JPG/" + longest, "sorted before"}});
    const auto result = service.execute(plan(Mode::byExtension));
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].sourcePath, (work / longest).native());
    // Its numbered name there is too long; the message names the file.
    const auto* tooLong = result.failures[0].error.as<QuorvexError::NameTooLong>();
    ASSERT_TRUE(tooLong);
    EXPECT_TRUE(tooLong->name.starts_with(std::string(251, 'n'))) << tooLong->name;
    EXPECT_EQ(readFile(work / longest), "new");
}

TEST_F(FolderOrganizerServiceTest, AFolderNameThatIsNoSingleNameFailsItsGroup)
{
    // A name of more than 255 bytes is one name, only too long for any file system.
    const std::vector<std::pair<std::string, QuorvexError>> names{
        {"../escape", QuorvexError::invalidName("../escape")},
        {"/", QuorvexError::invalidName("/")},
        {"/tmp/absolute", QuorvexError::invalidName("/tmp/absolute")},
        {"a/b", QuorvexError::invalidName("a/b")},
        {".", QuorvexError::invalidName(".")},
        {"..", QuorvexError::invalidName("..")},
        {"", QuorvexError::invalidName("")},
        {std::string(256, 'n'), QuorvexError::nameTooLong(std::string(256, 'n'))}};
    for (const auto& [name, why] : names) {
        SCOPED_TRACE(name);
        fs::remove_all(work);
        makeTree(work, {{"a.jpg", "a"}, {"b.pdf", "b"}});
        // Only the image group gets the bad name. The PDF group gets a good one, to show that it
        // still goes through.
        const auto resolver = [&](Category category) { return category == Category::images ? name : "PDFs"; };
        const auto result =
            service.execute(service.buildPlan(work, FolderOrganizeOptions(Mode::byType, false), resolver));
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].error, why);
        EXPECT_EQ(result.movedCount, 1);
        // The image stays where it was and no folder appears for the refused name.
        EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{
                                    {"PDFs", "folder"}, {"PDFs/b.pdf", "file b"}, {"a.jpg", "file a"}}));
    }
    // `work` lies directly in `folder`, so "../escape" would have ended up here.
    EXPECT_FALSE(fs::exists(folder / "escape"));
}

}  // namespace
}  // namespace quorvex
