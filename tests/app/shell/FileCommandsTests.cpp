// New items, permanent delete and folder utilities, on real files, with fakes for the desktop and
// for what the user is told.

#include "app/shell/FileCommands.hpp"

#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"

#include "app/platform/UserPrompts.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/LockFlags.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/app/OperationTestEnvironment.hpp"

#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Runs the commands inside the test process, with real files and history but fake prompts,
// workspace, feedback and main thread. A test sets the settings and the answers to coming alerts,
// calls a command, then compares what the fakes collected with the files and the history.
// Creating, grouping and flattening are finished when the call returns. A permanent delete works
// in the background and hands its result to the fake main thread, so a test must call
// finishBackgroundWork before it looks at the outcome. Settings changed after the commands were
// made still count, which lets one object serve several cases.
class FileCommandsTests : public testing::OperationTestEnvironment {
protected:
    // The commands go first, so a delete that ends during the wait finds nobody to report to. The
    // base class is destroyed after this body, which is why the wait has to happen here.
    ~FileCommandsTests() override
    {
        commands.reset();
        // A delete or a digest still running ends before the folder goes.
        QThreadPool::globalInstance()->waitForDone();
    }

    // Builds the commands over the fixture's own stores and fakes, so that whatever a command
    // changes can be read from the members. It runs as the initialiser of the last member and
    // relies on everything declared above that one.
    std::unique_ptr<FileCommands> makeCommands()
    {
        auto made = std::make_unique<FileCommands>(FileCommands::Collaborators{
            .newFileService = services.newFileService,
            .permanentDeleteService = services.permanentDeleteService,
            .quickUtilitiesService = services.quickUtilitiesService,
            .iconDimmingService = services.iconDimmingService,
            .settings = settings,
            .sessionStore = sessionStore,
            .historyStore = historyStore,
            .localization = localization,
            .feedback = feedback,
            .prompts = fakes.prompts,
            .workspace = fakes.workspace,
            .dropShelf = fakes.dropShelf(),
            .activateApplication = [this] { ++activations; },
            .mainThread = mainThread.executor(),
        });
        // The connection has no receiver object, so it lasts until the commands are destroyed;
        // resetting them ends it. Error and kind are kept together so a test can check which
        // operation each failure belonged to.
        QObject::connect(
            made.get(), &FileCommands::notUndoable,
            [this](const QuorvexError& error, FileOperationKind kind) { notUndoable.emplace_back(error, kind); });
        return made;
    }
    // The store holds what the commands wrote to the history, taken from the services, not read.
    [[nodiscard]] bool historyHeldAsStored() const
    {
        // The tests never load the store themselves, so equality shows the commands passed on
        // exactly what they wrote. It also holds when both are empty, so where a record is
        // expected the kind is checked as well.
        return historyStore.records() == services.historyRepository.loadAll();
    }

    // Runs what a background task handed back, once it has.
    void finishBackgroundWork() { ASSERT_TRUE(mainThread.runNext()); }
    [[nodiscard]] std::string banner() const { return feedback.banner(); }
    [[nodiscard]] bool bannerIsError() const { return feedback.bannerIsError(); }
    // The newest record is at the front. An empty history gives the value-initialised kind, so
    // front() is not called on an empty vector.
    [[nodiscard]] FileOperationKind latestHistoryKind() const
    {
        const auto history = services.historyRepository.loadAll();
        return history.empty() ? FileOperationKind{} : history.front().kind;
    }

    int activations = 0;
    CutSessionStore sessionStore{services.clipboardService};
    HistoryStore historyStore{services.historyRepository};
    std::vector<CutSession> publishedSessions;
    // Stores a copy of the session at each change, so a test can check how often a change was
    // published as well as what it held. It stands after the store and the vector because it needs
    // both.
    QMetaObject::Connection sessionChanges = QObject::connect(
        &sessionStore, &CutSessionStore::changed, [this] { publishedSessions.push_back(sessionStore.session()); });
    std::vector<std::pair<QuorvexError, FileOperationKind>> notUndoable;
    // Must stay the last member: makeCommands uses the ones above, and members are initialised in
    // the order of their declaration.
    std::unique_ptr<FileCommands> commands = makeCommands();
};

