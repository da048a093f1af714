// The settings tab offscreen against the real coordinator on a temporary home: each control
// shows the stored settings and hands its change to the coordinator, which saves it.

#include "app/controls/Typography.hpp"
#include "app/main-window/DashboardViewModel.hpp"
#include "app/main-window/ShortcutRecorderState.hpp"
#include "app/platform/ViewFiles.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using testing::ViewHarness;

// The names below item, in the order of the visual tree, that start with prefix.
void collectNames(QQuickItem* item, const QString& prefix, QStringList& names)
{
    // Depth first, a parent before its children, so the list follows the layout from the outside
    // in. The item passed in is not tested itself. Qt reports a child of a hidden item as not
    // visible, so a hidden card contributes none of its rows even though the walk still goes into
    // it.
    for (auto* child : item->childItems()) {
        if (child->objectName().startsWith(prefix) && child->isVisible()) names.append(child->objectName());
        collectNames(child, prefix, names);
    }
}

// A test sets up the fakes first, calls open() to start the coordinator and show the tab, then
// works the controls by object name and compares the coordinator's settings, the saved file and
// the view. A test that needs several starting states calls close() between rounds and open()
// again. Anything the tab must find at its start has to be in the fakes or on disk before open().
class SettingsTabTest : public testing::CoordinatorFixture {
protected:
    // A desktop whose settings have both pages the tab offers to open.
    SettingsTabTest()
    {
        // Set in the constructor so that a test can still clear the list before open() to get a
        // desktop without these pages.
        fakes.workspace.availablePanes = {SettingsPane::keyboardShortcuts, SettingsPane::startupApplications};
    }

    // The coordinator on the settings stored first, and the tab bound to it.
    void open(const std::optional<AppSettings>& stored = std::nullopt)
    {
        // Written before the coordinator starts, so that the language list has a custom pack; the
        // language picker test expects at least one.
        ViewHarness::writeEchoPack(container.rootDirectory / "custom_languages");
        // Has to reach the disk before start(). Without a value nothing is written here, and the
        // coordinator starts on whatever the temporary home holds.
        if (stored) SettingsRepository(container).save(*stored);
        start();
        // Built on a reference to the coordinator that start() has just made, so each open() needs
        // a new one.
        dashboard = std::make_unique<DashboardViewModel>(*coordinator, MainWindowOperations::of(*coordinator));
        panel = harness.show(ViewFiles::url("SettingsTabView.qml"), dashboard.get(),
                             {.title = "Settings", .width = 580, .height = 2000});
        // Keyboard focus depends on an active window. Without this wait press() could find its
        // control without active focus and fail at random.
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel->window()->isActive(); }));
    }
    void close()
    {
        // The reverse of open(): the view goes before the model it displays, and the model before
        // the coordinator it refers to. Resetting a pointer that is already empty does nothing, so
        // a test may drop the panel itself and still call close().
        panel.reset();
        dashboard.reset();
        coordinator.reset();
    }

    [[nodiscard]] bool checked(const QString& name) { return controls.property(name, "checked").toBool(); }
    // Presses the control from the keyboard, as Tab and Space would.
    void press(const QString& name)
    {
        // The assertions below end this helper but not the test that called it: after a failed
        // press the test goes on, and its later expectations may fail as a consequence. The first
        // failure is the one to read.
        auto* control = controls.item(name);
        if (control == nullptr) return;
        ASSERT_TRUE(control->isVisible()) << name.toStdString() << " is hidden";
        control->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(control->hasActiveFocus()) << name.toStdString();
        // The key goes to whatever has the focus, which is why the focus is checked first.
        // Pressing a switch flips it, so a caller that wants a certain state compares before it
        // presses.
        controls.type(Qt::Key_Space);
    }
    [[nodiscard]] QStringList visibleNames(const QString& prefix)
    {
        // Hidden items are left out and the order is kept, so comparing this list with an expected
        // one checks presence, visibility and order together.
        QStringList names;
        collectNames(panel->rootItem(), prefix, names);
        return names;
    }
    // A new repository for each call, so the result comes from what was stored and not from the
    // settings the coordinator holds in memory.
    [[nodiscard]] AppSettings saved() const { return SettingsRepository(container).load(false); }
    [[nodiscard]] QString tr(const char* key, const QVariantList& arguments = {}) const
    {
        // Looked up in the coordinator's current language: after a switch to Arabic the same key
        // gives the Arabic text, so expectations need no fixed wording.
        return coordinator->t(QString::fromLatin1(key), arguments);
    }
    void expectNoWarnings()
    {
        // Called at the end of a test or of a round, when the view has gone through its changes.
        // The warnings are joined into the failure message, so the log names the binding or
        // property at fault.
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
    }

    // Members are destroyed from the last to the first, so the harness outlives the panel it made
    // and the model shown in it. The coordinator belongs to the base class and outlives them all,
    // even when a test ends without close().
    ViewHarness harness;
    // Before the panel, which shows it.
    std::unique_ptr<DashboardViewModel> dashboard;
    // Empty until open() and again after close(); a test may also reset it to destroy the view
    // while the model lives on.
    std::unique_ptr<PanelHost> panel;
    // Made while the panel is still empty and used after open() has filled it, so it refers to the
    // pointer itself and not to one panel. It therefore follows each reopening and has to be
    // declared after the panel.
    testing::ViewControls controls{panel};
};

