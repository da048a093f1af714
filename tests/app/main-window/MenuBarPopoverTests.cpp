// The menu-bar popover, offscreen against the real coordinator on a temporary home, with a
// stand-in for the transfer queue's published values and real files staged.

#include "app/controls/ColorPalette.hpp"
#include "app/integration/GlobalHotKeys.hpp"
#include "app/main-window/MenuBarPopover.hpp"
#include "app/transfer-windows/TransferProgressViewModel.hpp"
#include "app/transfer/EngineTransferQueueManager.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/KeyCodes.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/ShippedWindows.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QColor>
#include <QImage>
#include <QQmlPropertyMap>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QFont>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Drives the popover through its controls and checks what it shows, what it logs in the fakes and
// what it leaves in the shared session. A property map stands in for the transfer queue, so a test
// changes a published value and lets the view settle before reading it. open() starts the
// coordinator if needed, builds the popover once and makes new controls on each call. stage()
// needs a started coordinator, while useLanguage() and transfer() need an earlier open(), because
// they use the controls it creates. Fake states that matter at startup are set before start().
class MenuBarPopoverTests : public testing::CoordinatorFixture {
protected:
    const ColorPalette palette;

    MenuBarPopoverTests()
    {
        // Every key the tests change later exists, with a value of its type, before a popover is
        // built on the map. The idle state is no active transfer, 0 percent, an empty queue and no
        // job model.
        queue.insert("isTransferActive", false);
        queue.insert("activeMode", QString());
        queue.insert("activePhase", QStringLiteral("transferring"));
        queue.insert("activePercent", 0);
        queue.insert("activeCurrentFileName", QString());
        queue.insert("queuedJobCount", 0);
        // The null is wrapped as a QObject pointer, the same type the real model is stored with
        // later, so the property does not change type.
        queue.insert("activeViewModel", QVariant::fromValue<QObject*>(nullptr));
    }
    ~MenuBarPopoverTests() override
    {
        // The popover can reach the progress model through the map, so it goes first. The base
        // class is destroyed after this body, which keeps the coordinator it owns alive until
        // then.
        popover.reset();
        progress.reset();
    }

    // The popover open beside an icon at the top of the screen, its controls at hand.
    testing::ViewControls& open()
    {
        // A test may have called start() itself to stage files or set up state first, and that
        // coordinator is then kept.
        if (!coordinator) start();
        // A popover that was only hidden is used again. A test that wants one built afresh has to
        // reset it before calling open(). The two callbacks only count, so a test can tell that
        // the button reached its request.
        if (!popover)
            popover = std::make_unique<MenuBarPopover>(
                harness.engine(),
                MenuBarPopover::Sources{*coordinator, MainWindowOperations::of(*coordinator), fakes.transferQueue,
                                        &queue, [this] { ++mainWindowRequests; }, [this] { ++quitRequests; }});
        popover->show(QRect(400, 0, 22, 22));
        EXPECT_TRUE(testing::processEventsUntil([&] { return popover->window()->isExposed(); }));
        // This replaces the controls of the previous call, so a reference returned by an earlier
        // open() must not be used after a new one.
        controls = std::make_unique<testing::ViewControls>(*popover->window(), popover->window()->contentItem());
        controls->settle();
        return *controls;
    }
    // Real files of the given names, staged as the session of that mode.
    std::vector<fs::path> stage(int count, TransferOperationMode mode)
    {
        std::vector<fs::path> urls;
        const auto source = makeFolder("source");
        for (int index = 1; index <= count; ++index) {
            // Numbers below ten get a leading zero: 1 gives item-01.txt and 10 gives item-10.txt,
            // so the names also sort in the order they were staged.
            const auto path = source / ("item-" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".txt");
            testing::writeFile(path, "x");
            urls.push_back(path);
        }
        // Any mode other than cut is staged as a copy. Both go through the coordinator's own
        // commands, so it has to be started by now.
        if (mode == TransferOperationMode::cut) coordinator->transferCommands().stageCutFromService(urls);
        else coordinator->transferCommands().stageCopyFromService(urls, false);
        return urls;
    }
    void useLanguage(const std::string& code)
    {
        // The change goes through the settings, as a user's choice would, and the open popover has
        // to follow it without being rebuilt.
        coordinator->updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
        controls->settle();
    }
    void transfer(const char* phase, TransferOperationMode mode = TransferOperationMode::cut, int percent = 42)
    {
        // The values are written one after another, each with its own notification, and the view
        // settles once at the end, so assertions see the complete state and not a mixture.
        queue.insert("isTransferActive", true);
        queue.insert("activeMode", QString::fromUtf8(rawValue(mode).data()));
        queue.insert("activePhase", QString::fromUtf8(phase));
        queue.insert("activePercent", percent);
        queue.insert("activeCurrentFileName", QStringLiteral("holiday-photos-2026-archive.zip"));
        controls->settle();
    }
    // Gives the whole image address as text; callers compare its ending when only the symbol's
    // name matters.
    QString symbolOf(const QString& name) { return controls->property(name, "source").toUrl().toString(); }

