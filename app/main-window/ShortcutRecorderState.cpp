/*
 * Records one key combination by filtering the events of the whole application. beginRecording
 * stores a callback and installs the filter; eventFilter then keeps key presses from their targets
 * and passes them to handleKeyPress, which ignores them, beeps, cancels or captures. A capture
 * ends the recording before the callback gets the result. A shared pointer to the active recorder
 * ensures that starting one stops another.
 */
#include "app/main-window/ShortcutRecorderState.hpp"

#include "app/main-window/QtKeyCodes.hpp"

#include <QApplication>
#include <QKeyEvent>

namespace quorvex {

namespace {

// Compared with the results of QtKeyCodes::keyCodeFor, not with Qt::Key values.
constexpr std::uint32_t escapeKeyCode = 53;
constexpr std::uint32_t deleteKeyCode = 51;

// Shared by all recorders and replaceable through setBeep; an empty function means silence.
ShortcutRecorderState::Beep& currentBeep()
{
    static ShortcutRecorderState::Beep beep = [] { QApplication::beep(); };
    return beep;
}

// The one recorder of the application that records now.
QPointer<ShortcutRecorderState>& activeRecorder()
{
    // A QPointer turns null when its object is destroyed, so a deleted recorder leaves no dangling
    // pointer here.
    static QPointer<ShortcutRecorderState> recorder;
    return recorder;
}

}  // namespace

ShortcutRecorderState::ShortcutRecorderState(QObject* parent) : QObject(parent) {}

ShortcutRecorderState::~ShortcutRecorderState()
{
    // The recorder may outlive the application object, in which case there is no filter left to
    // remove.
    if (monitorInstalled_ && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeEventFilter(this);
}

ShortcutRecorderState::Beep ShortcutRecorderState::setBeep(Beep beep)
{
    return std::exchange(currentBeep(), std::move(beep));
}

void ShortcutRecorderState::beginRecording()
{
    beginRecording([this](const KeyboardShortcutSpec& spec) {
        emit captured(static_cast<int>(spec.keyCode), static_cast<int>(spec.modifiers),
                      QString::fromStdString(spec.keyCharacter));
    });
}

void ShortcutRecorderState::beginRecording(Capture onCapture)
{
    // Starting again while recording first ends the earlier run, so isRecordingChanged fires
    // twice: once for false, once for true.
    stopRecording();
    if (auto& other = activeRecorder(); other && other != this) other->stopRecording();
    activeRecorder() = this;
    onCapture_ = std::move(onCapture);
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(this);
        monitorInstalled_ = true;
    }
    isRecording_ = true;
    emit isRecordingChanged();
}

void ShortcutRecorderState::stopRecording()
{
    if (monitorInstalled_) {
        QCoreApplication::instance()->removeEventFilter(this);
        monitorInstalled_ = false;
    }
    if (activeRecorder() == this) activeRecorder() = nullptr;
    onCapture_ = nullptr;
    // The clean-up above runs in any case, but the signal is kept for a real change, so a call
    // while idle stays silent.
    if (!isRecording_) return;
    isRecording_ = false;
    emit isRecordingChanged();
}

bool ShortcutRecorderState::eventFilter(QObject* watched, QEvent* event)
{
    if (!monitorInstalled_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Accepted, the press comes as a plain key press instead of triggering a shortcut.
        event->accept();
        return true;
    // Returning true stops the press here, even when handleKeyPress ignores the key. Key releases
    // take the default path.
    case QEvent::KeyPress: handleKeyPress(static_cast<const QKeyEvent&>(*event)); return true;
    default: return QObject::eventFilter(watched, event);
    }
}

void ShortcutRecorderState::handleKeyPress(const QKeyEvent& event)
{
    const int key = event.key();
    const auto keyCode = QtKeyCodes::keyCodeFor(key);
    // Tested before the modifiers, so Escape cancels with or without them and can never be
    // recorded itself.
    if (keyCode == escapeKeyCode) {
        stopRecording();
        return;
    }
    // A modifier held on the way to a combination is no key press of its own.
    if (QtKeyCodes::isModifierKey(key)) return;

    const auto modifiers = QtKeyCodes::shortcutModifiersFor(event.modifiers());
    constexpr auto needed =
        KeyboardShortcutSpec::cmdFlag | KeyboardShortcutSpec::optionFlag | KeyboardShortcutSpec::controlFlag;
    // Shift alone is not enough: Shift+A gives 8 and beeps, while Ctrl+Shift+A gives 1 + 8 = 9 and
    // passes. Recording goes on after the beep.
    if ((modifiers & needed) == 0) {
        if (currentBeep()) currentBeep()();
        return;
    }

    std::string keyCharacter;
    // characterIgnoringModifiers returns only printable characters, so the backspace character is
    // supplied here; an empty text would be turned away below.
    if (keyCode == deleteKeyCode) keyCharacter = "\b";
    else keyCharacter = QtKeyCodes::characterIgnoringModifiers(key);
    // Keys that type nothing printable (Return, Tab, arrows) cannot be stored; recording goes on.
    if (keyCharacter.empty() || !keyCode) return;

    const KeyboardShortcutSpec spec(*keyCode, modifiers, keyCharacter, true);
    // Taken out first because stopRecording clears onCapture_. By the time the callback runs the
    // recorder is idle, so the callback may start a new recording.
    auto onCapture = std::move(onCapture_);
    stopRecording();
    if (onCapture) onCapture(spec);
}

}  // namespace quorvex
