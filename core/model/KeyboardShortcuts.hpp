#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// One keyboard shortcut: the stored virtual key code and modifier bits (the mapping to this
// desktop's keys is done where key events are read).
struct KeyboardShortcutSpec {
    // Modifier bits of our own numbering, not any event system's flags.
    static constexpr std::uint32_t cmdFlag = 1;
    static constexpr std::uint32_t optionFlag = 2;
    static constexpr std::uint32_t controlFlag = 4;
    static constexpr std::uint32_t shiftFlag = 8;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    // What the key types without modifiers; may be empty.
    std::string keyCharacter;
    bool isEnabled = true;

    // An empty spec, filled by decoding.
    KeyboardShortcutSpec() = default;
    // Stores the key character lower-cased; decoding keeps it as found.
    KeyboardShortcutSpec(std::uint32_t keyCode, std::uint32_t modifiers, std::string_view keyCharacter,
                         bool isEnabled = true);

    [[nodiscard]] bool hasCommand() const { return (modifiers & cmdFlag) != 0; }
    [[nodiscard]] bool hasOption() const { return (modifiers & optionFlag) != 0; }
    [[nodiscard]] bool hasControl() const { return (modifiers & controlFlag) != 0; }
    [[nodiscard]] bool hasShift() const { return (modifiers & shiftFlag) != 0; }

    // The chord as this desktop names it ("Super+Ctrl+Z", "Ctrl+Backspace"); "—" when disabled or
    // without a key character.
    [[nodiscard]] std::string displayString() const;
    // The plain Command-C / Command-V, which the file manager performs itself.
    [[nodiscard]] bool isNativeCommandC() const;
    [[nodiscard]] bool isNativeCommandV() const;
    // The Services-menu form: "^~$@" prefixes, then the key character; empty when disabled.
    [[nodiscard]] std::string macOSServiceKeyEquivalent() const;

    // Whether a typed key triggers this shortcut. Letters and digits compare by the character
    // typed, so a shortcut follows the keyboard layout; other keys compare by key code.
    [[nodiscard]] bool matches(std::uint32_t keyCode, std::uint32_t modifiers,
                               const std::optional<std::string>& characterIgnoringModifiers) const;

    static const KeyboardShortcutSpec& defaultCut();
    static const KeyboardShortcutSpec& defaultCopy();
    static const KeyboardShortcutSpec& defaultPaste();
    static const KeyboardShortcutSpec& controlCut();
    static const KeyboardShortcutSpec& controlCopy();
    static const KeyboardShortcutSpec& controlPaste();
    static const KeyboardShortcutSpec& defaultUndo();
    static const KeyboardShortcutSpec& defaultCancelCut();
    static const KeyboardShortcutSpec& defaultToggleDropShelf();
    // The file manager's own paste-and-move key, taken as a paste when paste is the plain Command-V.
    static const KeyboardShortcutSpec& nativeMovePaste();

    bool operator==(const KeyboardShortcutSpec&) const = default;
};

// The two built-in layouts of the cut, copy and paste keys.
enum class FinderShortcutPreset { directCommand, controlCommand, custom };

template <>
struct RawValues<FinderShortcutPreset> {
    static constexpr std::array<std::pair<FinderShortcutPreset, std::string_view>, 3> table{{
        {FinderShortcutPreset::directCommand, "directCommand"},
        {FinderShortcutPreset::controlCommand, "controlCommand"},
        {FinderShortcutPreset::custom, "custom"},
    }};
};

// The whole set of shortcuts, kept inside the settings.
struct ShortcutPreferences {
    bool enableFinderShortcuts = true;
    KeyboardShortcutSpec cut = KeyboardShortcutSpec::defaultCut();
    KeyboardShortcutSpec copy = KeyboardShortcutSpec::defaultCopy();
    KeyboardShortcutSpec paste = KeyboardShortcutSpec::defaultPaste();
    KeyboardShortcutSpec undo = KeyboardShortcutSpec::defaultUndo();
    KeyboardShortcutSpec cancelCut = KeyboardShortcutSpec::defaultCancelCut();
    KeyboardShortcutSpec toggleDropShelf = KeyboardShortcutSpec::defaultToggleDropShelf();

    // Decided by cut, copy and paste alone.
    [[nodiscard]] FinderShortcutPreset activePreset() const;
    // Sets cut, copy and paste to the preset's keys; custom changes nothing.
    void applyPreset(FinderShortcutPreset preset);

    bool operator==(const ShortcutPreferences&) const = default;
};

// A spec is strict (all four keys required); the preferences are lenient (missing or null keys
// take their defaults).
void to_json(Json& json, const KeyboardShortcutSpec& spec);
void from_json(const Json& json, KeyboardShortcutSpec& spec);
void to_json(Json& json, const ShortcutPreferences& preferences);
void from_json(const Json& json, ShortcutPreferences& preferences);

}  // namespace quorvex
