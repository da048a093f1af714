// Shortcuts, permissions and the login item through the coordinator: the settings saved, the flags
// published and the keys reaching the coordinator's operations, over fake hot keys, key monitor,
// bridge and login item.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class CoordinatorShortcutsTests : public testing::CoordinatorFixture {
protected:
    CoordinatorShortcutsTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        SettingsRepository(container).save(settings);
        start();
        files = makeFolder("Files");
    }

    [[nodiscard]] std::size_t settingsPosts() const
    {
        const auto posted = notifications->posted();
        return static_cast<std::size_t>(
            std::count(posted.begin(), posted.end(), QuorvexIdentifiers::NamedNotification::settingsChanged()));
    }
    [[nodiscard]] bool logged(const std::string& call) const
    {
        return std::find(fakes.log.begin(), fakes.log.end(), call) != fakes.log.end();
    }
    fs::path file(const std::string& name)
    {
        testing::writeFile(files / name, name);
        return files / name;
    }

    fs::path files;
};

TEST_F(CoordinatorShortcutsTests, TheCustomPresetSavesNothingAndControlCommandKeepsTheUndoKey)
{
    const auto settingsFile = container.settingsFileURL();
    const auto saved = testing::readFile(settingsFile);
    const auto posts = settingsPosts();
    coordinator->shortcutCommands()->applyShortcutPreset(FinderShortcutPreset::custom);
    EXPECT_EQ(testing::readFile(settingsFile), saved);
    EXPECT_EQ(settingsPosts(), posts);

    const KeyboardShortcutSpec ownUndo(16, KeyboardShortcutSpec::optionFlag | KeyboardShortcutSpec::shiftFlag, "y");
    coordinator->updateSettings([&](AppSettings& settings) {
        settings.shortcuts.undo = ownUndo;
        settings.shortcuts.enableFinderShortcuts = false;
    });
    fakes.log.clear();
    coordinator->shortcutCommands()->applyShortcutPreset(FinderShortcutPreset::controlCommand);
    const auto& shortcuts = coordinator->settings().shortcuts;
    EXPECT_EQ(shortcuts.cut, KeyboardShortcutSpec::controlCut());
    EXPECT_EQ(shortcuts.copy, KeyboardShortcutSpec::controlCopy());
    EXPECT_EQ(shortcuts.paste, KeyboardShortcutSpec::controlPaste());
    EXPECT_EQ(shortcuts.undo, ownUndo);
    EXPECT_EQ(shortcuts.cancelCut, KeyboardShortcutSpec::defaultCancelCut());
    EXPECT_FALSE(shortcuts.enableFinderShortcuts);
    EXPECT_EQ(SettingsRepository(container).load(false).shortcuts, shortcuts);
    EXPECT_EQ(settingsPosts(), posts + 2);
    // Saved, then applied again to the hot keys and the key monitor.
    EXPECT_EQ(fakes.globalShortcuts.applied, shortcuts);
    EXPECT_TRUE(logged("hotkeys.apply"));
    EXPECT_TRUE(logged("monitor.updateShortcuts"));

    coordinator->shortcutCommands()->applyShortcutPreset(FinderShortcutPreset::directCommand);
    EXPECT_EQ(coordinator->settings().shortcuts.cut, KeyboardShortcutSpec::defaultCut());
    EXPECT_EQ(coordinator->settings().shortcuts.undo, ownUndo);

    coordinator->shortcutCommands()->resetDefaultShortcuts();
    EXPECT_EQ(coordinator->settings().shortcuts, ShortcutPreferences{});
    EXPECT_TRUE(coordinator->settings().shortcuts.enableFinderShortcuts);
    EXPECT_EQ(fakes.globalShortcuts.applied, ShortcutPreferences{});
}

