// Shortcuts, permissions and the login item, over fake hot keys, key monitor, bridge and login
// item, with the settings and what the keys do held by the test.

#include "app/shell/ShortcutCommands.hpp"

#include "app/platform/FeedbackNotifier.hpp"
#include "app/platform/UserPrompts.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "platform/Log.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"
#include "tests/support/app/FakeUserFeedback.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::CallLog;

// Runs one ShortcutCommands against the fakes and turns what it emits into plain values that the
// tests compare. Stage, clear, undo and shelf requests become text lines in keys, paste requests
// become entries in pastes, and the two change signals only raise counters. Tests drive it from
// both ends: they call its methods and read the fakes' log, or they fire the callbacks it
// installed in the fakes and read keys and pastes. The settings object is shared with the
// commands, so a test edits it directly and the next call sees the edit. Destroying the commands
// early shows that callbacks still held elsewhere reach nothing.
class ShortcutCommandsTests : public testing::AppTestEnvironment {
protected:
    // Runs as the initializer of the commands member, so every member named in the collaborators
    // must be declared above that one. A new collaborator added below it would be handed over
    // before it is constructed.
    std::unique_ptr<ShortcutCommands> makeCommands()
    {
        auto made = std::make_unique<ShortcutCommands>(ShortcutCommands::Collaborators{
            .globalShortcutManager = fakes.globalShortcuts,
            .finderShortcutMonitor = fakes.shortcutMonitor,
            .loginItemService = fakes.loginItems,
            .finderBridge = fakes.finderBridge,
            .workspace = fakes.workspace,
            .feedbackNotifier = fakes.feedbackNotifier,
            .localization = localization,
            .feedback = feedback,
            .settings = settings,
            .updateSettings =
                [this](const std::function<void(AppSettings&)>& mutation) {
                    // The change lands in the test's own settings at once and nothing is saved.
                    // Counting the calls, not the differences, lets a test tell one update that
                    // changes several keys from several updates, and an untouched setting from one
                    // rewritten with the same value.
                    mutation(settings);
                    ++settingsUpdates;
                },
        });
        auto* commands = made.get();
        // The lambdas capture the fixture and have no context object, so each connection lasts as
        // long as the sender. That holds because the commands are destroyed before the members the
        // lambdas write to.
        QObject::connect(commands, &ShortcutCommands::stageCutRequested,
                         [this](const std::vector<fs::path>& urls) { note("stageCut", urls); });
        QObject::connect(commands, &ShortcutCommands::stageCopyRequested,
                         [this](const std::vector<fs::path>& urls, bool playSound) {
                             // The sound flag becomes part of the text, so a copy of /b with sound
                             // reads "stageCopy sound /b" and one without reads "stageCopy /b". A
                             // single comparison of keys then checks the flag, the paths and the
                             // order together.
                             note(playSound ? "stageCopy sound" : "stageCopy", urls);
                         });
        QObject::connect(commands, &ShortcutCommands::pasteRequested,
                         [this](const fs::path& destination, const std::optional<std::vector<std::string>>& sources,
                                std::optional<TransferOperationMode> mode) {
                             pastes.push_back({destination, sources, mode});
                         });
        QObject::connect(commands, &ShortcutCommands::clearCutQueueRequested,
                         [this] { keys.push_back("clearCutQueue"); });
        QObject::connect(commands, &ShortcutCommands::undoLatestMoveRequested,
                         [this] { keys.push_back("undoLatestMove"); });
        QObject::connect(commands, &ShortcutCommands::toggleDropShelfRequested,
                         [this] { keys.push_back("toggleDropShelf"); });
        QObject::connect(commands, &ShortcutCommands::extensionStatusMayHaveChanged,
                         [this] { keys.push_back("refreshExtensionStatus"); });
        QObject::connect(made.get(), &ShortcutCommands::permissionFlagsChanged, [this] { ++permissionChanges; });
        QObject::connect(made.get(), &ShortcutCommands::launchAtLoginChanged, [this] { ++loginChanges; });
        return made;
    }

