/*
 * Drives DesktopFinderShortcutMonitor with key presses and checks which keys it takes and what it
 * reports to its owner. A press goes through handleEvent, which answers at once whether the key is
 * taken; the work it starts goes on in the event loop, so the tests call settle before looking at
 * Calls. ScriptedFinderBridge plays the file manager and FakeGeneralPasteboard the clipboard, and
 * a cut may travel from one to the other by a synthetic Ctrl+C. Time for the debounce comes from a
 * clock that the tests move by hand. The last test gives an answer after the monitor was
 * destroyed.
 */
#include "app/integration/FinderShortcutMonitor.hpp"

#include "app/platform/MainThread.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace quorvex {
namespace {

using Paths = std::vector<std::filesystem::path>;
using namespace std::chrono_literals;
constexpr std::uint16_t control = KeyCodes::X11Mask::control;
constexpr std::uint16_t alt = KeyCodes::X11Mask::mod1;
constexpr std::uint16_t shift = KeyCodes::X11Mask::shift;

// The one window the bridge puts in front unless a test changes it; its number, 42, is what sentTo
// records.
const DesktopWindow fileManagerWindow{42, "org.gnome.Nautilus", false, ":1.7", "/org/gnome/Nautilus/window/1"};

// The file manager as the monitor sees it; the synthetic copy runs `onSyntheticCopy`, which
// plays the file manager's part.
class ScriptedFinderBridge final : public FinderBridge {
public:
    // Refused by default, as with no scripting host, so that a cut has to take the route through
    // the synthetic copy unless a test sets a selection.
    FinderURLsResult selection = FinderURLsResult::automationDenied();
    FinderFolderResult insertionLocation = FinderFolderResult::automationDenied();
    std::optional<DesktopWindow> front = fileManagerWindow;
    bool editing = false;
    std::optional<std::filesystem::path> folder;
    bool canSend = true;
    std::function<void()> onSyntheticCopy;
    // Runs between the key and the synthetic copy (the user moving the focus).
    std::function<void()> beforeSyntheticCopy;
    std::vector<std::uint32_t> sentTo;
    int selectionQueries = 0;
    // Set: the selection's answer is held here, for the test to give later from a thread of its own.
    bool holdsSelection = false;
    std::function<void(FinderURLsResult)> heldSelection;

