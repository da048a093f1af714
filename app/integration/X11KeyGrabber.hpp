#pragma once

#include "core/model/KeyboardShortcuts.hpp"
#include "platform/Executor.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// A key and its modifiers, by keysym so that it follows the keyboard layout.
struct KeyChord {
    std::uint32_t keysym = 0;
    // KeyCodes::X11Mask bits (shift, control, mod1, mod4); Lock and NumLock never take part.
    std::uint16_t modifiers = 0;

    bool operator==(const KeyChord&) const = default;
};

// The chord a stored shortcut stands for here (command is Control, option Alt, control Super);
// none for a disabled shortcut, one without modifiers or one whose key does not exist here.
[[nodiscard]] std::optional<KeyChord> keyChordFor(const KeyboardShortcutSpec& spec);

// A chord that could not be grabbed, and why.
struct RefusedChord {
    KeyChord chord;
    // No key of this keyboard types the keysym; otherwise another client holds the grab.
    bool noSuchKey = false;

    bool operator==(const RefusedChord&) const = default;
};

// One press of a grabbed chord, as the X server delivered it.
struct GrabbedKeyPress {
    KeyChord chord;
    // The key's first keysym (what it types without modifiers) and its keycode in this layout.
    std::uint32_t keysym = 0;
    std::uint8_t keycode = 0;
    // The X11 modifier state of the press, Lock and NumLock included.
    std::uint16_t state = 0;
    // A repeat of a press that is still held down.
    bool isAutoRepeat = false;
    // Server time of the press.
    std::uint32_t time = 0;
    // The main thread came to it only after the key had gone on to the focused window: what is
    // decided then cannot take the key back.
    bool handedOn = false;
};

// Passive key grabs on the root window, on a connection and a thread of their own, so a busy
// main thread never holds up the keyboard for long. Also serves the global hot keys.
class X11KeyGrabber {
public:
    enum class Mode {
        // The keyboard waits while `decide` runs on the main thread: true takes the key (the
        // focused window never sees it); false, or no answer within `answerTimeout`, hands the
        // very same event on to the focused window. A decision the main thread had not started
        // by then still runs later, told the key went on (handedOn). Auto-repeats of a taken key
        // are dropped.
        ask,
        // Hot keys: every press is taken at once and `decide` is told on the main thread; its
        // answer does not matter. Auto-repeats are not reported.
        take,
    };
    // Runs on the main thread (through the executor given to `open`).
    using Decider = std::function<bool(const GrabbedKeyPress&)>;

    // Null, with the reason in `whyNot`, in a Wayland session, without a display or when the
    // X server cannot be reached. An empty display name means $DISPLAY.
    static std::unique_ptr<X11KeyGrabber> open(Mode mode, Executor mainThread, Decider decide, std::string& whyNot,
                                               const std::string& displayName = {});
    // Releases every grab and ends the thread; a decision still running is not waited for.
    ~X11KeyGrabber();
    X11KeyGrabber(const X11KeyGrabber&) = delete;
    X11KeyGrabber& operator=(const X11KeyGrabber&) = delete;

    // Grabs exactly these chords (with every Lock and NumLock variant) instead of the previous
    // ones. Returns the chords that could not be grabbed: no key types the keysym, or another
    // client holds the grab. Keyboard mapping changes re-grab by themselves.
    std::vector<RefusedChord> setChords(const std::vector<KeyChord>& chords);
    // The next press of this chord comes from our own synthetic input: it is handed on to the
    // focused window without asking. Call before sending the press.
    void expectSyntheticPress(const KeyChord& chord);
    // Undoes one expectSyntheticPress when the press was never sent.
    void cancelSyntheticPress(const KeyChord& chord);

    // How long a press waits for the main thread before it is handed on (ask mode).
    void setAnswerTimeout(std::chrono::milliseconds timeout);

    // A taken key is still held down: until its release every key press comes to us and is
    // dropped, synthetic ones too. Synthetic input waits for the release (or calls
    // releaseTakenKey, which hands the keyboard back at once).
    [[nodiscard]] bool isHoldingTakenKey() const;
    void releaseTakenKey();

    class Impl;

private:
    explicit X11KeyGrabber(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
