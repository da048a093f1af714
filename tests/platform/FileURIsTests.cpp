/*
 * Checks percent decoding and the way from a path to a file URI and back, including bytes that are
 * not valid UTF-8.
 */
#include "platform/FileURIs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorvex {
namespace {

TEST(FileURIsTest, PercentEscapesDecodeToBytesAndABrokenOneToNothing)
{
    const struct {
        const char* text;
        // An empty optional stands for a malformed escape, which differs from an empty text.
        // Decoding is done once: "%25%41" gives "%A", and the new percent sign starts no further
        // escape.
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%2F%2f", "//"},
        {"caf%E9%e9", "caf\xE9\xE9"},
        {"%25%41", "%A"},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%4g", std::nullopt},
        {"%g4", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FileURIs::percentDecoded(c.text), c.bytes);
    }
}

TEST(FileURIsTest, AnyPathComesBackFromItsURI)
{
    for (const std::string path : {"/", "/a b/c%d.txt", "/caf\xE9/x?y#z", "/tab\there"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(FileURIs::toPath(FileURIs::fromPath(path)), std::filesystem::path(path));
    }
    // A zero byte would end the path early in any C call, so it is refused like a broken escape.
    EXPECT_EQ(FileURIs::toPath("file:///a%00b"), std::nullopt);
    EXPECT_EQ(FileURIs::toPath("file:///a%zz"), std::nullopt);
}

}  // namespace
}  // namespace quorvex
