/*
 * Describes keyboard shortcuts as key code, modifier flags and typed character, and decides
 * whether a key press matches one. The same data gives the text shown to the user, the macOS
 * service key equivalent and the stored JSON. The default shortcuts are shared constants, which
 * serve as the presets' building blocks and as fallbacks when preferences are decoded. Characters
 * are lower-cased on construction but not on decoding, so the methods that compare or print them
 * normalise the case again.
 */
#include "core/model/KeyboardShortcuts.hpp"

#include "core/base/JsonIntegers.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quorvex {

namespace {

// Case mapping in the root locale, as key characters are the same in every language.
std::string lowercased(std::string_view text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

std::string uppercased(std::string_view text)
{
    std::string result;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

// Covers characters such as backspace (U+0008) and the zero-width space (U+200B), which key events
// may carry but which name no key.
bool isControlCharacter(UChar32 character)
{
    const auto type = u_charType(character);
    return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

// The typed text without control and format characters at either end, lower-cased, and its
// first scalar; absent when nothing is left.
std::optional<UChar32> firstTypedScalar(std::string_view typed)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<std::int32_t>(typed.size())));
    // Offsets count UTF-16 units. Stepping with moveIndex32 keeps a character outside the basic
    // plane, which takes two units, in one piece.
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end && isControlCharacter(text.char32At(start))) start = text.moveIndex32(start, 1);
    while (end > start) {
        // The index of the last character still in the range; it is dropped only if it is a
        // control or format character.
        const auto previous = text.moveIndex32(end, -1);
        if (!isControlCharacter(text.char32At(previous))) break;
        end = previous;
    }
    // Text of control characters alone, such as "\b", ends here, and the caller falls back to the
    // key code.
    if (start == end) return std::nullopt;
    icu::UnicodeString rest(text, start, end - start);
    rest.toLower(icu::Locale::getRoot());
    if (rest.isEmpty()) return std::nullopt;
    // An escape character followed by "C" gives 'c': the escape is trimmed, the rest is
    // lower-cased and its first character taken.
    return rest.char32At(0);
}

// Tests no capitals, because the characters passed in have been lower-cased already.
bool isAsciiLetterOrDigit(UChar32 character)
{
    return (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
}

// Keys that type no useful character compare by key code only: Return, Tab, Space, Delete, Escape.
bool isSpecialKey(std::uint32_t keyCode)
{
    return keyCode == 36 || keyCode == 48 || keyCode == 49 || keyCode == 51 || keyCode == 53;
}

}  // namespace

// Lower-casing here makes a spec built with "C" hold the same character as one built with "c".
KeyboardShortcutSpec::KeyboardShortcutSpec(std::uint32_t keyCode, std::uint32_t modifiers,
                                           std::string_view keyCharacter, bool isEnabled)
    : keyCode(keyCode), modifiers(modifiers), keyCharacter(lowercased(keyCharacter)), isEnabled(isEnabled)
{
}

std::string KeyboardShortcutSpec::displayString() const
{
    if (!isEnabled || keyCharacter.empty()) return "\u2014";
    // This desktop's names for the chord a stored shortcut stands for (command is Ctrl, option
    // Alt, control Super), in the order desktop settings show them.
    std::string text;
    // Each flag adds its part on its own, so control and command with Z give "Super+Ctrl+Z".
    if (hasControl()) text += "Super+";
    if (hasCommand()) text += "Ctrl+";
    if (hasOption()) text += "Alt+";
    if (hasShift()) text += "Shift+";
    // These keys go by key code because their character may not be printable: the default cancel
    // shortcut stores "\b" and is shown as "Super+Ctrl+Backspace".
    switch (keyCode) {
    case 36: return text + "Return";
    case 48: return text + "Tab";
    case 49: return text + "Space";
    case 51: return text + "Backspace";
    case 53: return text + "Escape";
    default: return text + uppercased(keyCharacter);
    }
}

