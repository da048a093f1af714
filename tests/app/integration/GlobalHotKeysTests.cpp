/*
 * Runs X11GlobalShortcutManager against a virtual X display and checks which key chords it holds,
 * which it reports as refused, and which presses reach its callback. A second X client,
 * TestKeyboard, fakes key strokes through XTest or takes grabs first to cause conflicts. A press
 * travels from that client through the server to the manager, which posts the action through the
 * mainLoop executor, so a test sees it only after processing Qt events. Tests therefore follow one
 * order: apply shortcuts, press, waitFor the expected count, settle to expose surplus deliveries,
 * then compare the recorded actions.
 */
#include "app/integration/GlobalHotKeys.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace quorvex {
namespace {

using Action = GlobalShortcutAction;

namespace Keysym {
// These are keysyms, which name a symbol rather than a physical key. The server's key map decides
// the keycode, so TestKeyboard::keycode translates them before anything is sent or grabbed.
constexpr std::uint32_t shift = 0xffe1, control = 0xffe3, alt = 0xffe9, super = 0xffeb, capsLock = 0xffe5,
                        numLock = 0xff7f, backSpace = 0xff08, a = 0x61, s = 0x73, z = 0x7a;
}

// Another X client: presses keys through XTest and may hold grabs of its own.
class TestKeyboard {
public:
    // The symbol table is built from the connection, so connection_ has to stay declared before
    // symbols_: members are initialised in declaration order, whatever order this list has.
    explicit TestKeyboard(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)), symbols_(xcb_key_symbols_alloc(connection_))
    {
    }
    // Closing the connection also makes the X server drop the grabs this client holds. Tests rely
    // on that by putting a TestKeyboard in an inner scope to free a combination at its closing
    // brace.
    ~TestKeyboard()
    {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }
    TestKeyboard(const TestKeyboard&) = delete;
    TestKeyboard& operator=(const TestKeyboard&) = delete;

    // Holds the modifiers down, presses and releases the key, lets the modifiers go.
    void press(const std::vector<std::uint32_t>& modifiers, std::uint32_t key)
    {
        for (const auto modifier : modifiers) send(XCB_KEY_PRESS, modifier);
        send(XCB_KEY_PRESS, key);
        send(XCB_KEY_RELEASE, key);
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
            send(XCB_KEY_RELEASE, *modifier);
        sync();
    }
    // A lock key pressed once: switches its lock on or off.
    void toggle(std::uint32_t lockKey) { press({}, lockKey); }

    // Grabs the chord on the root (the plain variant) as some other program would; true when held.
    bool grab(std::uint32_t key, std::uint16_t modifiers)
    {
        const auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        // The server grants a given key and modifier combination on a window to one client at a
        // time and answers a second one with an error. The checked request lets that error be
        // collected here instead of arriving later as an event.
        const auto cookie = xcb_grab_key_checked(connection_, 1, screen->root, modifiers, keycode(key),
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's verdict, so the grab is settled before the caller goes on. A null
        // result means it was granted.
        xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
        std::free(error);
        return error == nullptr;
    }

private:
    // Gives the first keycode that produces the keysym, or 0 when the key map has none. The array
    // comes from malloc inside the library, so it is freed here.
    xcb_keycode_t keycode(std::uint32_t keysym)
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        const xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
        std::free(codes);
        return code;
    }
    void send(std::uint8_t type, std::uint32_t keysym)
    {
        // This merely queues the request in the client's output buffer; the round trip in sync()
        // gets it to the server.
        xcb_test_fake_input(connection_, type, keycode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // Asks for the input focus just to force a round trip: waiting for the reply flushes the
    // buffer, and the server handles one client's requests in order, so the faked keys sent before
    // it have been processed once this returns.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_key_symbols_t* symbols_;
};

// Queues work for the thread of the application object and returns at once. The work runs when
// that thread next processes events, which is why the tests must pump the loop before they can see
// a press.
Executor mainLoop()
{
    return [](std::function<void()> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    };
}

// A virtual display, the manager on it, and a keyboard of another client.
class GlobalHotKeysTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        // The display comes first because both the keyboard and the manager connect to it by name.
        display_ = testing::XvfbDisplay::start(whyNot);
        if (!display_) QUORVEX_CANNOT_RUN_HERE(whyNot);
        keyboard_ = std::make_unique<TestKeyboard>(display_->name());
        manager_ = std::make_unique<X11GlobalShortcutManager>(mainLoop(), display_->name());
        ASSERT_TRUE(manager_->isAvailable());
    }

    // The callback holds a reference, so the vector must live for as long as presses can still be
    // delivered to it.
    std::function<void(Action)> recordInto(std::vector<Action>& presses)
    {
        return [&presses](Action action) { presses.push_back(action); };
    }

