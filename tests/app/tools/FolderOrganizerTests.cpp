/*
 * Drives the folder organizer's view model against real folders on disk: it scans a folder into a
 * plan of groups, runs the plan, reports the outcome and undoes it. Background work goes either to
 * the global thread pool, where settle waits for it, or to a ToolWorkQueue, which holds each job
 * until the test runs it and so lets the test pick the order. In both cases an outcome reaches the
 * model only once Qt events are processed. The fixture's callbacks record completions and undo
 * requests for the tests to compare.
 */
#include "app/main/AppToolModels.hpp"
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "app/tools/FolderOrganizerViewModel.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/FolderOrganizerTestSupport.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace quorvex {
namespace {

using testing::FakeUserPrompts;
using testing::FakeWorkspace;
using testing::ToolWorkQueue;

using Groups = std::map<std::string, int>;

// The plan's groups as folder name and file count; "<none>" without a plan.
Groups groupsOf(const FolderOrganizerViewModel& model)
{
    if (!model.plan()) return {{"<none>", 0}};
    Groups groups;
    // The map sorts by folder name, so the plan's own order is lost here; a test that cares about
    // order has to read the plan's groups directly.
    for (const auto& group : model.plan()->groups) groups[group.folderName] = group.itemCount();
    return groups;
}

class FolderOrganizerModelTests : public ::testing::Test, public testing::FolderOrganizerSetup {
protected:
    struct Completion {
        std::string message;
        bool isError;
        std::optional<FileOperationRecord> record;
    };

    // The body of a destructor runs before members and base classes are destroyed, so pool jobs
    // still under way end while the fixture's folders and services exist.
    ~FolderOrganizerModelTests() override { QThreadPool::globalInstance()->waitForDone(); }

    // Without an executor the model's work runs on the thread pool and settle can wait for it;
    // with a queue's executor nothing moves until the test runs the job.
    std::unique_ptr<FolderOrganizerViewModel> open(const std::filesystem::path& directory, Executor background = {})
    {
        // Both callbacks capture the fixture, so the returned model must not outlive it. The tests
        // keep it in a local, which is gone before the fixture is.
        return std::make_unique<FolderOrganizerViewModel>(
            directory, service, authorizeFolder(), texts.localization(), 50,
            [this](const std::string& message, bool isError, const std::optional<FileOperationRecord>& record,
                   const std::optional<QuorvexError>&) {
                completions.push_back({message, isError, record});
            },
            [this](const FileOperationRecord& record, const ToolModels::UndoDone&) {
                undoRequests.push_back(record);
                // onUndo is empty unless a test sets it, and calling an empty std::function
                // throws. The request is recorded first, so it is counted either way.
                if (onUndo) onUndo(record);
            },
            FolderOrganizerDesktop{workspace, prompts}, std::move(background));
    }
    // Waits until no scan and no run is pending (work on the thread pool).
    static void settle(const FolderOrganizerViewModel& model)
    {
        // Not for models on a ToolWorkQueue with jobs pending: processing events alone does not
        // run them, so the condition could not come true.
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model.isScanning() && !model.isRunning(); }));
    }
    // Finishes the queued job and delivers its outcome.
    static void finish(ToolWorkQueue& work, std::size_t index = 0)
    {
        // The index counts the jobs still pending, oldest first. Running one removes it and shifts
        // the later ones down, so repeated calls with 0 go through the queue in order.
        work.run(index);
        QCoreApplication::processEvents();
    }
    std::vector<Completion> completions;
    std::vector<FileOperationRecord> undoRequests;
    std::function<void(const FileOperationRecord&)> onUndo;
};

