/*
 * Grabs key chords on the root window and lets a decision function, run through the main-thread
 * executor, say what becomes of each press. A thread of its own reads the X events, matches
 * presses to the grabs and drops, replays or keeps them. In ask mode a grabbed press freezes the
 * keyboard until this thread allows events again, so it waits for the answer only a limited time;
 * in take mode the keyboard runs on and the answer is ignored. New chords and keyboard mapping
 * changes both rebuild the grabs, under the mutex that also guards the symbol table and the
 * expected synthetic presses.
 */
#include "app/integration/X11KeyGrabber.hpp"

#include "app/integration/X11Connection.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quorvex {

namespace {

constexpr auto logCategory = "keygrab";
// The modifiers that tell chords apart. Lock bits are left out: Control with Caps Lock arrives as
// 0x06 and is compared as 0x04.
constexpr std::uint16_t chordMask =
    KeyCodes::X11Mask::shift | KeyCodes::X11Mask::control | KeyCodes::X11Mask::mod1 | KeyCodes::X11Mask::mod4;
constexpr std::uint32_t numLockKeysym = 0xff7f;
// A decision already running is awaited this much longer before the key is handed on anyway.
constexpr auto runningDecisionPatience = std::chrono::seconds(2);

// One press waiting for the main thread.
struct PendingDecision {
    // The main thread moves waiting to running to answered; the key thread sets abandoned when it
    // gives up. Each change is made under `mutex`, so a decision either starts before the key
    // thread gives up or learns that it is late.
    enum class State { waiting, running, answered, abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    State state = State::waiting;
    bool take = false;
};

}  // namespace

std::optional<KeyChord> keyChordFor(const KeyboardShortcutSpec& spec)
{
    // A shortcut without modifiers gets no chord, since grabbing a bare key would take it from all
    // typing.
    if (!spec.isEnabled || spec.modifiers == 0) return std::nullopt;
    auto keysym = KeyCodes::keysymFor(spec.keyCode);
    // Letters and digits are matched by what they type, so they are grabbed by it too.
    if (keysym && KeyCodes::characterIgnoringModifiers(*keysym) && spec.keyCharacter.size() == 1) {
        // "A" (0x41) becomes 0x61, the keysym of the unshifted key, which is the column that grabs
        // and presses are matched by. The cast keeps bytes above 127 valid for tolower.
        const auto typed = static_cast<std::uint32_t>(std::tolower(static_cast<unsigned char>(spec.keyCharacter[0])));
        if (KeyCodes::characterIgnoringModifiers(typed)) keysym = typed;
    }
    if (!keysym) return std::nullopt;
    return KeyChord{*keysym, KeyCodes::x11ModifiersFor(spec.modifiers)};
}

class X11KeyGrabber::Impl {
public:
    Impl(Mode mode, Executor mainThread, Decider decide, xcb_connection_t* connection, xcb_window_t root)
        : mode_(mode), mainThread_(std::move(mainThread)), decide_(std::move(decide)), connection_(connection),
          root_(root), symbols_(xcb_key_symbols_alloc(connection))
    {
        // Non-blocking at both ends: run() reads until the pipe is empty, and a blocking read
        // would hang it there.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create the wake pipe");
        std::lock_guard lock(mutex_);
        numLockMask_ = findNumLockMask();
        // Started last, once the pipe, the symbol table and the Num Lock mask it works with exist.
        thread_ = std::thread([this] { run(); });
    }

    ~Impl()
    {
        // The flag is set before the wake so the thread sees it when poll returns. The join comes
        // before anything is freed, because the thread uses the connection, the symbols and the
        // pipe; if it is inside ask(), the join lasts until that wait ends.
        stopping_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lock(mutex_);
            ungrabAll();
        }
        xcb_flush(connection_);
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    // Replaces the whole set; an empty list releases every grab. The grabs are redone even for an
    // unchanged list, so a chord refused earlier is tried again. Returns the chords that were
    // refused or that no key types.
    std::vector<RefusedChord> setChords(const std::vector<KeyChord>& chords)
    {
        std::vector<RefusedChord> failed;
        {
            std::lock_guard lock(mutex_);
            chords_ = chords;
            failed = regrab(false);
        }
        // Replies read above may have queued events the thread's poll will not see.
        wake();
        return failed;
    }