    // Joins the paths with single spaces after the word, so staging /a and /b for a cut gives
    // "stageCut /a /b". An empty selection would leave the word alone.
    void note(const std::string& what, const std::vector<fs::path>& urls)
    {
        std::string line = what;
        for (const auto& url : urls) line += " " + url.string();
        keys.push_back(line);
    }
    // Matches a whole log entry, not a part of one, so the argument has to be in the text:
    // "login.setEnabled true" is found only if the call was made with true. Other entries and
    // their order are ignored.
    [[nodiscard]] bool logged(const std::string& call) const
    {
        return std::find(fakes.log.begin(), fakes.log.end(), call) != fakes.log.end();
    }

    // Keeps both optionals as they arrived. The defaulted comparison treats a missing source list
    // and an empty one as different, which the paste test relies on.
    struct Paste {
        fs::path destination;
        std::optional<std::vector<std::string>> sources;
        std::optional<TransferOperationMode> mode;
        bool operator==(const Paste&) const = default;
    };

    // Declared before the localization, which is constructed from it.
    SharedContainerStore container{folder / "shared", true, true};
    LocalizationEngine localization{container, "en", {"en"}};
    testing::FakeCoordinatorParts fakes;
    testing::FakeUserFeedback feedback;
    AppSettings settings;
    int settingsUpdates = 0;
    int permissionChanges = 0;
    int loginChanges = 0;
    CallLog keys;
    std::vector<Paste> pastes;
    // Must stay the last member: it is built from the ones above, and being destroyed first it
    // never outlives the fakes and settings it works with. Tests reset it to play the commands
    // going away while the fakes live on.
    std::unique_ptr<ShortcutCommands> commands = makeCommands();
};

TEST_F(ShortcutCommandsTests, TheCustomPresetChangesNothingAndControlCommandKeepsTheUndoKey)
{
    commands->applyShortcutPreset(FinderShortcutPreset::custom);
    EXPECT_EQ(settingsUpdates, 0);

    // An undo key of the test's own, together with the switched-off Finder shortcuts, shows which
    // fields a preset leaves alone. With default values here, a preset that overwrote them could
    // pass unnoticed.
    const KeyboardShortcutSpec ownUndo(16, KeyboardShortcutSpec::optionFlag | KeyboardShortcutSpec::shiftFlag, "y");
    settings.shortcuts.undo = ownUndo;
    settings.shortcuts.enableFinderShortcuts = false;
    commands->applyShortcutPreset(FinderShortcutPreset::controlCommand);
    // Cut, copy and paste change together in one update, so whoever applies the settings does so
    // once per preset.
    EXPECT_EQ(settingsUpdates, 1);
    const auto& shortcuts = settings.shortcuts;
    EXPECT_EQ(shortcuts.cut, KeyboardShortcutSpec::controlCut());
    EXPECT_EQ(shortcuts.copy, KeyboardShortcutSpec::controlCopy());
    EXPECT_EQ(shortcuts.paste, KeyboardShortcutSpec::controlPaste());
    EXPECT_EQ(shortcuts.undo, ownUndo);
    EXPECT_EQ(shortcuts.cancelCut, KeyboardShortcutSpec::defaultCancelCut());
    EXPECT_FALSE(shortcuts.enableFinderShortcuts);

    commands->applyShortcutPreset(FinderShortcutPreset::directCommand);
    EXPECT_EQ(settings.shortcuts.cut, KeyboardShortcutSpec::defaultCut());
    EXPECT_EQ(settings.shortcuts.undo, ownUndo);

    // Unlike a preset, the reset also replaces the undo key and the Finder switch. It is the third
    // update: one for each of the two real presets and one for this, the custom preset having made
    // none.
    commands->resetDefaultShortcuts();
    EXPECT_EQ(settings.shortcuts, ShortcutPreferences{});
    EXPECT_EQ(settingsUpdates, 3);
}