TEST_F(FolderOrganizerModelTests, OnlyTheLatestScanIsAppliedWhateverOrderTheyEndIn)
{
    const auto directory = folderWith("Downloads", {"a.txt", "b.jpg", "c.pdf"});
    using C = OrganizeFileCategory;

    // The newest scan ends first: the older ones, ending later, change nothing.
    ToolWorkQueue work;
    auto model = open(directory, work.executor());
    EXPECT_TRUE(model->isScanning());
    EXPECT_FALSE(model->plan().has_value());
    // Each change queues a scan of its own beside the one from construction: 1 + 3 = 4 pending,
    // with the newest at index 3.
    model->setMode(FolderOrganizeMode::byExtension);
    model->toggleCategory(C::text);
    model->setMode(FolderOrganizeMode::byType);
    ASSERT_EQ(work.pending(), 4u);
    finish(work, 3);
    // The latest rules are by type with text off, so a.txt is in no group and only b.jpg and c.pdf
    // remain.
    const Groups latest{{"Images", 1}, {"PDFs", 1}};
    EXPECT_EQ(groupsOf(*model), latest);
    EXPECT_FALSE(model->isScanning());
    // The three older scans saw other rules, so a stale result would show: the first would bring
    // back a Text group, the next two would name groups by extension, such as JPG.
    for (int older = 0; older < 3; ++older) {
        finish(work);
        EXPECT_EQ(groupsOf(*model), latest) << "older scan " << older;
        EXPECT_FALSE(model->isScanning());
    }
    // The same mode written again still rescans.
    model->setMode(FolderOrganizeMode::byType);
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(work.pending(), 1u);
    finish(work);

    // An older scan ending first leaves the scan pending: no plan, and no run while it is.
    ToolWorkQueue second;
    auto other = open(directory, second.executor());
    other->setMode(FolderOrganizeMode::byExtension);
    // Index 0 is the scan from construction, made by type. Its result is dropped, and the model
    // keeps scanning because the newer one has not ended.
    finish(second, 0);
    EXPECT_TRUE(other->isScanning());
    EXPECT_FALSE(other->plan().has_value());
    EXPECT_FALSE(other->canRun());
    other->executeOrganize();
    // The one pending job is the newer scan; a run started here would make it two.
    EXPECT_EQ(second.pending(), 1u) << "no run starts while a scan is pending";
    finish(second, 0);
    EXPECT_EQ(groupsOf(*other), (Groups{{"JPG", 1}, {"PDF", 1}, {"TXT", 1}}));
    EXPECT_FALSE(other->isScanning());
    EXPECT_TRUE(other->canRun());

    // Twice in a row starts one run.
    other->executeOrganize();
    other->executeOrganize();
    EXPECT_TRUE(other->isRunning());
    EXPECT_FALSE(other->canRun());
    // Both scans have been taken from the queue, so the single job is the run. It is never
    // executed, and the files stay where they are.
    EXPECT_EQ(second.pending(), 1u);
}

TEST_F(FolderOrganizerModelTests, RulesShapeThePlan)
{
    const auto directory = folderWith("Desktop", {"Screenshot 2026-12-01 at 09.15.png", "b.png", "c.txt", "d"});
    auto model = open(directory);
    settle(*model);
    using C = OrganizeFileCategory;
    struct Step {
        const char* what;
        std::function<void(FolderOrganizerViewModel&)> change;
        Groups expected;
    };
    // The steps build on each other, as all of them change the same model, so their order matters.
    // For instance, "not separated" runs with the screenshots category still off: the screenshot
    // then counts as a plain image, giving Images 2. "d" has no extension and falls under Other in
    // both modes.
    const std::vector<Step> steps{
        {"defaults", [](auto&) {}, {{"Images", 1}, {"Other", 1}, {"Screenshots", 1}, {"Text", 1}}},
        {"screenshots off",
         [](auto& m) { m.toggleCategory(C::screenshots); },
         {{"Images", 1}, {"Other", 1}, {"Text", 1}}},
        {"not separated", [](auto& m) { m.setSeparateScreenshots(false); }, {{"Images", 2}, {"Other", 1}, {"Text", 1}}},
        {"by extension ignores the categories",
         [](auto& m) { m.setMode(FolderOrganizeMode::byExtension); },
         {{"Other", 1}, {"PNG", 2}, {"TXT", 1}}},
        {"every category off, by type",
         [](auto& m) {
             // Two changes start two scans; only the one started last, with no categories enabled,
             // decides the plan.
             m.setMode(FolderOrganizeMode::byType);
             m.setEnabledCategories({});
         },
         {}},
    };
    for (const auto& step : steps) {
        step.change(*model);
        settle(*model);
        EXPECT_EQ(groupsOf(*model), step.expected) << step.what;
    }
    // Nothing to move: the run does nothing at all.
    EXPECT_FALSE(model->canRun());
    model->executeOrganize();
    // Can be checked without waiting, since a run that does start sets isRunning before
    // executeOrganize returns.
    EXPECT_FALSE(model->isRunning());
    EXPECT_TRUE(completions.empty());
}