    // Each call covers one press: handlePress removes one entry when it lets a matching press
    // through, so two expected presses need two calls. Rebuilding the grabs forgets them all, so
    // announce a press after setChords, not before.
    void expectSyntheticPress(const KeyChord& chord)
    {
        std::lock_guard lock(mutex_);
        // A chord that is not grabbed never comes here: nothing to wait for.
        if (std::any_of(grabs_.begin(), grabs_.end(), [&chord](const Grab& grab) { return grab.chord == chord; }))
            expectedSynthetic_.push_back(chord);
    }

    // Takes back one entry for a press that was not sent after all; otherwise the user's next real
    // press of the chord would pass as synthetic. Does nothing when the entry is already used up.
    void cancelSyntheticPress(const KeyChord& chord)
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find(expectedSynthetic_.begin(), expectedSynthetic_.end(), chord);
        if (found != expectedSynthetic_.end()) expectedSynthetic_.erase(found);
    }

    void setAnswerTimeout(std::chrono::milliseconds timeout) { answerTimeout_ = timeout; }

    bool isHoldingTakenKey() const { return heldKeycode_.load() != 0; }

    // Ends the keyboard grab before the key goes up. The key's release may then go to another
    // client, so the held key is cleared here too; while it is set, handlePress drops every press.
    void releaseTakenKey()
    {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
        heldKeycode_ = 0;
    }

private:
    // One physical key for one chord; a chord whose keysym sits on two keys has two of these.
    struct Grab {
        KeyChord chord;
        xcb_keycode_t keycode;
        bool operator==(const Grab&) const = default;
    };

    // The result can be ignored: when the pipe is full, the bytes already in it wake the thread.
    void wake() const { (void)!::write(wake_[1], "w", 1); }