TEST_F(ShortcutCommandsTests, HotKeysTakeTheSettingsShortcutsAndReachTheirOperationsWhileTheCommandsLive)
{
    // The switched-off undo key is still handed on as part of the full set, and firing its action
    // below still asks for the undo. The commands themselves do not filter by this flag when a hot
    // key arrives.
    settings.shortcuts.undo.isEnabled = false;
    commands->applyGlobalShortcuts();
    EXPECT_EQ(fakes.log, (CallLog{"hotkeys.apply", "monitor.updateShortcuts"}));
    EXPECT_EQ(fakes.globalShortcuts.applied, settings.shortcuts);
    ASSERT_TRUE(fakes.globalShortcuts.trigger);

    for (const auto action :
         {GlobalShortcutAction::undo, GlobalShortcutAction::cancelCut, GlobalShortcutAction::toggleDropShelf})
        fakes.globalShortcuts.trigger(action);
    EXPECT_EQ(keys, (CallLog{"undoLatestMove", "clearCutQueue", "toggleDropShelf"}));

    // The key monitor alone gets the shortcuts again.
    fakes.log.clear();
    commands->updateMonitorShortcuts();
    EXPECT_EQ(fakes.log, (CallLog{"monitor.updateShortcuts"}));

    // A copy of the callback is called after the commands are gone, as a hot key layer that still
    // holds it might do. It must neither touch the destroyed object nor emit anything.
    auto trigger = fakes.globalShortcuts.trigger;
    commands.reset();
    keys.clear();
    trigger(GlobalShortcutAction::toggleDropShelf);
    EXPECT_TRUE(keys.empty());
}

TEST_F(ShortcutCommandsTests, LaunchAtLoginAsksForApprovalOnlyWhenSwitchedOn)
{
    struct Case {
        bool wanted;
        bool approvalAfterwards;
        bool opensSettings;
    };
    const std::vector<Case> cases{
        {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    // The page has to be on offer, or nothing would open in any case and the first one, which
    // expects one opened page, would fail.
    fakes.workspace.availablePanes = {SettingsPane::startupApplications};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wanted) + " " + std::to_string(c.approvalAfterwards));
        fakes.log.clear();
        fakes.workspace.openedPanes.clear();
        // Sets the state the login item reports once the call is done. Enabled and awaiting
        // approval are never both true here: {true, true} gives not enabled but waiting, {true,
        // false} gives enabled, and switching off gives not enabled either way.
        fakes.loginItems.enabled = c.wanted && !c.approvalAfterwards;
        fakes.loginItems.approval = c.approvalAfterwards;
        commands->setLaunchAtLogin(c.wanted);
        EXPECT_EQ(settings.launchAtLogin, c.wanted);
        EXPECT_TRUE(logged(std::string("login.setEnabled ") + (c.wanted ? "true" : "false")));
        EXPECT_EQ(fakes.workspace.openedPanes.size(), c.opensSettings ? 1U : 0U);
        EXPECT_EQ(commands->launchAtLoginEnabled(), fakes.loginItems.enabled);
        EXPECT_EQ(commands->launchAtLoginRequiresApproval(), c.approvalAfterwards);
    }
    // Told only when a flag changed: off/approval, on, approval, off.
    EXPECT_EQ(loginChanges, 4);

    // A refused registration is not reported; the flags show the state read back.
    fakes.loginItems.setEnabledResult = false;
    fakes.loginItems.enabled = false;
    fakes.loginItems.approval = false;
    commands->setLaunchAtLogin(true);
    // The preference records what was asked for even though the registration failed, so it can
    // differ from the enabled flag. Code that needs the real state has to read the flag.
    EXPECT_TRUE(settings.launchAtLogin);
    EXPECT_FALSE(commands->launchAtLoginEnabled());
    EXPECT_TRUE(feedback.banners.empty());
}

TEST_F(ShortcutCommandsTests, TheLoginItemIsRegisteredOnlyWhenAskedAndTheSettingsWantIt)
{
    for (const bool registerIfPreferred : {false, true}) {
        for (const bool preferred : {false, true}) {
            SCOPED_TRACE(std::to_string(registerIfPreferred) + " " + std::to_string(preferred));
            settings.launchAtLogin = preferred;
            fakes.log.clear();
            // Flipping the reported state gives every round a change to find, so each of the four
            // refreshes signals once whether or not it also registers. The fifth refresh, after
            // the loops, finds the same state and leaves the count at 4.
            fakes.loginItems.enabled = !fakes.loginItems.enabled;
            const auto changes = loginChanges;
            commands->refreshLoginItem(registerIfPreferred);
            EXPECT_EQ(fakes.log, registerIfPreferred
                                     ? CallLog{std::string("login.ensureRegistered ") + (preferred ? "true" : "false")}
                                     : CallLog{});
            EXPECT_EQ(commands->launchAtLoginEnabled(), fakes.loginItems.enabled);
            EXPECT_EQ(loginChanges, changes + 1);
        }
    }
    commands->refreshLoginItem(false);
    EXPECT_EQ(loginChanges, 4);
}