    void fetchSelectionURLs(std::function<void(FinderURLsResult)> completion) override
    {
        ++selectionQueries;
        // Moving the completion out leaves the query open; the test answers it later by calling
        // heldSelection.
        if (holdsSelection) heldSelection = std::move(completion);
        else completion(selection);
    }
    void fetchInsertionLocationURL(std::function<void(FinderFolderResult)> completion) override
    {
        completion(insertionLocation);
    }
    std::optional<DesktopWindow> frontmostFinderWindow() override
    {
        // Fires only once the key has been answered, so the check made during the press still sees
        // the window in front and a later one sees the changed focus. std::exchange empties the
        // hook before running it, so it runs once.
        if (beforeSyntheticCopy && keyAnswered) std::exchange(beforeSyntheticCopy, nullptr)();
        return front;
    }
    bool isFinderEditingTextOrModal() override { return editing; }
    void windowFolder(const DesktopWindow& window,
                      std::function<void(std::optional<std::filesystem::path>)> completion) override
    {
        EXPECT_EQ(window, fileManagerWindow);
        completion(folder);
    }
    bool sendSyntheticChord(const DesktopWindow& window, const KeyChord& chord) override
    {
        // The copy always goes out as plain Ctrl+C, also when the user's own copy key is a
        // different chord, since that is what the file manager understands.
        EXPECT_EQ(chord, (KeyChord{'c', control}));
        // Refuses when the window in front is no longer the one the key was meant for, so the copy
        // cannot land in another window. Nothing is recorded in that case.
        if (!canSend || !front || front->window != window.window) return false;
        sentTo.push_back(window.window);
        if (onSyntheticCopy) onSyntheticCopy();
        return true;
    }
    void openAutomationSettings() override {}
    // False while press is inside handleEvent and true afterwards; it tells the check made for the
    // key from those made later in the event loop.
    bool keyAnswered = false;
};

// What the monitor told its owner, one record for each callback.
struct Calls {
    std::vector<Paths> cut;
    std::vector<std::pair<Paths, bool>> copy;
    struct Paste {
        std::filesystem::path folder;
        bool forceMove;
        // No value means that the staged session is to be pasted; a list names the files to take
        // from the clipboard in its place.
        std::optional<std::vector<std::string>> sources;
        bool operator==(const Paste&) const = default;
    };
    std::vector<Paste> paste;
    int superseded = 0;
    int automationDenied = 0;
    int statusChanged = 0;
    // Only cuts and pastes are entered here, for the test that needs their sequence.
    std::vector<std::string> order;
};

class FinderShortcutActionsTests : public ::testing::Test {
protected:
    FinderShortcutActionsTests()
    {
        bridge.folder = folder.path();
        monitor.onCutSelection = [this](const Paths& urls) {
            calls.cut.push_back(urls);
            calls.order.push_back("cut");
        };
        monitor.onCopySelection = [this](const Paths& urls, bool ours) { calls.copy.emplace_back(urls, ours); };
        monitor.onPasteIntoDirectory = [this](const std::filesystem::path& destination, bool forceMove,
                                              const std::optional<std::vector<std::string>>& sources) {
            calls.paste.push_back({destination, forceMove, sources});
            calls.order.push_back("paste");
        };
        monitor.onExternalPasteboardSupersededSession = [this] { ++calls.superseded; };
        monitor.onAutomationDenied = [this] { ++calls.automationDenied; };
        monitor.onStatusChanged = [this] { ++calls.statusChanged; };
        monitor.updateShortcuts(ShortcutPreferences{});
        // Starts with an empty session, so a paste has nothing staged unless a test says
        // otherwise.
        monitor.updateStagedSession(CutSession{}, true);
    }

    // Returns true if the monitor took the key, and false if the key goes on to the application in
    // front.
    bool press(std::uint32_t keysym, std::uint16_t state, bool autoRepeat = false)
    {
        GrabbedKeyPress grabbed;
        grabbed.keysym = keysym;
        grabbed.state = state;
        grabbed.isAutoRepeat = autoRepeat;
        bridge.keyAnswered = false;
        const bool taken = monitor.handleEvent(CapturedKeyDownEvent::from(grabbed));
        bridge.keyAnswered = true;
        return taken;
    }

    // Until every started route has ended.
    void settle()
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return monitor.pendingStageCount() == 0; }));
        // Then the 14 polls of a copy and a paste's last hop.
        testing::processEventsUntil([] { return false; }, 450ms);
    }

    Paths files(std::initializer_list<const char*> names) const
    {
        Paths paths;
        for (const auto* name : names) {
            // Each file holds its own name as content. The files are really created, so the paths
            // handed out exist on disk.
            testing::writeFile(folder / name, name);
            paths.push_back(folder / name);
        }
        return paths;
    }

    testing::TemporaryFolder folder;
    ScriptedFinderBridge bridge;
    testing::FakeGeneralPasteboard pasteboard;
    std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
    Calls calls;
    // Declared last, so it is destroyed before the bridge, the pasteboard and the clock it refers
    // to.
    DesktopFinderShortcutMonitor monitor{{
        bridge,
        pasteboard,
        [](std::function<void()> work) {
            // Queued even though the caller is on the same thread: the work starts only when the
            // event loop runs, never inside the press itself.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        },
        [] { return false; },
        nullptr,
        [this] { return clock; },
    }};
};