    testing::ViewHarness harness;
    // Declared before the popover, which is handed its address and reads it for as long as it
    // lives.
    QQmlPropertyMap queue;
    std::unique_ptr<TransferProgressViewModel> progress;
    std::unique_ptr<MenuBarPopover> popover;
    std::unique_ptr<testing::ViewControls> controls;
    int mainWindowRequests = 0;
    int quitRequests = 0;
};

TEST_F(MenuBarPopoverTests, TheStagedListCountsEveryItemAndListsTheFirstSix)
{
    start();
    // Staged before the popover exists, so this covers a session already there when it is built.
    // Ten items exceed the six rows listed, which lets the title and the list differ.
    const auto urls = stage(10, TransferOperationMode::cut);
    auto& view = open();
    EXPECT_FALSE(view.shown("queueEmptyText"));
    EXPECT_EQ(view.text("stagedTitle"), "Ready to move: 10");
    EXPECT_EQ(view.shownTexts("stagedRow", "stagedRowName"),
              (std::vector<std::string>{"item-01.txt", "item-02.txt", "item-03.txt", "item-04.txt", "item-05.txt",
                                        "item-06.txt"}));

    // Removing a row's item brings the next one up, in the shared session too.
    view.click(testing::findItem(testing::itemsNamed(view.root(), "stagedRow").front(), "stagedRowRemove"));
    // The first row was item-01.txt. Ten becomes nine in the title, and the six rows move on to
    // item-02.txt through item-07.txt.
    EXPECT_EQ(view.text("stagedTitle"), "Ready to move: 9");
    EXPECT_EQ(view.shownTexts("stagedRow", "stagedRowName"),
              (std::vector<std::string>{"item-02.txt", "item-03.txt", "item-04.txt", "item-05.txt", "item-06.txt",
                                        "item-07.txt"}));
    // A separate service on the same container reads the session back, so the check does not rest
    // on what the coordinator remembers. Its first item must now be urls[1], which is item-02.txt.
    const auto stored = CutClipboardService(container).currentSession();
    ASSERT_EQ(stored.count(), 9);
    EXPECT_EQ(stored.items.front().path, urls[1].string());

    // Clearing has to swap the list for the empty text and also empty the stored session, not just
    // the view.
    view.click("clearQueueButton");
    EXPECT_TRUE(view.shown("queueEmptyText"));
    EXPECT_FALSE(view.shown("stagedList"));
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
}

TEST_F(MenuBarPopoverTests, TheStagedTitleNamesTheModeInItsColour)
{
    struct Case {
        TransferOperationMode mode;
        QString title;
        QColor colour;
    };
    for (const auto& c : std::vector<Case>{{TransferOperationMode::cut, "Ready to move: 3", palette.warning()},
                                           {TransferOperationMode::copy, "Ready to copy: 3", palette.accentText()}}) {
        // The second round keeps the coordinator and popover of the first, so the title also has
        // to change in place from cut to copy.
        if (!coordinator) start();
        // Both rounds stage the same three paths. The copy title must still say 3 and not 6, so
        // the new session takes the place of the old one.
        stage(3, c.mode);
        auto& view = open();
        EXPECT_EQ(view.text("stagedTitle"), c.title);
        // The colours are compared as 8-bit RGBA values, because QColor's own equality also looks
        // at how a colour is specified and at finer component values.
        EXPECT_EQ(view.property("stagedTitle", "color").value<QColor>().rgba(), c.colour.rgba())
            << c.title.toStdString();
        EXPECT_EQ(view.shownTexts("stagedRow").size(), 3U);
    }
}

