/*
 * Translates stored shortcuts to and from X11 terms, keys through one table and modifiers through
 * bit tests. keysymFor and keyCodeFor search that table in opposite directions, and since no code
 * or keysym occurs twice in it, a pair found one way is found again the other way.
 * characterIgnoringModifiers works on the keysym alone, without the table. x11ModifiersFor and
 * shortcutModifiersFor mirror each other, so a change to one mapping must be made in both.
 */
#include "platform/KeyCodes.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quorvex::KeyCodes {

namespace {

// Stored key code and keysym, by the key's place on a US keyboard.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 84> table{{
    {0, 'a'},      {1, 's'},   {2, 'd'},  {3, 'f'},     {4, 'h'},   {5, 'g'},  {6, 'z'},  {7, 'x'},  {8, 'c'},
    {9, 'v'},      {11, 'b'},  {12, 'q'}, {13, 'w'},    {14, 'e'},  {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'},
    {19, '2'},     {20, '3'},  {21, '4'}, {22, '6'},    {23, '5'},  {24, '='}, {25, '9'}, {26, '7'}, {27, '-'},
    {28, '8'},     {29, '0'},  {30, ']'}, {31, 'o'},    {32, 'u'},  {33, '['}, {34, 'i'}, {35, 'p'}, {37, 'l'},
    {38, 'j'},     {39, '\''}, {40, 'k'}, {41, ';'},    {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'},
    {47, '.'},     {49, ' '},  {50, '`'}, {36, 0xff0d},  // Return
    {48, 0xff09},                                        // Tab
    {51, 0xff08},                                        // BackSpace
    {53, 0xff1b},                                        // Escape
    {117, 0xffff},                                       // Delete (forward)
    {114, 0xff63},                                       // Insert, where the help key sits
    {115, 0xff50},                                       // Home
    {119, 0xff57},                                       // End
    {116, 0xff55},                                       // Page_Up
    {121, 0xff56},                                       // Page_Down
    {123, 0xff51},                                       // Left
    {126, 0xff52},                                       // Up
    {124, 0xff53},                                       // Right
    {125, 0xff54},                                       // Down
    {122, 0xffbe},                                       // F1
    {120, 0xffbf},                                       // F2
    {99, 0xffc0},                                        // F3
    {118, 0xffc1},                                       // F4
    {96, 0xffc2},                                        // F5
    {97, 0xffc3},                                        // F6
    {98, 0xffc4},                                        // F7
    {100, 0xffc5},                                       // F8
    {101, 0xffc6},                                       // F9
    {109, 0xffc7},                                       // F10
    {103, 0xffc8},                                       // F11
    {111, 0xffc9},                                       // F12
    {105, 0xffca},                                       // F13
    {107, 0xffcb},                                       // F14
    {113, 0xffcc},                                       // F15
    {106, 0xffcd},                                       // F16
    {64, 0xffce},                                        // F17
    {79, 0xffcf},                                        // F18
    {80, 0xffd0},                                        // F19
    {90, 0xffd1},                                        // F20
    {71, 0xff0b},                                        // Clear
    {76, 0xff8d},                                        // KP_Enter
}};

bool isUpperLatinLetter(std::uint32_t keysym) { return keysym >= 'A' && keysym <= 'Z'; }

}  // namespace

std::optional<std::uint32_t> keysymFor(std::uint32_t keyCode)
{
    // The search is linear because the entries are not sorted by code: 36 stands after 50, for
    // instance.
    const auto found =
        std::find_if(table.begin(), table.end(), [keyCode](const auto& entry) { return entry.first == keyCode; });
    // Zero could not stand for "no key", since it is the stored code of the letter a; hence the
    // empty optional.
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::optional<std::uint32_t> keyCodeFor(std::uint32_t keysym)
{
    // The table holds letters in lower case only, so 'X' (88) becomes 'x' (120) before the search
    // and yields 7. Shifted symbols are not folded: '1' yields 18, but '!' finds nothing.
    if (isUpperLatinLetter(keysym)) keysym += 'a' - 'A';
    const auto found =
        std::find_if(table.begin(), table.end(), [keysym](const auto& entry) { return entry.second == keysym; });
    if (found == table.end()) return std::nullopt;
    return found->first;
}

std::optional<std::string> characterIgnoringModifiers(std::uint32_t keysym)
{
    if (isUpperLatinLetter(keysym)) keysym += 'a' - 'A';
    // Keysyms in these ranges equal the ASCII codes, so the cast keeps their value. The range test
    // has to come first: Left, 0xff51, would otherwise be cut down to 0x51, a 'Q'. Punctuation
    // gives no character here, although the table has codes for it.
    if ((keysym >= 'a' && keysym <= 'z') || (keysym >= '0' && keysym <= '9'))
        return std::string(1, static_cast<char>(keysym));
    return std::nullopt;
}

std::uint16_t x11ModifiersFor(std::uint32_t shortcutModifiers)
{
    std::uint16_t mask = 0;
    // The two numberings share values with different meanings, so bits cannot be passed through
    // unchanged: 4 is control in a shortcut, but in X11 it is the mask that command sets. Command
    // with shift, 1 + 8 = 9, becomes 4 + 1 = 5.
    if ((shortcutModifiers & 1) != 0) mask |= X11Mask::control;
    if ((shortcutModifiers & 2) != 0) mask |= X11Mask::mod1;
    if ((shortcutModifiers & 4) != 0) mask |= X11Mask::mod4;
    if ((shortcutModifiers & 8) != 0) mask |= X11Mask::shift;
    return mask;
}

std::uint32_t shortcutModifiersFor(std::uint16_t x11State)
{
    std::uint32_t bits = 0;
    // Testing one mask at a time drops whatever else is held: state 23 (16 + 4 + 2 + 1) gives 1 +
    // 8 = 9, the same as state 5, so a shortcut compares equal with Lock on or off.
    if ((x11State & X11Mask::control) != 0) bits |= 1;
    if ((x11State & X11Mask::mod1) != 0) bits |= 2;
    if ((x11State & X11Mask::mod4) != 0) bits |= 4;
    if ((x11State & X11Mask::shift) != 0) bits |= 8;
    return bits;
}

}  // namespace quorvex::KeyCodes
