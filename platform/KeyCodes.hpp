#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvex::KeyCodes {

// Stored shortcuts keep the other platform's virtual key codes (7 is X, 8 is C, 9 is V, 51 is
// Backspace...), which name a key by its place on a US keyboard. Here they become X11 keysyms
// of that place, and the layout's keycodes are found for those keysyms where keys are read.

// The keysym of a stored key code; none for a code without a key here.
[[nodiscard]] std::optional<std::uint32_t> keysymFor(std::uint32_t keyCode);
// The stored key code of a keysym (upper-case letters count as their lower-case key); none for
// a keysym of no known key.
[[nodiscard]] std::optional<std::uint32_t> keyCodeFor(std::uint32_t keysym);
// What a key types without modifiers, as shortcuts compare it: its letter (lower case) or digit;
// none for every other key.
[[nodiscard]] std::optional<std::string> characterIgnoringModifiers(std::uint32_t keysym);

// The X11 modifier masks (the core protocol's numbering).
namespace X11Mask {
inline constexpr std::uint16_t shift = 1;
inline constexpr std::uint16_t lock = 2;
inline constexpr std::uint16_t control = 4;
inline constexpr std::uint16_t mod1 = 8;   // Alt
inline constexpr std::uint16_t mod4 = 64;  // Super
}  // namespace X11Mask

// Shortcut modifier bits (command 1, option 2, control 4, shift 8) to X11: command is Control,
// option is Alt, control is Super.
[[nodiscard]] std::uint16_t x11ModifiersFor(std::uint32_t shortcutModifiers);
// The shortcut bits of an X11 key state; Lock, NumLock and the other masks are ignored.
[[nodiscard]] std::uint32_t shortcutModifiersFor(std::uint16_t x11State);

}  // namespace quorvex::KeyCodes