// New file and new folder.

TEST_F(FileCommandsTests, ANewFileIsRecordedAnnouncedWithTheSoundAndRevealedWithoutANotification)
{
    const auto target = makeFolder("Target");
    // A disabled template still serves a request that names it.
    for (auto& entry : settings.templates) entry.isEnabled = entry.id != "builtin.md";
    commands->executeCreateNewFile(target, "builtin.md");
    ASSERT_TRUE(fs::exists(target / "Untitled.md")) << banner();
    EXPECT_EQ(testing::readFile(target / "Untitled.md"), "# Title\n\n");
    // Comparing the whole list shows there was exactly one banner, which checking the latest alone
    // would not.
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"Created “Untitled.md”", false}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_TRUE(feedback.notifications.empty());
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{target / "Untitled.md"}}));
    EXPECT_TRUE(historyHeldAsStored());
    EXPECT_EQ(latestHistoryKind(), FileOperationKind::createFile);
}

TEST_F(FileCommandsTests, AnUnknownTemplateOrAnEmptyListMakesNothing)
{
    const auto target = makeFolder("Target");
    // An id that matches no template ends quietly, without even an error banner.
    commands->executeCreateNewFile(target, "builtin.deleted");
    EXPECT_TRUE(feedback.banners.empty());
    commands->createDefaultFileFromService(target);  // every template enabled: the first, .txt
    EXPECT_EQ(banner(), "Created “Untitled.txt”");

    // Every template disabled: the first of the whole list.
    std::rotate(settings.templates.begin(), settings.templates.begin() + 2, settings.templates.end());
    // The rotation has moved the first two templates to the end, so the third, .rtf, now leads.
    // Getting .rtf rather than .txt shows that the fallback follows the order of the list.
    for (auto& entry : settings.templates) entry.isEnabled = false;
    commands->createDefaultFileFromService(target);
    EXPECT_EQ(banner(), "Created “Untitled.rtf”");

    settings.templates.clear();
    feedback.clear();
    commands->createDefaultFileFromService(target);
    EXPECT_TRUE(feedback.banners.empty());
    // The two entries are Untitled.txt and Untitled.rtf, so neither the unknown id nor the empty
    // list left a file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 2);
    EXPECT_TRUE(historyHeldAsStored());
}

