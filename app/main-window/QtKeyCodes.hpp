#pragma once

#include <Qt>

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::QtKeyCodes {

// Qt's key events in the stored form of shortcuts (platform/KeyCodes): a key names its place on a
// US keyboard, so a shifted symbol ("!", "{") counts as the key that types it ("1", "[").

// The stored key code of a Qt key; none for a key without a place in the table.
[[nodiscard]] std::optional<std::uint32_t> keyCodeFor(int qtKey);
// What the key types without modifiers: a letter lower-cased, a digit, the unshifted symbol of
// its key, or a space; empty for keys that type nothing printable (Return, Tab, arrows,
// function keys, modifiers, keys outside the table).
[[nodiscard]] std::string characterIgnoringModifiers(int qtKey);
// The shortcut bits of Qt's modifiers: Ctrl is command (1), Alt option (2), Meta or Super
// control (4), Shift shift (8); keypad and group switch are not recorded.
[[nodiscard]] std::uint32_t shortcutModifiersFor(Qt::KeyboardModifiers modifiers);
// Shift, Ctrl, Alt, Meta, Super and the lock keys, which are held rather than typed.
[[nodiscard]] bool isModifierKey(int qtKey);

}  // namespace quorvex::QtKeyCodes