TEST_F(CoordinatorShortcutsTests, HotKeysReachUndoCancelCutAndTheDropShelf)
{
    // Applied at start with the settings' shortcuts.
    ASSERT_TRUE(fakes.globalShortcuts.trigger);
    EXPECT_EQ(fakes.globalShortcuts.applied, coordinator->settings().shortcuts);

    // Undo puts a moved file back.
    const auto moved = file("moved.txt");
    OperationHistoryRepository(container).append(
        FileOperationRecord(FileOperationKind::move, {MovedItemPair((files / "before.txt").string(), moved.string())},
                            files.string()),
        50);
    testing::refreshAllAndWait(*coordinator);
    ASSERT_TRUE(coordinator->latestUndoableRecord());
    fakes.globalShortcuts.trigger(GlobalShortcutAction::undo);
    EXPECT_TRUE(testing::processEventsUntil([&] { return fs::exists(files / "before.txt"); }));
    EXPECT_FALSE(fs::exists(moved));

    // Cancel cut empties the staged items.
    coordinator->transferCommands().stageCutFromService({file("staged.txt")});
    ASSERT_EQ(coordinator->cutSession().count(), 1u);
    fakes.globalShortcuts.trigger(GlobalShortcutAction::cancelCut);
    EXPECT_EQ(coordinator->cutSession().count(), 0u);

    fakes.log.clear();
    fakes.globalShortcuts.trigger(GlobalShortcutAction::toggleDropShelf);
    fakes.globalShortcuts.trigger(GlobalShortcutAction::toggleDropShelf);
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.toggleDropShelf", "tools.toggleDropShelf"}));

    // A later settings change hands the new specs over and replaces the handler.
    coordinator->updateSettings([](AppSettings& settings) { settings.shortcuts.undo.isEnabled = false; });
    EXPECT_FALSE(fakes.globalShortcuts.applied.undo.isEnabled);

    // A key pressed after the coordinator went does nothing.
    auto trigger = fakes.globalShortcuts.trigger;
    coordinator.reset();
    fakes.log.clear();
    trigger(GlobalShortcutAction::toggleDropShelf);
    EXPECT_TRUE(fakes.log.empty());
}

// The login item's and the permissions' flags are ShortcutCommands', which the views reach through
// the coordinator; a reload reads them again.
TEST_F(CoordinatorShortcutsTests, TheLoginItemIsSavedAndItsFlagsArePublished)
{
    QSignalSpy changes(coordinator->shortcutCommands(), &ShortcutCommands::launchAtLoginChanged);
    fakes.loginItems.approval = true;
    fakes.workspace.availablePanes = {SettingsPane::startupApplications};
    coordinator->shortcutCommands()->setLaunchAtLogin(true);
    EXPECT_TRUE(SettingsRepository(container).load(false).launchAtLogin);
    EXPECT_EQ(fakes.workspace.openedPanes, std::vector<SettingsPane>{SettingsPane::startupApplications});
    EXPECT_TRUE(coordinator->shortcutCommands()->launchAtLoginRequiresApproval());
    EXPECT_FALSE(coordinator->shortcutCommands()->launchAtLoginEnabled());
    EXPECT_EQ(changes.count(), 1);

    // A reload reads the flags again.
    fakes.loginItems.approval = false;
    fakes.loginItems.enabled = true;
    testing::refreshAllAndWait(*coordinator);
    EXPECT_TRUE(coordinator->shortcutCommands()->launchAtLoginEnabled());
    EXPECT_FALSE(coordinator->shortcutCommands()->launchAtLoginRequiresApproval());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(CoordinatorShortcutsTests, PermissionFlagsAndRefusedHotKeysArePublishedWithTheirTexts)
{
    QSignalSpy changes(coordinator->shortcutCommands(), &ShortcutCommands::permissionFlagsChanged);
    fakes.shortcutMonitor.accessibilityGranted = true;
    fakes.shortcutMonitor.tapActive = true;
    coordinator->shortcutCommands()->requestAccessibilityPermission();
    EXPECT_TRUE(coordinator->shortcutCommands()->isAccessibilityGranted());
    EXPECT_TRUE(coordinator->shortcutCommands()->isFinderShortcutsActive());
    EXPECT_EQ(changes.count(), 1);

    fakes.globalShortcuts.refuse({{GlobalShortcutAction::toggleDropShelf, HotKeyRefusal::takenByAnotherApplication},
                                  {GlobalShortcutAction::undo, HotKeyRefusal::noSuchKey},
                                  {GlobalShortcutAction::cancelCut, HotKeyRefusal::unavailableInSession}});
    EXPECT_EQ(changes.count(), 2);
    const auto refused = coordinator->shortcutCommands()->refusedHotKeys();
    EXPECT_EQ(refused.size(), 3);
    // Each reason is a text of its own that names the shortcut.
    for (const auto& reason : refused)
        EXPECT_TRUE(coordinator->t(reason.toString(), {"⌃⌘S"}).startsWith("⌃⌘S ")) << reason.toString().toStdString();

    fakes.shortcutMonitor.sessionSupported = false;
    EXPECT_FALSE(coordinator->shortcutCommands()->isShortcutSessionSupported());
}

// The file manager's own Paste after a cut of ours: it finds the cut on the clipboard in its own
// form and moves the items; the session lets go of what went, and keeps the rest on the clipboard.
TEST_F(CoordinatorShortcutsTests, ACutIsOnTheClipboardFlaggedCutAndWhatAnotherProgramMovedLeavesTheSession)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    const auto c = file("c.txt");
    fakes.pasteboard.setText("earlier");
    fakes.shortcutMonitor.onCutSelection({a, b, c});
    ASSERT_EQ(coordinator->cutSession().count(), 3u);
    EXPECT_EQ(fakes.pasteboard.files(), (std::vector<fs::path>{a, b, c}));
    EXPECT_TRUE(fakes.pasteboard.filesAreCut());

    const auto destination = makeFolder("Destination");
    fs::rename(a, destination / "a.txt");
    fs::rename(c, destination / "c.txt");
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator->cutSession().count() == 1; }));
    EXPECT_EQ(coordinator->cutSession().itemPaths(), std::set<std::string>{b.string()});
    EXPECT_EQ(CutClipboardService(container).currentSession().itemPaths(), std::set<std::string>{b.string()});
    EXPECT_EQ(fakes.pasteboard.files(), std::vector<fs::path>{b});
    EXPECT_TRUE(fakes.pasteboard.filesAreCut());

    // A copy staged (the file manager's own Ctrl+C put it on the clipboard) is not put on the
    // clipboard as a cut; its items leave the session as well when moved away.
    fakes.pasteboard.takenByAnotherProgram({b}, false);
    fakes.shortcutMonitor.onCopySelection({b}, false);
    EXPECT_EQ(coordinator->cutSession().mode, TransferOperationMode::copy);
    EXPECT_EQ(fakes.pasteboard.files(), std::vector<fs::path>{b});
    fs::rename(b, destination / "b.txt");
    EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator->cutSession().isEmpty(); }));
}