TEST_F(MenuBarPopoverTests, TheAccessibilityHintShowsOnlyWithShortcutsOnAndTheTapInactive)
{
    struct Case {
        bool shortcutsOn;
        bool tapActive;
        bool shown;
    };
    start();
    auto& view = open();
    // All four combinations are tried, and only shortcuts on with an inactive tap shows the hint.
    for (const auto& c :
         std::vector<Case>{{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}}) {
        // The fake's flag is a plain assignment that announces nothing, so the refresh below is
        // what gives the coordinator a reason to look at it again.
        fakes.shortcutMonitor.tapActive = c.tapActive;
        coordinator->updateSettings(
            [&](AppSettings& settings) { settings.shortcuts.enableFinderShortcuts = c.shortcutsOn; });
        testing::refreshAllAndWait(*coordinator);
        view.settle();
        EXPECT_EQ(view.shown("accessibilityHint"), c.shown) << c.shortcutsOn << " " << c.tapActive;
    }

    // The last case left the shortcuts off and the tap active. Both are turned round here to bring
    // the hint back for the rest of the test.
    fakes.shortcutMonitor.tapActive = false;
    coordinator->updateSettings([](AppSettings& settings) { settings.shortcuts.enableFinderShortcuts = true; });
    view.settle();
    // Its title is read whole in the narrow popover, in either language.
    for (const char* language : {"en", "ar"}) {
        useLanguage(language);
        EXPECT_EQ(view.text("accessibilityHintTitle"), coordinator->t("shortcut.accessibility.needed_title"));
        EXPECT_FALSE(view.property("accessibilityHintTitle", "truncated").toBool()) << language;
    }
    useLanguage("en");
    // Drops what startup and the refreshes logged, so that the entry found below comes from the
    // click. The search accepts other calls beside it.
    fakes.log.clear();
    view.click("accessibilityHint");
    EXPECT_NE(std::find(fakes.log.begin(), fakes.log.end(), "monitor.requestAccessibility"), fakes.log.end());
}

TEST_F(MenuBarPopoverTests, InASessionWithoutKeyAccessTheHintSaysSoAndAsksForNothing)
{
    // Set before start(), so the coordinator comes up in such a session instead of changing to it
    // later.
    fakes.shortcutMonitor.sessionSupported = false;
    start();
    auto& view = open();
    // The hint must be there before its texts are read and it is clicked, so the test stops here
    // if it is not.
    ASSERT_TRUE(view.shown("accessibilityHint"));
    EXPECT_EQ(view.text("accessibilityHintTitle"), coordinator->t("shortcut.session.unavailable_title"));
    EXPECT_EQ(view.text("accessibilityHintDetail"), coordinator->t("shortcut.session.unavailable_body"));
    fakes.log.clear();
    view.click("accessibilityHint");
    // The message after the check is evaluated only when the check fails, which means the log has
    // an entry and front() has something to return.
    EXPECT_TRUE(fakes.log.empty()) << fakes.log.front();
    view.screenshot("menubar-popover-wayland-en");
    useLanguage("ar");
    // The expected text is asked for again after the switch, so both sides are in Arabic.
    EXPECT_EQ(view.text("accessibilityHintTitle"), coordinator->t("shortcut.session.unavailable_title"));
    view.screenshot("menubar-popover-wayland-ar");
}