TEST_F(FinderShortcutActionsTests, ARefusedCutTakesTheSelectionThroughASyntheticCopy)
{
    const auto selected = files({"a.txt", "b.txt"});
    // Files from an earlier copy are already on the clipboard, so the cut must wait for the change
    // and not stage old.txt.
    pasteboard.setFiles(files({"old.txt"}));
    bridge.onSyntheticCopy = [&] {
        auto withRoot = selected;
        withRoot.push_back("/");
        pasteboard.setFiles(withRoot);
    };
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(bridge.sentTo, std::vector<std::uint32_t>{fileManagerWindow.window});
    // The root of a volume is never staged.
    EXPECT_EQ(calls.cut, std::vector<Paths>{selected});
    EXPECT_EQ(calls.automationDenied, 0);
}

// Staging what was copied earlier would later move files the user never selected for it. With the
// clipboard unchanged after the copy was sent, the cut therefore ends with a log line and no
// stage.
TEST_F(FinderShortcutActionsTests, ACutStagesNothingWhenTheClipboardNeverChanges)
{
    pasteboard.setFiles(files({"copied-earlier.txt"}));
    std::vector<std::string> logged;
    Log::ScopedSink sink([&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(bridge.sentTo.size(), 1u);
    EXPECT_TRUE(calls.cut.empty());
    EXPECT_EQ(monitor.pendingStageCount(), 0);
    EXPECT_NE(std::find(logged.begin(), logged.end(),
                        "The clipboard did not change after the synthetic Ctrl+C; nothing staged"),
              logged.end());
}

// The key is taken while the file manager is in front, and the focus is lost before the copy is
// sent. Had the copy gone out, other.txt would have reached the clipboard and been staged. A lost
// focus is no refusal, so nothing is reported as denied.
TEST_F(FinderShortcutActionsTests, ACutSendsNoCopyOnceTheFileManagerLostTheFocus)
{
    bridge.onSyntheticCopy = [&] { pasteboard.setFiles(files({"other.txt"})); };
    bridge.beforeSyntheticCopy = [&] { bridge.front = std::nullopt; };
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_TRUE(bridge.sentTo.empty());
    EXPECT_TRUE(calls.cut.empty());
    EXPECT_EQ(calls.automationDenied, 0);
    EXPECT_EQ(monitor.pendingStageCount(), 0);
}

TEST_F(FinderShortcutActionsTests, ACutWhoseCopyCannotBeSentReportsTheRefusal)
{
    // sendSyntheticChord now returns false with the window still in front, which leaves the cut no
    // way to learn the selection.
    bridge.canSend = false;
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(calls.automationDenied, 1);
    EXPECT_TRUE(calls.cut.empty());
}

TEST_F(FinderShortcutActionsTests, ASelectionFromTheBridgeIsStagedWithoutVolumeRoots)
{
    const auto selected = files({"a.txt"});
    bridge.selection = FinderURLsResult::success({selected[0], "/"});
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(calls.cut, std::vector<Paths>{selected});
    // A selection from the bridge makes the synthetic copy unnecessary, so the clipboard is left
    // alone.
    EXPECT_TRUE(bridge.sentTo.empty());

    // With the root taken out nothing is left to stage, so this must end like the empty selection
    // after it and not as a cut of no files.
    bridge.selection = FinderURLsResult::success({"/"});
    // One second is well past the debounce, so the press is a new cut and not a swallowed repeat.
    clock += 1s;
    EXPECT_TRUE(press('x', control));
    bridge.selection = FinderURLsResult::empty();
    clock += 1s;
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(calls.cut.size(), 1u);
    EXPECT_EQ(calls.automationDenied, 0);
}

TEST_F(FinderShortcutActionsTests, ACustomCopyLeavesExactlyTheSelectedFilesFlaggedCopy)
{
    monitor.updateShortcuts([] {
        ShortcutPreferences shortcuts;
        // Cmd in a stored shortcut is matched by Ctrl on this keyboard, so Cmd+Shift+C is pressed
        // as Ctrl+Shift+C below.
        shortcuts.copy = KeyboardShortcutSpec(8, KeyboardShortcutSpec::cmdFlag | KeyboardShortcutSpec::shiftFlag, "c");
        return shortcuts;
    }());
    const auto selected = files({"a.txt", "b.txt"});
    bridge.onSyntheticCopy = [&] {
        pasteboard.setFiles(selected);
        // Leaves the files marked as cut, so the test can see that the monitor turns them into a
        // copy; otherwise a later paste would move them.
        pasteboard.cut = true;
    };
    EXPECT_TRUE(press('c', control | shift));
    settle();
    ASSERT_EQ(calls.copy.size(), 1u);
    // The flag is true because the copy was made by the monitor's own key; the file manager's own
    // copy in the next test reports false.
    EXPECT_EQ(calls.copy[0], std::make_pair(selected, true));
    EXPECT_EQ(pasteboard.files(), selected);
    EXPECT_FALSE(pasteboard.filesAreCut());
    // The plain Ctrl+C is not the copy key now.
    EXPECT_FALSE(press('c', control));
}

TEST_F(FinderShortcutActionsTests, TheFileManagersOwnCopyPassesAndItsFilesAreReported)
{
    const auto copied = files({"a.txt"});
    // The key is not taken, so the file manager makes the copy itself. The files appear only
    // afterwards, and the monitor has to find them by watching the clipboard.
    EXPECT_FALSE(press('c', control));
    pasteboard.setFiles(copied);
    settle();
    EXPECT_EQ(calls.copy, (std::vector<std::pair<Paths, bool>>{{copied, false}}));

    // A copy that never reaches the clipboard asks for the selection, which is refused here.
    clock += 1s;
    EXPECT_FALSE(press('c', control));
    settle();
    EXPECT_EQ(calls.copy.size(), 1u);
    // One query for two copies: the first found its files on the clipboard and did not need to
    // ask.
    EXPECT_EQ(bridge.selectionQueries, 1);
    // Even within the debounce the key reaches the file manager.
    EXPECT_FALSE(press('c', control));
}

TEST_F(FinderShortcutActionsTests, PasteSourcesFollowTheSessionAndTheClipboard)
{
    // Nothing staged, no files: the file manager pastes itself.
    EXPECT_FALSE(press('v', control));

    const auto copied = files({"a.txt", "b.txt"});
    pasteboard.setFiles(copied);
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    settle();
    const std::vector<std::string> copiedPaths{copied[0].string(), copied[1].string()};
    ASSERT_EQ(calls.paste.size(), 1u);
    EXPECT_EQ(calls.paste[0], (Calls::Paste{folder.path(), false, copiedPaths}));

    // Files another file manager cut go as a move, and are no longer offered as cut.
    pasteboard.takenByAnotherProgram(copied, true);
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    settle();
    ASSERT_EQ(calls.paste.size(), 2u);
    EXPECT_TRUE(calls.paste[1].forceMove);
    // The owner's cut mark has to go along with the files, or a second paste would try to move
    // files that are already gone.
    EXPECT_TRUE(pasteboard.files().empty());
    EXPECT_FALSE(pasteboard.filesAreCut());

    // Files marked only in a list too long to be asked of its owner: its own Paste takes them.
    pasteboard.takenByAnotherProgram(copied, true);
    pasteboard.markReadable = false;
    clock += 1s;
    // The key passes although files are on the clipboard: since it cannot be read whether they
    // were cut, pasting them here might copy what should be moved.
    EXPECT_FALSE(press('v', control));
    settle();
    EXPECT_EQ(calls.paste.size(), 2u);

    // A staged session with the same files on the clipboard: the session.
    pasteboard.setFiles(copied);
    CutSession session;
    session.mode = TransferOperationMode::copy;
    session.items = {CutItem(copied[0].string()), CutItem(copied[1].string())};
    // The session holds the same two paths as the clipboard, so the clipboard counts as its own
    // and not as something newer.
    monitor.updateStagedSession(session, true);
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    // The move-paste key with the plain paste key.
    clock += 1s;
    EXPECT_TRUE(press('v', control | alt));
    settle();
    ASSERT_EQ(calls.paste.size(), 4u);
    EXPECT_EQ(calls.paste[2], (Calls::Paste{folder.path(), false, std::nullopt}));
    // Alt with the paste key forces a move even though the session was staged as a copy.
    EXPECT_EQ(calls.paste[3], (Calls::Paste{folder.path(), true, std::nullopt}));
    EXPECT_EQ(calls.superseded, 0);

    // Newer, different files on the clipboard supersede the session.
    const auto newer = files({"c.txt"});
    pasteboard.setFiles(newer);
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    settle();
    EXPECT_EQ(calls.superseded, 1);
    ASSERT_EQ(calls.paste.size(), 5u);
    // Once superseded, the session is not used any more: the sources are named, and they are the
    // newer file alone.
    EXPECT_EQ(calls.paste[4].sources, std::vector<std::string>{newer[0].string()});
}

TEST_F(FinderShortcutActionsTests, APasteRightAfterACutWaitsForTheStage)
{
    const auto selected = files({"a.txt"});
    bridge.onSyntheticCopy = [&] { pasteboard.setFiles(selected); };
    EXPECT_TRUE(press('x', control));
    // Taken although the clipboard is still empty and nothing is staged, because the cut before it
    // is under way. The clock has not moved either, so the cut's debounce does not swallow a
    // different key.
    EXPECT_TRUE(press('v', control));
    settle();
    EXPECT_EQ(calls.order, (std::vector<std::string>{"cut", "paste"}));
    // No sources are named, so the paste uses the staged session and not the files the synthetic
    // copy put on the clipboard.
    EXPECT_EQ(calls.paste[0], (Calls::Paste{folder.path(), false, std::nullopt}));
}

TEST_F(FinderShortcutActionsTests, APasteWithoutAUsableFolderReportsTheRefusal)
{
    pasteboard.setFiles(files({"a.txt"}));
    bridge.folder = std::nullopt;
    EXPECT_TRUE(press('v', control));
    settle();
    // The key is already taken when the missing folder is noticed, so the user has to be told
    // instead of the paste silently doing nothing.
    EXPECT_EQ(calls.automationDenied, 1);
    // The root of the boot volume is no destination.
    bridge.folder = "/";
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    settle();
    EXPECT_EQ(calls.automationDenied, 2);
    // An answer from a scripting host wins over the window's folder, never "/".
    bridge.folder = folder.path();
    bridge.insertionLocation = FinderFolderResult::success("/");
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    bridge.insertionLocation = FinderFolderResult::empty();
    clock += 1s;
    EXPECT_TRUE(press('v', control));
    settle();
    // Two presses give one paste, and it goes to the window's folder; the root is not used even
    // when the scripting host names it.
    ASSERT_EQ(calls.paste.size(), 1u);
    EXPECT_EQ(calls.paste[0].folder, folder.path());
}

TEST_F(FinderShortcutActionsTests, KeysThatAreNotOursPassUnchanged)
{
    pasteboard.setFiles(files({"a.txt"}));
    EXPECT_FALSE(press('x', 0));              // no modifier
    EXPECT_FALSE(press('x', shift));          // another chord
    EXPECT_FALSE(press('x', control, true));  // auto-repeat
    EXPECT_FALSE(press('q', control));        // no shortcut
    bridge.editing = true;
    EXPECT_FALSE(press('x', control));  // a text field or dialog
    bridge.editing = false;
    bridge.front = std::nullopt;
    EXPECT_FALSE(press('x', control));  // another application
    bridge.front = fileManagerWindow;
    ShortcutPreferences off;
    off.enableFinderShortcuts = false;
    // Switching the shortcuts off takes effect for the next key, with the file manager in front
    // and nothing else in the way.
    monitor.updateShortcuts(off);
    EXPECT_FALSE(press('x', control));
    EXPECT_EQ(monitor.pendingStageCount(), 0);
    EXPECT_TRUE(bridge.sentTo.empty());
}

// The presses come at 0, 150 and 250 ms. The second is swallowed but still taken, as the file
// manager would otherwise act on it. The third counts again; if the swallowed press had renewed
// the debounce, only 100 ms would have passed and it would be swallowed too.
TEST_F(FinderShortcutActionsTests, ARepeatWithinTheDebounceIsTakenAndDoesNothing)
{
    bridge.selection = FinderURLsResult::success(files({"a.txt"}));
    EXPECT_TRUE(press('x', control));
    clock += 150ms;
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(calls.cut.size(), 1u);
    // The debounce counts from the first press, which is not renewed by the swallowed one.
    clock += 100ms;
    EXPECT_TRUE(press('x', control));
    settle();
    EXPECT_EQ(calls.cut.size(), 2u);
}

TEST_F(FinderShortcutActionsTests, WithoutAccessNoGrabIsMadeAndTheOwnerIsTold)
{
    const int before = calls.statusChanged;
    EXPECT_FALSE(monitor.refreshAndEnsureRunning());
    EXPECT_FALSE(monitor.isAccessibilityGranted());
    EXPECT_FALSE(monitor.isTapActive());
    // The owner is told even though the attempt failed, and once per call, so a display of the
    // status can follow without asking.
    EXPECT_EQ(calls.statusChanged, before + 1);
    ShortcutPreferences off;
    off.enableFinderShortcuts = false;
    monitor.updateShortcuts(off);
    EXPECT_EQ(calls.statusChanged, before + 2);
    // An X11 session may still grant it later: a request watches for that.
    EXPECT_TRUE(monitor.isSessionSupported());
    monitor.requestAccessibilityPermissionAndWatch();
    EXPECT_TRUE(monitor.isWatchingForGrant());
}

// The file manager answers a cut from its own thread after the monitor was destroyed: the answer
// comes back to the main loop and is dropped there, reaching neither the monitor nor its owner.
TEST(FinderShortcutMonitorLifetime, AnAnswerThatComesBackAfterTheMonitorIsGoneIsDropped)
{
    testing::TemporaryFolder folder;
    ScriptedFinderBridge bridge;
    // Keeps the selection unanswered, so the cut is still open when the monitor goes.
    bridge.holdsSelection = true;
    testing::FakeGeneralPasteboard pasteboard;
    auto monitor = std::make_unique<DesktopFinderShortcutMonitor>(DesktopFinderShortcutMonitor::Environment{
        bridge, pasteboard, MainThread::executor(), [] { return false; }, nullptr});
    int cuts = 0;
    monitor->onCutSelection = [&cuts](const Paths&) { ++cuts; };
    monitor->updateShortcuts(ShortcutPreferences{});
    monitor->updateStagedSession(CutSession{}, true);
    GrabbedKeyPress cut;
    cut.keysym = 'x';
    cut.state = control;
    ASSERT_TRUE(monitor->handleEvent(CapturedKeyDownEvent::from(cut)));
    // The query was made during handleEvent itself, so the completion is already held here without
    // running the event loop.
    ASSERT_TRUE(bridge.heldSelection);

    monitor.reset();
    testing::writeFile(folder / "a.txt", "a");
    // Joining makes sure the answer has been given before the test goes on; all that can remain is
    // its hop to the main loop.
    std::thread([&] { bridge.heldSelection(FinderURLsResult::success({folder / "a.txt"})); }).join();
    bool done = false;
    // Posted after the answer, so once this has run the answer has had its turn as well. Checking
    // `cuts` without it could pass merely because nothing had been delivered yet.
    MainThread::post([&] { done = true; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return done; }));
    EXPECT_EQ(cuts, 0);
}

}  // namespace
}  // namespace quorvex