TEST_F(FileCommandsTests, TheNewFolderAlertOffersTheFreeNameSelectedAndTakesWhatIsTyped)
{
    const auto target = makeFolder("Projects");
    // Takes the plain name, so the first name on offer is “New folder 2”.
    fs::create_directories(target / "New folder");
    struct Case {
        std::optional<std::string> typed;  // absent: cancelled
        std::optional<std::string> created;
    };
    // The order matters, as each round sees the folders of the earlier ones: the cancel leaves
    // “New folder 2” free, the blank answer then uses it up, and the third alert has to offer “New
    // folder 3”. Typed names lose the white space around them, and one that is nothing but white
    // space counts as accepting the offer.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt},
        {"   \n", "New folder 2"},
        {"  Reports \t", "Reports"},
    };
    for (const auto& c : cases) {
        fakes.prompts.textAlertAnswers = {c.typed};
        fakes.workspace.revealed.clear();
        feedback.banners.clear();
        commands->createNewFolderFromService(target);
        ASSERT_FALSE(fakes.prompts.textAlerts.empty());
        const auto& [alert, field] = fakes.prompts.textAlerts.back();
        EXPECT_EQ(alert.style, AlertStyle::informational);
        EXPECT_EQ(alert.messageText, "New folder");
        EXPECT_EQ(alert.informativeText, "Enter a name for the new folder in “Projects”.");
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Create", "Cancel"}));
        EXPECT_TRUE(alert.floating);
        EXPECT_EQ(alert.iconSymbol, "folder.badge.plus");
        EXPECT_EQ(field.width, 290);
        EXPECT_EQ(field.placeholder, "New folder");
        // The offered text is compared here for the cancelled round, where “New folder 2” is still
        // free; the third round's offer is checked after the loop. The rest of the body expects a
        // folder, hence the continue.
        if (!c.created) {
            EXPECT_EQ(field.text, "New folder 2");
            EXPECT_TRUE(feedback.banners.empty());
            continue;
        }
        EXPECT_TRUE(fs::is_directory(target / *c.created)) << *c.created;
        EXPECT_EQ(banner(), "Created folder “" + *c.created + "”");
        EXPECT_FALSE(bannerIsError());
        EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{target / *c.created}}));
        // The folder reported as changed is the parent, while the one revealed is the new folder
        // itself.
        EXPECT_EQ(fakes.workspace.changed.back(), target);
        EXPECT_EQ(latestHistoryKind(), FileOperationKind::createFolder);
    }
    // Two folders made: two sounds and two notifications; the cancel told nothing. The
    // application came to the front for each alert.
    EXPECT_EQ(feedback.sounds, 2);
    EXPECT_EQ(feedback.notifications,
              (std::vector<std::string>{"Created folder “New folder 2”", "Created folder “Reports”"}));
    EXPECT_EQ(fakes.prompts.textAlerts[2].second.text, "New folder 3");
    EXPECT_EQ(activations, 3);
    EXPECT_TRUE(historyHeldAsStored());
}

TEST_F(FileCommandsTests, AFailedNewItemIsDescribedForItsFolderAndOnlyAFolderIsAlsoNotified)
{
    // A file where the folder should be: neither item can be made there.
    const auto notAFolder = folder / "plain.txt";
    testing::writeFile(notAFolder, "x");

    fakes.prompts.textAlertAnswers = {"Reports"};
    commands->createNewFolderFromService(notAFolder);
    // The fake numbers its descriptions in the order they are asked for, so “described 1” here and
    // “described 2” below show that each failure got its own description.
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"described 1", true}}));
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{"described 1"});

    commands->executeCreateNewFile(notAFolder, "builtin.txt");
    EXPECT_EQ(banner(), "described 2");
    EXPECT_TRUE(bannerIsError());
    // Still the one notification from the failed folder: the failed file added a banner and
    // nothing else.
    EXPECT_EQ(feedback.notifications.size(), 1u);

    ASSERT_EQ(feedback.described.size(), 2u);
    // Both failures name the folder the item was meant for, not the path of the item.
    for (const auto& described : feedback.described) EXPECT_EQ(described.folders, std::vector<fs::path>{notAFolder});
    EXPECT_EQ(feedback.sounds, 0);
    EXPECT_TRUE(historyHeldAsStored());
    EXPECT_TRUE(fakes.workspace.revealed.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// Permanent delete.

TEST_F(FileCommandsTests, AProtectedItemRefusesTheWholeDelete)
{
    const auto file = folder / "ordinary.txt";
    testing::writeFile(file, "keep");
    // The ordinary file comes first on purpose. It survives, and no confirmation appears, so the
    // whole list is checked before anything is asked or deleted. The name in the message is the
    // last part of the protected path.
    commands->executePermanentDelete({file, home.home()});
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{
                                    {"“home” is protected by the system and can’t be changed.", true}}));
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{banner()});
    EXPECT_TRUE(fakes.prompts.alerts.empty());
    EXPECT_TRUE(fs::exists(file));

    feedback.clear();
    // Both entry points return without an alert or a banner when given an empty list.
    commands->executePermanentDelete({});
    commands->permanentDeleteFromService({});
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_TRUE(fakes.prompts.alerts.empty());
}

