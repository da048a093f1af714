#pragma once

#include "core/model/KeyboardShortcuts.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace quorvex {

enum class GlobalShortcutAction { undo, cancelCut, toggleDropShelf };

// Why a hot key the settings ask for is not held.
enum class HotKeyRefusal {
    // Another program holds the combination.
    takenByAnotherApplication,
    // No key of this keyboard types it.
    noSuchKey,
    // This session offers no global hot keys (Wayland, no X11 display).
    unavailableInSession,
};

// The hot keys the shortcuts ask for: each enabled one with at least one modifier, the drop
// shelf's only in the full edition.
[[nodiscard]] inline std::vector<std::pair<GlobalShortcutAction, KeyboardShortcutSpec>> askedHotKeys(
    const ShortcutPreferences& shortcuts)
{
    std::vector<std::pair<GlobalShortcutAction, KeyboardShortcutSpec>> asked;
    const auto ask = [&](GlobalShortcutAction action, const KeyboardShortcutSpec& spec) {
        if (spec.isEnabled && spec.modifiers != 0) asked.emplace_back(action, spec);
    };
    ask(GlobalShortcutAction::undo, shortcuts.undo);
    ask(GlobalShortcutAction::cancelCut, shortcuts.cancelCut);
    if (!QuorvexIdentifiers::isFocusedZelbrin()) ask(GlobalShortcutAction::toggleDropShelf, shortcuts.toggleDropShelf);
    return asked;
}

// System-wide hot keys.
class GlobalShortcutManager {
public:
    virtual ~GlobalShortcutManager() = default;
    virtual void apply(const ShortcutPreferences& shortcuts, std::function<void(GlobalShortcutAction)> onTrigger) = 0;
    // The hot keys the applied shortcuts ask for that are not held, and why.
    [[nodiscard]] virtual std::map<GlobalShortcutAction, HotKeyRefusal> refusedHotKeys() const { return {}; }
    // Called on the main thread after refusedHotKeys() changed.
    std::function<void()> onStatusChanged;
    // While suspended no hot key is held, so a shortcut recorder of our own can take any
    // combination; what apply() asks for meanwhile is held once the suspension ends.
    virtual void setSuspended(bool suspended) = 0;
};

}  // namespace quorvex