TEST_F(FolderOrganizerModelTests, ChoosingTheStartUpVolumeNeverAuthorizesIt)
{
    const auto directory = folderWith("Downloads", {"a.txt"});
    const auto other = folderWith("Projects", {"b.jpg", "c.jpg"});
    const auto folders = container.authorizedFoldersFileURL();
    bookmarks.authorizeFolder(directory);
    // One folder is authorized beforehand so that the file has known contents; comparing the whole
    // text later shows that a refusal wrote nothing to it.
    const auto stored = testing::readFile(folders);

    auto model = open(directory);
    settle(*model);
    // Cancelled: nothing changes.
    model->chooseDifferentFolder();
    // No answer has been queued in openAnswers, which the fake prompts treat as a cancelled panel.
    // ASSERT guards the indexing of openPanels below.
    ASSERT_EQ(prompts->openPanels.size(), 1u);
    EXPECT_TRUE(prompts->openPanels[0].chooseFolders);
    EXPECT_FALSE(prompts->openPanels[0].multiple);
    EXPECT_EQ(prompts->openPanels[0].initialDirectory, directory);
    EXPECT_EQ(prompts->openPanels[0].message, model->t(LocalizationKey::organizeChooseFolder));
    EXPECT_EQ(model->directoryURL(), directory.string());
    EXPECT_EQ(groupsOf(*model), (Groups{{"Text", 1}}));

    // The start-up volume's root here is "/", however it is written.
    for (const std::string refused : {"/", "/tmp/.."}) {
        prompts->openAnswers.push_back({refused});
        model->chooseDifferentFolder();
        settle(*model);
        EXPECT_EQ(testing::readFile(folders), stored) << refused;
        // The window does move to the refused folder, with the path normalized, so "/tmp/.." also
        // shows as "/". Only the authorization is withheld.
        EXPECT_EQ(model->directoryURL(), "/");
        EXPECT_EQ(model->resultMessage(),
                  model->t(LocalizationKey::errorProtectedPath, {FormatArgument(std::string("/"))}));
        EXPECT_TRUE(model->resultIsError());
        EXPECT_EQ(groupsOf(*model), Groups{}) << "an empty plan of the refused folder";
    }

    // An ordinary folder is authorized, and the banner of the refusal goes.
    prompts->openAnswers.push_back({other / "."});
    // The answer ends in "/.", which must be gone from both the shown path and the stored one, as
    // the comparisons with other.string() require.
    model->chooseDifferentFolder();
    settle(*model);
    EXPECT_EQ(model->directoryURL(), other.string());
    EXPECT_TRUE(bookmarks.isPathCovered(other));
    // Through the application's store of them, which shows the folder at once.
    EXPECT_TRUE(std::any_of(authorizedFolders.folders().begin(), authorizedFolders.folders().end(),
                            [&](const AuthorizedFolder& held) { return held.path == other.string(); }));
    EXPECT_FALSE(model->resultMessage().has_value());
    EXPECT_FALSE(model->resultIsError());
    EXPECT_EQ(groupsOf(*model), (Groups{{"Images", 2}}));
}