TEST_F(FileCommandsTests, TheConfirmationNamesFiveItemsCountsTheRestAndKeepsEverythingOnCancel)
{
    const auto items = makeFolder("Items");
    std::vector<fs::path> paths;
    for (const auto* name : {"one", "two", "three", "four", "five", "six"}) {
        // Six files of 1000 bytes make 6000, shown as 6 KB, so sizes are counted in decimal units.
        // Six items are also one more than the alert names, which gives the “(+1)”.
        testing::writeFile(items / name, std::string(1000, 'x'));
        paths.push_back(items / name);
    }
    // No answer has been set for the alert, and the fake then leaves the delete unconfirmed.
    commands->executePermanentDelete(paths);
    ASSERT_EQ(fakes.prompts.alerts.size(), 1u);
    const auto& alert = fakes.prompts.alerts[0];
    EXPECT_EQ(alert.style, AlertStyle::critical);
    EXPECT_EQ(alert.messageText, "Permanently delete 6 items?");
    EXPECT_EQ(alert.informativeText,
              "This deletes right away, without moving anything to the Trash. You can’t undo this.\n\n"
              "one, two, three, four, five (+1)  \u2022  6 KB");
    // Cancel is the first button, so the tests that confirm a delete answer with firstButtonReturn
    // + 1.
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Cancel", "Delete permanently"}));
    EXPECT_TRUE(alert.secondButtonIsDestructive);
    EXPECT_TRUE(alert.floating);
    EXPECT_EQ(alert.iconSymbol, "trash.slash.fill");
    EXPECT_EQ(activations, 1);
    // Once the pool is idle a wait of zero seconds is enough: any result would have been handed
    // back by now, so the cancel started no background delete.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(mainThread.waitForWork(std::chrono::seconds(0)));
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(items), fs::directory_iterator()), 6);

    // The other entry point shows the same alert. With a single item the title names it instead of
    // giving a count. Only the last line of the text is compared, where the names and the size
    // stand.
    commands->permanentDeleteFromService({paths[0]});
    const auto& single = fakes.prompts.alerts.back();
    EXPECT_EQ(single.messageText, "Permanently delete “one”?");
    EXPECT_EQ(single.informativeText.substr(single.informativeText.rfind('\n') + 1), "one  \u2022  1 KB");
}

TEST_F(FileCommandsTests, TheConfirmationNotesLockedAndCloudOnlyItemsLockedFirst)
{
    auto provider = std::make_shared<TestCloudProvider>();
    const CloudFiles::ScopedProvider scoped(provider);
    const auto items = makeFolder("Notes");
    testing::writeFile(items / "cloud.txt", "");
    testing::writeFile(items / "locked.txt", "locked");
    provider->makeDataless(items / "cloud.txt");
    // Asks without confirming, so the files stay and can be used again for the next call. The text
    // is cut at the bullet, which drops the names and keeps the size and the notes.
    const auto notes = [&](const std::vector<fs::path>& paths) {
        commands->executePermanentDelete(paths);
        const auto& text = fakes.prompts.alerts.back().informativeText;
        return text.substr(text.find("\u2022"));
    };
    EXPECT_EQ(
        notes({items / "cloud.txt"}),
        "\u2022  Zero KB\nSome items are stored only in the cloud. Deleting them removes them from the cloud too.");

    // Keeps the file's own flags so they can be put back afterwards. The lock is added to them
    // with a bitwise or, which leaves the other flags as they are.
    unsigned flags = 0;
    const auto locked = (items / "locked.txt").native();
    if (LockFlags::flagsAt(AT_FDCWD, locked, flags) != 0 ||
        LockFlags::setFlagsAt(AT_FDCWD, locked, flags | LockFlags::immutable) != 0)
        QUORVEX_CANNOT_RUN_HERE("this file system keeps no lock flags");
    // The cloud file is passed first, yet the lock note leads, so the order of the notes does not
    // follow the list. The size is the six characters of “locked” plus nothing for the empty cloud
    // file. The flags are restored before any check, so the file does not stay locked for the
    // cleanup.
    const auto both = notes({items / "cloud.txt", locked});
    (void)LockFlags::setFlagsAt(AT_FDCWD, locked, flags);
    EXPECT_EQ(both,
              "\u2022  6 bytes\nSome items are locked. They will be unlocked and deleted.\n"
              "Some items are stored only in the cloud. Deleting them removes them from the cloud too.");
    EXPECT_TRUE(fs::exists(locked));
}