    // Lets every press that may come arrive (a grab answers within a few loop turns).
    void settle()
    {
        // The condition is false throughout, so the full 300 ms are spent processing events. That
        // makes it fit for showing that nothing more arrives, where waitFor would return too
        // early.
        testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    }
    bool waitFor(const std::vector<Action>& presses, std::size_t count)
    {
        // Stops as soon as enough presses are in, with five seconds as the limit for slow
        // machines. It accepts more than count, so surplus presses have to be caught by settle and
        // an exact comparison afterwards.
        return testing::processEventsUntil([&] { return presses.size() >= count; }, std::chrono::seconds(5));
    }

    // Members are destroyed in reverse order, so the manager and the keyboard go before the
    // display they are connected to.
    std::unique_ptr<testing::XvfbDisplay> display_;
    std::unique_ptr<TestKeyboard> keyboard_;
    std::unique_ptr<X11GlobalShortcutManager> manager_;
};

TEST_F(GlobalHotKeysTests, TheDefaultsFireTheirActionsOnceOnALaterTurnOfTheLoop)
{
    std::vector<Action> presses;
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    using namespace KeyCodes::X11Mask;
    EXPECT_EQ(manager_->registeredChords(), (std::map<Action, KeyChord>{
                                                {Action::undo, {Keysym::z, control | mod4}},
                                                {Action::cancelCut, {Keysym::backSpace, control | mod4}},
                                                {Action::toggleDropShelf, {Keysym::s, control | mod4}},
                                            }));

    keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
    // Nothing runs inside the key handling: only the main loop delivers it.
    EXPECT_TRUE(presses.empty());
    ASSERT_TRUE(waitFor(presses, 1));
    settle();
    EXPECT_EQ(presses, std::vector<Action>{Action::undo});

    keyboard_->press({Keysym::control, Keysym::super}, Keysym::backSpace);
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::s);
    // The vector still holds the undo from the first press, so two further presses make three.
    ASSERT_TRUE(waitFor(presses, 3));
    settle();
    EXPECT_EQ(presses, (std::vector<Action>{Action::undo, Action::cancelCut, Action::toggleDropShelf}));

    // Not one of ours: Ctrl+Z alone, Super+Z alone.
    keyboard_->press({Keysym::control}, Keysym::z);
    keyboard_->press({Keysym::super}, Keysym::z);
    settle();
    // Still the three from before: a chord matches only with its full set of modifiers, not with a
    // part of them.
    EXPECT_EQ(presses.size(), 3U);
}

TEST_F(GlobalHotKeysTests, ApplyingAgainReplacesTheGrabsAndTheCallback)
{
    std::vector<Action> first;
    std::vector<Action> second;
    manager_->apply(ShortcutPreferences{}, recordInto(first));
    manager_->apply(ShortcutPreferences{}, recordInto(second));
    // Three rather than six: the second apply takes the place of the first instead of adding to
    // it.
    EXPECT_EQ(manager_->registeredChords().size(), 3U);
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
    ASSERT_TRUE(waitFor(second, 1));
    settle();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, std::vector<Action>{Action::undo});

    // Undo switched off: its grab goes, cancel cut stays.
    ShortcutPreferences withoutUndo;
    withoutUndo.undo.isEnabled = false;
    std::vector<Action> third;
    manager_->apply(withoutUndo, recordInto(third));
    EXPECT_FALSE(manager_->registeredChords().contains(Action::undo));
    // Undo's old chord is pressed before the one still held, so a leftover grab would show up as
    // an extra undo in third.
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::backSpace);
    ASSERT_TRUE(waitFor(third, 1));
    settle();
    EXPECT_EQ(third, std::vector<Action>{Action::cancelCut});

    // Nothing is left after unregistering.
    manager_->unregisterAll();
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::backSpace);
    settle();
    EXPECT_EQ(third.size(), 1U);
}

TEST_F(GlobalHotKeysTests, ModifiersDecideWhetherAShortcutIsGrabbed)
{
    ShortcutPreferences shortcuts;
    shortcuts.undo.modifiers = 0;                                                         // a bare key is never global
    shortcuts.cancelCut = KeyboardShortcutSpec(0, KeyboardShortcutSpec::shiftFlag, "a");  // Shift+A
    std::vector<Action> presses;
    manager_->apply(shortcuts, recordInto(presses));
    // Setting the modifiers to 0 while the shortcut stays enabled is enough to keep it from being
    // grabbed.
    EXPECT_FALSE(manager_->registeredChords().contains(Action::undo));
    ASSERT_TRUE(manager_->registeredChords().contains(Action::cancelCut));
    keyboard_->press({}, Keysym::z);
    // A key that goes elsewhere is let through before the next one is pressed.
    settle();
    keyboard_->press({Keysym::shift}, Keysym::a);
    ASSERT_TRUE(waitFor(presses, 1));
    settle();
    // Had the bare Z been grabbed, undo would stand ahead of cancelCut here.
    EXPECT_EQ(presses, std::vector<Action>{Action::cancelCut});
}