// A cut is on the clipboard exactly while it is staged: a cancel, a paste elsewhere and a quit
// take it back, and a start puts a staged one there again.
TEST_F(CoordinatorShortcutsTests, TheClipboardHoldsTheCutOnlyWhileItIsStagedAndAgainAfterARestart)
{
    const auto a = file("a.txt");
    const auto noCut = [&] { return fakes.pasteboard.files().empty() && !fakes.pasteboard.filesAreCut(); };
    fakes.shortcutMonitor.onCutSelection({a});
    ASSERT_EQ(fakes.pasteboard.files(), std::vector<fs::path>{a});
    fakes.globalShortcuts.trigger(GlobalShortcutAction::cancelCut);
    EXPECT_TRUE(noCut());

    fakes.shortcutMonitor.onCutSelection({a});
    ASSERT_TRUE(fakes.pasteboard.filesAreCut());
    coordinator->restoreDimmedIconsOnQuit();
    EXPECT_TRUE(noCut());
    coordinator.reset();
    start();
    EXPECT_EQ(fakes.pasteboard.files(), std::vector<fs::path>{a});
    EXPECT_TRUE(fakes.pasteboard.filesAreCut());

    // The engine (or the extension) emptied the session: the reload takes the cut back.
    CutClipboardService(container).clear();
    testing::refreshAllAndWait(*coordinator);
    EXPECT_TRUE(noCut());
}

// A key whose selection could not be read: what was staged before is not pasted in its place,
// and the user is told.
TEST_F(CoordinatorShortcutsTests, ACutKeyWhoseSelectionWasNotReadLeavesNothingStagedAndSaysSo)
{
    fakes.shortcutMonitor.onCutSelection({file("older.txt")});
    ASSERT_EQ(coordinator->cutSession().count(), 1u);
    ASSERT_TRUE(fakes.shortcutMonitor.onSelectionNotRead);
    fakes.shortcutMonitor.onSelectionNotRead();
    EXPECT_TRUE(coordinator->cutSession().isEmpty());
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
    EXPECT_TRUE(fakes.pasteboard.files().empty());
    ASSERT_TRUE(coordinator->feedbackBanner());
    EXPECT_EQ(coordinator->feedbackBanner()->message, coordinator->t(LocalizationKey::feedbackSelectionNotRead));
    EXPECT_TRUE(coordinator->feedbackBanner()->isError);
}