TEST_F(FileCommandsTests, ADeleteTakesTheItemsOutOfTheSessionAndTheShelfAndTellsTheirFolders)
{
    const auto items = makeFolder("Items");
    for (const auto* name : {"a.txt", "b.txt", "kept.txt"}) testing::writeFile(items / name, name);
    // One doomed file is in the cut session and the other on the shelf, so each clean-up is tested
    // by itself; kept.txt must outlive the delete in both the session and the folder's listing.
    services.clipboardService.stageCut({items / "a.txt", items / "kept.txt"});
    fakes.dropShelf().addURLs({items / "b.txt"});
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};

    commands->executePermanentDelete({items / "a.txt", items / "b.txt"});
    finishBackgroundWork();
    EXPECT_FALSE(fs::exists(items / "a.txt"));
    EXPECT_FALSE(fs::exists(items / "b.txt"));
    // One change was published for the whole delete, and staging the cut through the service
    // beforehand added none.
    ASSERT_EQ(publishedSessions.size(), 1u);
    EXPECT_EQ(publishedSessions[0].itemPaths(), std::set<std::string>{(items / "kept.txt").string()});
    EXPECT_TRUE(fakes.dropShelf().added.empty());
    // Both files lay in the same folder, which is reported once and not once per file.
    EXPECT_EQ(fakes.workspace.changed, std::vector<fs::path>{items});
    EXPECT_TRUE(historyHeldAsStored());
    EXPECT_EQ(latestHistoryKind(), FileOperationKind::permanentDelete);
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"Permanently deleted: 2", false}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{"Permanently deleted: 2"});
}

TEST_F(FileCommandsTests, ADeleteOfVanishedItemsReportsZeroWithTheSound)
{
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};
    // Paths that no longer exist still go through the confirmation and the background work; the
    // outcome is a count of zero and not an error.
    commands->executePermanentDelete({folder / "gone-1", folder / "gone-2"});
    finishBackgroundWork();
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{"Permanently deleted: 0", false}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{"Permanently deleted: 0"});
    // Nothing deleted: the session, the shelf and the history are left alone.
    EXPECT_TRUE(publishedSessions.empty());
    EXPECT_TRUE(historyHeldAsStored());
}

TEST_F(FileCommandsTests, ADeleteThatEndsAfterTheCommandsAreGoneTellsNobody)
{
    const auto file = folder / "late.txt";
    testing::writeFile(file, "late");
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};
    commands->executePermanentDelete({file});
    // The commands go away between the start of the delete and the delivery of its result. The
    // result is still queued on the fake main thread, and running it must not touch the destroyed
    // object. The file is gone all the same, so dropping the commands does not call off a
    // confirmed delete.
    commands.reset();
    finishBackgroundWork();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_TRUE(publishedSessions.empty());
}

// Folder utilities.

