/*
 * Checks how texts with placeholders are filled from a list of typed arguments, and how the
 * placeholders of a text are listed. Formatting and listing both answer nullopt for a text they
 * can't read, and formatting also does so when the arguments don't fit. Nothing is thrown.
 */
#include "core/localization/FormatString.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using Kind = FormatString::Placeholder::Kind;

TEST(FormatStringTests, FillsEveryPlaceholderForm)
{
    struct Case {
        std::string text;
        std::vector<FormatArgument> arguments;
        std::string expected;
    };
    // Spare arguments are no error: "Ready" ignores both of its own. `%.1f` takes a whole number
    // too, so 3 becomes "3.0", and it rounds, so 2.26 becomes "2.3". `%@` takes numbers as well as
    // text.
    const std::vector<Case> cases = {
        {"Cut %d Items", {3}, "Cut 3 Items"},
        {"%ld of %lld", {7, 12345678901234LL}, "7 of 12345678901234"},
        {"Quality: %d%%", {80}, "Quality: 80%"},
        {"Moved: %d", {-1234567}, "Moved: -1234567"},
        {"Copy to “%@”", {"Bélgica ☂"}, "Copy to “Bélgica ☂”"},
        {"“%1$@” already exists in “%2$@”.", {"a.txt", "Docs"}, "“a.txt” already exists in “Docs”."},
        {"Grouped into “%2$@” — items moved: %1$d", {4, "New Folder"}, "Grouped into “New Folder” — items moved: 4"},
        {"%1$@ and %1$@", {"x"}, "x and x"},
        {"%.1f GB", {2.26}, "2.3 GB"},
        {"%.1f GB", {3}, "3.0 GB"},
        {"%f", {1.5}, "1.500000"},
        {"%@ / %@", {42, 2.5}, "42 / 2.5"},
        {"%1$.2f%%", {99.999}, "100.00%"},
        {"Ready", {1, 2}, "Ready"},
        {"", {1}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatString::format(c.text, c.arguments), c.expected) << c.text;
}

// Whatever a pack holds, formatting answers "no" instead of reading past the arguments.
TEST(FormatStringTests, RefusesTextsThatDoNotFitTheirArguments)
{
    struct Case {
        std::string text;
        std::vector<FormatArgument> arguments;
    };
    // One bad placeholder spoils the whole text, even when another one fits: "50% off %d" fails at
    // its first percent sign. Positions count from 1, so `%0$@` reads nothing. A fraction is not
    // cut down to fit `%d`.
    const std::vector<Case> cases = {
        {"Items: %d", {}},
        {"%1$@ in %2$@", {"only one"}},
        {"Items: %d", {"text"}},
        {"Items: %d", {2.5}},
        {"Size: %.1f", {"big"}},
        {"%0$@", {"x"}},
        {"%100$@", {"x"}},
        {"50% off %d", {1}},
        {"trailing %", {1}},
        {"%s", {"x"}},
        {"%5d", {1}},
        {"%.d", {1}},
        {"%.1d", {1}},
        {"%l@", {"x"}},
        {"%lf", {1.0}},
        {"%llld", {1}},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatString::format(c.text, c.arguments), std::nullopt) << c.text;
}

TEST(FormatStringTests, ListsPlaceholdersByTheArgumentTheyRead)
{
    using P = FormatString::Placeholder;
    // Each entry holds the argument's position from 1, its kind and its decimals. The decimals are
    // 6 where the text gives none, whatever the kind.
    EXPECT_EQ(
        FormatString::placeholders("Done — files converted: %1$d, %2$@ → %3$@ (%4$d%% smaller)"),
        (std::vector<P>{{1, Kind::integer, 6}, {2, Kind::object, 6}, {3, Kind::object, 6}, {4, Kind::integer, 6}}));
    EXPECT_EQ(FormatString::placeholders("%@: %.1f, %lld"),
              (std::vector<P>{{1, Kind::object, 6}, {2, Kind::fraction, 1}, {3, Kind::integer, 6}}));
    // An escaped `%%` reads no argument, so the list is empty; that differs from nullopt, which
    // marks a broken text.
    EXPECT_EQ(FormatString::placeholders("100%% plain"), std::vector<P>{});
    EXPECT_EQ(FormatString::placeholders("broken % sign"), std::nullopt);
}

}  // namespace
}  // namespace quorvex
