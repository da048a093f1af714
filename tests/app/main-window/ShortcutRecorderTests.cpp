// The shortcut recorder with key events delivered to a real window as the windowing system
// delivers them, through the application and its shortcut map.

#include "app/integration/GlobalHotKeys.hpp"
#include "app/main-window/QtKeyCodes.hpp"
#include "app/main-window/ShortcutRecorderState.hpp"
#include "platform/KeyCodes.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using testing::ViewHarness;

// The fixture relies on two things in this view: an item named "probeInput" that takes typed text,
// and a root property "shortcutActivations" that counts the window's own shortcut.
QUrl probeView()
{
    return QUrl::fromLocalFile(QString::fromStdString(testing::sourceFolder() + "/tests/app/qml/RecorderProbe.qml"));
}

// One press as Qt names it. A shifted symbol has to be given as the symbol itself, so Ctrl+Shift+1
// is Key_Exclam with both modifiers, because the key is sent as it stands.
struct Keys {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class ShortcutRecorderTest : public ::testing::Test {
protected:
    // previousBeep_ is the last member, so `beeps` is already 0 when the counting beep is
    // installed and the earlier one is handed back to be kept.
    ShortcutRecorderTest() : previousBeep_(ShortcutRecorderState::setBeep([this] { ++beeps; }))
    {
        panel = harness.show(probeView(), &model, {.title = "Probe"});
        // Keys and window shortcuts go to the active window, so no test may type before this
        // holds. A constructor cannot use ASSERT, which returns from the function, hence EXPECT.
        EXPECT_TRUE(testing::processEventsUntil([&] { return panel->window()->isActive(); }));
    }
    // The counting beep captures `this`, so it has to be replaced before the counter it writes to
    // is gone.
    ~ShortcutRecorderTest() override { ShortcutRecorderState::setBeep(previousBeep_); }

    // Sends a press and its release to the window, never to a recorder. A recorder sees the key
    // only if it takes it on its way through the application.
    void type(const Keys& keys) { QTest::keyClick(panel->window(), keys.key, keys.modifiers); }
    // Records with `recorder`, keeping what it captures.
    void record(ShortcutRecorderState& recorder)
    {
        // Appends rather than overwrites, so a shortcut reported twice shows up as a size of 2.
        recorder.beginRecording([this](const KeyboardShortcutSpec& spec) { captured.push_back(spec); });
    }
    // A running total that is not reset within a test, so later checks compare it with a growing
    // number.
    [[nodiscard]] int shortcutActivations() const { return panel->rootItem()->property("shortcutActivations").toInt(); }
    [[nodiscard]] QString typedText() const
    {
        auto* input = panel->rootItem()->findChild<QQuickItem*>("probeInput");
        // The fallback differs from the empty string, so a view without the input fails the checks
        // that nothing was typed instead of passing them.
        return input != nullptr ? input->property("text").toString() : QStringLiteral("<no input>");
    }