TEST_F(FileCommandsTests, GroupingMovesTheItemsIntoANewFolderAndRevealsIt)
{
    const auto items = makeFolder("Items");
    for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(items / name, name);
    commands->executeGroupIntoFolder({items / "a.txt", items / "b.txt"});
    const auto grouped = items / "New folder with items";
    EXPECT_TRUE(fs::exists(grouped / "a.txt"));
    EXPECT_TRUE(fs::exists(grouped / "b.txt"));
    EXPECT_EQ(banner(), "Grouped into “New folder with items” — items moved: 2");
    EXPECT_FALSE(bannerIsError());
    EXPECT_EQ(fakes.workspace.revealed, (std::vector<std::vector<fs::path>>{{grouped}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_TRUE(feedback.notifications.empty());
    EXPECT_TRUE(historyHeldAsStored());
    EXPECT_EQ(latestHistoryKind(), FileOperationKind::move);

    // Items that vanished meanwhile still give (and show) a folder, empty.
    commands->executeGroupIntoFolder({items / "gone.txt"});
    // The earlier group already has the plain name, so this one gets “(2)”; a new folder, by
    // contrast, is numbered without brackets.
    EXPECT_EQ(banner(), "Grouped into “New folder with items (2)” — items moved: 0");
    EXPECT_TRUE(fs::is_empty(items / "New folder with items (2)"));
    EXPECT_EQ(fakes.workspace.revealed.back(), (std::vector<fs::path>{items / "New folder with items (2)"}));

    // Nothing to group: nothing shown.
    feedback.clear();
    commands->executeGroupIntoFolder({});
    EXPECT_TRUE(feedback.banners.empty());

    // A home folder among the items: the error, explained by the first item's folder.
    commands->executeGroupIntoFolder({home.home() / "Documents", home.home()});
    // Documents is the first item and its parent is the home folder, which is therefore the
    // fallback directory. The error itself comes from the second item, the home folder.
    ASSERT_EQ(feedback.utilityErrors.size(), 1u);
    ASSERT_TRUE(feedback.utilityErrors[0].error);
    EXPECT_TRUE(feedback.utilityErrors[0].error->is<QuorvexError::ProtectedPath>());
    EXPECT_EQ(feedback.utilityErrors[0].fallbackDirectory, home.home());
    EXPECT_TRUE(historyHeldAsStored());
}

TEST_F(FileCommandsTests, FlattenSaysAlreadyFlatOnlyWhenNothingMovedAndNothingWasLeft)
{
    struct Case {
        std::string name;
        ConflictResolutionStrategy strategy;
        std::vector<std::string> files;  // relative to the folder flattened
        std::string banner;
    };
    // In “Nested”, sub/a.txt and sub/deeper/b.txt move up, which makes 2; the first clashes with
    // the a.txt at the top and is given a number. In “Clashing”, skip leaves sub/a.txt where it is
    // and moves sub/b.txt, so one is moved and one is reported as left. None of these outcomes
    // counts as an error.
    const std::vector<Case> cases{
        {"Flat", ConflictResolutionStrategy::ask, {"a.txt"}, "“Flat” has no subfolders to flatten."},
        {"Empty", ConflictResolutionStrategy::ask, {}, "“Empty” has no subfolders to flatten."},
        {"Nested",
         ConflictResolutionStrategy::ask,
         {"a.txt", "sub/a.txt", "sub/deeper/b.txt"},
         "Flattened “Nested” — files moved up: 2"},
        // Every clashing file left in place: not flat, though nothing moved; what was left is told.
        {"Clashing",
         ConflictResolutionStrategy::skip,
         {"a.txt", "sub/a.txt", "sub/b.txt"},
         "Flattened “Clashing” — files moved up: 1\nLeft as they were: 1. a.txt"},
    };
    for (const auto& c : cases) {
        // Set anew for each case; the commands made at the start pick it up.
        settings.conflictStrategy = c.strategy;
        const auto target = makeFolder(c.name);
        for (const auto& file : c.files) {
            fs::create_directories((target / file).parent_path());
            testing::writeFile(target / file, file);
        }
        feedback.clear();
        commands->executeFlattenFolder(target);
        EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{c.banner, false}})) << c.name;
        EXPECT_EQ(feedback.notifications, (std::vector<std::string>{c.banner})) << c.name;
        EXPECT_EQ(feedback.sounds, 1) << c.name;
    }
    // With "ask" clashing names are numbered without a question.
    EXPECT_TRUE(fs::exists(folder / "Nested/a 2.txt") || fs::exists(folder / "Nested/a (2).txt"));
    // “Ask” would suggest a question for the clash in “Nested”, but flattening settles it without
    // an alert.
    EXPECT_TRUE(fakes.prompts.alerts.empty());
    EXPECT_TRUE(historyHeldAsStored());

    // A file is no folder to flatten; a denial there would be explained by the path itself.
    const auto file = folder / "plain.txt";
    testing::writeFile(file, "x");
    commands->executeFlattenFolder(file);
    ASSERT_EQ(feedback.utilityErrors.size(), 1u);
    ASSERT_TRUE(feedback.utilityErrors[0].error);
    EXPECT_TRUE(feedback.utilityErrors[0].error->is<QuorvexError::DestinationNotDirectory>());
    // Flattening gives the path itself as the fallback, where grouping gives the parent of its
    // first item.
    EXPECT_EQ(feedback.utilityErrors[0].fallbackDirectory, file);
}