TEST_F(SettingsTabTest, EachSwitchShowsItsFieldAndChangesOnlyThatField)
{
    open();
    // Ties the object name of a switch to the settings field it stands for, so that one loop can
    // read and flip both sides.
    struct Case {
        const char* control;
        bool AppSettings::*field;
    };
    // The login switch is not in this list because it goes through the login item and has a test
    // of its own.
    const std::vector<Case> cases{
        {"toggle_useInstantAPFSClone", &AppSettings::useInstantAPFSClone},
        {"toggle_verifyTransfersWithChecksum", &AppSettings::verifyTransfersWithChecksum},
        {"toggle_showTransferProgressHUD", &AppSettings::showTransferProgressHUD},
        {"toggle_autoCloseTransferHUD", &AppSettings::autoCloseTransferHUD},
        {"toggle_queueConcurrentTransfers", &AppSettings::queueConcurrentTransfers},
        {"toggle_preventSleepDuringTransfers", &AppSettings::preventSleepDuringTransfers},
        {"toggle_ejectExternalVolumeOnComplete", &AppSettings::ejectExternalVolumeOnComplete},
        {"toggle_enableSmartExclusions", &AppSettings::enableSmartExclusions},
        {"toggle_showCutBadgeInFinder", &AppSettings::showCutBadgeInFinder},
        {"toggle_dimCutIcons", &AppSettings::dimCutIcons},
        {"toggle_showUndoInContextMenu", &AppSettings::showUndoInContextMenu},
        {"toggle_showNewFileMenu", &AppSettings::showNewFileMenu},
        {"toggle_showCopyPathMenu", &AppSettings::showCopyPathMenu},
        {"toggle_showQuickUtilitiesMenu", &AppSettings::showQuickUtilitiesMenu},
        {"toggle_showQuickSendMenu", &AppSettings::showQuickSendMenu},
        {"toggle_showPermanentDeleteMenu", &AppSettings::showPermanentDeleteMenu},
        {"toggle_playSoundOnComplete", &AppSettings::playSoundOnComplete},
        {"toggle_showNotifications", &AppSettings::showNotifications},
        {"toggle_autoClearCutAfterPaste", &AppSettings::autoClearCutAfterPaste},
    };
    // All cases run in one open tab. Two flips bring a field back to where it began, so one case
    // leaves nothing behind for the next.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.control);
        EXPECT_EQ(checked(testCase.control), coordinator->settings().*testCase.field);
        // Twice: off and on again (or on and off), each one save of that field alone.
        for (int round = 0; round < 2; ++round) {
            // A copy of the whole settings with one field flipped. Comparing whole values catches
            // a switch that writes a second field as well. For a field that starts on, the first
            // round expects off and the second expects on.
            auto expected = coordinator->settings();
            expected.*testCase.field = !(expected.*testCase.field);
            press(testCase.control);
            EXPECT_EQ(coordinator->settings(), expected);
            EXPECT_EQ(saved(), expected);
            EXPECT_EQ(checked(testCase.control), expected.*testCase.field);
        }
    }
    // A change made elsewhere shows at once.
    coordinator->updateSettings([](AppSettings& settings) { settings.dimCutIcons = false; });
    EXPECT_FALSE(checked("toggle_dimCutIcons"));
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ChoosingVerifiedTurnsVerificationOnAndTheOtherProfilesLeaveIt)
{
    open();
    // The steps share one tab and build on each other: the state left by one is the start of the
    // next.
    struct Step {
        const char* choice;
        // Verification switched by hand before the choice; none leaves it.
        std::optional<bool> verifyBefore;
        TransferSpeedProfile profile;
        bool verify;
    };
    // Verified switches verification on, and turbo then finds it on and leaves it. For balanced it
    // is switched off by hand and has to stay off. The last step finds it off already, needs no
    // press, and verified switches it on again. So both a profile that changes the flag and
    // profiles that keep it, on or off, are covered.
    const std::vector<Step> steps{
        {"speedProfile_verified", std::nullopt, TransferSpeedProfile::verified, true},
        {"speedProfile_turbo", std::nullopt, TransferSpeedProfile::turbo, true},
        {"speedProfile_balanced", false, TransferSpeedProfile::balanced, false},
        {"speedProfile_verified", false, TransferSpeedProfile::verified, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.choice);
        // A press flips the switch, so it is sent only when the current value differs from the
        // wanted one.
        if (step.verifyBefore && *step.verifyBefore != coordinator->settings().verifyTransfersWithChecksum)
            press("toggle_verifyTransfersWithChecksum");
        press(step.choice);
        EXPECT_EQ(saved().speedProfile, step.profile);
        EXPECT_EQ(saved().verifyTransfersWithChecksum, step.verify);
        EXPECT_EQ(checked("toggle_verifyTransfersWithChecksum"), step.verify);
        // The count keeps the loop below from passing on an empty list; the loop then checks that
        // the chosen profile is checked and the other two are not.
        EXPECT_EQ(visibleNames("speedProfile_").size(), 3);
        for (const auto& name : visibleNames("speedProfile_"))
            EXPECT_EQ(checked(name), name == step.choice) << name.toStdString();
    }
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ConflictChoicesAndWorkerCountsShowAndStoreTheirValue)
{
    open();
    // The order on screen is part of the expectation, not just the set of choices.
    EXPECT_EQ(visibleNames("conflictStrategy_"),
              (QStringList{"conflictStrategy_ask", "conflictStrategy_replaceIfNewer", "conflictStrategy_autoRename",
                           "conflictStrategy_skip", "conflictStrategy_replaceWithTrash"}));
    // Runs over the enumeration and builds each control name from the raw value, so a strategy
    // added without a control in the tab fails here.
    for (const auto strategy : allCases<ConflictResolutionStrategy>()) {
        const auto name = QStringLiteral("conflictStrategy_") + QString::fromUtf8(rawValue(strategy).data());
        press(name);
        EXPECT_EQ(saved().conflictStrategy, strategy) << name.toStdString();
        EXPECT_TRUE(checked(name));
    }

    // What the workers menu shows for a stored count, a count no entry has included.
    struct Shown {
        std::int64_t stored;
        QString text;
    };
    // 0 stands for automatic and 1 for sequential, each with a text of its own. 4 is an entry of
    // the menu. 3 is not, as the entries go from 2 to 4, yet its text is built from the number
    // just the same instead of being left blank or rounded to a neighbour.
    const std::vector<Shown> shown{
        {0, tr("settings.concurrency.auto")},
        {1, tr("settings.concurrency.sequential")},
        {4, tr("settings.concurrency.workers_count", {4})},
        {3, tr("settings.concurrency.workers_count", {3})},
    };
    auto* workers = controls.item("workersPickerBox");
    ASSERT_NE(workers, nullptr);
    EXPECT_EQ(workers->property("count").toInt(), 8);  // auto, divider, sequential, 2, 4, 5, 6, 8
    for (const auto& entry : shown) {
        // Changed through the coordinator and not through the menu, so this loop tests the way
        // from the settings to the display alone; the keys further down test the way back.
        coordinator->updateSettings([&](AppSettings& settings) { settings.maxConcurrentFileWorkers = entry.stored; });
        EXPECT_EQ(workers->property("displayText").toString(), entry.text) << entry.stored;
    }

    // From the keyboard the divider is passed over both ways.
    coordinator->updateSettings([](AppSettings& settings) { settings.maxConcurrentFileWorkers = 0; });
    workers->forceActiveFocus(Qt::TabFocusReason);
    // From automatic at index 0, Down skips the divider at index 1 and lands on sequential, which
    // stores 1. The next two store 2 and then 4, as the menu has no 3. Up goes back through 2 and
    // 1 and skips the divider again to reach 0. Each key stores at once, without opening the menu.
    const std::vector<std::pair<Qt::Key, std::int64_t>> moves{{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 4},
                                                              {Qt::Key_Up, 2},   {Qt::Key_Up, 1},   {Qt::Key_Up, 0}};
    for (const auto& [key, stored] : moves) {
        controls.type(key);
        EXPECT_EQ(saved().maxConcurrentFileWorkers, stored);
    }
    EXPECT_EQ(workers->property("displayText").toString(), tr("settings.concurrency.auto"));
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ExclusionChipsMatchExactCaseAndTheEditorFollowsItsSwitch)
{
    AppSettings stored;
    // Off at first, so the editor starts hidden. Of the three patterns one differs from a chip by
    // a single capital, one equals a chip and one has no chip at all.
    stored.enableSmartExclusions = false;
    stored.excludedPatterns = {"node_Modules", ".git", "*.tmp"};
    open(stored);
    // The field shows what the coordinator publishes; the chips read the stored list.
    coordinator->settingsCommands()->updateExcludedPatternsText("node_Modules, .git, *.tmp");
    EXPECT_FALSE(controls.drawn("exclusionEditor"));
    press("toggle_enableSmartExclusions");
    ASSERT_TRUE(controls.drawn("exclusionEditor"));
    EXPECT_EQ(controls.text("exclusionField"), "node_Modules, .git, *.tmp");

    // In the chips' own order; only an exact match is active.
    const auto chip = [](const char* pattern) { return QStringLiteral("exclusionChip_") + pattern; };
    struct Chip {
        const char* pattern;
        bool active;
    };
    // Checks the state of each chip and then the names on screen, so a missing, extra or moved
    // chip fails as well as a wrong state.
    const auto expectChips = [&](const std::vector<Chip>& chips) {
        QStringList names;
        for (const auto& expected : chips) {
            names.append(chip(expected.pattern));
            EXPECT_EQ(controls.item(chip(expected.pattern))->property("active").toBool(), expected.active)
                << expected.pattern;
        }
        EXPECT_EQ(visibleNames("exclusionChip_"), names);
    };
    expectChips(
        {{".DS_Store", false}, {"node_modules", false}, {".git", true}, {"Thumbs.db", false}, {".build", false}});

    // The chip adds its own spelling; the other stays.
    press(chip("node_modules"));
    EXPECT_EQ(saved().excludedPatterns, (std::vector<std::string>{"node_Modules", ".git", "*.tmp", "node_modules"}));
    EXPECT_EQ(controls.text("exclusionField"), "node_Modules, .git, *.tmp, node_modules");
    // An active chip removes its pattern.
    press(chip(".git"));
    EXPECT_EQ(saved().excludedPatterns, (std::vector<std::string>{"node_Modules", "*.tmp", "node_modules"}));
    EXPECT_EQ(controls.text("exclusionField"), "node_Modules, *.tmp, node_modules");
    expectChips(
        {{".DS_Store", false}, {"node_modules", true}, {".git", false}, {"Thumbs.db", false}, {".build", false}});

    // Typing stores the trimmed pieces on every edit.
    auto* field = controls.item("exclusionField");
    field->forceActiveFocus(Qt::TabFocusReason);
    // Puts the cursor behind the last pattern, so that the typed text is appended and does not
    // land in the middle of an entry.
    controls.type(Qt::Key_End);
    // One key at a time, since the list is stored on each edit. The finished text splits at its
    // commas into the three old patterns, \".build\" with spaces around it and an empty last
    // piece. Trimming gives \".build\" and the empty piece is dropped, so four patterns are
    // stored. The field keeps the raw text with its loose comma: rebuilding it from the list would
    // take away what the user is still typing.
    for (const char typed : std::string(", .build ,")) QTest::keyClick(panel->window(), typed);
    EXPECT_EQ(saved().excludedPatterns, (std::vector<std::string>{"node_Modules", "*.tmp", "node_modules", ".build"}));
    EXPECT_EQ(controls.text("exclusionField"), "node_Modules, *.tmp, node_modules, .build ,");
    EXPECT_TRUE(controls.item(chip(".build"))->property("active").toBool());

    // Off hides the editor and keeps the patterns and the text; on shows them unchanged.
    press("toggle_enableSmartExclusions");
    EXPECT_FALSE(controls.drawn("exclusionEditor"));
    EXPECT_EQ(saved().excludedPatterns.size(), 4U);
    // The loose comma at the end is still there afterwards, which shows that the text was kept and
    // not made again from the four patterns.
    press("toggle_enableSmartExclusions");
    EXPECT_TRUE(controls.drawn("exclusionEditor"));
    EXPECT_EQ(controls.text("exclusionField"), "node_Modules, *.tmp, node_modules, .build ,");
    expectNoWarnings();
}