TEST_F(GlobalHotKeysTests, TheFocusedEditionNeverGrabsTheDropShelfKey)
{
    testing::TestBundle focused("<key>HalvettoEdition</key><string>zelbrin</string>");
    std::vector<Action> presses;
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    EXPECT_FALSE(manager_->registeredChords().contains(Action::toggleDropShelf));
    // The same default preferences give three chords in the other tests. With this bundle in place
    // undo and cancelCut remain, and the drop shelf is left out although its shortcut is enabled.
    EXPECT_EQ(manager_->registeredChords().size(), 2U);
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::s);
    settle();
    EXPECT_TRUE(presses.empty());
}

TEST_F(GlobalHotKeysTests, ACombinationAnotherClientHoldsIsSkippedAndTheOthersWork)
{
    using namespace KeyCodes::X11Mask;
    TestKeyboard other(display_->name());
    // Has to happen before apply, since whoever grabs first keeps the combination. Holding the
    // plain variant alone, without any lock modifiers, is enough for the manager to count undo as
    // taken.
    ASSERT_TRUE(other.grab(Keysym::z, control | mod4));
    int statusChanges = 0;
    manager_->onStatusChanged = [&] { ++statusChanges; };
    std::vector<Action> presses;
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    EXPECT_FALSE(manager_->registeredChords().contains(Action::undo));
    EXPECT_TRUE(manager_->registeredChords().contains(Action::cancelCut));
    // The refusal is told, not only logged.
    EXPECT_EQ(manager_->refusedHotKeys(),
              (std::map<Action, HotKeyRefusal>{{Action::undo, HotKeyRefusal::takenByAnotherApplication}}));
    // Checked without processing events in between, so the handler must have been called by the
    // time apply returns, and once for the whole apply.
    EXPECT_EQ(statusChanges, 1);
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
    // The other client's key is let through before the next one is pressed.
    settle();
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::backSpace);
    ASSERT_TRUE(waitFor(presses, 1));
    settle();
    EXPECT_EQ(presses, std::vector<Action>{Action::cancelCut});
}

TEST_F(GlobalHotKeysTests, ARefusalIsReportedUntilTheCombinationIsFreeOrChanged)
{
    using namespace KeyCodes::X11Mask;
    int statusChanges = 0;
    manager_->onStatusChanged = [&] { ++statusChanges; };
    std::vector<Action> presses;
    {
        // A screen reader's key of some desktop, held before we ask for it.
        TestKeyboard other(display_->name());
        ASSERT_TRUE(other.grab(Keysym::s, mod1 | mod4));
        ShortcutPreferences shortcuts;
        // The two flags translate to mod1 | mod4, the chord the other client has just grabbed.
        // Undo and cancelCut keep their defaults and are granted, hence the two registered chords
        // below.
        shortcuts.toggleDropShelf =
            KeyboardShortcutSpec(1, KeyboardShortcutSpec::optionFlag | KeyboardShortcutSpec::controlFlag, "s");
        manager_->apply(shortcuts, recordInto(presses));
        EXPECT_EQ(
            manager_->refusedHotKeys(),
            (std::map<Action, HotKeyRefusal>{{Action::toggleDropShelf, HotKeyRefusal::takenByAnotherApplication}}));
        EXPECT_EQ(manager_->registeredChords().size(), 2U);
        EXPECT_EQ(statusChanges, 1);
        // The same refusal again is no change.
        manager_->apply(shortcuts, recordInto(presses));
        EXPECT_EQ(statusChanges, 1);
        // A suspension refuses nothing: what the last apply found stays.
        manager_->setSuspended(true);
        EXPECT_EQ(manager_->refusedHotKeys().size(), 1U);
        // Resuming asks for the grabs again while the other client still holds its chord. The
        // refusal comes out the same, so the count stays at 1.
        manager_->setSuspended(false);
        EXPECT_EQ(statusChanges, 1);
    }
    // Our default is free, and so is a combination its holder let go.
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    EXPECT_TRUE(manager_->refusedHotKeys().empty());
    EXPECT_EQ(manager_->registeredChords().size(), 3U);
    // The count follows changes in the set of refusals: 1 when the drop shelf was refused, 2 now
    // that the set is empty, and 3 below when undo gets a refusal of a different kind.
    EXPECT_EQ(statusChanges, 2);

    // A key this keyboard cannot type, and a disabled or bare key, which is not asked for at all.
    ShortcutPreferences shortcuts;
    shortcuts.undo = KeyboardShortcutSpec(0xFFFF, KeyboardShortcutSpec::cmdFlag, "");
    shortcuts.cancelCut.isEnabled = false;
    shortcuts.toggleDropShelf.modifiers = 0;
    manager_->apply(shortcuts, recordInto(presses));
    // Undo alone is listed: a shortcut that is disabled or has no modifiers is neither held nor
    // refused, because no grab was attempted for it.
    EXPECT_EQ(manager_->refusedHotKeys(), (std::map<Action, HotKeyRefusal>{{Action::undo, HotKeyRefusal::noSuchKey}}));
    EXPECT_TRUE(manager_->registeredChords().empty());
    EXPECT_EQ(statusChanges, 3);
}