// The modifiers have to be command alone; with shift or control added the result is false. Either
// the key code or the character is enough, so a C typed by another key in a different layout
// counts too.
bool KeyboardShortcutSpec::isNativeCommandC() const
{
    return isEnabled && modifiers == cmdFlag && (keyCode == 8 || lowercased(keyCharacter) == "c");
}

bool KeyboardShortcutSpec::isNativeCommandV() const
{
    return isEnabled && modifiers == cmdFlag && (keyCode == 9 || lowercased(keyCharacter) == "v");
}

// Symbols come in the fixed order control, option, shift, command, then the character: controlCopy
// gives "^@c". A disabled shortcut or one without a character gives an empty string.
std::string KeyboardShortcutSpec::macOSServiceKeyEquivalent() const
{
    if (!isEnabled || keyCharacter.empty()) return {};
    std::string text;
    if (hasControl()) text += '^';
    if (hasOption()) text += '~';
    if (hasShift()) text += '$';
    if (hasCommand()) text += '@';
    return text + lowercased(keyCharacter);
}

// Requires exactly the same modifiers, then lets the typed character decide where it is a plain
// letter or digit, and the key code otherwise. The character makes shortcuts follow the keyboard
// layout: if key 6 types "y", it doesn't trigger the undo shortcut stored as 6 and "z", while
// whichever key types "z" does.
bool KeyboardShortcutSpec::matches(std::uint32_t typedKeyCode, std::uint32_t typedModifiers,
                                   const std::optional<std::string>& characterIgnoringModifiers) const
{
    // A shortcut without modifiers would swallow plain typing.
    if (!isEnabled || modifiers == 0 || typedModifiers != modifiers) return false;
    if (!isSpecialKey(keyCode) && characterIgnoringModifiers && !keyCharacter.empty()) {
        const auto scalar = firstTypedScalar(*characterIgnoringModifiers);
        // A letter of another script, such as a Cyrillic one, can't equal a stored Latin letter.
        // Skipping it leads to the key code comparison below, so the shortcut still works by
        // position in those layouts.
        if (scalar && isAsciiLetterOrDigit(*scalar))
            return std::string(1, static_cast<char>(*scalar)) == lowercased(keyCharacter);
    }
    return typedKeyCode == keyCode;
}