TEST_F(MenuBarPopoverTests, TheTransferCardFollowsThePhase)
{
    struct Case {
        const char* phase;
        bool preparingText;
        bool indeterminate;
    };
    start();
    auto& view = open();
    // The constructor published no active transfer, so the card starts hidden.
    EXPECT_FALSE(view.shown("transferCard"));
    // Scanning and preparing folders show the text without a percentage. Cleaning up is the mixed
    // case: the bar is indeterminate, yet the percentage stays. The last two phases show a
    // measured bar.
    for (const auto& c : std::vector<Case>{{"scanning", true, true},
                                           {"preparingFolders", true, true},
                                           {"cleaningUp", false, true},
                                           {"transferring", false, false},
                                           {"verifying", false, false}}) {
        transfer(c.phase);
        EXPECT_TRUE(view.shown("transferCard")) << c.phase;
        EXPECT_EQ(view.shown("transferPreparing"), c.preparingText) << c.phase;
        // Exactly one of the preparing text and the percentage is visible in each phase.
        EXPECT_EQ(view.shown("transferPercent"), !c.preparingText) << c.phase;
        EXPECT_EQ(view.property("transferProgressBar", "indeterminate").toBool(), c.indeterminate) << c.phase;
    }
    // The last case, verifying, left the default 42 in place. The label shows it as 42%, while the
    // bar takes it as the fraction 42 / 100 = 0.42.
    EXPECT_EQ(view.text("transferPercent"), "42%");
    EXPECT_DOUBLE_EQ(view.property("transferProgressBar", "value").toDouble(), 0.42);
    EXPECT_EQ(view.text("transferFileName"), "holiday-photos-2026-archive.zip");
    // The preparing text is hidden in this phase, but its content can still be read.
    EXPECT_EQ(view.text("transferPreparing"), "Preparing…");
}

TEST_F(MenuBarPopoverTests, TheCardShowsTheModeTheQueueAndThePauseStateAndCallsTheQueue)
{
    start();
    auto& view = open();
    // Copy comes first and cut second on the same open card, so the symbol and the title colour
    // both have to follow a change of mode.
    transfer("transferring", TransferOperationMode::copy);
    EXPECT_TRUE(symbolOf("transferModeSymbol").endsWith("doc.on.doc.fill"));
    EXPECT_EQ(view.property("transferTitle", "color").value<QColor>().rgba(), palette.accentText().rgba());
    transfer("transferring", TransferOperationMode::cut);
    EXPECT_TRUE(symbolOf("transferModeSymbol").endsWith("/scissors"));
    EXPECT_EQ(view.property("transferTitle", "color").value<QColor>().rgba(), palette.warning().rgba());

    EXPECT_FALSE(view.shown("transferQueuedBadge"));
    // With a count of 0 the badge is hidden; 2 makes it appear with that number in its text.
    queue.insert("queuedJobCount", 2);
    view.settle();
    EXPECT_EQ(view.text("transferQueuedBadge"),
              QString::fromStdString(coordinator->t(LocalizationKey::transferQueueBadge, {2})));

    // Without a job's model the button offers pause; a paused job's model turns it into resume.
    EXPECT_TRUE(view.property("pauseButton", "symbol").toString().endsWith("pause.fill"));
    TransferProgressSnapshot snapshot;
    snapshot.phase = TransferPhase::transferring;
    snapshot.isPaused = true;
    progress =
        std::make_unique<TransferProgressViewModel>(snapshot, std::make_shared<TransferControlHandle>(false),
                                                    coordinator->localization(), false, std::nullopt, false, false);
    // Until now the published model was null, which gives the pause symbol. Publishing a model
    // whose snapshot is paused must change the button at once.
    queue.insert("activeViewModel", QVariant::fromValue<QObject*>(progress.get()));
    view.settle();
    EXPECT_TRUE(view.property("pauseButton", "symbol").toString().endsWith("play.fill"));
    snapshot.isPaused = false;
    // The same model is updated and the map is left alone, so the button has to listen to the
    // model itself and not only to the arrival of a new one.
    progress->update(snapshot);
    view.settle();
    EXPECT_TRUE(view.property("pauseButton", "symbol").toString().endsWith("pause.fill"));

    fakes.log.clear();
    view.click("showProgressButton");
    view.click("pauseButton");
    view.click("cancelTransferButton");
    // The whole log is compared, so each click must make exactly one call, in the order of the
    // clicks.
    EXPECT_EQ(fakes.log, (testing::CallLog{"queue.presentHUD", "queue.togglePause", "queue.cancelActive"}));

    // The other values stay as they were; this flag alone has to hide the card.
    queue.insert("isTransferActive", false);
    view.settle();
    EXPECT_FALSE(view.shown("transferCard"));
}

