#pragma once

#include "app/integration/X11KeyGrabber.hpp"
#include "app/ports/GlobalShortcutManager.hpp"
#include "platform/Executor.hpp"

#include <QObject>

#include <map>
#include <memory>
#include <string>

namespace quorvex {

// Undo, cancel cut and the drop shelf as system-wide hot keys: passive grabs on the X11 root on
// the grab layer's own connection, every Lock and NumLock variant included. A press reaches the
// owner on a later turn of the main loop. Where no X11 display can be had (a Wayland session
// offers no global shortcuts here), nothing is registered and that is logged once. Main thread.
class X11GlobalShortcutManager final : public QObject, public GlobalShortcutManager {
public:
    // `mainThread` posts to the main loop; an empty display name means $DISPLAY.
    explicit X11GlobalShortcutManager(Executor mainThread, const std::string& displayName = {});
    ~X11GlobalShortcutManager() override;
    X11GlobalShortcutManager(const X11GlobalShortcutManager&) = delete;
    X11GlobalShortcutManager& operator=(const X11GlobalShortcutManager&) = delete;

    // Replaces every hot key by those the preferences ask for: an enabled shortcut with at least
    // one modifier, the drop shelf's only in the full edition. A combination another client holds
    // is skipped and reported in refusedHotKeys(); the others still register.
    void apply(const ShortcutPreferences& shortcuts, std::function<void(GlobalShortcutAction)> onTrigger) override;
    // Kept as the last apply() found it while suspended: a suspension refuses nothing.
    [[nodiscard]] std::map<GlobalShortcutAction, HotKeyRefusal> refusedHotKeys() const override { return refused_; }
    // Lets every grab go while suspended; the last applied shortcuts are grabbed again after.
    void setSuspended(bool suspended) override;
    void unregisterAll();

    // The hot keys registered now.
    [[nodiscard]] const std::map<GlobalShortcutAction, KeyChord>& registeredChords() const;
    [[nodiscard]] bool isAvailable() const { return grabber_ != nullptr; }

private:
    struct State;
    std::unique_ptr<State> state_;
    Executor mainThread_;
    std::unique_ptr<X11KeyGrabber> grabber_;
    std::string unavailableReason_;
    bool unavailabilityLogged_ = false;
    bool suspended_ = false;
    ShortcutPreferences lastApplied_;
    std::map<GlobalShortcutAction, HotKeyRefusal> refused_;
};

}  // namespace quorvex
