/*
 * Fixes how a keyboard shortcut is stored, shown, matched against a key press and turned into
 * JSON, and how a set of shortcuts maps to a preset. Most tests are tables of specs with expected
 * answers, so a new rule usually means a new row. Matching depends on the exact modifiers and then
 * on either the typed character or the key code, and the native copy and paste checks accept
 * either as well. The coding tests show two levels of strictness: a single spec needs its complete
 * set of keys, while the surrounding preferences fill missing or null ones with defaults.
 */
#include "core/model/KeyboardShortcuts.hpp"

#include "tests/support/RawValueExpectations.hpp"
#include "tests/support/RoundTrip.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using Spec = KeyboardShortcutSpec;
using testing::expectRoundTrip;
using testing::keysOf;
using testing::with;
using testing::without;

// The modifiers field is a bit mask of these flags. The built-in table shows the numbers:
// defaultCut has 1, which is cmd alone, and controlCut has 5, which is cmd 1 plus ctrl 4.
constexpr std::uint32_t cmd = Spec::cmdFlag;
constexpr std::uint32_t opt = Spec::optionFlag;
constexpr std::uint32_t ctrl = Spec::controlFlag;
constexpr std::uint32_t shift = Spec::shiftFlag;

// Takes the spec by value, so switching it off changes a copy and leaves the built-in it came from
// as it was.
Spec disabled(Spec spec)
{
    spec.isEnabled = false;
    return spec;
}

TEST(KeyboardShortcutSpec, BuiltInShortcutsAndHowTheyShow)
{
    struct Case {
        const char* name;
        const Spec& spec;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        const char* key;
        const char* shown;
    };
    // The numbers are written out instead of using the flags, so a changed flag value shows up
    // here. The display text maps cmd to Ctrl and control to Super: mask 5 reads "Super+Ctrl" and
    // mask 3 reads "Ctrl+Alt".
    const Case cases[] = {
        {"defaultCut", Spec::defaultCut(), 7, 1, "x", "Ctrl+X"},
        {"defaultCopy", Spec::defaultCopy(), 8, 1, "c", "Ctrl+C"},
        {"defaultPaste", Spec::defaultPaste(), 9, 1, "v", "Ctrl+V"},
        {"controlCut", Spec::controlCut(), 7, 5, "x", "Super+Ctrl+X"},
        {"controlCopy", Spec::controlCopy(), 8, 5, "c", "Super+Ctrl+C"},
        {"controlPaste", Spec::controlPaste(), 9, 5, "v", "Super+Ctrl+V"},
        {"defaultUndo", Spec::defaultUndo(), 6, 5, "z", "Super+Ctrl+Z"},
        {"defaultCancelCut", Spec::defaultCancelCut(), 51, 5, "\b", "Super+Ctrl+Backspace"},
        {"defaultToggleDropShelf", Spec::defaultToggleDropShelf(), 1, 5, "s", "Super+Ctrl+S"},
        {"nativeMovePaste", Spec::nativeMovePaste(), 9, 3, "v", "Ctrl+Alt+V"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spec.keyCode, c.keyCode);
        EXPECT_EQ(c.spec.modifiers, c.modifiers);
        EXPECT_EQ(c.spec.keyCharacter, c.key);
        EXPECT_TRUE(c.spec.isEnabled);
        EXPECT_EQ(c.spec.displayString(), c.shown);
    }
}

TEST(KeyboardShortcutSpec, InitializerLowerCasesAndDecodingDoesNot)
{
    // The constructor lower-cases the key character, beyond ASCII too, so "Ä" is stored as "ä".
    EXPECT_EQ(Spec(7, cmd, "X").keyCharacter, "x");
    EXPECT_EQ(Spec(7, cmd, "Ä").keyCharacter, "ä");
    // Decoding keeps the stored text as it is. Display and matching must therefore cope with
    // either case themselves instead of relying on a lower-cased field.
    const auto decoded = JsonCoding::decode<Spec>(
        std::string_view(R"({"keyCode": 7, "modifiers": 1, "keyCharacter": "X", "isEnabled": true})"));
    EXPECT_EQ(decoded.keyCharacter, "X");
    EXPECT_EQ(decoded.displayString(), "Ctrl+X");
    EXPECT_TRUE(decoded.matches(7, cmd, "x"));
    // Key code 99 is not the stored 7, yet this matches because for a letter the typed character
    // decides.
    EXPECT_TRUE(decoded.matches(99, cmd, "x"));
}