    // The order of these members matters: they are destroyed from last to first, so the panel goes
    // before the harness that showed it, and the model it was given goes last.
    QObject model;
    ViewHarness harness;
    std::unique_ptr<PanelHost> panel;
    int beeps = 0;
    std::vector<KeyboardShortcutSpec> captured;

private:
    ShortcutRecorderState::Beep previousBeep_;
};

// Each row sends one press to a new recorder and checks three results together: whether recording
// goes on, how often it beeped and what was captured. A press without Ctrl, Alt or Meta is refused
// with a beep, while Return, Tab and F5 are passed over silently even with a modifier.
TEST_F(ShortcutRecorderTest, EachKeyPressEndsOrContinuesRecordingAsItsModifiersAllow)
{
    struct Case {
        const char* name;
        Keys keys;
        // The shortcut recorded; none when recording goes on or was cancelled.
        std::optional<KeyboardShortcutSpec> recorded;
        bool stillRecording;
        int beeps;
    };
    const auto ctrl = Qt::ControlModifier, alt = Qt::AltModifier, meta = Qt::MetaModifier, shift = Qt::ShiftModifier;
    // The second number of a spec is a sum of modifier bits: Ctrl 1, Alt 2, Meta 4, Shift 8.
    // Ctrl+Alt gives 1 + 2 = 3, Meta+Ctrl gives 5, and Alt+Meta+Shift gives 2 + 4 + 8 = 14.
    const std::vector<Case> cases{
        {"Ctrl+Alt+K", {Qt::Key_K, ctrl | alt}, KeyboardShortcutSpec(40, 3, "k"), false, 0},
        {"K", {Qt::Key_K, Qt::NoModifier}, std::nullopt, true, 1},
        {"Shift+K", {Qt::Key_K, shift}, std::nullopt, true, 1},
        {"Escape", {Qt::Key_Escape, Qt::NoModifier}, std::nullopt, false, 0},
        {"Ctrl+Escape", {Qt::Key_Escape, ctrl}, std::nullopt, false, 0},
        {"Meta+Ctrl+Backspace", {Qt::Key_Backspace, meta | ctrl}, KeyboardShortcutSpec(51, 5, "\b"), false, 0},
        {"Meta+Return", {Qt::Key_Return, meta}, std::nullopt, true, 0},
        {"Meta+Tab", {Qt::Key_Tab, meta}, std::nullopt, true, 0},
        {"Ctrl+F5", {Qt::Key_F5, ctrl}, std::nullopt, true, 0},
        {"Ctrl+Shift+A", {Qt::Key_A, ctrl | shift}, KeyboardShortcutSpec(0, 9, "a"), false, 0},
        {"Ctrl+Space", {Qt::Key_Space, ctrl}, KeyboardShortcutSpec(49, 1, " "), false, 0},
        // A shifted symbol is the key that types it.
        {"Ctrl+Shift+1", {Qt::Key_Exclam, ctrl | shift}, KeyboardShortcutSpec(18, 9, "1"), false, 0},
        {"Alt+Meta+Shift+[", {Qt::Key_BraceLeft, alt | meta | shift}, KeyboardShortcutSpec(33, 14, "["), false, 0},
        // A modifier pressed on its way to a combination is no press of its own.
        {"Shift alone", {Qt::Key_Shift, shift}, std::nullopt, true, 0},
        {"Ctrl alone", {Qt::Key_Control, ctrl}, std::nullopt, true, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ShortcutRecorderState recorder;
        // The fixture lives through all rows, so what the previous row captured and beeped has to
        // be cleared here.
        captured.clear();
        beeps = 0;
        record(recorder);
        type(testCase.keys);
        EXPECT_EQ(recorder.isRecording(), testCase.stillRecording);
        EXPECT_EQ(beeps, testCase.beeps);
        if (testCase.recorded) {
            // Has to be fatal: front() on an empty vector is undefined.
            ASSERT_EQ(captured.size(), 1U);
            EXPECT_EQ(captured.front(), *testCase.recorded);
            EXPECT_TRUE(captured.front().isEnabled);
        } else {
            EXPECT_TRUE(captured.empty());
        }
        // Rows such as plain K leave the recorder on, so it is stopped before the next row begins
        // with its own.
        recorder.stopRecording();
    }
    // Every one of those presses was taken by the recorder, none typed into the window.
    EXPECT_EQ(typedText(), "");
    EXPECT_EQ(shortcutActivations(), 0);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

// One recorder goes through four refused presses and still takes the fifth, so a refusal leaves no
// state behind that would block a later shortcut.
TEST_F(ShortcutRecorderTest, RefusedKeysKeepRecordingUntilAnAcceptableOne)
{
    ShortcutRecorderState recorder;
    record(recorder);
    for (const Keys keys : {Keys{Qt::Key_K, Qt::NoModifier}, Keys{Qt::Key_K, Qt::ShiftModifier},
                            Keys{Qt::Key_Return, Qt::MetaModifier}, Keys{Qt::Key_V, Qt::NoModifier}})
        type(keys);
    EXPECT_TRUE(recorder.isRecording());
    // K, Shift+K and V beep once each. Meta+Return is refused without a sound, which makes three
    // beeps for four presses.
    EXPECT_EQ(beeps, 3);
    type({Qt::Key_V, Qt::ControlModifier | Qt::MetaModifier});
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(captured, std::vector<KeyboardShortcutSpec>{KeyboardShortcutSpec(9, 5, "v")});
    EXPECT_EQ(typedText(), "");
}

TEST_F(ShortcutRecorderTest, NoWindowShortcutFiresWhileRecordingAndKeysFlowAgainAfter)
{
    ShortcutRecorderState recorder;
    record(recorder);
    // Ctrl+K is also the window's own shortcut, so this one press could go either way. It has to
    // reach the recorder and leave the count at 0.
    type({Qt::Key_K, Qt::ControlModifier});
    EXPECT_EQ(shortcutActivations(), 0);
    ASSERT_EQ(captured.size(), 1U);
    EXPECT_EQ(captured.front(), KeyboardShortcutSpec(40, 1, "k"));

    // Not recording: the window's shortcut and its text input have their keys again.
    type({Qt::Key_K, Qt::ControlModifier});
    // A plain letter would be refused with a beep while recording. Arriving in the text input
    // shows that the recorder no longer takes keys.
    type({Qt::Key_Q, Qt::NoModifier});
    EXPECT_EQ(shortcutActivations(), 1);
    EXPECT_EQ(typedText(), "q");

    // Cancelled by Escape, by stopRecording and by the recorder going away: keys flow each time.
    const std::vector<std::function<void(std::unique_ptr<ShortcutRecorderState>&)>> endings{
        [&](auto&) {
            type({Qt::Key_Escape, Qt::NoModifier});
        },
        [](auto& state) { state->stopRecording(); },
        [](auto& state) { state.reset(); },
    };
    // Starts from the one activation counted above. Each of the three endings is followed by one
    // Ctrl+K, so the total goes to 2, 3 and 4.
    int expectedActivations = 1;
    for (const auto& end : endings) {
        // Held by pointer so that an ending can destroy the recorder while it still records.
        auto state = std::make_unique<ShortcutRecorderState>();
        record(*state);
        // Refused, so recording is still on when the ending runs. It is also swallowed: the typed
        // text stays "q" to the end.
        type({Qt::Key_Z, Qt::NoModifier});
        end(state);
        // The ending that resets the pointer leaves no recorder to ask.
        if (state) {
            EXPECT_FALSE(state->isRecording());
        }
        type({Qt::Key_K, Qt::ControlModifier});
        EXPECT_EQ(shortcutActivations(), ++expectedActivations);
    }
    // The one capture is from the first recording. None of the cancelled ones called back.
    EXPECT_EQ(captured.size(), 1U);
    EXPECT_EQ(typedText(), "q");
}

TEST_F(ShortcutRecorderTest, StartingOneRecorderStopsTheOther)
{
    ShortcutRecorderState first;
    ShortcutRecorderState second;
    std::vector<std::string> changes;
    QObject::connect(&first, &ShortcutRecorderState::isRecordingChanged,
                     [&] { changes.push_back(std::string("first ") + (first.isRecording() ? "on" : "off")); });
    QObject::connect(&second, &ShortcutRecorderState::isRecordingChanged,
                     [&] { changes.push_back(std::string("second ") + (second.isRecording() ? "on" : "off")); });
    std::vector<KeyboardShortcutSpec> firstCaptured;
    // Writes to a vector of its own, so a press that reaches the wrong recorder is told apart from
    // one that reaches `second`.
    first.beginRecording([&](const KeyboardShortcutSpec& spec) { firstCaptured.push_back(spec); });
    record(second);
    // The other stops before this one starts, so "someone records" never goes off in between.
    EXPECT_EQ(changes, (std::vector<std::string>{"first on", "first off", "second on"}));

    type({Qt::Key_X, Qt::ControlModifier});
    EXPECT_TRUE(firstCaptured.empty());
    EXPECT_EQ(captured, std::vector<KeyboardShortcutSpec>{KeyboardShortcutSpec(7, 1, "x")});

    // Beginning again on the one that records restarts it with the new callback only.
    record(second);
    // Called while `second` already records. The C below goes to this callback alone, and
    // `captured` keeps its single entry from the X.
    second.beginRecording([&](const KeyboardShortcutSpec& spec) { firstCaptured.push_back(spec); });
    type({Qt::Key_C, Qt::ControlModifier});
    EXPECT_EQ(captured.size(), 1U);
    EXPECT_EQ(firstCaptured, std::vector<KeyboardShortcutSpec>{KeyboardShortcutSpec(8, 1, "c")});
}

TEST(QtKeyCodesTests, KeysAndModifiersTakeTheStoredNumbering)
{
    // Key code 0 is a real code, that of the A key, so a key without a code is an empty optional
    // and not 0. An empty character means the key types none that can be shown.
    struct Case {
        int key;
        std::optional<std::uint32_t> keyCode;
        std::string character;
    };
    const std::vector<Case> cases{
        {Qt::Key_A, 0, "a"},
        {Qt::Key_K, 40, "k"},
        {Qt::Key_0, 29, "0"},
        {Qt::Key_ParenRight, 29, "0"},
        {Qt::Key_Slash, 44, "/"},
        {Qt::Key_Question, 44, "/"},
        {Qt::Key_Space, 49, " "},
        {Qt::Key_Backspace, 51, ""},
        {Qt::Key_Return, 36, ""},
        {Qt::Key_Enter, 76, ""},
        {Qt::Key_Backtab, 48, ""},
        {Qt::Key_Escape, 53, ""},
        {Qt::Key_Delete, 117, ""},
        {Qt::Key_F1, 122, ""},
        {Qt::Key_F20, 90, ""},
        {Qt::Key_Left, 123, ""},
        {Qt::Key_Adiaeresis, std::nullopt, ""},
        {Qt::Key_Shift, std::nullopt, ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.key);
        EXPECT_EQ(QtKeyCodes::keyCodeFor(testCase.key), testCase.keyCode);
        EXPECT_EQ(QtKeyCodes::characterIgnoringModifiers(testCase.key), testCase.character);
        // The stored code names the same key the desktop's key grabs use.
        if (testCase.keyCode) {
            // A stored code without a keysym could be recorded but not grabbed on the desktop, so
            // each code in the table has to lead to one.
            EXPECT_TRUE(KeyCodes::keysymFor(*testCase.keyCode).has_value());
        }
    }
    // The names cross over: Qt's Control becomes the cmd flag and Qt's Meta becomes the control
    // flag. Mapping them by name would swap the two in each stored shortcut.
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::ControlModifier), KeyboardShortcutSpec::cmdFlag);
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::AltModifier), KeyboardShortcutSpec::optionFlag);
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::MetaModifier), KeyboardShortcutSpec::controlFlag);
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::ShiftModifier), KeyboardShortcutSpec::shiftFlag);
    // Modifiers that are not part of a shortcut are dropped, so a key on the keypad does not give
    // a different one.
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0U);
    // The same bits as the desktop's own key state gives them.
    using namespace KeyCodes::X11Mask;
    EXPECT_EQ(QtKeyCodes::shortcutModifiersFor(Qt::ControlModifier | Qt::MetaModifier | Qt::ShiftModifier),
              KeyCodes::shortcutModifiersFor(control | mod4 | shift));
}

}  // namespace
}  // namespace quorvex