TEST_F(MenuBarPopoverTests, TheDropShelfButtonShowsTheCountOrTheShortcut)
{
    start();
    auto& view = open();
    const auto shortcut = coordinator->settings().shortcuts.toggleDropShelf.displayString();
    // The default shortcut must have a real text. If it were already the dash, the check after
    // switching it off would prove nothing.
    ASSERT_NE(shortcut, "\u2014");
    EXPECT_EQ(view.text("dropShelfShortcut").toStdString(), shortcut);
    EXPECT_FALSE(view.shown("dropShelfCount"));

    // A shortcut that is switched off shows as a dash, and its label stays visible.
    coordinator->updateSettings([](AppSettings& settings) { settings.shortcuts.toggleDropShelf.isEnabled = false; });
    view.settle();
    EXPECT_EQ(view.text("dropShelfShortcut").toStdString(), "\u2014");

    // Items arriving on the shelf while the popover is open.
    fakes.dropShelf().addURLs({folder / "a.txt", folder / "b.txt"});
    view.settle();
    // Two paths were added, so the button shows 2. The count takes the place of the shortcut
    // label, even though the shortcut is still off. The files are never created, since only the
    // paths are counted.
    EXPECT_TRUE(view.shown("dropShelfCount"));
    EXPECT_EQ(view.text("dropShelfCountText"), "2");
    EXPECT_FALSE(view.shown("dropShelfShortcut"));

    fakes.log.clear();
    view.click("dropShelfButton");
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.toggleDropShelf"}));
}

TEST_F(MenuBarPopoverTests, ARefusedDropShelfShortcutShowsAsNotActiveWithItsReason)
{
    start();
    auto& view = open();
    // The state before any refusal, so that the strike-through and the reason below are known to
    // come from it.
    EXPECT_FALSE(view.shown("dropShelfShortcutRefused"));
    EXPECT_FALSE(view.property("dropShelfShortcut", "font").value<QFont>().strikeOut());

    // Each call passes a complete set of refusals. This one names only the drop shelf; the later
    // one names only undo, and so lifts this refusal.
    fakes.globalShortcuts.refuse({{GlobalShortcutAction::toggleDropShelf, HotKeyRefusal::takenByAnotherApplication}});
    view.settle();
    // Taken once and used for both languages: the sentence around the shortcut is translated,
    // while the shortcut's own text has to stay the same.
    const auto shortcut = popover->dropShelfShortcutText();
    ASSERT_TRUE(view.shown("dropShelfShortcutRefused"));
    EXPECT_EQ(view.text("dropShelfShortcutRefused"), coordinator->t("shortcut.hotkey.taken", {shortcut}));
    EXPECT_TRUE(view.text("dropShelfShortcutRefused").contains(shortcut));
    EXPECT_TRUE(view.property("dropShelfShortcut", "font").value<QFont>().strikeOut());
    view.screenshot("menubar-popover-refused-hotkey-en");
    useLanguage("ar");
    EXPECT_EQ(view.text("dropShelfShortcutRefused"), coordinator->t("shortcut.hotkey.taken", {shortcut}));
    view.screenshot("menubar-popover-refused-hotkey-ar");

    // Another refusal of another key leaves the drop shelf shown as working.
    fakes.globalShortcuts.refuse({{GlobalShortcutAction::undo, HotKeyRefusal::takenByAnotherApplication}});
    view.settle();
    // The refusal of undo is still in force, so the row has to look for its own action and not for
    // any refusal at all.
    EXPECT_FALSE(view.shown("dropShelfShortcutRefused"));
}

