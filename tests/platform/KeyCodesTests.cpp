/*
 * Checks the tables that translate stored key codes and modifier bits to X11 keysyms and masks and
 * back. Both directions are tested against each other, so a table entry changed on one side only
 * is noticed. Codes and keysyms without a partner give an empty optional.
 */
#include "platform/KeyCodes.hpp"

#include <gtest/gtest.h>

#include <set>

namespace quorvex {
namespace {

TEST(KeyCodesTests, StoredCodesMapToTheKeysymsOfTheirPlace)
{
    const struct {
        std::uint32_t keyCode;
        std::uint32_t keysym;
    } cases[] = {
        {7, 'x'},     {8, 'c'},      {9, 'v'},      {6, 'z'},      {1, 's'},      {0, 'a'},     {29, '0'},
        {18, '1'},    {22, '6'},     {23, '5'},     {51, 0xff08},  {36, 0xff0d},  {48, 0xff09}, {49, ' '},
        {53, 0xff1b}, {123, 0xff51}, {126, 0xff52}, {122, 0xffbe}, {111, 0xffc9}, {44, '/'},    {50, '`'},
    };
    // Every pair is looked up both ways, for example 7 to 'x' and 'x' back to 7. Letters are
    // listed in lower case, the form keysymFor returns.
    for (const auto& entry : cases) {
        EXPECT_EQ(KeyCodes::keysymFor(entry.keyCode), entry.keysym) << entry.keyCode;
        EXPECT_EQ(KeyCodes::keyCodeFor(entry.keysym), entry.keyCode) << entry.keyCode;
    }
}

TEST(KeyCodesTests, EveryCodeRoundTripsAndNoTwoCodesShareAKey)
{
    std::set<std::uint32_t> keysyms;
    int known = 0;
    for (std::uint32_t code = 0; code < 128; ++code) {
        const auto keysym = KeyCodes::keysymFor(code);
        // Not every number below 128 is a key, and gaps are allowed; the lower bound on known
        // keeps the loop from passing on an empty table.
        if (!keysym) continue;
        ++known;
        // insert reports false when the keysym is already in the set, which means that two codes
        // share a key and the way back would be ambiguous.
        EXPECT_TRUE(keysyms.insert(*keysym).second) << code;
        EXPECT_EQ(KeyCodes::keyCodeFor(*keysym), code) << code;
    }
    // Every letter, digit, punctuation key, arrow and F-key of a US keyboard.
    EXPECT_GE(known, 80);
    EXPECT_EQ(KeyCodes::keysymFor(10), std::nullopt);
    EXPECT_EQ(KeyCodes::keysymFor(1000), std::nullopt);
    EXPECT_EQ(KeyCodes::keyCodeFor(0x6c1), std::nullopt);  // Cyrillic a
}

TEST(KeyCodesTests, UpperCaseLettersAreTheirKeyAndOnlyLettersAndDigitsHaveACharacter)
{
    // This lookup does not round trip: 'X' gives 7, but 7 gives 'x'.
    EXPECT_EQ(KeyCodes::keyCodeFor('X'), 7u);
    EXPECT_EQ(KeyCodes::characterIgnoringModifiers('X'), "x");
    EXPECT_EQ(KeyCodes::characterIgnoringModifiers('c'), "c");
    EXPECT_EQ(KeyCodes::characterIgnoringModifiers('7'), "7");
    EXPECT_EQ(KeyCodes::characterIgnoringModifiers(';'), std::nullopt);
    EXPECT_EQ(KeyCodes::characterIgnoringModifiers(0xff08), std::nullopt);
}

TEST(KeyCodesTests, ModifiersMapBothWaysAndLockStatesAreIgnored)
{
    using namespace KeyCodes;
    const struct {
        std::uint32_t shortcut;
        std::uint16_t x11;
    } cases[] = {
        {1, X11Mask::control},
        {2, X11Mask::mod1},
        {4, X11Mask::mod4},
        {8, X11Mask::shift},
        {5, X11Mask::control | X11Mask::mod4},
        {6, X11Mask::mod1 | X11Mask::mod4},
        {15, X11Mask::control | X11Mask::mod1 | X11Mask::mod4 | X11Mask::shift},
        {0, 0},
    };
    // The shortcut bits are 1, 2, 4 and 8, so combinations add up: 5 is 1 + 4 and becomes control
    // with mod4, and 15 sets all four.
    for (const auto& entry : cases) {
        EXPECT_EQ(x11ModifiersFor(entry.shortcut), entry.x11) << entry.shortcut;
        EXPECT_EQ(shortcutModifiersFor(entry.x11), entry.shortcut) << entry.shortcut;
        // Caps Lock, NumLock (Mod2) and Mod3/Mod5 do not change a shortcut.
        EXPECT_EQ(shortcutModifiersFor(entry.x11 | X11Mask::lock | 16 | 32 | 128), entry.shortcut) << entry.shortcut;
    }
}

}  // namespace
}  // namespace quorvex