TEST_F(GlobalHotKeysTests, CapsLockOrNumLockOnStillTriggers)
{
    std::vector<Action> presses;
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    // An X grab matches the exact modifier state, and a lock that is on adds its own bit to it. A
    // chord grabbed without that bit would miss the press, so the manager must cover the lock
    // states too, yet still report one press once.
    for (const auto lock : {Keysym::capsLock, Keysym::numLock}) {
        SCOPED_TRACE(lock);
        presses.clear();
        keyboard_->toggle(lock);
        keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
        ASSERT_TRUE(waitFor(presses, 1));
        // Switches the lock off again so that the Num Lock round runs without Caps Lock still on.
        keyboard_->toggle(lock);
        settle();
        EXPECT_EQ(presses, std::vector<Action>{Action::undo});
    }
}

TEST_F(GlobalHotKeysTests, SuspendedHotKeysLetTheirKeysGoUntilResumedWithTheLastAppliedShortcuts)
{
    using namespace KeyCodes::X11Mask;
    std::vector<Action> presses;
    manager_->apply(ShortcutPreferences{}, recordInto(presses));
    manager_->setSuspended(true);
    EXPECT_TRUE(manager_->registeredChords().empty());
    {
        // Released for real: another client can take the combination now.
        TestKeyboard other(display_->name());
        // This client's grab ends with the enclosing scope. It must be gone before the manager
        // resumes, or cancelCut would be refused and the last part of the test would fail.
        EXPECT_TRUE(other.grab(Keysym::backSpace, control | mod4));
    }
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::z);
    // Shortcuts saved meanwhile are held only once the suspension ends.
    ShortcutPreferences withoutUndo;
    withoutUndo.undo.isEnabled = false;
    manager_->apply(withoutUndo, recordInto(presses));
    EXPECT_TRUE(manager_->registeredChords().empty());
    settle();
    EXPECT_TRUE(presses.empty());

    // Resuming grabs what was applied during the suspension, not what was held before it:
    // cancelCut and the drop shelf make two, and undo stays off.
    manager_->setSuspended(false);
    EXPECT_EQ(manager_->registeredChords().size(), 2U);
    EXPECT_FALSE(manager_->registeredChords().contains(Action::undo));
    keyboard_->press({Keysym::control, Keysym::super}, Keysym::backSpace);
    ASSERT_TRUE(waitFor(presses, 1));
    settle();
    EXPECT_EQ(presses, std::vector<Action>{Action::cancelCut});
}

TEST(GlobalHotKeysWithoutX11Tests, WithoutADisplayNothingRegistersAndThatIsLoggedOnce)
{
    testing::IsolatedHome home;
    // Removes any DISPLAY inherited from the machine running the tests, so the manager created
    // below without a display name finds no X server.
    home.environment().unset("DISPLAY");
    home.environment().set("WAYLAND_DISPLAY", "wayland-0");
    std::vector<std::string> lines;
    // Installed before the manager is created, so a message logged from its constructor counts as
    // well. Filtering by category keeps unrelated log lines out of the total.
    Log::ScopedSink sink([&](LogLevel, std::string_view category, std::string_view message) {
        if (category == "HotKeys") lines.emplace_back(message);
    });
    X11GlobalShortcutManager manager(mainLoop());
    EXPECT_FALSE(manager.isAvailable());
    manager.apply(ShortcutPreferences{}, [](Action) {});
    manager.apply(ShortcutPreferences{}, [](Action) {});
    EXPECT_TRUE(manager.registeredChords().empty());
    // One line covers the construction and both apply calls, so applying again must not repeat the
    // message.
    EXPECT_EQ(lines.size(), 1U);
    // Each hot key asked for is shown as not held, and why.
    EXPECT_EQ(manager.refusedHotKeys(), (std::map<Action, HotKeyRefusal>{
                                            {Action::undo, HotKeyRefusal::unavailableInSession},
                                            {Action::cancelCut, HotKeyRefusal::unavailableInSession},
                                            {Action::toggleDropShelf, HotKeyRefusal::unavailableInSession},
                                        }));
}

}  // namespace
}  // namespace quorvex