// Items whose folder went too (a volume unmounted) may come back: they stay staged.
TEST_F(CoordinatorShortcutsTests, StagedItemsWhoseFolderWentStayStaged)
{
    const auto volume = makeFolder("Volume");
    testing::writeFile(volume / "inner.txt", "x");
    const auto kept = file("kept.txt");
    const auto moved = file("moved.txt");
    fakes.shortcutMonitor.onCutSelection({volume / "inner.txt", kept, moved});
    ASSERT_EQ(coordinator->cutSession().count(), 3u);
    fs::remove_all(volume);
    fs::remove(moved);
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator->cutSession().count() == 2; }));
    EXPECT_EQ(coordinator->cutSession().itemPaths(),
              (std::set<std::string>{(volume / "inner.txt").string(), kept.string()}));
}

TEST_F(CoordinatorShortcutsTests, TheKeyMonitorsCallbacksStagePasteAndReport)
{
    auto& monitor = fakes.shortcutMonitor;
    ASSERT_TRUE(monitor.onCutSelection && monitor.onCopySelection && monitor.onPasteIntoDirectory &&
                monitor.onExternalPasteboardSupersededSession && monitor.onAutomationDenied && monitor.onStatusChanged);

    // Automation refused: flag, error banner and a notification with its own title.
    monitor.onAutomationDenied();
    EXPECT_TRUE(coordinator->shortcutCommands()->needsFinderAutomationPermission());
    ASSERT_TRUE(coordinator->feedbackBanner());
    EXPECT_EQ(coordinator->feedbackBanner()->message, coordinator->t(LocalizationKey::shortcutAutomationNeededBody));
    EXPECT_TRUE(coordinator->feedbackBanner()->isError);
    fakes.mainThread.runPending();
    ASSERT_EQ(fakes.notifications.posted.size(), 1u);
    EXPECT_EQ(fakes.notifications.posted[0].title, coordinator->t(LocalizationKey::shortcutAutomationNeededTitle));
    EXPECT_EQ(fakes.notifications.posted[0].body, coordinator->t(LocalizationKey::shortcutAutomationNeededBody));

    // A cut through the keys shows the automation works again.
    const auto a = file("a.txt");
    monitor.onCutSelection({a});
    EXPECT_FALSE(coordinator->shortcutCommands()->needsFinderAutomationPermission());
    ASSERT_EQ(coordinator->cutSession().count(), 1u);
    EXPECT_EQ(coordinator->cutSession().mode, TransferOperationMode::cut);

    // Given sources without a forced move are copied, whatever the staged mode.
    const auto destination = makeFolder("Destination");
    const auto b = file("b.txt");
    monitor.onPasteIntoDirectory(destination, false, std::vector<std::string>{b.string()});
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 1u);
    EXPECT_EQ(fakes.transferQueue.enqueued[0].request.mode, TransferOperationMode::copy);
    EXPECT_EQ(fakes.transferQueue.enqueued[0].request.sourceURLs, std::vector<fs::path>{b});
    // An empty list pastes the staged items in their own mode.
    monitor.onPasteIntoDirectory(destination, false, std::vector<std::string>{});
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 2u);
    EXPECT_EQ(fakes.transferQueue.enqueued[1].request.mode, TransferOperationMode::cut);
    EXPECT_EQ(fakes.transferQueue.enqueued[1].request.sourceURLs, std::vector<fs::path>{a});

    monitor.onCopySelection({b}, false);
    EXPECT_EQ(coordinator->cutSession().mode, TransferOperationMode::copy);
    // A forced move pastes copied items as a move.
    monitor.onPasteIntoDirectory(destination, true, std::nullopt);
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 3u);
    EXPECT_EQ(fakes.transferQueue.enqueued[2].request.mode, TransferOperationMode::cut);

    monitor.onExternalPasteboardSupersededSession();
    EXPECT_EQ(coordinator->cutSession().count(), 0u);

    // A status change republishes the flags and checks the extension again.
    monitor.accessibilityGranted = true;
    monitor.tapActive = true;
    fakes.log.clear();
    monitor.onStatusChanged();
    EXPECT_TRUE(coordinator->shortcutCommands()->isAccessibilityGranted());
    EXPECT_TRUE(coordinator->shortcutCommands()->isFinderShortcutsActive());
    EXPECT_TRUE(logged("extension.checkAsync"));

    coordinator.reset();
    monitor.onAutomationDenied();
    monitor.onStatusChanged();
}

}  // namespace
}  // namespace quorvex