// No folder chooser can grant what the file system refuses: the window says which permission is
// missing, as the user the work ran as sees it.
TEST_F(FolderOrganizerModelTests, AFolderRefusedToTheScanOrTheRunNamesTheMissingPermission)
{
    // The parent folder gets 0755 so that another user can pass through it; "Locked" gets 0700,
    // which leaves its owner alone able to read it. The refusal then comes from this folder and
    // not from the one above.
    const auto locked = folderWith("Locked", {"a.txt", "b.jpg"});
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(locked.c_str(), 0700);

    // The scan, as a user who may not read the folder.
    ToolWorkQueue work;
    auto model = open(locked, work.executor());
    // Runs the first pending job as another user. Where the thread cannot switch users, the rest
    // of the test has no meaning and is given up here.
    if (!work.runUnprivileged(0)) QUORVEX_CANNOT_RUN_HERE("this machine cannot run a thread as another user");
    QCoreApplication::processEvents();
    const FormatArgument name(std::string("Locked"));
    EXPECT_EQ(model->resultMessage(), model->t(LocalizationKey::errorNoReadPermission, {name}));
    EXPECT_TRUE(model->resultIsError());
    EXPECT_EQ(groupsOf(*model), Groups{});
    EXPECT_FALSE(model->isScanning());

    // The run, as a user who may read but not write: the plan stays, nothing is rescanned.
    ::chmod(locked.c_str(), 0755);
    // The earlier scan left an empty plan, so a new one is needed after the mode change. It runs
    // as the test's own user, and only the run that follows is unprivileged: 0755 lets that user
    // list the folder but not move files out of it.
    model->refreshPlan();
    finish(work);
    EXPECT_EQ(groupsOf(*model), (Groups{{"Images", 1}, {"Text", 1}}));
    model->executeOrganize();
    ASSERT_TRUE(work.runUnprivileged(0));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isRunning());
    EXPECT_EQ(model->resultMessage(), model->t(LocalizationKey::errorNoWritePermission, {name}));
    // A missing permission shows in the window's message only: the completion callback is not
    // called and no scan is queued. A run whose moves fail for another reason does both, as the
    // next test shows.
    EXPECT_TRUE(completions.empty());
    EXPECT_EQ(work.pending(), 0u);
    EXPECT_TRUE(std::filesystem::exists(locked / "a.txt"));

    // A model gone before its refused scan ends shows nothing.
    ::chmod(locked.c_str(), 0700);
    model->refreshPlan();
    // The scan is still queued when the model goes, so both the job and the delivery of its
    // outcome happen afterwards. Neither may touch the destroyed model; getting to the end is the
    // check.
    model.reset();
    ASSERT_TRUE(work.runUnprivileged(0));
    QCoreApplication::processEvents();
}

TEST_F(FolderOrganizerModelTests, RunsThatMoveNothingSayWhyOrNothing)
{
    using C = OrganizeFileCategory;
    // Every move fails: a file stands where the folder should be made.
    const auto blocked = folderWith("Blocked", {"a.jpg", "Images"});
    ToolWorkQueue work;
    auto model = open(blocked, work.executor());
    // The file "Images" has no extension and would be planned under Other; switching that category
    // off leaves a.jpg as the only file to move.
    model->toggleCategory(C::other);
    // Two scans are pending, one from construction and one from the toggle.
    work.runAll();
    QCoreApplication::processEvents();
    ASSERT_EQ(groupsOf(*model), (Groups{{"Images", 1}}));
    model->executeOrganize();
    finish(work);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].message, "The operation couldn\u2019t be completed. Not a directory (Images)");
    EXPECT_TRUE(completions[0].isError);
    EXPECT_FALSE(completions[0].record.has_value());
    EXPECT_EQ(model->resultMessage(), "The operation couldn\u2019t be completed. Not a directory (Images)");
    EXPECT_TRUE(model->resultIsError());
    EXPECT_FALSE(model->lastRecord().has_value());
    EXPECT_EQ(work.pending(), 1u) << "the plan is scanned again";
    // The workspace is told of a change even though no file moved.
    EXPECT_EQ(workspace->changed, std::vector<std::filesystem::path>{blocked});

    // Every file vanished before the run: no message, no callback, a new scan.
    completions.clear();
    const auto emptied = folderWith("Emptied", {"a.jpg"});
    ToolWorkQueue second;
    auto other = open(emptied, second.executor());
    finish(second);
    // The file goes after the scan, so the plan still lists it and the run does start; it just
    // finds nothing to move.
    std::filesystem::remove(emptied / "a.jpg");
    other->executeOrganize();
    finish(second);
    EXPECT_TRUE(completions.empty());
    EXPECT_FALSE(other->resultMessage().has_value());
    EXPECT_FALSE(other->resultIsError());
    EXPECT_EQ(second.pending(), 1u);
}