    // Finds which modifier bit Num Lock is bound to, since that differs between keyboards; 0 when
    // no key carries it.
    std::uint16_t findNumLockMask()
    {
        std::uint16_t mask = 0;
        xcb_keycode_t* numLock = xcb_key_symbols_get_keycode(symbols_, numLockKeysym);
        auto* reply = xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
        if (reply != nullptr && numLock != nullptr) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
            // The table is eight rows of `perModifier` key codes. With 4 per row, a match at 4 * 4
            // + 1 = 17 belongs to modifier 4 and gives the mask 0x10.
            const int perModifier = reply->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier)
                for (int index = 0; index < perModifier; ++index)
                    for (const xcb_keycode_t* code = numLock; *code != XCB_NO_SYMBOL; ++code)
                        if (codes[modifier * perModifier + index] == *code)
                            mask |= static_cast<std::uint16_t>(1u << modifier);
        }
        std::free(reply);
        std::free(numLock);
        return mask;
    }

    // A key grab matches the modifier state exactly, so each chord is grabbed once per lock state.
    // With Num Lock on 0x10 these are 0, 0x02, 0x10 and 0x12; without a Num Lock bit only the
    // first two.
    std::vector<std::uint16_t> lockVariants() const
    {
        std::vector<std::uint16_t> variants{0, KeyCodes::X11Mask::lock};
        if (numLockMask_ != 0) {
            variants.push_back(numLockMask_);
            variants.push_back(static_cast<std::uint16_t>(numLockMask_ | KeyCodes::X11Mask::lock));
        }
        return variants;
    }

    // Must run while `numLockMask_` is still the one the grabs were made with, or the Num Lock
    // variants would stay grabbed.
    void ungrabAll()
    {
        for (const auto& grab : grabs_)
            for (const auto variant : lockVariants())
                xcb_ungrab_key(connection_, grab.keycode, root_,
                               static_cast<std::uint16_t>(grab.chord.modifiers | variant));
        grabs_.clear();
    }

    // The keys that type each chord's keysym unshifted, as presses are matched. Under the lock.
    std::vector<Grab> wantedGrabs() const
    {
        std::vector<Grab> wanted;
        for (const auto& chord : chords_) {
            xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, chord.keysym);
            for (const xcb_keycode_t* code = codes; code != nullptr && *code != XCB_NO_SYMBOL; ++code)
                if (xcb_key_symbols_get_keysym(symbols_, *code, 0) == chord.keysym) wanted.push_back({chord, *code});
            std::free(codes);
        }
        return wanted;
    }

    // Under the lock. A mapping notice that changes none of our keys (the server sends one
    // whenever another keyboard device is used) leaves the grabs in place: releasing them even
    // briefly would let a key through.
    std::vector<RefusedChord> regrab(bool onlyWhenChanged)
    {
        const auto wanted = wantedGrabs();
        const auto numLockMask = findNumLockMask();
        if (onlyWhenChanged && wanted == grabs_ && numLockMask == numLockMask_) return {};
        // The old mask is needed here, so the new one is stored only afterwards.
        ungrabAll();
        numLockMask_ = numLockMask;
        expectedSynthetic_.clear();
        std::vector<KeyChord> refused;
        // Synchronous freezes the keyboard at the press until allow() is called; asynchronous lets
        // it run on.
        const auto keyboardMode = mode_ == Mode::ask ? XCB_GRAB_MODE_SYNC : XCB_GRAB_MODE_ASYNC;
        for (const auto& grab : wanted) {
            for (const auto variant : lockVariants()) {
                const auto cookie = xcb_grab_key_checked(connection_, 1, root_,
                                                         static_cast<std::uint16_t>(grab.chord.modifiers | variant),
                                                         grab.keycode, XCB_GRAB_MODE_ASYNC, keyboardMode);
                // Waits for the server's verdict on this one grab; null means granted. A chord
                // refused in several lock variants is listed once, and its granted variants stay
                // grabbed.
                if (auto* error = xcb_request_check(connection_, cookie)) {
                    if (std::find(refused.begin(), refused.end(), grab.chord) == refused.end())
                        refused.push_back(grab.chord);
                    std::free(error);
                }
            }
            // Kept even when refused: `grabs_` then equals `wanted` for the comparison at the top,
            // and ungrabAll reaches the variants that were granted.
            grabs_.push_back(grab);
        }
        xcb_flush(connection_);
        std::vector<RefusedChord> failed;
        for (const auto& chord : chords_) {
            const bool typed =
                std::any_of(wanted.begin(), wanted.end(), [&chord](const Grab& grab) { return grab.chord == chord; });
            if (typed && std::find(refused.begin(), refused.end(), chord) == refused.end()) continue;
            Log::info(logCategory, std::string(typed ? "another client holds a key" : "no key types a keysym") +
                                       " (keysym " + std::to_string(chord.keysym) + ")");
            // The flag is true when no key types the keysym and false when the server refused the
            // grab.
            failed.push_back({chord, !typed});
        }
        return failed;
    }

    void run()
    {
        pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (!stopping_) {
            // Emptied before each poll, because events xcb has already read into its own queue no
            // longer show on the socket.
            while (auto* event = xcb_poll_for_event(connection_)) {
                handle(event);
                std::free(event);
            }
            // xcb_poll_for_event returns null for a broken connection as well as for an empty
            // queue, so the two are told apart here. Poll would otherwise keep returning at once.
            if (xcb_connection_has_error(connection_) != 0) {
                Log::error(logCategory, "the X server connection of the key grabs broke");
                return;
            }
            ::poll(fds, 2, -1);
            char drained[64];
            while (::read(wake_[0], drained, sizeof drained) > 0) {}
        }
    }

    void handle(xcb_generic_event_t* event)
    {
        // The top bit marks events another client sent with SendEvent and is not part of the type.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: handlePress(*reinterpret_cast<xcb_key_press_event_t*>(event)); break;
        case XCB_KEY_RELEASE: {
            const auto& release = *reinterpret_cast<xcb_key_release_event_t*>(event);
            // Releases of other keys arrive here during the grab as well and must not end the
            // hold.
            if (release.detail == heldKeycode_) heldKeycode_ = 0;
            break;
        }
        case XCB_MAPPING_NOTIFY: {
            auto* mapping = reinterpret_cast<xcb_mapping_notify_event_t*>(event);
            std::lock_guard lock(mutex_);
            // The symbols are refreshed before regrab looks up key codes in them. A pointer
            // mapping concerns mouse buttons only. Refusals have no caller to go to here and are
            // only logged.
            xcb_refresh_keyboard_mapping(symbols_, mapping);
            if (mapping->request != XCB_MAPPING_POINTER) (void)regrab(true);
            break;
        }
        default: break;
        }
    }

    void allow(std::uint8_t how)
    {
        xcb_allow_events(connection_, how, XCB_CURRENT_TIME);
        // Without the flush the request could sit in the buffer while the thread sleeps in poll,
        // with the keyboard still frozen.
        xcb_flush(connection_);
    }

    void handlePress(const xcb_key_press_event_t& press)
    {
        // While a taken key is held the grab stays ours: its repeats and any other key come
        // here unfrozen and are dropped.
        if (heldKeycode_ != 0) return;
        GrabbedKeyPress captured;
        captured.keycode = press.detail;
        captured.state = press.state;
        captured.time = press.time;
        bool synthetic = false;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            // Column 0 is the unshifted keysym, whatever Shift does in `state`.
            captured.keysym = xcb_key_symbols_get_keysym(symbols_, press.detail, 0);
            const auto modifiers = static_cast<std::uint16_t>(press.state & chordMask);
            for (const auto& grab : grabs_) {
                if (grab.keycode == press.detail && grab.chord.modifiers == modifiers) {
                    captured.chord = grab.chord;
                    known = true;
                    break;
                }
            }
            // For an unmatched press `captured.chord` is only its default value, so a find counts
            // only together with `known`.
            const auto expected = std::find(expectedSynthetic_.begin(), expectedSynthetic_.end(), captured.chord);
            if (known && expected != expectedSynthetic_.end()) {
                expectedSynthetic_.erase(expected);
                synthetic = true;
            }
        }
        if (mode_ == Mode::take) {
            // Set before the decision is posted, so code on the main thread finds the key held.
            // Synthetic and unmatched presses hold it too but are not reported.
            heldKeycode_ = press.detail;
            if (known && !synthetic) mainThread_([decide = decide_, captured] { (void)decide(captured); });
            return;
        }
        if (!known || synthetic) {
            // Replaying thaws the keyboard and delivers the press as if this grab had not existed.
            allow(XCB_ALLOW_REPLAY_KEYBOARD);
            return;
        }
        if (ask(captured)) {
            heldKeycode_ = press.detail;
            // Thaws the keyboard but keeps the grab, so the repeats and the release of the key
            // come here and not to the focused window.
            allow(XCB_ALLOW_ASYNC_KEYBOARD);
        } else {
            allow(XCB_ALLOW_REPLAY_KEYBOARD);
        }
    }

    // The main thread's answer, or false when it does not come in time.
    bool ask(const GrabbedKeyPress& captured)
    {
        // Shared, because the posted function may still run after this call has given up and
        // returned.
        auto pending = std::make_shared<PendingDecision>();
        mainThread_([pending, decide = decide_, captured] {
            {
                std::unique_lock lock(pending->mutex);
                // Too late to take the key: it has already gone to the focused window. The
                // decision still runs, marked `handedOn`, and its answer is dropped.
                if (pending->state == PendingDecision::State::abandoned) {
                    lock.unlock();
                    auto late = captured;
                    late.handedOn = true;
                    try {
                        (void)decide(late);
                    } catch (...) {
                        Log::currentException(logCategory, "deciding a handed-on key failed");
                    }
                    return;
                }
                pending->state = PendingDecision::State::running;
            }
            // Stays false when the decision throws, so the waiting thread still gets an answer and
            // the key is handed on.
            bool take = false;
            try {
                // Runs without the lock, so the key thread can time out meanwhile and see the
                // state `running`.
                take = decide(captured);
            } catch (...) {
                Log::currentException(logCategory, "deciding a key failed");
            }
            std::lock_guard lock(pending->mutex);
            pending->take = take;
            pending->state = PendingDecision::State::answered;
            pending->changed.notify_all();
        });
        std::unique_lock lock(pending->mutex);
        const auto answered = [&] { return pending->state == PendingDecision::State::answered; };
        // By default 100 ms pass here; only a decision already running earns the further two
        // seconds, so a press freezes the keyboard for about 2.1 s at worst.
        if (pending->changed.wait_for(lock, answerTimeout_.load(), answered)) return pending->take;
        if (pending->state == PendingDecision::State::running &&
            pending->changed.wait_for(lock, runningDecisionPatience, answered))
            return pending->take;
        // The lock is held again since the wait returned, so no decision can start between the
        // last check and this line.
        pending->state = PendingDecision::State::abandoned;
        Log::info(logCategory, "no answer for a key in time; handed on");
        return false;
    }

    const Mode mode_;
    const Executor mainThread_;
    const Decider decide_;
    xcb_connection_t* const connection_;
    const xcb_window_t root_;
    std::atomic<std::chrono::milliseconds> answerTimeout_{std::chrono::milliseconds(100)};
    std::atomic<bool> stopping_{false};
    // The key kept since its press, 0 for none; X key codes start at 8, so 0 is free for that.
    std::atomic<xcb_keycode_t> heldKeycode_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;

    // Guards the members below it, which the callers' threads and the key thread share.
    std::mutex mutex_;
    xcb_key_symbols_t* symbols_;
    std::uint16_t numLockMask_ = 0;
    std::vector<KeyChord> chords_;
    std::vector<Grab> grabs_;
    std::vector<KeyChord> expectedSynthetic_;
};