TEST(KeyboardShortcutSpec, DisplayStringNamesTheChordAsThisDesktopDoes)
{
    struct Case {
        Spec spec;
        const char* shown;
    };
    // Names come out in the fixed order Super, Ctrl, Alt, Shift, whatever order the flags were
    // combined in. Space, Return, Tab, Escape and Backspace are shown by name, other characters in
    // upper case, where "ß" grows to "SS". A disabled spec shows a dash.
    const Case cases[] = {
        {Spec(40, cmd | shift | opt | ctrl, "k"), "Super+Ctrl+Alt+Shift+K"},
        {Spec(40, shift | cmd, "k"), "Ctrl+Shift+K"},
        {Spec(49, cmd, " "), "Ctrl+Space"},
        {Spec(36, ctrl, "\r"), "Super+Return"},
        {Spec(48, opt, "\t"), "Alt+Tab"},
        {Spec(53, cmd, "\x1b"), "Ctrl+Escape"},
        {Spec(51, cmd, "\b"), "Ctrl+Backspace"},
        {Spec(7, 0, "x"), "X"},
        {Spec(20, cmd, "ß"), "Ctrl+SS"},
        {disabled(Spec::defaultCut()), "—"},
        // Without a key character even a named key shows as a dash.
        {Spec(49, cmd, ""), "—"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(c.spec.displayString(), c.shown);
    }
}

TEST(KeyboardShortcutSpec, MatchesByCharacterForLettersAndDigitsElseByKeyCode)
{
    // Stands for a key event that carries no characters, which leaves the key code as the only
    // thing to compare.
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        Spec spec;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::optional<std::string> typed;
        bool matches;
    };
    // A disabled spec or one without modifiers never matches, and the modifiers must be equal, not
    // merely included. Control characters are then trimmed from the typed text and its first
    // character is taken in lower case. If that and the stored key are both ASCII letters or
    // digits, they decide alone: x typed on key 12 matches cut, while q typed on key 7 does not.
    // Otherwise the key codes are compared, as for "é", the hyphen, space, backspace, an empty
    // stored key, or text with nothing left after trimming.
    const Case cases[] = {
        {"cut, own key and character", Spec::defaultCut(), 7, cmd, "x", true},
        {"cut on another layout types x elsewhere", Spec::defaultCut(), 12, cmd, "x", true},
        {"cut key typing another letter", Spec::defaultCut(), 7, cmd, "q", false},
        {"cut with extra control", Spec::defaultCut(), 7, cmd | ctrl, "x", false},
        {"cut with fewer modifiers", Spec::controlCut(), 7, cmd, "x", false},
        {"cut without characters: key code decides", Spec::defaultCut(), 7, cmd, none, true},
        {"other key without characters", Spec::defaultCut(), 8, cmd, none, false},
        {"upper-case typed character", Spec::defaultCut(), 7, cmd, "X", true},
        {"control characters trimmed first", Spec::defaultCut(), 99, cmd, "\x01x\x7f", true},
        {"only control characters: key code", Spec::defaultCut(), 7, cmd, "\x18", true},
        {"empty characters: key code", Spec::defaultCut(), 7, cmd, "", true},
        {"accented letter falls back to key code", Spec(7, cmd, "x"), 7, cmd, "é", true},
        {"accented letter on another key", Spec(7, cmd, "x"), 8, cmd, "é", false},
        {"hyphen falls back to key code", Spec(27, cmd, "-"), 27, cmd, "-", true},
        {"digit compares by character", Spec(18, cmd, "1"), 83, cmd, "1", true},
        {"first character only", Spec::defaultCut(), 99, cmd, "xy", true},
        {"key character of two never matches a character", Spec(7, cmd, "xy"), 7, cmd, "x", false},
        {"empty key character compares key codes", Spec(7, cmd, ""), 7, cmd, "q", true},
        {"cancel on delete whatever is typed", Spec::defaultCancelCut(), 51, cmd | ctrl, "\x7f", true},
        {"cancel on delete typing a letter", Spec::defaultCancelCut(), 51, cmd | ctrl, "a", true},
        {"cancel never on a letter key", Spec::defaultCancelCut(), 0, cmd | ctrl, "\b", false},
        {"space by key code only", Spec(49, cmd, " "), 49, cmd, "a", true},
        {"no modifiers never matches", Spec(7, 0, "x"), 7, 0, "x", false},
        {"disabled never matches", disabled(Spec::defaultCut()), 7, cmd, "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spec.matches(c.keyCode, c.modifiers, c.typed), c.matches);
    }
}

TEST(KeyboardShortcutSpec, NativeKeysAndServiceEquivalents)
{
    struct Case {
        Spec spec;
        bool nativeC;
        bool nativeV;
        const char* service;
    };
    // The native checks need cmd as the sole modifier and accept the character or the key code:
    // (99, "c") passes by character, (8, "") by code. The service text lists control ^, option ~,
    // shift $ and command @ in that order, then the key. It is empty when the spec is disabled or
    // has no key character.
    const Case cases[] = {
        {Spec::defaultCopy(), true, false, "@c"},
        {Spec::defaultPaste(), false, true, "@v"},
        {Spec::controlCopy(), false, false, "^@c"},
        {Spec(99, cmd, "c"), true, false, "@c"},
        {Spec(8, cmd, ""), true, false, ""},
        {disabled(Spec::defaultCopy()), false, false, ""},
        {Spec(9, cmd | opt | shift | ctrl, "V"), false, false, "^~$@v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec.displayString());
        EXPECT_EQ(c.spec.isNativeCommandC(), c.nativeC);
        EXPECT_EQ(c.spec.isNativeCommandV(), c.nativeV);
        EXPECT_EQ(c.spec.macOSServiceKeyEquivalent(), c.service);
    }
}

TEST(FinderShortcutPreset, RawValuesAreTheCaseNames)
{
    testing::expectRawValues<FinderShortcutPreset>({{FinderShortcutPreset::directCommand, "directCommand"},
                                                    {FinderShortcutPreset::controlCommand, "controlCommand"},
                                                    {FinderShortcutPreset::custom, "custom"}});
}

TEST(ShortcutPreferences, PresetFollowsCutCopyAndPasteOnly)
{
    ShortcutPreferences preferences;
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::directCommand);

    // Switching cut off is enough to leave the preset, since the specs are compared as a whole,
    // including isEnabled.
    preferences.cut.isEnabled = false;
    preferences.undo = Spec(6, cmd, "z");
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::custom);

    // Applying a preset puts cut back, enabled again, but must keep the user's own undo shortcut.
    preferences.applyPreset(FinderShortcutPreset::directCommand);
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::directCommand);
    EXPECT_EQ(preferences.undo, Spec(6, cmd, "z"));

    preferences.applyPreset(FinderShortcutPreset::controlCommand);
    EXPECT_EQ(preferences.cut, Spec::controlCut());
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::controlCommand);

    preferences.enableFinderShortcuts = false;
    // Custom has no shortcuts of its own to apply, so cut, copy and paste stay as they are and the
    // preset is still worked out as controlCommand. The master switch, turned off just before,
    // plays no part in that.
    preferences.applyPreset(FinderShortcutPreset::custom);
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::controlCommand);

    // One direct shortcut among control ones fits neither preset, so the answer is custom.
    preferences.paste = Spec::defaultPaste();
    EXPECT_EQ(preferences.activePreset(), FinderShortcutPreset::custom);
}