TEST_F(SettingsTabTest, TheEditionDecidesTheFinderTogglesAndTheShortcutRows)
{
    struct Case {
        const char* edition;
        QStringList finderToggles;
        QStringList shortcutRows;
    };
    // What both editions have in common; the cases add their own names behind it, so the order of
    // the sums is also the order on screen.
    const QStringList always{"toggle_showCutBadgeInFinder", "toggle_dimCutIcons", "toggle_showUndoInContextMenu",
                             "toggle_showNewFileMenu", "toggle_showCopyPathMenu"};
    const QStringList rows{"shortcutRow_cut", "shortcutRow_copy", "shortcutRow_paste", "shortcutRow_undo",
                           "shortcutRow_cancelCut"};
    // The first edition adds three switches to the file manager card and a sixth shortcut row for
    // the drop shelf. The second adds just the switch for permanent deletion and no row.
    const std::vector<Case> cases{
        {"halvetto",
         always +
             QStringList{"toggle_showQuickUtilitiesMenu", "toggle_showQuickSendMenu", "toggle_showPermanentDeleteMenu"},
         rows + QStringList{"shortcutRow_toggleDropShelf"}},
        {"zelbrin", always + QStringList{"toggle_showPermanentDeleteMenu"}, rows},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.edition);
        // Has to be in the bundle before open() starts the coordinator, and the round ends with
        // close() so that the next edition gets a fresh one.
        bundle.setInfoPlist(std::string("<key>HalvettoEdition</key><string>") + testCase.edition + "</string>");
        open();
        QStringList finderToggles;
        // Searched below this card alone, because switches in other cards have names with the same
        // prefix.
        collectNames(controls.item("finderMenuCard"), "toggle_", finderToggles);
        EXPECT_EQ(finderToggles, testCase.finderToggles);
        EXPECT_EQ(visibleNames("shortcutRow_"), testCase.shortcutRows);
        ViewHarness::saveScreenshot(*panel->window(), std::string("settings-tab-") + testCase.edition + "-en");
        expectNoWarnings();
        close();
    }
}