// Null, with the reason, when no connection can be opened; a wake pipe that cannot be created
// throws instead. From here the Impl owns the connection.
std::unique_ptr<X11KeyGrabber> X11KeyGrabber::open(Mode mode, Executor mainThread, Decider decide, std::string& whyNot,
                                                   const std::string& displayName)
{
    const auto opened =
        openX11Connection(whyNot, displayName, "a Wayland session lets no client grab other clients' keys");
    if (!opened) return nullptr;
    return std::unique_ptr<X11KeyGrabber>(new X11KeyGrabber(
        std::make_unique<Impl>(mode, std::move(mainThread), std::move(decide), opened->connection, opened->root)));
}

X11KeyGrabber::X11KeyGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the key thread through Impl, which is complete only in this file.
X11KeyGrabber::~X11KeyGrabber() = default;

std::vector<RefusedChord> X11KeyGrabber::setChords(const std::vector<KeyChord>& chords)
{
    return impl_->setChords(chords);
}

void X11KeyGrabber::expectSyntheticPress(const KeyChord& chord) { impl_->expectSyntheticPress(chord); }

void X11KeyGrabber::cancelSyntheticPress(const KeyChord& chord) { impl_->cancelSyntheticPress(chord); }

void X11KeyGrabber::setAnswerTimeout(std::chrono::milliseconds timeout) { impl_->setAnswerTimeout(timeout); }

bool X11KeyGrabber::isHoldingTakenKey() const { return impl_->isHoldingTakenKey(); }

void X11KeyGrabber::releaseTakenKey() { impl_->releaseTakenKey(); }

}  // namespace quorvex