// Each command whose history record could not be written still tells what it did, and hands the
// reason on for the user to hear it can't be undone.
TEST_F(FileCommandsTests, ACommandWhoseRecordCannotBeWrittenHandsOnWhy)
{
    const auto items = makeFolder("Items");
    for (const auto* name : {"a.txt", "b.txt", "doomed.txt"}) testing::writeFile(items / name, name);
    testing::writeFile(items / "sub" / "c.txt", "c");
    // Makes writes to the history file fail as on a full disk until the end of the test. The other
    // files are not affected, so the operations themselves succeed and just their records are
    // lost.
    const AtomicFile::ScopedWriteFaults full({container.historyFileURL()}, ENOSPC);
    struct Case {
        std::string name;
        std::function<void()> run;
        FileOperationKind kind;
    };
    // The cases share one folder and run in this order. Grouping takes a.txt, flattening still
    // finds sub/c.txt to move up, and doomed.txt lies at the top throughout, ready for the delete.
    const std::vector<Case> cases{
        {"new file", [&] { commands->executeCreateNewFile(items, "builtin.md"); }, FileOperationKind::createFile},
        {"new folder",
         [&] {
             fakes.prompts.textAlertAnswers = {"Reports"};
             commands->createNewFolderFromService(items);
         },
         FileOperationKind::createFolder},
        {"group", [&] { commands->executeGroupIntoFolder({items / "a.txt"}); }, FileOperationKind::move},
        {"flatten", [&] { commands->executeFlattenFolder(items); }, FileOperationKind::move},
        {"permanent delete",
         [&] {
             fakes.prompts.alertAnswers = {firstButtonReturn + 1};
             commands->executePermanentDelete({items / "doomed.txt"});
             // The failed record is announced when the result is delivered, so without this step
             // the checks in the loop would find nothing.
             finishBackgroundWork();
         },
         FileOperationKind::permanentDelete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a size of one means this command announced its failure
        // exactly once.
        notUndoable.clear();
        feedback.clear();
        c.run();
        ASSERT_EQ(notUndoable.size(), 1u) << banner();
        // ENOSPC from the write arrives as the matching error type, so the real reason is kept on
        // the way to the signal.
        EXPECT_TRUE(notUndoable[0].first.is<QuorvexError::InsufficientDiskSpace>());
        EXPECT_EQ(notUndoable[0].second, c.kind);
        // What was done is told first, as ever.
        ASSERT_FALSE(feedback.banners.empty());
        EXPECT_FALSE(feedback.banners.front().isError) << feedback.banners.front().message;
    }
    // The folder was empty when the later flatten ran over its parent, and it is still there.
    EXPECT_TRUE(fs::exists(items / "Reports"));
    EXPECT_FALSE(fs::exists(items / "doomed.txt"));
}

}  // namespace
}  // namespace quorvex
