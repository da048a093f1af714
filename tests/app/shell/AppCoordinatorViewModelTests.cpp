/*
 * Drives AppCoordinatorViewModel through its start, reloads, queued commands, prompts, error texts
 * and settings changes, with fakes in place of the desktop services and a real shared folder on
 * disk. The tests compare three places that must agree: the state the coordinator shows, the files
 * read back through fresh repositories, and the mirror read through SharedStateBridge. Changes
 * from outside are made by another process, and LockHolder keeps the folder locked from a child
 * process to show what a blocked read or write does. Much of the work finishes later, so tests
 * turn the event loop or run the fakes' pending main thread work before they look.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/main/ServicesProviderCoordinator.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/ViewTexts.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/CutIconDimmingService.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/AnotherProgram.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/Unprivileged.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::CallLog;

class AppCoordinatorViewModelTests : public testing::CoordinatorFixture {};

// Makes a history record of one item moved from /a/x to /b/x. The files need not exist, because
// the tests read such records and never undo them; the kind and isUndone decide whether a record
// counts as undoable.
FileOperationRecord record(FileOperationKind kind, bool isUndone = false)
{
    return FileOperationRecord(kind, {MovedItemPair("/a/x", "/b/x")}, "/b", Dates::now(), isUndone);
}

TEST_F(AppCoordinatorViewModelTests, AFirstStartOnAnEmptyFolderTakesDefaultsAndPublishesThemInOrder)
{
    auto& coordinator = start(true);
    EXPECT_EQ(coordinator.settings(), AppSettings{});
    EXPECT_TRUE(coordinator.cutSession().isEmpty());
    EXPECT_TRUE(coordinator.authorizedFolders().empty());
    EXPECT_TRUE(coordinator.history().empty());
    EXPECT_FALSE(coordinator.feedbackBanner());
    EXPECT_FALSE(coordinator.availableLanguages().empty());

    const auto session = SharedStateBridge::readSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isEmpty());
    const auto settings = SharedStateBridge::readSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->settings, AppSettings{});
    // An explicit false and not an absent value: absent would mean that nothing was published, as
    // in the next test.
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), std::optional<bool>(false));

    // The whole log is compared, so an extra call at start-up fails this test just as a missing or
    // reordered one does.
    const CallLog expected{"shelf.favorites 0",
                           "extension.isEnabled",
                           "login.ensureRegistered true",
                           "monitor.updateStagedSession true",
                           "hotkeys.apply",
                           "monitor.updateShortcuts",
                           "extension.checkAsync"};
    EXPECT_EQ(fakes.log, expected);
    // The thorough check was started but has no answer yet; tests give one with
    // extensionStatus.answer.
    EXPECT_EQ(fakes.extensionStatus.pending.size(), 1u);
}

TEST_F(AppCoordinatorViewModelTests, WithoutTheMirrorNothingIsPublished)
{
    start(false);
    // The getters return an optional, so "nothing published" can be told from an empty session,
    // default settings or a false flag.
    EXPECT_FALSE(SharedStateBridge::readSession());
    EXPECT_FALSE(SharedStateBridge::readSettings());
    EXPECT_FALSE(SharedStateBridge::readHasUndoableMove());
}

TEST_F(AppCoordinatorViewModelTests, TheLatestUndoableRecordIsTheNewestThatCanBeUndone)
{
    const OperationHistoryRepository history(container);
    const auto undoable = record(FileOperationKind::move);
    history.append(undoable, 50);
    // Three newer records that cannot be undone lie on top of the move, so taking simply the
    // newest record would give the wrong one.
    for (int i = 0; i < 3; ++i) history.append(record(FileOperationKind::createFile), 50);
    auto& coordinator = start();
    ASSERT_EQ(coordinator.history().size(), 4u);
    ASSERT_TRUE(coordinator.latestUndoableRecord());
    EXPECT_EQ(coordinator.latestUndoableRecord()->id, undoable.id);
    EXPECT_EQ(SharedStateBridge::readHasUndoableMove(), std::optional<bool>(true));
}

TEST_F(AppCoordinatorViewModelTests, AHistoryOfUndoneRecordsHasNothingToUndo)
{
    OperationHistoryRepository(container).append(record(FileOperationKind::move, true), 50);
    // The one record is a move, a kind that can be undone, but it has been undone already and must
    // not be offered again.
    EXPECT_FALSE(start().latestUndoableRecord());
}

TEST_F(AppCoordinatorViewModelTests, TheMonitorAndTheViewsHearOfTheSessionOnlyWhenItChanged)
{
    auto& coordinator = start();
    fakes.log.clear();
    QSignalSpy changes(&coordinator.cutSessionStore(), &CutSessionStore::changed);
    // Setting an equal session is no change: it gives neither a signal nor a call to the monitor.
    coordinator.cutSessionStore().set(coordinator.cutSession());
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(fakes.log.empty());
    auto bigger = coordinator.cutSession();
    bigger.items.push_back(CutItem("/tmp/one"));
    coordinator.cutSessionStore().set(bigger);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(fakes.log, (CallLog{"monitor.updateStagedSession true"}));

    // A reload that reads the session shown leaves the views' rows alone.
    const auto file = makeFolder("items") / "a.txt";
    testing::writeFile(file, "a");
    (void)CutClipboardService(container).stageCut({file});
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return coordinator.cutSession().itemPaths() == std::set<std::string>{file.string()}; }));
    // Staging may have left a reload on its way. This first round lets it finish, so that the
    // signals counted after clear() belong to the second reload alone, which reads what is already
    // shown.
    testing::refreshAllAndWait(coordinator);
    changes.clear();
    testing::refreshAllAndWait(coordinator);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(AppCoordinatorViewModelTests, AQuickNoKeepsTheExtensionFlagUntilTheThoroughCheckAnswers)
{
    auto& coordinator = start();
    fakes.extensionStatus.answer(true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.isExtensionEnabled(); }));
    // The reload must not lower the flag by itself; it falls further down, when the pending
    // thorough check is answered with no.
    testing::refreshAllAndWait(coordinator);
    EXPECT_TRUE(coordinator.isExtensionEnabled());
    fakes.extensionStatus.answer(false);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !coordinator.isExtensionEnabled(); }));
}

TEST_F(AppCoordinatorViewModelTests, TheSameMessageTwiceIsTwoBanners)
{
    auto& coordinator = start();
    QSignalSpy changes(&coordinator, &AppCoordinatorViewModel::feedbackBannerChanged);
    coordinator.setFeedbackBanner(FeedbackBanner("Done", false));
    // A copy, because the next call replaces the banner this refers to. Two banners with the same
    // text still compare unequal, which is why the second one is signalled as a change of its own.
    const auto first = *coordinator.feedbackBanner();
    coordinator.setFeedbackBanner(FeedbackBanner("Done", false));
    EXPECT_EQ(changes.count(), 2);
    EXPECT_NE(first, *coordinator.feedbackBanner());
    // An invalid QVariant is how a write to the property clears the banner.
    coordinator.setFeedbackBannerValue(QVariant());
    EXPECT_FALSE(coordinator.feedbackBanner());
}

TEST_F(AppCoordinatorViewModelTests, StateWrittenByTheOtherProgramIsReloadedOnStateChanged)
{
    AppSettings settings;
    settings.excludedPatterns = {".git", "build"};
    // Saved before the coordinator exists, so this part covers the read at start-up; the staging
    // below covers the reload that a notice sets off.
    SettingsRepository(container).save(settings);
    // The file alone: the pasteboards are this process's own.
    auto& coordinator = start(false);
    EXPECT_EQ(coordinator.settings().excludedPatterns, (std::vector<std::string>{".git", "build"}));

    const auto file = makeFolder("items") / "a.txt";
    testing::writeFile(file, "a");
    // The extension stages on its own and announces it.
    testing::inAnotherProgram([&] { (void)CutClipboardService(container).stageCopy({file}); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().count() == 1; }));
    EXPECT_EQ(coordinator.cutSession().mode, TransferOperationMode::copy);
}

// The other program holds the shared folder's lock (a descriptor this child inherited from the
// parent, which let go of its own) until it is told to let go, or at the latest after a while.
class LockHolder {
public:
    // The pipe has to exist before the fork, so that both processes share it. The child waits for
    // one byte on it, at most 30 seconds, so a test that dies does not leave the folder locked for
    // good. It leaves through _exit, which runs no destructors or exit handlers of the test
    // program it was copied from.
    explicit LockHolder(const fs::path& file)
    {
        EXPECT_EQ(::pipe(release_), 0);
        const CoordinationLock lock(file, CoordinationLock::Mode::writing);
        pid_ = quorvex::testing::forkWhenQuiet();
        if (pid_ == 0) {
            pollfd told{release_[0], POLLIN, 0};
            ::poll(&told, 1, 30000);
            ::_exit(0);
        }
    }
    ~LockHolder() { letGo(); }
    // Waits for the child to exit before it returns, so the child's hold on the lock is gone by
    // then and a caller may write straight away. A second call, such as the destructor's after an
    // explicit one, finds pid_ at -1 and does nothing.
    void letGo()
    {
        if (pid_ <= 0) return;
        (void)!::write(release_[1], "x", 1);
        ::waitpid(pid_, nullptr, 0);
        for (const int end : release_) ::close(end);
        pid_ = -1;
    }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(AppCoordinatorViewModelTests, ALockedSharedFolderLeavesTheStateShownAndTheMainLoopFree)
{
    auto& coordinator = start();
    AppSettings settings;
    settings.excludedPatterns = {"kept-out"};
    // Its notice is answered on the main loop's next turn, while another program holds the lock.
    testing::inAnotherProgram([&] { SettingsRepository(container).save(settings); });
    LockHolder otherProgram(container.settingsFileURL());

    const auto saidLocked = [&] { return logged.contain("keeps the shared state locked"); };
    // The wait for the lock happens off the main loop, which goes on turning meanwhile.
    ASSERT_TRUE(testing::processEventsUntil(saidLocked));
    // The reload is still under way and has touched nothing shown: the patterns are the defaults,
    // not the "kept-out" already in the file.
    EXPECT_TRUE(coordinator.isReloading());
    EXPECT_EQ(coordinator.settings().excludedPatterns, AppSettings{}.excludedPatterns);

    otherProgram.letGo();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator.isReloading(); }));
    EXPECT_EQ(coordinator.settings().excludedPatterns, std::vector<std::string>{"kept-out"});
    // The log tells the end of the wait once, however often the lock was tried meanwhile.
    EXPECT_EQ(logged.count("can be read again"), 1u);
}

// Staging commands taken in while another program kept the shared folder locked once left the
// queue and were dropped ("staging failed"). They stay queued, in order, and run once it is free.
TEST_F(AppCoordinatorViewModelTests, CommandsTakenWhileTheFolderIsLockedStayQueuedAndRunOnceItIsFree)
{
    auto& coordinator = start();
    const auto items = makeFolder("items");
    std::vector<std::string> paths;
    // Eleven files for three routes: item 0 is cut, items 1 to 9 are appended through the queue,
    // and item 10 is appended through the mirror.
    for (int index = 0; index < 11; ++index) {
        paths.push_back((items / ("item " + std::to_string(index))).string());
        testing::writeFile(paths.back(), "x");
    }
    const CommandQueueRepository queue(container);
    queue.enqueue(FinderCommandAction::cutItems({paths[0]}));
    for (int index = 1; index < 10; ++index) queue.enqueue(FinderCommandAction::appendCutItems({paths[index]}));
    const PendingFinderCommand mirrored(FinderCommandAction::appendCutItems({paths[10]}));
    SharedStateBridge::enqueueCommand(mirrored);
    LockHolder otherProgram(container.cutSessionFileURL());
    coordinator.processPendingCommands();
    // The mirrored one waits in the queue behind the others, and has left the mirror.
    EXPECT_EQ(testing::queuedCommandFiles(container), 11u);
    EXPECT_EQ(CommandQueueRepository(container).pending().back().command.id, mirrored.id);
    EXPECT_EQ(SharedStateBridge::pendingCommandsWithoutWaiting(), std::vector<PendingFinderCommand>{});
    // Nothing is staged and no command counts as processed. A command marked as processed here
    // might be skipped when the queue runs again.
    EXPECT_TRUE(coordinator.cutSession().isEmpty());
    EXPECT_TRUE(coordinator.processedCommandIDs().empty());

    otherProgram.letGo();
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().count() == 11; }));
    std::vector<std::string> staged;
    for (const auto& stagedItem : CutClipboardService(container).currentSession().items)
        staged.push_back(stagedItem.path);
    // The order matters, not just the count: a cut that ran after some appends would have replaced
    // them, and an append out of turn would show up here as a swapped path.
    EXPECT_EQ(staged, paths);
    EXPECT_EQ(testing::queuedCommandFiles(container), 0u);
    EXPECT_TRUE(SharedStateBridge::dequeueCommands().empty());
}

TEST_F(AppCoordinatorViewModelTests, NoticesDuringAReloadMakeExactlyOneMoreReload)
{
    auto& coordinator = start();
    testing::inAnotherProgram([&] {
        const OperationHistoryRepository history(container);
        for (int i = 0; i < 50; ++i) history.append(record(FileOperationKind::move), 50);
    });
    // A full reload reads the settings each time.
    const auto reloads = [start = SettingsRepository::readCount()] { return SettingsRepository::readCount() - start; };
    const auto settled = [&] { return coordinator.history().size() == 50u && !coordinator.isReloading(); };

    // Posts waiting together are answered by one delivery; those that come while it reads make
    // one more reload at most.
    const auto historyReads = OperationHistoryRepository::readCount();
    // These join the notices from the other process that may still be waiting. The loop has not
    // turned since, so they wait together and one delivery answers them.
    for (int i = 0; i < 200; ++i) NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
    ASSERT_TRUE(testing::processEventsUntil(settled));
    // The changed file alone is read, once.
    EXPECT_EQ(OperationHistoryRepository::readCount() - historyReads, 1u);
    // The settings file did not change, so a notice about the history must not cause it to be
    // read.
    EXPECT_EQ(reloads(), 0u);

    // The same for requests of a whole reload.
    for (int i = 0; i < 200; ++i) coordinator.refreshAll();
    ASSERT_TRUE(testing::processEventsUntil(settled));
    // The first of the 200 requests starts a reload, and the other 199 fall into the one that may
    // follow it: at least one read, at most two, never 200.
    EXPECT_GE(reloads(), 1u);
    EXPECT_LE(reloads(), 2u);
}

TEST_F(AppCoordinatorViewModelTests, AChangeMadeHereWhileAReloadReadsIsKept)
{
    auto& coordinator = start();
    coordinator.refreshAll();
    // The reload has begun, but its result can arrive only when the loop turns, so this change
    // comes in between. A result read before the change must not replace it when it is delivered.
    coordinator.updateSettings([](AppSettings& settings) { settings.excludedPatterns = {"made-here"}; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator.isReloading(); }));
    EXPECT_EQ(coordinator.settings().excludedPatterns, std::vector<std::string>{"made-here"});
    // The file is checked as well as the state shown, because a stale reload could undo the change
    // in either place.
    EXPECT_EQ(SettingsRepository(container).load(false).excludedPatterns, std::vector<std::string>{"made-here"});
}

// Commands keep coming while one asks the user: they wait, and ask one after another.
TEST_F(AppCoordinatorViewModelTests, CommandsThatComeWhileAPromptIsUpAskOneAfterAnother)
{
    // Real Qt dialogs in place of the fake prompts, so the coordinator has to be rebuilt with
    // them; its other parts stay the fixture's fakes.
    QtUserPrompts prompts;
    const auto fake = fakes.parts();
    coordinator = std::make_unique<AppCoordinatorViewModel>(
        container,
        CoordinatorParts{prompts, fake.feedbackNotifier, fake.powerAndVolumeService, fake.globalShortcutManager,
                         fake.finderShortcutMonitor, fake.extensionStatusService, fake.loginItemService,
                         fake.transferQueueManager, fake.toolWindows, fake.workspace, fake.pasteboard,
                         fake.activateApplication, fake.systemPreferredLanguages, fake.finderBridge, fake.toolModels});
    const std::vector<fs::path> folders{makeFolder("first"), makeFolder("second"), makeFolder("third")};
    const auto send = [&](const fs::path& folder) {
        CommandQueueRepository(container).enqueue(FinderCommandAction::createNewFolder(folder.string()));
    };

    std::vector<std::string> asked;
    int mostShown = 0;
    bool othersSent = false;
    bool othersTakenIn = false;
    // Plays the user. A timer is needed because a modal dialog runs an event loop of its own, in
    // which the code after exec does not go on but timers still fire.
    QTimer user;
    user.setInterval(5);
    QObject::connect(&user, &QTimer::timeout, [&] {
        int shown = 0;
        for (auto* window : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(window) != nullptr && window->isVisible()) ++shown;
        // Counted on each tick, before anything is answered, so two dialogs open side by side
        // would be caught even if both were accepted later.
        mostShown = std::max(mostShown, shown);
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        // The first time a dialog is seen, the other two commands are sent and the dialog is left
        // open, so that they arrive while it is up.
        if (!othersSent) {
            othersSent = true;
            send(folders[1]);
            send(folders[2]);
            // After the wake-ups the two commands sent.
            QTimer::singleShot(0, [&] { othersTakenIn = true; });
            return;
        }
        // Accepting earlier could close the first dialog before the two commands were taken in,
        // and the test would no longer show that they wait.
        if (!othersTakenIn) return;
        for (const auto& folder : folders) {
            const auto name = QString::fromStdString(folder.filename().string());
            const auto labels = dialog->findChildren<QLabel*>();
            // A prompt names its folder in one of its labels, which tells which command is asking.
            if (std::any_of(labels.begin(), labels.end(), [&](auto* label) { return label->text().contains(name); }))
                asked.push_back(name.toStdString());
        }
        dialog->accept();
    });
    user.start();
    send(folders[0]);
    coordinator->processPendingCommands();
    // Accepting a prompt creates a file with the suggested name, so a folder that is no longer
    // empty means its command has run to the end.
    const auto madeIn = [](const fs::path& folder) { return !fs::is_empty(folder); };
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::all_of(folders.begin(), folders.end(), madeIn); }));
    EXPECT_EQ(mostShown, 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"first", "second", "third"}));
}

// Every other way in that may end in a prompt waits for the one that is up, then runs in turn.
TEST_F(AppCoordinatorViewModelTests, HotKeysShortcutsServicesAndTheShelfWaitForAPromptThatIsUp)
{
    auto& coordinator = start();
    const auto file = makeFolder("items") / "a.txt";
    testing::writeFile(file, "a");
    AppServicesCoordinator services(coordinator);
    // The first three routes stage one file, so they start from an empty session and end with a
    // count of 1. The hot key cancels a cut, so it needs something staged before and ends with 0.
    const struct {
        const char* route;
        bool stagedBefore;
        std::function<void()> send;
    } cases[] = {
        {"services", false, [&] { services.stageCopyFromService({file}, false); }},
        {"file manager shortcut", false, [&] { fakes.shortcutMonitor.onCopySelection({file}, false); }},
        {"drop shelf", false, [&] { fakes.dropShelf().notifier.copyRequested({file}); }},
        {"hot key", true, [&] { fakes.globalShortcuts.trigger(GlobalShortcutAction::cancelCut); }},
    };
    for (const auto& c : cases) {
        coordinator.clearCutQueue();
        if (c.stagedBefore) coordinator.transferCommands().stageCopyFromService({file}, false);
        const std::size_t expected = c.stagedBefore ? 0 : 1;
        // While this object lives, the prompt queue takes a prompt to be up; no dialog is needed
        // for it.
        auto prompt = std::make_unique<PromptQueue::ShownPrompt>();
        c.send();
        QCoreApplication::processEvents();
        // The events have been processed once, so a route that did not wait would have reached its
        // count by now.
        EXPECT_NE(coordinator.cutSession().count(), expected) << c.route;
        prompt.reset();
        EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().count() == expected; }))
            << c.route;
    }
}

// Another program keeping the shared folder locked costs a write, never the main loop: the
// change fails with its reason, logged and shown in the user's language, and the file keeps what
// it held; a change of the settings is told as saved once the lock is let go, and then lands.
TEST_F(AppCoordinatorViewModelTests, AWriteToAFolderLockedElsewhereFailsWithABannerInsteadOfWaiting)
{
    // German is saved before the start, so that the banners can be seen to come from the user's
    // language and not from the default one.
    AppSettings german;
    german.preferredLanguageCode = "de";
    SettingsRepository(container).save(german);
    auto& coordinator = start();
    const auto told =
        coordinator.t(LocalizationKey::errorStateNotSaved, {coordinator.t(LocalizationKey::errorStateLocked)});
    // Guards the comparisons below: if the translation were missing, both sides would fall back to
    // the same text and still match. So the beginning is checked against literal German.
    ASSERT_EQ(told.rfind("Ihre Änderung", 0), 0u) << told;
    const auto toldLater = coordinator.t(LocalizationKey::feedbackStateSavedWhenUnlocked);
    ASSERT_EQ(toldLater.rfind("Ein anderes Programm", 0), 0u) << toldLater;
    const auto file = makeFolder("items") / "a.txt";
    testing::writeFile(file, "a");
    // Gives clearHistory something to remove; with an empty history an unchanged file would prove
    // nothing.
    OperationHistoryRepository(container).append(record(FileOperationKind::move), 50);
    testing::refreshAllAndWait(coordinator);
    const auto settingsBefore = AtomicFile::read(container.settingsFileURL());
    const auto historyBefore = AtomicFile::read(container.historyFileURL());
    // The member banner is a reference to told or toldLater, which outlive the table. The settings
    // change is held back and told as such, while staging and clearing the history are refused
    // outright.
    const struct {
        const char* write;
        std::function<void()> run;
        const std::string& banner;
    } cases[] = {
        {"settings not saved",
         [&] { coordinator.updateSettings([](AppSettings& settings) { settings.excludedPatterns = {"new"}; }); },
         toldLater},
        {"staging failed", [&] { coordinator.transferCommands().stageCopyFromService({file}, false); }, told},
        {"the history was not cleared", [&] { coordinator.clearHistory(); }, told},
    };
    LockHolder otherProgram(container.settingsFileURL());
    for (const auto& c : cases) {
        // Banner and log are emptied before each write, so what is found afterwards was caused by
        // this write and not by the one before.
        coordinator.setFeedbackBanner(std::nullopt);
        logged.clear();
        c.run();
        EXPECT_TRUE(bannerIsError()) << c.write;
        EXPECT_EQ(banner(), c.banner) << c.write;
        EXPECT_TRUE(std::ranges::any_of(logged.messages(), [&](const auto& line) { return line.starts_with(c.write); }))
            << c.write;
    }
    // Compared while the lock is still held: the settings change is already shown, but the file
    // must not have been touched yet.
    EXPECT_EQ(AtomicFile::read(container.settingsFileURL()), settingsBefore);
    otherProgram.letGo();
    // A read of the file before the change lands finds it older than what is shown.
    testing::refreshAllAndWait(coordinator);
    // The reload may have read the old file, because the held write lands at a time of its own.
    // The change shown has to survive that.
    EXPECT_EQ(coordinator.settings().excludedPatterns, std::vector<std::string>{"new"});
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return SettingsRepository(container).load(false).excludedPatterns == std::vector<std::string>{"new"}; }));
    // The two refused writes stay refused: releasing the lock brings neither the clearing of the
    // history nor the staging back.
    EXPECT_EQ(AtomicFile::read(container.historyFileURL()), historyBefore);
    EXPECT_EQ(CutClipboardService(container).currentSession().count(), 0);
}

// Another program that keeps the shared folder locked costs the main loop one wait at most, not
// one per change: the changes after the first are handed on at once while it holds the lock, to
// be written once it lets go, and the first change once it let go is written.
TEST_F(AppCoordinatorViewModelTests, AFolderLockedElsewhereCostsTheLoopOneWaitNotOnePerChange)
{
    using namespace std::chrono;
    auto& coordinator = start();
    const auto change = [&](const std::string& pattern) {
        coordinator.updateSettings([&](AppSettings& settings) { settings.excludedPatterns = {pattern}; });
    };
    LockHolder otherProgram(container.settingsFileURL());
    const auto began = steady_clock::now();
    // Five changes one after another, without turning the loop. The bound below leaves room for
    // one full wait for the lock, so a second wait would break it unless the patience were under
    // 1.5 seconds.
    for (int index = 0; index < 5; ++index) {
        coordinator.setFeedbackBanner(std::nullopt);
        change("held " + std::to_string(index));
        EXPECT_EQ(banner(), coordinator.t(LocalizationKey::feedbackStateSavedWhenUnlocked));
    }
    // Generous for a busy machine; each change waiting for the holder took ten seconds.
    EXPECT_LT(steady_clock::now() - began, CoordinatorServices::sharedStateLockPatience + milliseconds(1500));

    otherProgram.letGo();
    coordinator.setFeedbackBanner(std::nullopt);
    change("free");
    EXPECT_FALSE(bannerIsError()) << banner();
    // Read right after the change, with no turn of the loop between: it was written within the
    // call, and none of the five held changes stands in its place.
    EXPECT_EQ(SettingsRepository(container).load(false).excludedPatterns, std::vector<std::string>{"free"});
}

// Started while another program keeps the shared folder locked, the application comes up on
// defaults without writing them over the user's settings, and shows the state once it is free.
TEST_F(AppCoordinatorViewModelTests, AStartOnAFolderLockedElsewhereShowsDefaultsUntilTheStateCanBeRead)
{
    // Settings, history, a staged item and a queued command are written while the folder is free,
    // so each has a value that differs from the defaults shown during the lock.
    AppSettings settings;
    settings.excludedPatterns = {"kept-out"};
    SettingsRepository(container).save(settings);
    OperationHistoryRepository(container).append(record(FileOperationKind::move), 50);
    CutClipboardService(container).stageCut({"/staged/a"});
    // Queued while the application was away: run on the defaults, it would drop "/staged/a".
    CommandQueueRepository(container).enqueue(FinderCommandAction::appendCutItems({"/staged/b"}));
    LockHolder otherProgram(container.settingsFileURL());

    auto& coordinator = start();
    EXPECT_EQ(coordinator.settings(), AppSettings{});
    EXPECT_TRUE(coordinator.history().empty());
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(banner(), coordinator.t(LocalizationKey::errorStateLockedAtStart));
    // Refused rather than made to defaults that would then be written over the user's settings.
    coordinator.updateSettings([](AppSettings& changed) { changed.playSoundOnComplete = false; });
    // The default is true and the change asked for false, so true means that the change was turned
    // down in memory too.
    EXPECT_TRUE(coordinator.settings().playSoundOnComplete);

    otherProgram.letGo();
    // Both conditions are needed: the coordinator may not be reloading for a moment between two
    // tries, with the defaults still on show.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return !coordinator.isReloading() && coordinator.settings().excludedPatterns == settings.excludedPatterns;
    }));
    EXPECT_EQ(coordinator.history().size(), 1u);
    // The whole settings are compared, so neither the defaults nor the refused sound setting has
    // reached the file; the next line checks the same for the mirror.
    EXPECT_EQ(SettingsRepository(container).load(false), settings);
    EXPECT_EQ(SharedStateBridge::readSettings()->settings, settings);
    // The queued command ran once the state was read, on the session as it stood.
    const std::set<std::string> staged{"/staged/a", "/staged/b"};
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().itemPaths() == staged; }));
    EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), staged);
}

// Error texts.

TEST_F(AppCoordinatorViewModelTests, EveryErrorHasItsText)
{
    auto& coordinator = start();
    using E = QuorvexError;
    // The start language is English. Most texts name just the last part of the path, so
    // "/home/u/Docs" gives “Docs”, while "/" has no such part and is shown whole. Sizes count in
    // thousands: 2500000 bytes are 2.5 MB and 4000 bytes are 4 KB. A negative amount of free space
    // reads as zero, and when the space needed is 0 the sentence leaves that amount out.
    const std::vector<std::pair<QuorvexError, std::string>> cases{
        {E::sourceNotFound("/tmp/x"), "“x” can’t be found."},
        {E::destinationNotDirectory("/tmp/x"), "“/tmp/x” can’t be found."},
        {E::cannotMoveIntoSelf("/a", "/a/b"), "A folder can’t be moved or copied into itself."},
        {E::sameSourceAndDestination("/a"), "These items are already in this folder."},
        {E::permissionDenied("/home/u/Docs"), "You don’t have permission to use “Docs”."},
        {E::readOnlyVolume("/"), "“/” is on a read-only disk."},
        {E::insufficientDiskSpace("/media/usb", 2500000, -5),
         "Not enough space in “usb”: 2.5 MB needed, Zero KB available."},
        {E::protectedPath("/usr/bin"), "“bin” is protected by the system and can’t be changed."},
        {E::cloudFileUnavailable("/c/Doc.pages", CloudUnavailableReason::accountUnreachable),
         "Cloud account unreachable: Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", CloudUnavailableReason::quotaExceeded),
         "Cloud storage full: Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", CloudUnavailableReason::networkOffline), "Offline: Doc.pages"},
        {E::cloudFileUnavailable("/c/Doc.pages", CloudUnavailableReason::syncStalled),
         "“Doc.pages” couldn’t be downloaded from the cloud."},
        {E::insufficientDiskSpace("/media/usb", 0, 4000), "There isn’t enough space on “usb” (4 KB available)."},
        {E::templateNotFound("builtin.xyz"), "The file template can’t be found."},
        {E::undoDestinationOccupied("/a/b.txt"), "Couldn’t put “b.txt” back: another item now has its place."},
        {E::invalidLanguagePack("Invalid language code."), "Invalid language code."},
        {E::underlyingFailure("Disk on fire"), "Disk on fire"},
        {E::emptyCutQueue(), "Nothing to paste. Cut or copy files in the file manager first."},
        {E::nothingToUndo(), "Nothing to undo"},
    };
    // The exception's own text is added on a failure to tell which of the cases went wrong.
    for (const auto& [error, text] : cases)
        EXPECT_EQ(coordinator.feedback().describeError(error), text) << QuorvexException(error).what();
}

// A banner still showing when the user picks another language takes that language's words; one
// whose words were given as they are (a sentence of another program) stays.
TEST_F(AppCoordinatorViewModelTests, AnOpenErrorBannerFollowsALanguageSwitch)
{
    auto& coordinator = start();
    const auto full = QuorvexError::insufficientDiskSpace("/media/usb", 2'500'000, 12'000);
    const auto compose = [&] { return coordinator.feedback().describeError(full); };
    // Passes the text together with the function that made it. The banner keeps its way to be
    // worded again, and a language switch calls it anew with the same error.
    coordinator.feedback().showComposedBanner(compose(), compose, true);
    // Banner updates are handed to the main thread, which the fake keeps pending until it is told
    // to run; without this call there is nothing to look at yet.
    fakes.mainThread.runPending();
    ASSERT_TRUE(coordinator.feedbackBanner());
    EXPECT_EQ(coordinator.feedbackBanner()->message, "Not enough space in “usb”: 2.5 MB needed, 12 KB available.");

    coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "de"; });
    fakes.mainThread.runPending();
    ASSERT_TRUE(coordinator.feedbackBanner());
    EXPECT_TRUE(coordinator.feedbackBanner()->isError);
    EXPECT_EQ(coordinator.feedbackBanner()->message, coordinator.feedback().describeError(full));
    // The comparison before this would also hold if the language had not switched at all, since
    // both sides would be English; the literal beginning shows that it is German now.
    EXPECT_EQ(coordinator.feedbackBanner()->message.rfind("Nicht genug Speicherplatz in „usb“", 0), 0u)
        << coordinator.feedbackBanner()->message;

    // Handed over without a composing function, so there is nothing to word it anew with and the
    // switch to French leaves it alone.
    coordinator.feedback().showBanner("Disk on fire", true);
    fakes.mainThread.runPending();
    coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "fr"; });
    fakes.mainThread.runPending();
    ASSERT_TRUE(coordinator.feedbackBanner());
    EXPECT_EQ(coordinator.feedbackBanner()->message, "Disk on fire");
}

TEST_F(AppCoordinatorViewModelTests, AUtilityPermissionErrorSaysWhatIsMissingWithoutAFolderPrompt)
{
    auto& coordinator = start();
    // Root's folder: "nobody" may read it but not write into it.
    const auto fallback = makeFolder("fallback");
    fs::permissions(fallback, fs::perms::others_read, fs::perm_options::add);
    // Reading the folder also needs the right to pass through each folder above it, so the loop
    // opens the way up to the root. Write permission is never added, and that is the lack the test
    // needs.
    for (auto path = fallback; path != path.root_path(); path = path.parent_path())
        fs::permissions(path, fs::perms::others_exec, fs::perm_options::add);
    // Reports a denial for one path with fallback as the folder that was to be written, and
    // returns the banner's text once the pending work has run.
    const auto reported = [&](const fs::path& denied) {
        coordinator.feedback().handleUtilityError(QuorvexException(QuorvexError::permissionDenied(denied.string())),
                                                  fallback);
        fakes.mainThread.runPending();
        return coordinator.feedbackBanner() ? coordinator.feedbackBanner()->message : std::string("<none>");
    };
    std::string whyNot;
    // The checks are made on one returned string, which gathers the banner, the notifications and
    // the number of folder prompts as they stood while the rights were dropped.
    const auto outcome = testing::runUnprivileged(
        [&] {
            std::string text = reported("/x/y") + "\n";
            for (const auto& posted : fakes.notifications.posted) text += posted.title + ": " + posted.body + "\n";
            text += std::to_string(fakes.prompts.openPanels.size()) + " prompts";
            return text;
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const std::string text = "You don’t have permission to write in “fallback”.";
    // The text appears twice, once as the banner and once as the body of the notification under
    // its title, and no folder prompt was opened.
    EXPECT_EQ(*outcome, text + "\nHalvetto: " + text + "\n0 prompts");

    // Root may write anywhere: the denial keeps its own text.
    EXPECT_EQ(reported("/x/y"), "You don’t have permission to use “y”.");
    EXPECT_TRUE(coordinator.feedbackBanner()->isError);
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
    EXPECT_TRUE(std::find(fakes.log.begin(), fakes.log.end(), "app.activate") == fakes.log.end());
}

TEST_F(AppCoordinatorViewModelTests, AnotherUtilityErrorShowsItsOwnTextOnly)
{
    auto& coordinator = start();
    coordinator.feedback().handleUtilityError(std::runtime_error("The PDF is damaged"), folder.path());
    // The banner is there before any pending work has run. Running that work afterwards must add
    // neither a notification nor a prompt, unlike the permission error above.
    ASSERT_TRUE(coordinator.feedbackBanner());
    EXPECT_EQ(coordinator.feedbackBanner()->message, "The PDF is damaged");
    EXPECT_TRUE(coordinator.feedbackBanner()->isError);
    fakes.mainThread.runPending();
    EXPECT_TRUE(fakes.notifications.posted.empty());
    EXPECT_TRUE(fakes.prompts.openPanels.empty());
}

// Settings.

TEST_F(AppCoordinatorViewModelTests, EverySettingsChangeRunsTheStepsInOrder)
{
    auto& coordinator = start();
    // The start has logged calls and posted notices of its own; they are dropped so that what
    // follows belongs to this one change.
    fakes.log.clear();
    notifications->clearPosted();
    QSignalSpy texts(&coordinator, &AppCoordinatorViewModel::textsChanged);
    coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "ar"; });
    // The exact list leaves no room for the start-up steps: a settings change neither registers
    // the login item nor checks the extension again.
    EXPECT_EQ(fakes.log, (CallLog{"shelf.favorites 0", "hotkeys.apply", "monitor.updateShortcuts"}));
    EXPECT_EQ(SettingsRepository(container).load(false).preferredLanguageCode, "ar");
    EXPECT_EQ(notifications->posted(),
              std::vector<std::string>{QuorvexIdentifiers::NamedNotification::settingsChanged()});
    EXPECT_EQ(coordinator.localization().currentLanguageCode(), "ar");
    EXPECT_TRUE(coordinator.isRTL());
    // One signal for the language and the writing direction together, so the views read their
    // texts again once and not twice.
    EXPECT_EQ(texts.count(), 1);
}

// The views read the coordinator's texts and writing direction by the names every view model
// has, in the language of the settings read at start-up.
TEST_F(AppCoordinatorViewModelTests, TheViewsReadTextsInTheStartLanguageByTheSharedNames)
{
    AppSettings settings;
    settings.preferredLanguageCode = "ar";
    SettingsRepository(container).save(settings);
    auto& coordinator = start();
    EXPECT_EQ(coordinator.localization().currentLanguageCode(), "ar");
    EXPECT_TRUE(coordinator.isRTL());

    const auto* meta = coordinator.metaObject();
    // Looked up by its name in the meta-object, as QML does it, so renaming the property fails
    // here although C++ callers of isRTL() would still compile.
    const auto property = meta->property(meta->indexOfProperty("isRTL"));
    ASSERT_TRUE(property.isValid());
    EXPECT_TRUE(property.read(&coordinator).toBool());
    EXPECT_EQ(property.notifySignal(), QMetaMethod::fromSignal(&LocalizedViewModel::textsChanged));
    QString text;
    // The call is resolved at run time from the name and the argument types, so a changed
    // signature makes invokeMethod return false instead of stopping the build.
    ASSERT_TRUE(QMetaObject::invokeMethod(&coordinator, "t", Q_RETURN_ARG(QString, text),
                                          Q_ARG(QString, QStringLiteral("nav.overview")),
                                          Q_ARG(QVariantList, QVariantList())));
    EXPECT_EQ(text, ViewTexts::text(coordinator.localization(), QStringLiteral("nav.overview"), {}));
    EXPECT_TRUE(text.contains(QString::fromStdString(coordinator.t(LocalizationKey::navOverview))));
}

// The views bind to the operation objects through these names; each is the coordinator's own,
// for as long as it lives.
TEST_F(AppCoordinatorViewModelTests, TheViewsReachTheOperationsThroughConstantProperties)
{
    auto& coordinator = start();
    const std::vector<std::pair<const char*, QObject*>> operations{
        {"shortcutCommands", coordinator.shortcutCommands()},
        {"settingsCommands", coordinator.settingsCommands()},
        {"toolCommands", coordinator.toolCommands()},
        {"fileCommands", coordinator.fileCommands()},
    };
    const auto* meta = coordinator.metaObject();
    for (const auto& [name, object] : operations) {
        const auto property = meta->property(meta->indexOfProperty(name));
        ASSERT_TRUE(property.isValid()) << name;
        // A constant property has no change signal, and a binding reads it once. That holds up
        // just as long as the coordinator never swaps the object.
        EXPECT_TRUE(property.isConstant()) << name;
        ASSERT_NE(object, nullptr) << name;
        EXPECT_EQ(property.read(&coordinator).value<QObject*>(), object) << name;
    }
    // The shortcut flags notify through the shortcut commands' own signals.
    const auto* shortcuts = coordinator.shortcutCommands()->metaObject();
    const auto granted = shortcuts->property(shortcuts->indexOfProperty("isAccessibilityGranted"));
    EXPECT_EQ(granted.notifySignal(), QMetaMethod::fromSignal(&ShortcutCommands::permissionFlagsChanged));
}

TEST_F(AppCoordinatorViewModelTests, EveryOperationThatChangesSettingsRunsTheSameSteps)
{
    auto& coordinator = start();
    const auto target = makeFolder("Target");
    const auto pack = folder / "xx.json";
    testing::writeFile(pack, R"({"code": "xx", "nativeName": "X", "englishName": "X", "isRTL": false,
                                 "strings": {"queue.empty": "leer"}})");
    // An operation may or may not change the settings: the random Uuid and "no-such-id" match
    // nothing and leave them as they were. The language pack comes last because its import changes
    // the language in use.
    auto& commands = *coordinator.settingsCommands();
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"toggleFavoriteDestination", [&] { commands.toggleFavoriteDestination(target); }},
        {"removeFavoriteDestination", [&] { commands.removeFavoriteDestination(Uuid::random()); }},
        {"updateExcludedPatternsText", [&] { commands.updateExcludedPatternsText(".git"); }},
        {"toggleExclusionPreset", [&] { commands.toggleExclusionPreset(".build"); }},
        {"addCustomTemplate", [&] { commands.addCustomTemplate("Notes", "md", ""); }},
        {"toggleTemplate", [&] { commands.toggleTemplate("no-such-id", false); }},
        {"deleteCustomTemplate", [&] { commands.deleteCustomTemplate("no-such-id"); }},
        {"promptImportCustomLanguagePack",
         [&] {
             // The answer has to be queued before the prompt is opened, since the fake prompt
             // takes it from there.
             fakes.prompts.openAnswers.push_back({pack});
             commands.promptImportCustomLanguagePack();
         }},
    };
    for (const auto& [name, operation] : operations) {
        fakes.log.clear();
        notifications->clearPosted();
        // Copied before the operation, to tell afterwards whether the settings changed and so
        // which calls to expect.
        const auto before = coordinator.settings();
        operation();
        // Settings left as they were change nothing beyond them.
        const auto steps =
            before == coordinator.settings()
                ? CallLog{}
                : CallLog{"shelf.favorites " + std::to_string(coordinator.settings().favoriteDestinations.size()),
                          "hotkeys.apply", "monitor.updateShortcuts"};
        // Unchanged settings must leave shelf, hot keys and monitor alone. The notice and the
        // saved file are checked in both cases: settingsChanged is posted even when nothing
        // differs.
        EXPECT_EQ(fakes.log, steps) << name;
        const auto posted = notifications->posted();
        EXPECT_NE(std::find(posted.begin(), posted.end(), QuorvexIdentifiers::NamedNotification::settingsChanged()),
                  posted.end())
            << name;
        EXPECT_EQ(SettingsRepository(container).load(false), coordinator.settings()) << name;
    }
    // The imported pack is in use at once, with no separate choice of language.
    EXPECT_EQ(coordinator.t(LocalizationKey::queueEmpty), "leer");
}

TEST_F(AppCoordinatorViewModelTests, DimmedIconsAreRestoredOnlyWhenDimmingIsSwitchedOff)
{
    auto& coordinator = start();
    const auto dimmedFile = container.dimmedIconsFileURL();
    // The file named does not exist, so there is no icon to restore; what the test follows is
    // whether the record of it is kept or cleared.
    const auto writeRecord = [&] { writeStateFile(dimmedFile, R"([{"path": "/nowhere/gone.txt"}])"); };
    const auto recorded = [&] {
        // Given back on the state's own thread: read once it has run what it was handed.
        waitForStateThread();
        // A new service reads the record from the file, so the result does not depend on what the
        // coordinator's own service holds in memory.
        return CutIconDimmingService(container, SecurityBookmarkManager(container)).dimmedPaths();
    };

    writeRecord();
    coordinator.updateSettings([](AppSettings& settings) { settings.dimCutIcons = true; });
    EXPECT_EQ(recorded().size(), 1u);  // on → on
    coordinator.updateSettings([](AppSettings& settings) { settings.dimCutIcons = false; });
    EXPECT_TRUE(recorded().empty());  // on → off
    // Written again because switching off has just emptied the record; switching on must leave it
    // in place.
    writeRecord();
    coordinator.updateSettings([](AppSettings& settings) { settings.dimCutIcons = true; });
    EXPECT_EQ(recorded().size(), 1u);  // off → on
}

// What the settings' operations change is published by the coordinator, in its words.
TEST_F(AppCoordinatorViewModelTests, TheSettingsOperationsPublishFoldersPatternsLanguagesAndBanners)
{
    auto& coordinator = start();
    QSignalSpy folders(&coordinator, &AppCoordinatorViewModel::authorizedFoldersChanged);
    // An old banner is set so that its absence after the folder was authorized shows that a
    // success clears it.
    coordinator.setFeedbackBanner(FeedbackBanner("old", false));
    fakes.prompts.openAnswers.push_back({makeFolder("a")});
    EXPECT_TRUE(coordinator.settingsCommands()->promptAndAuthorizeFolder());
    EXPECT_EQ(coordinator.authorizedFolders().size(), 1u);
    EXPECT_EQ(folders.count(), 1);
    EXPECT_FALSE(coordinator.feedbackBanner());
    coordinator.settingsCommands()->removeAuthorizedFolder(coordinator.authorizedFolders().front());
    EXPECT_TRUE(coordinator.authorizedFolders().empty());

    coordinator.updateSettings([](AppSettings& settings) { settings.excludedPatterns = {".git"}; });
    // Created after the settings change above, so the two signals counted come from the two
    // toggles. A toggle adds what is missing and removes what is there: ".git" becomes ".git,
    // .build", then ".build".
    QSignalSpy patterns(&coordinator, &AppCoordinatorViewModel::excludedPatternsTextShown);
    coordinator.settingsCommands()->toggleExclusionPreset(".build");
    coordinator.settingsCommands()->toggleExclusionPreset(".git");
    ASSERT_EQ(patterns.count(), 2);
    EXPECT_EQ(patterns.at(0).at(0).toString(), ".git, .build");
    EXPECT_EQ(patterns.at(1).at(0).toString(), ".build");

    const auto file = folder / "xx.json";
    testing::writeFile(file, R"({"code": "xx", "nativeName": "Xenish", "englishName": "Xen", "isRTL": false,
                                 "strings": {"queue.empty": "leer"}})");
    fakes.prompts.openAnswers.push_back({file});
    coordinator.settingsCommands()->promptImportCustomLanguagePack();
    EXPECT_TRUE(std::any_of(coordinator.availableLanguages().begin(), coordinator.availableLanguages().end(),
                            [](const auto& language) { return language.code == "xx"; }));
    EXPECT_EQ(coordinator.t(LocalizationKey::queueEmpty), "leer");

    // A bad pack in the engine's words.
    testing::writeFile(file, R"({"code": "../up", "nativeName": "X", "englishName": "X", "isRTL": false,
                                 "strings": {"queue.empty": "x"}})");
    // The same path is imported again, now with a code that is not a valid language code. The
    // import must fail as a whole, so the language of the first pack stays the preferred one.
    fakes.prompts.openAnswers.push_back({file});
    coordinator.settingsCommands()->promptImportCustomLanguagePack();
    EXPECT_EQ(banner(), "Invalid language code.");
    EXPECT_TRUE(bannerIsError());
    EXPECT_EQ(coordinator.settings().preferredLanguageCode, "xx");
}

TEST_F(AppCoordinatorViewModelTests, QuittingRestoresIconsStopsTheMonitorAndReleasesSleep)
{
    auto& coordinator = start();
    writeStateFile(container.dimmedIconsFileURL(), R"([{"path": "/nowhere/gone.txt"}])");
    // Sleep prevention has to be held before quitting, otherwise a count of 0 at the end would
    // prove nothing.
    fakes.powerAndVolumeService.beginPreventSleep();
    coordinator.restoreDimmedIconsOnQuit();
    // The log still holds the calls of the start, so the test counts this one entry and does not
    // compare the whole list.
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "monitor.stopTap"), 1);
    // Read directly after the call, without waiting for the state's thread as the dimming test
    // does: when quitting, the record must be cleared before restoreDimmedIconsOnQuit returns.
    EXPECT_TRUE(CutIconDimmingService(container, SecurityBookmarkManager(container)).dimmedPaths().empty());
    EXPECT_EQ(fakes.activities.held(), 0);
}

}  // namespace
}  // namespace quorvex