TEST(ShortcutCoding, RecordsRoundTripUnchanged)
{
    expectRoundTrip(Spec::defaultCancelCut());
    // The largest 32-bit key code, a non-ASCII character and a disabled state must survive the
    // trip unchanged.
    expectRoundTrip(disabled(Spec(0xFFFFFFFFu, 15, "é")));
    expectRoundTrip(ShortcutPreferences{});
    expectRoundTrip(ShortcutPreferences{false, Spec::controlCut(), Spec::controlCopy(), disabled(Spec::controlPaste()),
                                        Spec(6, cmd, "z"), Spec(53, ctrl, "\x1b"), Spec(1, opt | shift, "s")});
    EXPECT_EQ(Json(Spec::defaultToggleDropShelf()),
              Json::parse(R"({"keyCode": 1, "modifiers": 5, "keyCharacter": "s", "isEnabled": true})"));
    // The key names are the stored format, so renaming one would make older preferences silently
    // fall back to the default for that shortcut.
    EXPECT_EQ(testing::keysOf(Json(ShortcutPreferences{})),
              (std::vector<std::string>{"cancelCut", "copy", "cut", "enableFinderShortcuts", "paste", "toggleDropShelf",
                                        "undo"}));
}

TEST(ShortcutCoding, SpecRequiresEveryKeyOfItsType)
{
    const Json spec = Spec::defaultCut();
    // Number types are checked strictly. 4294967296 is one more than a 32-bit unsigned value can
    // hold and must be refused rather than wrap to 0. A Boolean does not pass as a number, nor 1
    // as a Boolean.
    std::vector<std::pair<std::string, Json>> cases = {
        {"negative key code", with(spec, "keyCode", -1)},
        {"key code beyond 32 bits", with(spec, "keyCode", 4294967296LL)},
        {"key code with a fraction", with(spec, "keyCode", 7.5)},
        {"key code as text", with(spec, "keyCode", "7")},
        {"modifiers as Boolean", with(spec, "modifiers", true)},
        {"enabled as number", with(spec, "isEnabled", 1)},
    };
    // Adds two cases per key, one with the key removed and one with it null. A spec has no
    // defaults to fall back on, so both must fail.
    for (const auto& key : keysOf(spec)) {
        cases.emplace_back("without " + key, without(spec, key));
        cases.emplace_back("null " + key, with(spec, key, nullptr));
    }
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW((void)JsonCoding::decode<Spec>(json), DecodingError);
        // Inside the preferences, a present spec that does not decode fails the whole set.
        EXPECT_THROW((void)JsonCoding::decode<ShortcutPreferences>(Json{{"copy", json}}), DecodingError);
    }
}