// The local static is built once, at the first call, and that is thread-safe. Callers get a
// reference to the shared constant and copy it to keep a changed version; the other defaults work
// the same way.
const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultCut()
{
    static const KeyboardShortcutSpec spec(7, cmdFlag, "x");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultCopy()
{
    static const KeyboardShortcutSpec spec(8, cmdFlag, "c");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultPaste()
{
    static const KeyboardShortcutSpec spec(9, cmdFlag, "v");
    return spec;
}

// The control variants keep key and character and add one modifier, so the exact modifier
// comparison in matches() keeps them apart from the plain ones.
const KeyboardShortcutSpec& KeyboardShortcutSpec::controlCut()
{
    static const KeyboardShortcutSpec spec(7, cmdFlag | controlFlag, "x");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::controlCopy()
{
    static const KeyboardShortcutSpec spec(8, cmdFlag | controlFlag, "c");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::controlPaste()
{
    static const KeyboardShortcutSpec spec(9, cmdFlag | controlFlag, "v");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultUndo()
{
    static const KeyboardShortcutSpec spec(6, cmdFlag | controlFlag, "z");
    return spec;
}

// Key 51 is one of the special keys, so this shortcut is matched by key code and its "\b" is never
// compared with typed text.
const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultCancelCut()
{
    static const KeyboardShortcutSpec spec(51, cmdFlag | controlFlag, "\b");
    return spec;
}

const KeyboardShortcutSpec& KeyboardShortcutSpec::defaultToggleDropShelf()
{
    // Ctrl+Super+S: Alt+Super+S is the screen reader's key in GNOME, Cinnamon, Xfce and KDE.
    static const KeyboardShortcutSpec spec(1, cmdFlag | controlFlag, "s");
    return spec;
}

// Differs from defaultPaste in the option flag alone.
const KeyboardShortcutSpec& KeyboardShortcutSpec::nativeMovePaste()
{
    static const KeyboardShortcutSpec spec(9, cmdFlag | optionFlag, "v");
    return spec;
}

// Looks at cut, copy and paste only, so changing undo or the drop shelf shortcut keeps the preset.
// All three have to agree: the default cut with the control copy counts as custom.
FinderShortcutPreset ShortcutPreferences::activePreset() const
{
    using Spec = KeyboardShortcutSpec;
    if (cut == Spec::defaultCut() && copy == Spec::defaultCopy() && paste == Spec::defaultPaste())
        return FinderShortcutPreset::directCommand;
    if (cut == Spec::controlCut() && copy == Spec::controlCopy() && paste == Spec::controlPaste())
        return FinderShortcutPreset::controlCommand;
    return FinderShortcutPreset::custom;
}

void ShortcutPreferences::applyPreset(FinderShortcutPreset preset)
{
    using Spec = KeyboardShortcutSpec;
    switch (preset) {
    case FinderShortcutPreset::directCommand:
        cut = Spec::defaultCut();
        copy = Spec::defaultCopy();
        paste = Spec::defaultPaste();
        break;
    case FinderShortcutPreset::controlCommand:
        cut = Spec::controlCut();
        copy = Spec::controlCopy();
        paste = Spec::controlPaste();
        break;
    // Custom stands for no fixed set of keys, so the current shortcuts stay as they are.
    case FinderShortcutPreset::custom: break;
    }
}

void to_json(Json& json, const KeyboardShortcutSpec& spec)
{
    json = Json::object();
    json["keyCode"] = spec.keyCode;
    json["modifiers"] = spec.modifiers;
    json["keyCharacter"] = spec.keyCharacter;
    json["isEnabled"] = spec.isEnabled;
}

void from_json(const Json& json, KeyboardShortcutSpec& spec)
{
    KeyboardShortcutSpec decoded;
    decoded.keyCode = JsonCoding::requireInteger<std::uint32_t>(json, "keyCode");
    decoded.modifiers = JsonCoding::requireInteger<std::uint32_t>(json, "modifiers");
    // Set directly rather than through the constructor, so the character keeps the case it was
    // stored in. A stored "C" still matches a typed "c", as matches() lower-cases it.
    decoded.keyCharacter = JsonCoding::require<std::string>(json, "keyCharacter");
    decoded.isEnabled = JsonCoding::require<bool>(json, "isEnabled");
    spec = std::move(decoded);
}

void to_json(Json& json, const ShortcutPreferences& preferences)
{
    json = Json::object();
    json["enableFinderShortcuts"] = preferences.enableFinderShortcuts;
    json["cut"] = preferences.cut;
    json["copy"] = preferences.copy;
    json["paste"] = preferences.paste;
    json["undo"] = preferences.undo;
    json["cancelCut"] = preferences.cancelCut;
    json["toggleDropShelf"] = preferences.toggleDropShelf;
}

void from_json(const Json& json, ShortcutPreferences& preferences)
{
    using Spec = KeyboardShortcutSpec;
    // Each field has its own fallback, so an object that lacks some keys still decodes: with "cut"
    // alone, the other shortcuts take their defaults and shortcuts are switched on. The result is
    // assigned at the end, so a failure on the way leaves the caller's preferences untouched.
    ShortcutPreferences decoded;
    decoded.enableFinderShortcuts = JsonCoding::valueOr(json, "enableFinderShortcuts", true);
    decoded.cut = JsonCoding::valueOr(json, "cut", Spec::defaultCut());
    decoded.copy = JsonCoding::valueOr(json, "copy", Spec::defaultCopy());
    decoded.paste = JsonCoding::valueOr(json, "paste", Spec::defaultPaste());
    decoded.undo = JsonCoding::valueOr(json, "undo", Spec::defaultUndo());
    decoded.cancelCut = JsonCoding::valueOr(json, "cancelCut", Spec::defaultCancelCut());
    decoded.toggleDropShelf = JsonCoding::valueOr(json, "toggleDropShelf", Spec::defaultToggleDropShelf());
    preferences = std::move(decoded);
}

}  // namespace quorvex
