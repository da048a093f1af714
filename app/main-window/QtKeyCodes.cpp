#include "app/main-window/QtKeyCodes.hpp"

#include "core/model/KeyboardShortcuts.hpp"
#include "platform/KeyCodes.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvex::QtKeyCodes {

namespace {

// Keys that type no printable character, with their X11 keysyms.
constexpr std::array<std::pair<int, std::uint32_t>, 18> functionKeys{{
    {Qt::Key_Return, 0xff0d},
    {Qt::Key_Enter, 0xff8d},
    {Qt::Key_Tab, 0xff09},
    // Shift+Tab arrives as its own key; it is still the Tab key.
    {Qt::Key_Backtab, 0xff09},
    {Qt::Key_Backspace, 0xff08},
    {Qt::Key_Escape, 0xff1b},
    {Qt::Key_Delete, 0xffff},
    {Qt::Key_Insert, 0xff63},
    {Qt::Key_Home, 0xff50},
    {Qt::Key_End, 0xff57},
    {Qt::Key_PageUp, 0xff55},
    {Qt::Key_PageDown, 0xff56},
    {Qt::Key_Left, 0xff51},
    {Qt::Key_Up, 0xff52},
    {Qt::Key_Right, 0xff53},
    {Qt::Key_Down, 0xff54},
    {Qt::Key_Clear, 0xff0b},
    {Qt::Key_Help, 0xff63},
}};

// The shifted symbols of a US keyboard and the unshifted character of their key.
constexpr std::array<std::pair<char, char>, 21> shiftedSymbols{{
    {'!', '1'},  {'@', '2'}, {'#', '3'},  {'$', '4'}, {'%', '5'}, {'^', '6'}, {'&', '7'},
    {'*', '8'},  {'(', '9'}, {')', '0'},  {'_', '-'}, {'+', '='}, {'{', '['}, {'}', ']'},
    {'|', '\\'}, {':', ';'}, {'"', '\''}, {'<', ','}, {'>', '.'}, {'?', '/'}, {'~', '`'},
}};

// The unshifted printable character of a Qt key in the Latin-1 range ('a', '1', '[', ' ').
std::optional<char> unshiftedCharacter(int qtKey)
{
    if (qtKey < 0x20 || qtKey > 0x7e) return std::nullopt;
    const auto character = static_cast<char>(qtKey);
    if (character >= 'A' && character <= 'Z') return static_cast<char>(character - 'A' + 'a');
    const auto shifted = std::ranges::find(shiftedSymbols, character, &std::pair<char, char>::first);
    if (shifted != shiftedSymbols.end()) return shifted->second;
    return character;
}

std::optional<std::uint32_t> keysymFor(int qtKey)
{
    if (const auto character = unshiftedCharacter(qtKey)) return static_cast<std::uint32_t>(*character);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F20) return 0xffbe + static_cast<std::uint32_t>(qtKey - Qt::Key_F1);
    const auto found = std::ranges::find(functionKeys, qtKey, &std::pair<int, std::uint32_t>::first);
    if (found != functionKeys.end()) return found->second;
    return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> keyCodeFor(int qtKey)
{
    const auto keysym = keysymFor(qtKey);
    if (!keysym) return std::nullopt;
    return KeyCodes::keyCodeFor(*keysym);
}

std::string characterIgnoringModifiers(int qtKey)
{
    const auto character = unshiftedCharacter(qtKey);
    // Only keys of the table: a symbol no US key types has no key code to store it under.
    if (!character || !KeyCodes::keyCodeFor(static_cast<std::uint32_t>(*character))) return {};
    return std::string(1, *character);
}

std::uint32_t shortcutModifiersFor(Qt::KeyboardModifiers modifiers)
{
    std::uint32_t bits = 0;
    if (modifiers.testFlag(Qt::ControlModifier)) bits |= KeyboardShortcutSpec::cmdFlag;
    if (modifiers.testFlag(Qt::AltModifier)) bits |= KeyboardShortcutSpec::optionFlag;
    if (modifiers.testFlag(Qt::MetaModifier)) bits |= KeyboardShortcutSpec::controlFlag;
    if (modifiers.testFlag(Qt::ShiftModifier)) bits |= KeyboardShortcutSpec::shiftFlag;
    return bits;
}

bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

}  // namespace quorvex::QtKeyCodes