TEST(ShortcutCoding, PreferencesTakeDefaultsForMissingOrNullKeys)
{
    const ShortcutPreferences custom{false,
                                     Spec::controlCut(),
                                     Spec::controlCopy(),
                                     Spec::controlPaste(),
                                     Spec(6, cmd, "z"),
                                     Spec(53, ctrl, "\x1b"),
                                     Spec(1, opt | shift, "s")};
    // The keys to test are taken from the encoded record, so a new preference is covered without
    // changing the loop.
    const Json document = custom;
    const Json defaults = ShortcutPreferences{};
    for (const auto& key : keysOf(document)) {
        SCOPED_TRACE(key);
        // The expected value is the same document with just this key set to its default. This
        // proves that the key takes its default and that the other keys keep their custom values.
        const auto expected = JsonCoding::decode<ShortcutPreferences>(with(document, key, defaults[key]));
        EXPECT_EQ(JsonCoding::decode<ShortcutPreferences>(without(document, key)), expected);
        EXPECT_EQ(JsonCoding::decode<ShortcutPreferences>(with(document, key, nullptr)), expected);
    }
    EXPECT_EQ(JsonCoding::decode<ShortcutPreferences>(Json::object()), ShortcutPreferences{});
    EXPECT_EQ(JsonCoding::decode<ShortcutPreferences>(std::string_view(R"({"cut": null})")).cut, Spec::defaultCut());
    // Only missing and null count as absent. A value of the wrong type, or a document that is not
    // an object, is an error and must not quietly become the defaults.
    EXPECT_THROW((void)JsonCoding::decode<ShortcutPreferences>(std::string_view(R"({"enableFinderShortcuts": "yes"})")),
                 DecodingError);
    EXPECT_THROW((void)JsonCoding::decode<ShortcutPreferences>(Json::array()), DecodingError);
}

}  // namespace
}  // namespace quorvex