TEST_F(MenuBarPopoverTests, InASessionWithoutKeyAccessTheDropShelfShortcutShowsAsNotActiveWithItsReason)
{
    fakes.shortcutMonitor.sessionSupported = false;
    start();
    // The model: the reason names the shortcut, in the language shown; nothing once it is off.
    MenuBarPopover model(harness.engine(), MenuBarPopover::Sources{*coordinator, MainWindowOperations::of(*coordinator),
                                                                   fakes.transferQueue, &queue, [] {}, [] {}});
    // Read while the shortcut is on, because the reason must contain this text. This model is
    // never shown, so these checks need no window.
    const auto shortcut = model.dropShelfShortcutText();
    EXPECT_EQ(model.dropShelfShortcutRefusal(), coordinator->t("shortcut.hotkey.unavailable", {shortcut}));
    // The spy starts after the first reading. Switching off clears the reason and switching on
    // restores it, which makes the two signals counted below.
    QSignalSpy changes(&model, &MenuBarPopover::dropShelfShortcutRefusalChanged);
    coordinator->updateSettings([](AppSettings& settings) { settings.shortcuts.toggleDropShelf.isEnabled = false; });
    EXPECT_EQ(model.dropShelfShortcutRefusal(), "");
    coordinator->updateSettings([](AppSettings& settings) { settings.shortcuts.toggleDropShelf.isEnabled = true; });
    EXPECT_EQ(changes.count(), 2);

    // The view: the hint and the shortcut say the same, in either language.
    auto& view = open();
    // The strike-through and the reason must hold in both languages. The trace names the language
    // when a check inside the loop fails.
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        EXPECT_EQ(view.text("accessibilityHintTitle"), coordinator->t("shortcut.session.unavailable_title"));
        ASSERT_TRUE(view.shown("dropShelfShortcutRefused"));
        EXPECT_EQ(view.text("dropShelfShortcutRefused"), coordinator->t("shortcut.hotkey.unavailable", {shortcut}));
        EXPECT_TRUE(view.property("dropShelfShortcut", "font").value<QFont>().strikeOut());
        testing::expectWholeWindow(*popover->window(), std::string("popover-wayland-refused-hotkey-") + language);
    }
}

TEST_F(MenuBarPopoverTests, ADropShelfKeyAnotherClientGrabbedFirstShowsAsNotActive)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    // The test needs an X server of its own, and the macro takes over with the reason when none
    // can be started.
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // Another program holds the default drop-shelf chord, Ctrl+Super+S, before we ask for it.
    xcb_connection_t* other = xcb_connect(display->name().c_str(), nullptr);
    auto* symbols = xcb_key_symbols_alloc(other);
    // For a Latin letter the key symbol has the same number as its character, so 's' can be passed
    // directly. The result is a list allocated for the caller, or null if no key produces the
    // symbol.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 's');
    ASSERT_NE(codes, nullptr);
    const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    // X11 gives a key and modifier combination on a window to one client at a time, so a later
    // grab of the same one is refused. The checked request waits for the server's answer, so the
    // grab is in place before the manager asks; a null error means it succeeded.
    auto* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, screen->root, KeyCodes::X11Mask::control | KeyCodes::X11Mask::mod4,
                                    codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    std::free(codes);
    xcb_key_symbols_free(symbols);

    // The manager hands its work to this function, which queues it on the application object, so
    // it runs in that object's thread from the event loop and not inside the caller.
    X11GlobalShortcutManager hotKeys(
        [](std::function<void()> work) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        },
        display->name());
    ASSERT_TRUE(hotKeys.isAvailable());
    // Set before start(), so that the coordinator registers its shortcuts with this manager on the
    // private display instead of the fake.
    fakes.realGlobalShortcuts = &hotKeys;
    start();
    auto& view = open();
    const auto shortcut = popover->dropShelfShortcutText();
    EXPECT_TRUE(view.shown("dropShelfShortcutRefused"));
    EXPECT_EQ(view.text("dropShelfShortcutRefused"), coordinator->t("shortcut.hotkey.taken", {shortcut}));
    EXPECT_TRUE(view.property("dropShelfShortcut", "font").value<QFont>().strikeOut());
    // Undo and cancel cut were free, so they are not reported.
    EXPECT_EQ(coordinator->shortcutCommands()->refusedHotKeys().keys(), QStringList{"toggleDropShelf"});

    // The coordinator goes before the manager it holds.
    popover.reset();
    // The manager is a local variable and ends with the test body, before the fixture's destructor
    // runs. Leaving the coordinator to that destructor would let it outlive the manager.
    coordinator.reset();
    // Closing the connection also releases the grab, so the chord stays taken for the whole life
    // of the coordinator.
    xcb_disconnect(other);
}