// A run that moved some files and left others (changed since the plan) tells both.
TEST_F(FolderOrganizerModelTests, FilesLeftBesideTheMovedOnesAreToldWithTheirReason)
{
    const auto mixed = folderWith("Mixed", {"a.jpg", "b.jpg", "c.jpg"});
    ToolWorkQueue work;
    auto model = open(mixed, work.executor());
    finish(work);
    ASSERT_EQ(groupsOf(*model), (Groups{{"Images", 3}}));
    // A folder takes a planned file's name: it is no file to sort.
    std::filesystem::remove(mixed / "b.jpg");
    // The name exists again but as a directory, so the run has to look at what is there now. Of 3
    // planned files 2 move and 1 is left, and with some moved the outcome is no error.
    std::filesystem::create_directory(mixed / "b.jpg");
    model->executeOrganize();
    finish(work);
    const std::string expected =
        "Done — files moved: 2, folders: 1\nLeft as they were: 1. “b.jpg” changed since it was planned and was left "
        "where it is.";
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].message, expected);
    EXPECT_FALSE(completions[0].isError);
    EXPECT_EQ(model->resultMessage(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(mixed / "b.jpg"));
}

TEST_F(FolderOrganizerModelTests, SixtyMixedFilesAreOrganizedIntoTheirGroupsAndUndone)
{
    std::vector<std::string> files;
    // Numbers the names from 1 and cycles through the extensions: "photo" gives photo 1.jpg, photo
    // 2.png, photo 3.heic, photo 4.jpg and so on. With no extensions the conditional skips the
    // modulo, which would otherwise divide by zero.
    const auto add = [&](const std::string& stem, const std::vector<std::string>& extensions, int count) {
        for (int index = 0; index < count; ++index)
            files.push_back(stem + " " + std::to_string(index + 1) +
                            (extensions.empty() ? "" : "." + extensions[index % extensions.size()]));
    };
    add("photo", {"jpg", "png", "heic"}, 12);
    add("Screenshot 2026-12-14 at 10.0", {"png"}, 4);
    add("invoice", {"pdf"}, 8);
    add("notes", {"txt", "md"}, 8);
    add("report", {"docx", "xlsx"}, 6);
    add("backup", {"zip", "gz"}, 5);
    add("clip", {"mp4", "mov"}, 5);
    add("song", {"mp3", "flac"}, 4);
    add("script", {"py", "cpp"}, 4);
    add("setup", {"dmg", "iso"}, 2);
    add("README", {}, 1);
    // "data 1.bin" and "README 1" fit no other category and together make the 2 files expected in
    // Other.
    add("data", {"bin"}, 1);
    ASSERT_EQ(files.size(), 60u);
    const auto directory = folderWith("Downloads", files);
    // What never moves: a subfolder, a hidden file and a link.
    std::filesystem::create_directories(directory / "Keep");
    testing::writeFile(directory / ".hidden.txt", "hidden");
    std::filesystem::create_symlink(directory / "README 1", directory / "link.txt");

    const UndoOperationService undo(OperationHistoryRepository(container), bookmarks);
    // Undoes the run at once, inside the model's call, so the files are back before
    // undoLastOrganize returns. The result is dropped because the file contents are compared
    // afterwards. The lambda refers to the local undo, which is declared before the model and so
    // outlives it.
    onUndo = [&](const FileOperationRecord& record) { (void)undo.undo(record); };
    auto model = open(directory);
    settle(*model);
    const Groups expected{{"Archives", 5},    {"Audio", 4},      {"Code", 4},  {"Documents", 6},
                          {"Images", 12},     {"Installers", 2}, {"Other", 2}, {"PDFs", 8},
                          {"Screenshots", 4}, {"Text", 8},       {"Videos", 5}};
    EXPECT_EQ(groupsOf(*model), expected);
    EXPECT_EQ(model->plan()->groups.front().folderName, "Images") << "largest group first";
    EXPECT_EQ(model->plan()->totalFileCount(), 60);

    model->executeOrganize();
    // No race with the pool: the outcome is delivered through events, and none are processed
    // before settle.
    EXPECT_TRUE(model->isRunning());
    settle(*model);
    ASSERT_EQ(completions.size(), 1u);
    // 60 files in 11 folders, one for each entry of expected.
    EXPECT_EQ(completions[0].message, model->t(LocalizationKey::organizeResultSuccess,
                                               {FormatArgument(std::int64_t(60)), FormatArgument(std::int64_t(11))}));
    EXPECT_FALSE(completions[0].isError);
    ASSERT_TRUE(completions[0].record.has_value());
    EXPECT_EQ(completions[0].record->itemCount(), 60u);
    EXPECT_EQ(model->lastRecord(), completions[0].record);
    EXPECT_EQ(model->resultMessage(), completions[0].message);
    // Counts the entries in each new folder against the plan, so a file put in the wrong group or
    // an extra entry shows up.
    for (const auto& group : expected)
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory / group.first),
                                std::filesystem::directory_iterator()),
                  group.second)
            << group.first;
    EXPECT_EQ(testing::readFile(directory / "Images/photo 1.jpg"), "contents of photo 1.jpg");
    EXPECT_EQ(testing::readFile(directory / "Screenshots/Screenshot 2026-12-14 at 10.0 1.png"),
              "contents of Screenshot 2026-12-14 at 10.0 1.png");
    EXPECT_TRUE(std::filesystem::exists(directory / ".hidden.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "link.txt"));
    EXPECT_EQ(groupsOf(*model), Groups{}) << "the rescan finds nothing left to sort";

    model->undoLastOrganize();
    ASSERT_EQ(undoRequests.size(), 1u);
    EXPECT_EQ(undoRequests[0], *completions[0].record);
    // Record and message are cleared without waiting for a scan, which is why the second undo
    // below sends no request.
    EXPECT_FALSE(model->lastRecord().has_value());
    EXPECT_FALSE(model->resultMessage().has_value());
    settle(*model);
    // Each file must be back under its first name with its own text, so two files swapped on the
    // way would be noticed.
    for (const auto& file : files) EXPECT_EQ(testing::readFile(directory / file), "contents of " + file) << file;
    EXPECT_EQ(groupsOf(*model), expected);
    model->undoLastOrganize();
    EXPECT_EQ(undoRequests.size(), 1u) << "a second undo has nothing to undo";
}

TEST_F(FolderOrganizerModelTests, RevealShowsTheFolderSelected)
{
    const auto directory = folderWith("Music", {});
    // The path is given as "Music/./" on purpose: the workspace must receive it in its plain form.
    // In the expected value the outer list holds the calls and the inner one the paths of a call.
    auto model = open(directory / "." / "");
    settle(*model);
    model->revealDirectory();
    EXPECT_EQ(workspace->revealed, (std::vector<std::vector<std::filesystem::path>>{{directory}}));
    EXPECT_EQ(model->folderName(OrganizeFileCategory::pdfs), "PDFs");
}

TEST_F(FolderOrganizerModelTests, TheApplicationsFactoryMakesWorkingModelsForBothWindows)
{
    const auto directory = folderWith("Inbox", {"a.pdf", "b.pdf"});
    const auto factory = makeAppToolModels();

    auto checksum =
        factory->makeChecksum(directory / "a.pdf", "expected", ChecksumService(bookmarks), texts.localization());
    // The factory hands out general interfaces; the casts show that the concrete models are behind
    // them and give access to their state.
    auto* inspector = dynamic_cast<ChecksumViewModel*>(checksum.get());
    ASSERT_NE(inspector, nullptr);
    EXPECT_EQ(inspector->expectedHashInput(), "expected");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !inspector->isCalculating(); }));
    EXPECT_TRUE(inspector->result().has_value());
    EXPECT_EQ(checksum->t(LocalizationKey::checksumWindowTitle), "Checksum Inspector");

    auto organizer = factory->makeFolderOrganizer(
        directory, service, authorizeFolder(), texts.localization(), 50,
        [](const std::string&, bool, const std::optional<FileOperationRecord>&, const std::optional<QuorvexError>&) {},
        [](const FileOperationRecord&, const ToolModels::UndoDone&) {});
    auto* model = dynamic_cast<FolderOrganizerViewModel*>(organizer.get());
    ASSERT_NE(model, nullptr);
    // The factory is given no executor, so the scan needs no manual step and settle can wait for
    // it. The callbacks are empty because nothing is run or undone here.
    settle(*model);
    EXPECT_EQ(groupsOf(*model), (Groups{{"PDFs", 2}}));
}

}  // namespace
}  // namespace quorvex