TEST_F(ShortcutCommandsTests, PermissionRequestsGoToTheMonitorAndRepublishItsFlags)
{
    struct Case {
        void (ShortcutCommands::*operation)();
        std::string call;
    };
    const std::vector<Case> cases{
        {&ShortcutCommands::requestAccessibilityPermission, "monitor.requestAccessibility"},
        {&ShortcutCommands::resetStaleAccessibilityPermission, "monitor.resetStaleAccessibility"},
        {&ShortcutCommands::refreshShortcutPermissions, "monitor.refreshAndEnsureRunning"},
    };
    bool granted = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Alternates true, false, true, so each operation meets flags that differ from those last
        // published. Both flags change in the same round, yet only one signal is expected.
        granted = !granted;
        fakes.shortcutMonitor.accessibilityGranted = granted;
        fakes.shortcutMonitor.tapActive = granted;
        fakes.log.clear();
        const auto changes = permissionChanges;
        (commands.get()->*c.operation)();
        EXPECT_EQ(fakes.log.front(), c.call);
        EXPECT_EQ(commands->isAccessibilityGranted(), granted);
        EXPECT_EQ(commands->isFinderShortcutsActive(), granted);
        EXPECT_EQ(permissionChanges, changes + 1);
    }
    // Nothing changed, nothing told.
    const auto changes = permissionChanges;
    // The reported flags are still those of the last round, so the request goes out again without
    // a signal.
    commands->requestAccessibilityPermission();
    EXPECT_EQ(permissionChanges, changes);

    fakes.log.clear();
    commands->openAutomationSettings();
    EXPECT_EQ(fakes.log, (CallLog{"bridge.openAutomationSettings"}));
}