TEST_F(SettingsTabTest, TheLoginSwitchFollowsTheLoginItemAndTheApprovalRowItsWaiting)
{
    struct Case {
        const char* name;
        bool registered;
        bool waiting;
        bool stored;
        bool switchOn;
    };
    // The switch is on when the item is registered or the stored setting is on, so either one is
    // enough. Waiting for approval does not switch it on by itself; it decides about the row
    // alone.
    const std::vector<Case> cases{
        {"registered, stored off", true, false, false, true},
        {"waiting for approval", false, true, false, false},
        {"stored on only", false, false, true, true},
        {"neither", false, false, false, false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Set before open(), so the tab has to show this state from the start and not after a
        // later change.
        fakes.loginItems.enabled = testCase.registered;
        fakes.loginItems.approval = testCase.waiting;
        AppSettings stored;
        stored.launchAtLogin = testCase.stored;
        open(stored);
        EXPECT_EQ(checked("toggle_launchAtLogin"), testCase.switchOn);
        EXPECT_EQ(controls.drawn("loginApprovalRow"), testCase.waiting);
        close();
    }

    // The switch goes through the login item, and the row appears when switching on must wait.
    fakes.loginItems.enabled = false;
    fakes.loginItems.approval = false;
    AppSettings stored;
    stored.launchAtLogin = false;
    open(stored);
    // Drops the calls made while starting, so that the entry found below can come from the press
    // alone.
    fakes.log.clear();
    // Set after open(), as if the system had answered the request with a wait. The tab opened
    // without the row, so the press has to bring it up.
    fakes.loginItems.approval = true;
    press("toggle_launchAtLogin");
    EXPECT_TRUE(saved().launchAtLogin);
    EXPECT_NE(std::ranges::find(fakes.log, "login.setEnabled true"), fakes.log.end());
    EXPECT_TRUE(controls.drawn("loginApprovalRow"));
    // On although the item still waits, because the press stored the wish. In the waiting case of
    // the table above the stored setting is off, and so is the switch.
    EXPECT_TRUE(checked("toggle_launchAtLogin"));
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ButtonsCallTheirOperations)
{
    // Every box and row shown: the shortcuts on, the key tap not running, automation refused,
    // and the login item waiting.
    fakes.loginItems.approval = true;
    open();
    // Comes after open() because the fake reports the refusal to a running coordinator.
    fakes.shortcutMonitor.onAutomationDenied();
    struct Case {
        const char* button;
        // Gives the number of calls up to now. The test reads it before and after the press, since
        // the log and the lists may already hold entries from the start or from earlier buttons.
        std::function<std::size_t()> calls;
    };
    // The inner function keeps its own copy of the entry, because it runs long after this call has
    // returned. The one for panes below does the same.
    const auto logged = [&](const char* entry) {
        return [this, entry] { return static_cast<std::size_t>(std::ranges::count(fakes.log, std::string(entry))); };
    };
    const auto opened = [&](SettingsPane pane) {
        return [this, pane] { return static_cast<std::size_t>(std::ranges::count(fakes.workspace.openedPanes, pane)); };
    };
    // The buttons are told apart by where the fakes record them: monitor calls in the log,
    // settings pages, file dialogs and opened links each in a list of their own.
    const std::vector<Case> cases{
        {"grantAccessibilityButton", logged("monitor.requestAccessibility")},
        {"resetAccessibilityButton", logged("monitor.resetStaleAccessibility")},
        {"refreshShortcutStatusButton", logged("monitor.refreshAndEnsureRunning")},
        {"openLoginItemsButton", opened(SettingsPane::startupApplications)},
        {"openKeyboardSettingsButton", opened(SettingsPane::keyboardShortcuts)},
        {"importLanguageButton", [this] { return fakes.prompts.openPanels.size(); }},
        {"exportLanguageButton", [this] { return fakes.prompts.savePanels.size(); }},
        {"feedbackButton", [this] { return fakes.workspace.openedURLs.size(); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.button);
        const auto before = testCase.calls();
        press(testCase.button);
        EXPECT_EQ(testCase.calls(), before + 1);
    }
    EXPECT_EQ(controls.item("feedbackButton")->property("label").toString(), dashboard->feedbackLinkLabel());
    EXPECT_EQ(controls.text("feedbackTooltip"), dashboard->feedbackLinkTooltip());
    // Every box open, and the exclusion editor.
    press("toggle_enableSmartExclusions");
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-all-boxes-en");
    // Switches the open tab to Arabic, so the second picture shows the same boxes laid out from
    // right to left.
    dashboard->updateSettingsValue("preferredLanguageCode", "ar");
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-all-boxes-ar");
    expectNoWarnings();
}

TEST_F(SettingsTabTest, TheShortcutsCardShowsThePresetAndTheBoxesTheFlagsCallFor)
{
    open();
    struct Case {
        const char* name;
        bool finderShortcuts;
        bool tapActive;
        bool automationRefused;
        QStringList shown;
    };
    // With the shortcuts on, the preset is there and the tap decides between the ready box and the
    // access box, so one of these two is drawn and not both. A refused automation adds its box to
    // either. With the shortcuts off no box is left, even though the tap runs and automation is
    // refused.
    const std::vector<Case> cases{
        {"on, no access", true, false, false, {"shortcutPresetGroup", "accessibilityBox"}},
        {"on, running", true, true, false, {"shortcutPresetGroup", "shortcutsReadyBox"}},
        {"on, running, automation refused",
         true,
         true,
         true,
         {"shortcutPresetGroup", "shortcutsReadyBox", "automationBox"}},
        {"on, no access, automation refused",
         true,
         false,
         true,
         {"shortcutPresetGroup", "accessibilityBox", "automationBox"}},
        {"off", false, true, true, {}},
    };
    const QStringList boxes{"shortcutPresetGroup", "shortcutsReadyBox", "accessibilityBox", "automationBox"};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The cases share one tab, so the switch is pressed just when a case needs the other
        // state. Here that is the last one.
        if (coordinator->settings().shortcuts.enableFinderShortcuts != testCase.finderShortcuts)
            press("finderShortcutsToggle");
        EXPECT_EQ(saved().shortcuts.enableFinderShortcuts, testCase.finderShortcuts);
        fakes.shortcutMonitor.tapActive = testCase.tapActive;
        // Setting the field on the fake tells nobody. The refresh makes the coordinator read it
        // again.
        coordinator->shortcutCommands()->refreshShortcutPermissions();
        // Both branches set the refusal, one way or the other, so a case does not depend on what
        // the case before it left behind.
        if (testCase.automationRefused) fakes.shortcutMonitor.onAutomationDenied();
        // A shortcut that reached the file manager shows automation works again.
        else fakes.shortcutMonitor.onCutSelection({});
        // Goes through all four boxes and not just the expected ones, so a box that should be
        // hidden fails too.
        for (const auto& box : boxes) EXPECT_EQ(controls.drawn(box), testCase.shown.contains(box)) << box.toStdString();
        // The rows and the buttons stay whatever the switch says.
        EXPECT_EQ(visibleNames("shortcutRow_").size(), 6);
        EXPECT_TRUE(controls.drawn("resetShortcutsButton"));
        EXPECT_TRUE(controls.drawn("openKeyboardSettingsButton"));
    }
    // Resetting switches them on again with every default key.
    press("resetShortcutsButton");
    EXPECT_EQ(saved().shortcuts, ShortcutPreferences{});
    EXPECT_TRUE(controls.drawn("shortcutPresetGroup"));
    expectNoWarnings();
}

TEST_F(SettingsTabTest, TheTitleHasTheTitleSizeOfEveryTab)
{
    open();
    // Compared with a newly made Typography and not with a number, so the test still holds when
    // the scale changes.
    EXPECT_EQ(controls.property("settingsTitle", "font").value<QFont>().pointSizeF(), Typography().title());
}

TEST_F(SettingsTabTest, ADesktopWithoutSettingsPagesShowsNoButtonToOpenThem)
{
    // Takes away both pages the fixture offers, before the tab reads them.
    fakes.workspace.availablePanes.clear();
    // Makes the approval row appear. Without the row its missing button would prove nothing.
    fakes.loginItems.approval = true;
    open();
    EXPECT_TRUE(controls.drawn("loginApprovalRow"));
    EXPECT_FALSE(controls.drawn("openLoginItemsButton"));
    EXPECT_FALSE(controls.drawn("openKeyboardSettingsButton"));
    // The card itself is still drawn with its other button, so the missing one is due to the
    // desktop and not to a hidden card.
    EXPECT_TRUE(controls.drawn("resetShortcutsButton"));
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-no-desktop-settings-en");
}

TEST_F(SettingsTabTest, TheShortcutsCardSaysWhatTheSessionAndTheDesktopRefused)
{
    // Set before open(), because the session is like this from the start and does not change while
    // the tab is open.
    fakes.shortcutMonitor.sessionSupported = false;
    open();
    // Nothing can be granted in this session: the box says so and offers no button.
    EXPECT_TRUE(controls.drawn("accessibilityBox"));
    for (const auto* button : {"grantAccessibilityButton", "resetAccessibilityButton", "refreshShortcutStatusButton"})
        EXPECT_FALSE(controls.drawn(button)) << button;
    // No hot key has been refused yet, so the entry found below comes from the refusal that
    // follows.
    EXPECT_TRUE(visibleNames("shortcutRefused_").isEmpty());

    fakes.globalShortcuts.refuse({{GlobalShortcutAction::toggleDropShelf, HotKeyRefusal::takenByAnotherApplication}});
    // Lets the view take in the refusal before its items are collected.
    controls.settle();
    EXPECT_EQ(visibleNames("shortcutRefused_"), QStringList{"shortcutRefused_toggleDropShelf"});
    // The key combination as the settings hold it. It goes into the translated sentence, so the
    // row has to name the very key that was refused.
    const auto shortcut = QString::fromStdString(coordinator->settings().shortcuts.toggleDropShelf.displayString());
    EXPECT_TRUE(
        controls.text("shortcutRefused_toggleDropShelf").contains(coordinator->t("shortcut.hotkey.taken", {shortcut})));
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-refused-hotkey-en");
    // The language changes while the refusal stands. No new refusal is sent, so the row has to
    // translate its sentence by itself and keep the same key in it.
    dashboard->updateSettingsValue("preferredLanguageCode", "ar");
    controls.settle();
    EXPECT_TRUE(
        controls.text("shortcutRefused_toggleDropShelf").contains(coordinator->t("shortcut.hotkey.taken", {shortcut})));
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-refused-hotkey-ar");
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ThePresetPickerShowsWhatTheThreeKeysDerive)
{
    open();
    // Returns all selected entries and not the first one, so that two entries selected at once, or
    // none, fail the comparison.
    const auto selected = [&] {
        QStringList names;
        for (const auto& name : visibleNames("shortcutPreset_"))
            if (controls.item(name)->property("selected").toBool()) names.append(name);
        return names;
    };
    EXPECT_EQ(visibleNames("shortcutPreset_"),
              (QStringList{"shortcutPreset_directCommand", "shortcutPreset_controlCommand", "shortcutPreset_custom"}));
    EXPECT_EQ(selected(), QStringList{"shortcutPreset_directCommand"});
    // The segmented picker every window shares, not a style of its own.
    EXPECT_TRUE(testing::isSharedControl(controls.item("shortcutPresetPicker"), "SegmentedPicker"));

    // Custom changes and saves nothing.
    const auto before = saved();
    press("shortcutPreset_custom");
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(selected(), QStringList{"shortcutPreset_directCommand"});

    // A recorded undo survives the control preset, which changes cut, copy and paste only.
    dashboard->shortcutSettings()->updateShortcut("undo", 6, KeyboardShortcutSpec::optionFlag, "z", true);
    press("shortcutPreset_controlCommand");
    EXPECT_EQ(selected(), QStringList{"shortcutPreset_controlCommand"});
    // Built from the defaults, the preset and the recorded undo, then compared as a whole. A
    // preset that also reset undo, or touched another shortcut, would fail.
    auto expected = ShortcutPreferences{};
    expected.applyPreset(FinderShortcutPreset::controlCommand);
    expected.undo = KeyboardShortcutSpec(6, KeyboardShortcutSpec::optionFlag, "z");
    EXPECT_EQ(saved().shortcuts, expected);

    // Recording keys that make up a preset switches the picker without a choice in it.
    dashboard->shortcutSettings()->updateShortcut(
        "paste", 9, KeyboardShortcutSpec::cmdFlag | KeyboardShortcutSpec::shiftFlag, "v", true);
    EXPECT_EQ(selected(), QStringList{"shortcutPreset_custom"});
    press("shortcutRecorder_paste");
    // Brings back the paste key of the control preset. Cut and copy still have theirs from the
    // choice above, so the three match again.
    controls.type(Qt::Key_V, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(selected(), QStringList{"shortcutPreset_controlCommand"});
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ARecorderStoresItsShortcutAndHotKeysWaitWhileItRecords)
{
    int beeps = 0;
    // The beep is shared by all recorders and the new one counts in a local variable. The earlier
    // one is kept and put back at the end, or a later beep would write to a variable that is gone.
    const auto previousBeep = ShortcutRecorderState::setBeep([&] { ++beeps; });
    open();
    const auto recorder = QStringLiteral("shortcutRecorder_undo");
    EXPECT_EQ(controls.text(recorder), QString::fromStdString(KeyboardShortcutSpec::defaultUndo().displayString()));

    press(recorder);
    EXPECT_TRUE(controls.item(recorder)->property("isRecording").toBool());
    EXPECT_EQ(controls.text(recorder), tr("shortcut.record.prompt"));
    // Global hot keys are held back while recording; otherwise a combination already in use would
    // run its action instead of reaching the recorder.
    EXPECT_TRUE(fakes.globalShortcuts.suspended);
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-recording-en");

    // Refused keys beep and keep it recording; Return does not press the focused button.
    controls.type(Qt::Key_K);
    controls.type(Qt::Key_Return);
    // One beep for the plain K, which has no modifier, and one for Return. Had Return pressed the
    // button, the recording would have ended.
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(controls.item(recorder)->property("isRecording").toBool());

    fakes.log.clear();
    controls.type(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    // What the combination typed above has to become: key code 40, modifier flags 3 and the label
    // k. The saved, drawn and applied shortcuts are all compared with it.
    const KeyboardShortcutSpec recorded(40, 3, "k");
    EXPECT_EQ(saved().shortcuts.undo, recorded);
    EXPECT_FALSE(controls.item(recorder)->property("isRecording").toBool());
    EXPECT_EQ(controls.text(recorder), QString::fromStdString(recorded.displayString()));
    // Held again, and with the new key: resumed first, then applied with the saved shortcut.
    EXPECT_FALSE(fakes.globalShortcuts.suspended);
    EXPECT_EQ(fakes.globalShortcuts.applied.undo, recorded);
    EXPECT_FALSE(dashboard->shortcutSettings()->isShortcutRecordingActive());

    // A click on another recorder stops this one (the keyboard belongs to the recording one).
    press(recorder);
    fakes.log.clear();
    // A click goes to a place in the window, so the target has to be in sight first; a key press
    // needs just the focus.
    controls.scrollIntoSight("shortcutRecorder_cut");
    controls.click("shortcutRecorder_cut");
    EXPECT_FALSE(controls.item(recorder)->property("isRecording").toBool());
    EXPECT_TRUE(controls.item("shortcutRecorder_cut")->property("isRecording").toBool());
    EXPECT_TRUE(fakes.globalShortcuts.suspended);
    // The order matters: the old recorder lets the hot keys go before the new one holds them. The
    // other way round they would end up active while the second one is recording.
    EXPECT_EQ(fakes.log, (testing::CallLog{"hotkeys.suspend false", "hotkeys.suspend true"}));
    // A second click cancels without a change.
    controls.click("shortcutRecorder_cut");
    EXPECT_FALSE(controls.item("shortcutRecorder_cut")->property("isRecording").toBool());
    EXPECT_FALSE(fakes.globalShortcuts.suspended);
    EXPECT_EQ(saved().shortcuts.cut, KeyboardShortcutSpec::defaultCut());
    // Has to happen before the test returns, as the counting beep refers to a local variable.
    ShortcutRecorderState::setBeep(previousBeep);
    expectNoWarnings();
}

TEST_F(SettingsTabTest, ClearingKeepsTheKeysSwitchedOffAndHidesTheClearButton)
{
    open();
    press("shortcutClear_cancelCut");
    // Clearing does not empty the shortcut. The default keys stay and the flag alone goes off, so
    // the recorder can still show a text for them.
    auto expected = KeyboardShortcutSpec::defaultCancelCut();
    expected.isEnabled = false;
    EXPECT_EQ(saved().shortcuts.cancelCut, expected);
    EXPECT_FALSE(controls.drawn("shortcutClear_cancelCut"));
    EXPECT_EQ(controls.text("shortcutRecorder_cancelCut"), QString::fromStdString(expected.displayString()));
    // Recording again switches it on.
    press("shortcutRecorder_cancelCut");
    // These are the default keys again, and the saved shortcut equals the default as a whole. So
    // its flag is on too, although nothing but the keys was recorded.
    controls.type(Qt::Key_Backspace, Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(saved().shortcuts.cancelCut, KeyboardShortcutSpec::defaultCancelCut());
    EXPECT_TRUE(controls.drawn("shortcutClear_cancelCut"));
    expectNoWarnings();
}

TEST_F(SettingsTabTest, LeavingTheTabStopsRecordingAndKeysReachTheApplicationAgain)
{
    struct Case {
        const char* name;
        std::function<void()> leave;
    };
    // The view can go away as a whole, in part or for good. In the second way the tab stays
    // visible and just the card around the recorder is hidden, so the recorder has to react to its
    // own visibility and not to that of the tab.
    const std::vector<Case> cases{
        {"hidden", [this] { panel->rootItem()->setVisible(false); }},
        {"card hidden", [this] { controls.item("shortcutsCard")->setVisible(false); }},
        {"destroyed", [this] { panel.reset(); }},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        open();
        press("shortcutRecorder_copy");
        // Without this the expectation after leaving would pass even if the recording had not
        // started.
        ASSERT_TRUE(fakes.globalShortcuts.suspended);
        testCase.leave();
        EXPECT_FALSE(fakes.globalShortcuts.suspended);
        // The model outlives the view, so it can be asked even after the panel was destroyed. It
        // must not go on believing that a recording runs.
        EXPECT_FALSE(dashboard->shortcutSettings()->isShortcutRecordingActive());
        if (panel) {
            // A combination that a running recorder would accept. After leaving it has to change
            // nothing, so copy keeps its default. With the panel destroyed there is no window left
            // to type into.
            controls.type(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
            EXPECT_EQ(saved().shortcuts.copy, KeyboardShortcutSpec::defaultCopy());
        }
        expectNoWarnings();
        close();
    }
}

TEST_F(SettingsTabTest, TheFocusedControlIsScrolledIntoView)
{
    // Does by hand what open() does, because the window has to be lower here: at a height of 420
    // the cards do not fit and the tab has to scroll.
    start();
    dashboard = std::make_unique<DashboardViewModel>(*coordinator, MainWindowOperations::of(*coordinator));
    panel = harness.show(ViewFiles::url("SettingsTabView.qml"), dashboard.get(),
                         {.title = "Settings", .width = 580, .height = 420});
    // The control counts as in view only with its whole height. In a window 420 high, one with its
    // top at 380 and a height of 30 ends at 410 and is in view; with its top at 400 it ends at 430
    // and is not.
    const auto inView = [&](const QString& name) {
        auto* control = controls.item(name);
        const auto top = control->mapToScene(QPointF(0, 0)).y();
        return top >= 0 && top + control->height() <= panel->window()->height();
    };
    // Down to the last card, back up to the first, then to the middle.
    EXPECT_FALSE(inView("feedbackButton"));
    for (const auto* name : {"feedbackButton", "importLanguageButton", "resetShortcutsButton"}) {
        SCOPED_TRACE(name);
        controls.item(name)->forceActiveFocus(Qt::TabFocusReason);
        EXPECT_TRUE(inView(name));
    }
    expectNoWarnings();
}

TEST_F(SettingsTabTest, TheLanguagePickerListsThePacksAndSwitchesTheTabLive)
{
    open();
    auto* picker = controls.item("languagePickerBox");
    ASSERT_NE(picker, nullptr);
    // Asks the box for the text of an entry by its index, so the list can be read without opening
    // the popup.
    const auto entryText = [&](int index) {
        QString result;
        QMetaObject::invokeMethod(picker, "textAt", Q_RETURN_ARG(QString, result), Q_ARG(int, index));
        return result;
    };
    const int count = picker->property("count").toInt();
    // Two entries come before the languages: the system language at index 0 and a divider without
    // text at index 1.
    ASSERT_EQ(count, 2 + static_cast<int>(coordinator->availableLanguages().size()));
    EXPECT_EQ(entryText(0), tr("settings.language.system"));
    EXPECT_EQ(entryText(1), "");
    EXPECT_EQ(picker->property("displayText").toString(), tr("settings.language.system"));
    // Stays at -1 when no Arabic pack is listed. The assertion after the loop then stops the test
    // before the index is used.
    int arabic = -1;
    // Entry 2 is language 0, hence the shift by two. A custom pack has a star behind its label.
    for (int index = 2; index < count; ++index) {
        const auto& language = coordinator->availableLanguages()[static_cast<std::size_t>(index - 2)];
        const auto label = QString::fromStdString(language.displayLabel());
        EXPECT_EQ(entryText(index), language.isCustom ? label + QStringLiteral(" \u2605") : label) << language.code;
        if (language.code == "ar") arabic = index;
    }
    EXPECT_TRUE(std::ranges::any_of(coordinator->availableLanguages(), &LanguageDescriptor::isCustom));
    ASSERT_GE(arabic, 2);

    const auto englishTitle = controls.text("settingsTitle");
    // Sends the signal a choice by the user would send. It does not move the index of the box
    // itself, so the index checked below has to follow from the stored language.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, arabic));
    EXPECT_EQ(saved().preferredLanguageCode, "ar");
    EXPECT_TRUE(coordinator->isRTL());
    EXPECT_NE(controls.text("settingsTitle"), englishTitle);
    // The expected text is looked up after the switch and is Arabic too. The comparison with the
    // English title before it makes sure that the two really differ.
    EXPECT_EQ(controls.text("settingsTitle"), tr("settings.title"));
    EXPECT_EQ(controls.text("shortcutLabel_cut"), tr("shortcut.cut.label"));
    EXPECT_EQ(picker->property("currentIndex").toInt(), arabic);
    ViewHarness::saveScreenshot(*panel->window(), "settings-tab-halvetto-ar");

    // A stored code without a pack shows as it is.
    coordinator->updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "xx"; });
    EXPECT_EQ(picker->property("displayText").toString(), "xx");
    expectNoWarnings();
}

}  // namespace
}  // namespace quorvex