TEST_F(MenuBarPopoverTests, TheEditionDecidesTheToolsAndTheFallbackEmblem)
{
    struct Case {
        const char* edition;
        bool tools;
        const char* emblem;
        const char* name;
    };
    // One edition has the tools and the other does not, and each has its own symbol and name, so
    // every row differs from the other in all it expects.
    for (const auto& c : std::vector<Case>{{"halvetto", true, "square.grid.2x2.fill", "Halvetto"},
                                           {"zelbrin", false, "scissors", "Zelbrin Pro"}}) {
        bundle.setInfoPlist(std::string("<key>HalvettoEdition</key><string>") + c.edition + "</string>");
        // The coordinator is dropped too, after the popover that refers to it, so that open()
        // starts a new one with the edition just written.
        popover.reset();
        coordinator.reset();
        auto& view = open();
        EXPECT_EQ(view.shown("toolsSection"), c.tools) << c.edition;
        // The bundle has no emblem file yet, so both editions must fall back to their symbol.
        EXPECT_FALSE(view.shown("emblemImage")) << c.edition;
        EXPECT_TRUE(symbolOf("emblemSymbol").endsWith(QString("/") + c.emblem))
            << symbolOf("emblemSymbol").toStdString();
        EXPECT_EQ(view.text("editionName"), c.name);
    }

    // The bundle's own emblem, when there is one, takes the symbol's place.
    QImage emblem(34, 34, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels until it is filled.
    emblem.fill(Qt::black);
    ASSERT_TRUE(
        emblem.save(QString::fromStdString((bundle.bundlePath() / "Contents/Resources/AppEmblem.png").string())));
    // Only the popover is rebuilt. The coordinator of the last edition stays, so a new popover
    // alone is enough to pick up the emblem.
    popover.reset();
    auto& view = open();
    EXPECT_TRUE(view.shown("emblemImage"));
    EXPECT_FALSE(view.shown("emblemSymbol"));
}

TEST_F(MenuBarPopoverTests, HeaderUndoToolsAndFooterReachTheirOperations)
{
    start();
    auto& view = open();
    // The dot starts in the warning colour and turns to success only after the extension is
    // enabled and a refresh has been made.
    EXPECT_EQ(view.property("extensionStatusDot", "color").value<QColor>().rgba(), palette.warning().rgba());
    fakes.extensionStatus.enabled = true;
    testing::refreshAllAndWait(*coordinator);
    view.settle();
    EXPECT_EQ(view.property("extensionStatusDot", "color").value<QColor>().rgba(), palette.success().rgba());

    // Undo shows only with something to undo.
    EXPECT_FALSE(view.shown("undoButton"));
    // The file is written only at its new place, as a finished move would leave it. The record
    // pairs the old path with the new one, which gives undo something to work on.
    const auto moved = makeFolder("moved");
    testing::writeFile(moved / "a.txt", "a");
    OperationHistoryRepository(container).append(
        FileOperationRecord(FileOperationKind::move,
                            {MovedItemPair((folder / "a.txt").string(), (moved / "a.txt").string())}, moved.string()),
        50);
    // The record was added through a separate repository on the shared container, so the
    // coordinator is refreshed before the button is expected.
    testing::refreshAllAndWait(*coordinator);
    view.settle();
    EXPECT_TRUE(view.shown("undoButton"));
    // Its arrow turns back against the reading direction: the theme's mirrored drawing in Arabic.
    EXPECT_EQ(view.property("undoButtonSymbol", "source").toUrl().toString(), "image://symbol/arrow.uturn.backward");
    useLanguage("ar");
    EXPECT_EQ(view.property("undoButtonSymbol", "source").toUrl().toString(),
              "image://symbol/arrow.uturn.backward?rtl");
    // English is restored because the feedback address checked below carries the language in its
    // path.
    useLanguage("en");

    fakes.log.clear();
    view.click("exifViewerButton");
    EXPECT_EQ(fakes.log, (testing::CallLog{"tools.present mediaTools"}));

    view.click("feedbackButton");
    // The test stops unless exactly one address was opened, since front() below needs one.
    ASSERT_EQ(fakes.workspace.openedURLs.size(), 1U);
    EXPECT_NE(fakes.workspace.openedURLs.front().find("/en/feedback"), std::string::npos);

    view.click("openWindowButton");
    EXPECT_EQ(mainWindowRequests, 1);
    // Asking for the main window also closes the popover, so the quit button needs a new open(),
    // which replaces the controls behind view.
    EXPECT_FALSE(popover->isVisible());
    open().click("quitButton");
    EXPECT_EQ(quitRequests, 1);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(MenuBarPopoverTests, ItIsAFramelessPanelThatClosesOnEscapeAndWhenItLosesTheFocus)
{
    auto& view = open();
    auto* window = popover->window();
    EXPECT_EQ(window->width(), MenuBarPopover::width);
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->flags().testFlag(Qt::WindowStaysOnTopHint));

    // Escape only hides the popover. The object and its window remain, so the pointer taken above
    // is still good for the rest of the test.
    view.key(Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());

    // The icon clicked again closes it.
    popover->toggle(QRect(400, 0, 22, 22));
    // Escape had hidden it, so the first toggle shows it and the second hides it again.
    EXPECT_TRUE(popover->isVisible());
    popover->toggle(QRect(400, 0, 22, 22));
    EXPECT_FALSE(popover->isVisible());

    open();
    // Losing the focus can be noticed only by a window that has it, so the popover must be active
    // before the other window asks for activation.
    ASSERT_TRUE(testing::processEventsUntil([&] { return window->isActive(); }));
    QWindow other;
    other.resize(200, 100);
    other.show();
    other.requestActivate();
    EXPECT_TRUE(testing::processEventsUntil([&] { return !popover->isVisible(); }));
}

TEST_F(MenuBarPopoverTests, ArabicMirrorsThePopoverLive)
{
    start();
    stage(2, TransferOperationMode::cut);
    auto& view = open();
    // Both positions are measured anew on each call, in scene coordinates, because the items move
    // when the language changes.
    const auto nameX = [&] { return view.item("editionName")->mapToScene({0, 0}).x(); };
    const auto dotX = [&] { return view.item("extensionStatusDot")->mapToScene({0, 0}).x(); };
    // In English the name stands left of the dot. Arabic must reverse that in the same open
    // window, and the return to English at the end must put it back.
    EXPECT_LT(nameX(), dotX());
    view.screenshot("menubar-popover-idle-en");

    useLanguage("ar");
    EXPECT_GT(nameX(), dotX());
    EXPECT_EQ(view.text("openWindowButton"), coordinator->t(QStringLiteral("menubar.open_window")));
    view.screenshot("menubar-popover-idle-ar");

    // The card and a queued job are added while Arabic is on, so the pictures cover the mirrored
    // transfer layout as well as the idle one.
    transfer("transferring", TransferOperationMode::copy, 64);
    queue.insert("queuedJobCount", 1);
    view.screenshot("menubar-popover-transfer-ar");
    useLanguage("en");
    EXPECT_LT(nameX(), dotX());
    view.screenshot("menubar-popover-transfer-en");
}

// The other tests read these values from a property map, which would hide a name the real queue
// does not have. This one checks the same seven names against the queue's static meta-object, so
// it needs neither an instance nor the fixture.
TEST(MenuBarPopoverQueueTests, TheValuesThePopoverReadsArePublishedByTheTransferQueue)
{
    const auto& meta = EngineTransferQueueManager::staticMetaObject;
    for (const char* name : {"isTransferActive", "activeMode", "activePhase", "activePercent", "activeCurrentFileName",
                             "queuedJobCount", "activeViewModel"}) {
        const int index = meta.indexOfProperty(name);
        // A missing property gives the index -1, which cannot be used for the lookup below.
        ASSERT_GE(index, 0) << name;
        // A QML binding is evaluated again only when its property notifies, so a value without a
        // signal would stay at what it first showed.
        EXPECT_TRUE(meta.property(index).hasNotifySignal()) << name;
    }
}

TEST_F(MenuBarPopoverTests, AsShownEveryControlLiesInsideItAndKeepsItsWordsWhole)
{
    start();
    // Ten items fill the list to its six rows, the tallest staged content to fit in the window.
    stage(10, TransferOperationMode::cut);
    open();
    for (const char* language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        useLanguage(language);
        testing::expectWholeWindow(*popover->window(), std::string("popover-staged-") + language);
        transfer("transferring");
        testing::expectWholeWindow(*popover->window(), std::string("popover-transfer-") + language);
        // The card is taken away again, so the next language starts with the staged list alone and
        // its first picture matches its name.
        queue.insert("isTransferActive", false);
        controls->settle();
    }
}

}  // namespace
}  // namespace quorvex