TEST_F(ShortcutCommandsTests, TheDesktopsSettingsOpenOnlyWhereTheyHaveThePage)
{
    struct Case {
        const char* name;
        bool (ShortcutCommands::*available)() const;
        void (ShortcutCommands::*open)();
        SettingsPane pane;
    };
    const Case cases[] = {
        {"keyboard", &ShortcutCommands::canOpenSystemKeyboardShortcuts, &ShortcutCommands::openSystemKeyboardShortcuts,
         SettingsPane::keyboardShortcuts},
        {"login items", &ShortcutCommands::canOpenLoginItemsSettings, &ShortcutCommands::openLoginItemsSettings,
         SettingsPane::startupApplications},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No settings application: no button, and nothing opens, the failure logged.
        fakes.workspace.availablePanes.clear();
        fakes.workspace.openedPanes.clear();
        EXPECT_FALSE((commands.get()->*c.available)());
        // Hides the fixture's logged() inside this loop; here it collects log messages, not calls
        // to the fakes.
        std::vector<std::string> logged;
        {
            // The sink lives only in this block, so it catches the message of the failed opening
            // and is gone before the successful one further down.
            const Log::ScopedSink sink(
                [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
            (commands.get()->*c.open)();
        }
        EXPECT_TRUE(fakes.workspace.openedPanes.empty());
        EXPECT_EQ(logged.size(), 1U);

        fakes.workspace.availablePanes = {c.pane};
        EXPECT_TRUE((commands.get()->*c.available)());
        (commands.get()->*c.open)();
        EXPECT_EQ(fakes.workspace.openedPanes, std::vector<SettingsPane>{c.pane});
    }
}

TEST_F(ShortcutCommandsTests, RefusedHotKeysArePublishedWithTheirReasonAndTheSessionIsAsked)
{
    EXPECT_TRUE(commands->refusedHotKeys().isEmpty());
    // Each call replaces the whole set of refusals. Three at once give one signal, and the empty
    // set below clears the map and gives the second.
    fakes.globalShortcuts.refuse({{GlobalShortcutAction::toggleDropShelf, HotKeyRefusal::takenByAnotherApplication},
                                  {GlobalShortcutAction::undo, HotKeyRefusal::noSuchKey},
                                  {GlobalShortcutAction::cancelCut, HotKeyRefusal::unavailableInSession}});
    EXPECT_EQ(permissionChanges, 1);
    EXPECT_EQ(commands->refusedHotKeys(), (QVariantMap{{"toggleDropShelf", "shortcut.hotkey.taken"},
                                                       {"undo", "shortcut.hotkey.no_key"},
                                                       {"cancelCut", "shortcut.hotkey.unavailable"}}));
    fakes.globalShortcuts.refuse({});
    EXPECT_TRUE(commands->refusedHotKeys().isEmpty());

    EXPECT_TRUE(commands->isShortcutSessionSupported());
    fakes.shortcutMonitor.sessionSupported = false;
    EXPECT_FALSE(commands->isShortcutSessionSupported());

    commands.reset();
    fakes.globalShortcuts.refuse({{GlobalShortcutAction::undo, HotKeyRefusal::noSuchKey}});
    // Still 2, from the refusal and its clearing. The refusal after the reset adds nothing, and
    // neither did the change of session support, which is read from the monitor when asked for and
    // not signalled.
    EXPECT_EQ(permissionChanges, 2);
}

TEST_F(ShortcutCommandsTests, InASessionWithoutKeyAccessEveryHotKeyAskedForIsNotActive)
{
    // The hot keys' own layer granted everything (an X server beside the session), the session
    // lets no application take keys: nothing asked for counts as held, a switched-off one is
    // not asked for, and a refusal of the layer's own gives way to the session's.
    fakes.globalShortcuts.refuse({{GlobalShortcutAction::undo, HotKeyRefusal::noSuchKey}});
    // Of the three hot keys this leaves two in the map. Undo appears with the session's reason
    // although the layer refused it for another.
    settings.shortcuts.cancelCut.isEnabled = false;
    fakes.shortcutMonitor.sessionSupported = false;
    EXPECT_EQ(commands->inactiveHotKeys(), (QVariantMap{{"toggleDropShelf", "shortcut.hotkey.unavailable"},
                                                        {"undo", "shortcut.hotkey.unavailable"}}));
    // What the desktop itself refused stays apart.
    EXPECT_EQ(commands->refusedHotKeys(), (QVariantMap{{"undo", "shortcut.hotkey.no_key"}}));
    fakes.shortcutMonitor.sessionSupported = true;
    // The map is worked out at each call: with the session supported again, the shelf key drops
    // out and undo shows the layer's own reason, with no refresh in between.
    EXPECT_EQ(commands->inactiveHotKeys(), (QVariantMap{{"undo", "shortcut.hotkey.no_key"}}));
}

TEST_F(ShortcutCommandsTests, TheKeyMonitorsCallbacksStagePasteAndReport)
{
    auto& monitor = fakes.shortcutMonitor;
    ASSERT_TRUE(monitor.onCutSelection && monitor.onCopySelection && monitor.onPasteIntoDirectory &&
                monitor.onExternalPasteboardSupersededSession && monitor.onAutomationDenied && monitor.onStatusChanged);

    // Automation refused: flag, error banner and a notification with its own title.
    monitor.onAutomationDenied();
    // A second refusal repeats the banner and the notification, but the flag is already up, so the
    // change is signalled once.
    monitor.onAutomationDenied();
    EXPECT_TRUE(commands->needsFinderAutomationPermission());
    EXPECT_EQ(permissionChanges, 1);
    const auto body = localization.string(LocalizationKey::shortcutAutomationNeededBody);
    EXPECT_EQ(feedback.banners, (std::vector<testing::FakeUserFeedback::Banner>{{body, true}, {body, true}}));
    // The notifications are looked at only after the work queued for the main thread has run; the
    // banners are there before that.
    fakes.mainThread.runPending();
    ASSERT_EQ(fakes.notifications.posted.size(), 2u);
    EXPECT_EQ(fakes.notifications.posted[0].title, localization.string(LocalizationKey::shortcutAutomationNeededTitle));
    EXPECT_EQ(fakes.notifications.posted[0].body, body);

    // A cut through the keys shows the automation works again.
    monitor.onCutSelection({"/a"});
    EXPECT_FALSE(commands->needsFinderAutomationPermission());
    EXPECT_EQ(permissionChanges, 2);
    monitor.onCopySelection({"/b"}, true);
    monitor.onCopySelection({"/c"}, false);
    EXPECT_EQ(keys, (CallLog{"stageCut /a", "stageCopy sound /b", "stageCopy /c"}));
    EXPECT_EQ(permissionChanges, 2);

    // Given sources are copied unless a move is forced; without any, the staged items keep their
    // own mode unless a move is forced.
    using Sources = std::optional<std::vector<std::string>>;
    const auto cut = TransferOperationMode::cut;
    const auto copy = TransferOperationMode::copy;
    monitor.onPasteIntoDirectory("/d", false, Sources{{"/b"}});
    monitor.onPasteIntoDirectory("/d", true, Sources{{"/b"}});
    // An empty list counts as no list: the request carries neither sources nor a mode, so it is
    // the staged items that get pasted, not an empty selection.
    monitor.onPasteIntoDirectory("/d", false, Sources{std::vector<std::string>{}});
    monitor.onPasteIntoDirectory("/d", true, std::nullopt);
    EXPECT_EQ(pastes, (std::vector<Paste>{{"/d", Sources{{"/b"}}, copy},
                                          {"/d", Sources{{"/b"}}, cut},
                                          {"/d", std::nullopt, std::nullopt},
                                          {"/d", std::nullopt, cut}}));

    keys.clear();
    // Ends in the same request as the cancel-cut hot key, since what was staged no longer matches
    // the clipboard.
    monitor.onExternalPasteboardSupersededSession();
    // A status change republishes the flags and checks the extension again.
    monitor.accessibilityGranted = true;
    monitor.tapActive = true;
    monitor.onStatusChanged();
    EXPECT_EQ(keys, (CallLog{"clearCutQueue", "refreshExtensionStatus"}));
    EXPECT_TRUE(commands->isAccessibilityGranted());
    EXPECT_TRUE(commands->isFinderShortcutsActive());

    // From here on the callbacks are still called, but there is nothing left for them to act on.
    // Both records are cleared after the reset so that only later effects could show.
    commands.reset();
    keys.clear();
    feedback.clear();
    monitor.onAutomationDenied();
    monitor.onStatusChanged();
    monitor.onCutSelection({"/a"});
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(feedback.banners.empty());
}

// A key that comes while a prompt is up waits for it; if the commands go meanwhile, it reaches
// nothing when the prompt is answered.
TEST_F(ShortcutCommandsTests, AKeyWaitingBehindAPromptIsDroppedWhenTheCommandsGoMeanwhile)
{
    auto& monitor = fakes.shortcutMonitor;
    commands->applyGlobalShortcuts();
    ASSERT_TRUE(fakes.globalShortcuts.trigger);
    // The prompt counts as shown for as long as this object exists, so resetting the pointer
    // stands for the user's answer.
    auto prompt = std::make_unique<PromptQueue::ShownPrompt>();
    monitor.onCutSelection({"/waits"});
    fakes.globalShortcuts.trigger(GlobalShortcutAction::toggleDropShelf);
    EXPECT_TRUE(keys.empty());
    prompt.reset();
    // What waited is delivered through the event loop, not inside the reset, so events have to be
    // processed before looking. The two keys then arrive in the order they were pressed.
    ASSERT_TRUE(testing::processEventsUntil([] { return !PromptQueue::isBusy(); }));
    EXPECT_EQ(keys, (CallLog{"stageCut /waits", "toggleDropShelf"}));

    keys.clear();
    prompt = std::make_unique<PromptQueue::ShownPrompt>();
    monitor.onCutSelection({"/dropped"});
    fakes.globalShortcuts.trigger(GlobalShortcutAction::undo);
    // The order matters: the commands must go while both keys are still waiting. One came through
    // the key monitor and one through a hot key, so both ways in are covered.
    commands.reset();
    prompt.reset();
    ASSERT_TRUE(testing::processEventsUntil([] { return !PromptQueue::isBusy(); }));
    EXPECT_TRUE(keys.empty());
}

}  // namespace
}  // namespace quorvex
