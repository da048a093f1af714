/*
 * Checks that URL text is split into scheme, host, path and query items, that malformed text gives
 * no value, and that text built from parts parses back to equal parts.
 */
#include "core/base/URLComponents.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using Items = std::vector<URLQueryItem>;

TEST(URLComponentsTests, SplitsAURLIntoItsParts)
{
    struct Case {
        std::string text;
        URLComponents parts;
    };
    // Escapes are decoded, but `+` stays a plus. A bare `?` gives an empty list and no `?` gives
    // nullopt; in the same way `flag` without `=` has no value. User, port and fragment are
    // accepted and left out of the parts.
    const std::vector<Case> cases{
        {"halvetto://command?id=A&payload=b+c", {"halvetto", "command", "", Items{{"id", "A"}, {"payload", "b+c"}}}},
        {"halvetto://process-queue", {"halvetto", "process-queue", "", std::nullopt}},
        {"halvetto://command?", {"halvetto", "command", "", Items{}}},
        {"halvetto://command?flag&x=%20y%26#fragment",
         {"halvetto", "command", "", Items{{"flag", std::nullopt}, {"x", " y&"}}}},
        {"https://user@example.org:8080/a%20b/c?q=1", {"https", "example.org", "/a b/c", Items{{"q", "1"}}}},
        {"mailto:someone", {"mailto", std::nullopt, "someone", std::nullopt}},
    };
    for (const auto& c : cases) EXPECT_EQ(URLComponents::parse(c.text), c.parts) << c.text;

    for (const auto* broken : {"", "no scheme", "1abc://x", "://x", "a://x?q=%2", "a://x?q=%zz", "a://host:port"})
        EXPECT_FALSE(URLComponents::parse(broken)) << broken;
}

TEST(URLComponentsTests, EscapesWhatWouldChangeTheURLAndReadsBackTheSame)
{
    // The reserved characters sit in both a name and a value, since a raw `&` or `=` would split
    // the item differently when read back.
    const URLComponents url{"halvetto", "command", "",
                            Items{{"a&b", "c=d+e #f%"}, {"plain", "A-z_0.9~"}, {"bare", std::nullopt}}};
    const auto text = url.absoluteString();
    EXPECT_EQ(text, "halvetto://command?a%26b=c%3Dd%2Be%20%23f%25&plain=A-z_0.9~&bare");
    EXPECT_EQ(URLComponents::parse(text), url);
}

}  // namespace
}  // namespace quorvex
