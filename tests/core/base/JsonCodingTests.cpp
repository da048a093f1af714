/*
 * Exercises JSON writing and reading as a round trip: any byte string, valid UTF-8 or not, must
 * become legal JSON and come back unchanged. Ordinary text has to match nlohmann's own dump, while
 * other strings take a form marked by a leading NUL with percent escapes, and each string has a
 * single accepted spelling. The rest covers strict date parsing and a nesting limit, with bad
 * input reported as DecodingError. One shared list of awkward strings and a UTF-8 check drive the
 * round-trip test.
 */
#include "core/base/JsonCoding.hpp"
#include "core/base/JsonPieces.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace std::string_literals;

// Strings as a file name may hold them: text of every kind, and bytes that are no UTF-8.
std::vector<std::string> byteStrings()
{
    // The s suffix takes the length from the literal, so embedded and leading NULs survive; a
    // plain const char* would stop at the first one. A \x escape also swallows any hex digits
    // after it, so the character that follows must not be one.
    std::vector<std::string> strings{
        ""s,
        "/Users/a/plain.txt"s,
        "/x/Zürich/日本語/🎉 fête"s,
        "100% sure"s,
        "%25"s,
        "%"s,
        "caf\xE9.txt"s,  // Latin-1
        "\x80"s,
        "a\xBFz"s,  // lone continuation bytes
        "\xE2\x82"s,
        "\xE2\x82z"s,
        "\xF0\x9F\x8E"s,
        "x\xC3"s,  // truncated sequences
        "\xC0\xAF"s,
        "\xED\xA0\x80"s,
        "\xF4\x90\x80\x80"s,  // overlong, surrogate, above U+10FFFF
        "%\xE9%41"s,          // '%' beside such bytes
        "\0"s,
        "\0\0"s,
        "\0caf%E9.txt"s,
        "\0/plain"s,
        "\0\xFF"s,  // what looks like the written form
        // past a long run of plain ASCII
        "/Users/someone/Pictures/caf\xE9.txt"s,
        "/Users/someone/Pictures/\xE2\x82"s,
        "/Users/someone/Zürich/x"s,
        // characters JSON escapes, which make the text much longer than the string
        std::string(100, '\x01'),
        "\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\\"\\"s,
    };
    // Puts each of the 128 non-ASCII byte values alone between ASCII characters, where none of
    // them can be valid UTF-8.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        strings.push_back("/t/" + std::string(1, static_cast<char>(byte)) + ".txt");
    return strings;
}

bool isValidUtf8WithoutLeadingNul(const std::string& text)
{
    // A leading NUL is valid UTF-8 but marks the escaped form, so such a string is written
    // differently from nlohmann's dump and must not be compared with it.
    if (!text.empty() && text.front() == '\0') return false;
    // The strict handler makes dump throw on malformed UTF-8, so the library itself decides what
    // counts as valid.
    try {
        (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

TEST(JsonCoding, EveryStringAndKeyReadsBackAsTheSameBytes)
{
    for (const auto& bytes : byteStrings()) {
        // The same bytes appear as a value, an array element and an object key, since keys need
        // the escaping as much as values do.
        const Json document{{"path", bytes}, {"list", {bytes, "other"}}, {"map", {{bytes, bytes}, {"k", 1}}}};
        for (const int indent : {-1, 2}) {
            const auto text = indent < 0 ? JsonCoding::compact(document) : JsonCoding::pretty(document);
            // Any JSON reader takes the text.
            EXPECT_TRUE(Json::accept(text)) << text;
            const Json read = JsonCoding::parse(text);
            EXPECT_EQ(read, document) << text;
            // Looking up by the original bytes shows that the key was decoded as well.
            EXPECT_EQ(read.at("map").at(bytes), bytes);
            // Text is written exactly as nlohmann writes it.
            if (isValidUtf8WithoutLeadingNul(bytes)) {
                EXPECT_EQ(text, document.dump(indent)) << text;
            }
        }
    }
}

TEST(JsonCoding, PrettyTextIsTheLibrarysForEveryKindOfValue)
{
    // The smallest 64-bit integer is built by subtraction because its magnitude does not fit a
    // long long literal.
    const Json values[] = {
        Json(),
        true,
        false,
        0,
        -42,
        std::int64_t{-9223372036854775807LL - 1},
        std::uint64_t{18446744073709551615ULL},
        1.5,
        -0.0,
        1e300,
        "plain",
        "\b\t\n\f\r\x01\x1F\x7F \" \\ / é",
        Json::object(),
        Json::array(),
        Json{{"a", Json::object()}, {"b", Json::array()}, {"c", {1, {2, {3}}, Json::object()}}},
        Json::array({Json{{"k", nullptr}}, Json::array({Json::array()})}),
    };
    for (const auto& value : values) {
        // The library reads a braced list as an object when each element is a two-item array
        // starting with a string. No value here has that shape, so {value, value} stays an array.
        const Json document{{"value", value}, {"list", {value, value}}};
        EXPECT_EQ(JsonCoding::pretty(value), value.dump(2));
        EXPECT_EQ(JsonCoding::pretty(document), document.dump(2));
        // A piece written on its own is the same text as within the whole.
        std::string pieces = "{\n  \"list\": ";
        // The 1 is the nesting level the piece sits at: its later lines are indented from there,
        // while its first line follows the key directly. "list" comes before "value" because the
        // keys are written in sorted order.
        JsonCoding::appendPretty(pieces, document.at("list"), 1);
        pieces += ",\n  \"value\": ";
        JsonCoding::appendPretty(pieces, value, 1);
        pieces += "\n}";
        EXPECT_EQ(pieces, document.dump(2));
    }
}

TEST(JsonCoding, OnlyStringsThatNeedItTakeTheEscapedForm)
{
    struct Case {
        std::string bytes;
        std::string written;
    };
    // Once marked, a string has its own '%' written as %25, so "100% caf\xE9" becomes NUL, "100%25
    // caf%E9". Valid sequences such as é stay readable, and unmarked text keeps its '%' untouched.
    // A string that already starts with NUL gets a second one in front, so it cannot be mistaken
    // for the marker.
    const Case cases[] = {
        {"café 100%.txt", R"("café 100%.txt")"},
        {"", R"("")"},
        {"caf\xE9.txt", R"("\u0000caf%E9.txt")"},
        {"100% caf\xE9", R"("\u0000100%25 caf%E9")"},
        {"é\xE2\x82z", R"("\u0000é%E2%82z")"},
        {"\0"s, R"("\u0000\u0000")"},
        {"\0caf%E9.txt"s, R"("\u0000\u0000caf%25E9.txt")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonCoding::compact(Json(c.bytes)), c.written);
        EXPECT_EQ(JsonCoding::compact(Json{{c.bytes, 1}}), "{" + c.written + ":1}");
        EXPECT_EQ(JsonCoding::decode<std::string>(c.written), c.bytes) << c.written;
    }
}

TEST(JsonCoding, EscapedStringsOtherThanTheWrittenFormAreDecodingErrors)
{
    // Refused are a marker on text that needs none, lowercase hex, cut-off or non-hex escapes, and
    // escapes for bytes that would be written plainly: %41 is just 'A', and %C3%A9 is a valid é.
    for (const char* written : {R"("\u0000")", R"("\u0000plain")", R"("\u0000caf%e9")", R"("\u0000%4")", R"("\u0000%")",
                                R"("\u0000%ZZ")", R"("\u0000%41%E9")", R"("\u0000é")", R"("\u0000%C3%A9%E9")"}) {
        EXPECT_THROW((void)JsonCoding::parse(written), DecodingError) << written;
        EXPECT_THROW((void)JsonCoding::parse("{" + std::string(written) + ": 1}"), DecodingError) << written;
        EXPECT_THROW((void)JsonCoding::decode<std::vector<std::string>>("[" + std::string(written) + "]"),
                     DecodingError);
    }
}

TEST(JsonCoding, DatesDecodeOnlyAsWritten)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> secondsSince1970;
    };
    // An offset is subtracted to reach UTC, so 09:15:32+01:00 equals 08:15:32Z. Days are checked
    // against the real month: 2000 is a leap year, but 1900 is not, being divisible by 100 and not
    // by 400. No value means decoding must throw.
    const Case cases[] = {
        {"2026-12-14T08:15:32Z", 1'797'236'132},
        {"2026-12-14T09:15:32+01:00", 1'797'236'132},
        {"2024-02-29T23:59:59Z", 1'709'251'199},
        {"2000-02-29T00:00:00Z", 951'782'400},
        {"1970-01-01T00:00:00Z", 0},
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"2024-02-31T00:00:00Z", std::nullopt},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"1900-02-29T00:00:00Z", std::nullopt},
        {"2025-04-31T00:00:00Z", std::nullopt},
        {"2025-00-10T00:00:00Z", std::nullopt},
        {"2025-01-00T00:00:00Z", std::nullopt},
        {"2026-12-14T24:00:00Z", std::nullopt},
        {"2026-12-14T08:60:00Z", std::nullopt},
        {"2026-12-31T23:59:60Z", std::nullopt},
        {"2026-12-14T08:15:32.5Z", std::nullopt},
        {"2026-12-14T08:15:32.000Z", std::nullopt},
        {"2026-12-14T08:15:32+24:00", std::nullopt},
        {"2026-12-14T08:15:32+01:60", std::nullopt},
        {"2026-12-14T08:15:32+0100", std::nullopt},
        {"2026-12-14T08:15:32", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string document = std::string("\"") + c.text + "\"";
        if (c.secondsSince1970) {
            const auto date = JsonCoding::decode<Date>(document);
            EXPECT_EQ(std::chrono::system_clock::to_time_t(date), *c.secondsSince1970) << c.text;
        } else {
            EXPECT_THROW((void)JsonCoding::decode<Date>(document), DecodingError) << c.text;
        }
    }
    // The fraction does not survive writing, so the result is compared with the whole-second date
    // and not with the original.
    const Date written = Dates::fromSecondsSince1970(1'797'236'132.75);
    EXPECT_EQ(JsonCoding::decode<Date>(JsonCoding::compact(Json(written))), Dates::wholeSeconds(written));
}

// A document nested tens of thousands of levels deep overflowed the stack of the recursive
// reader; anything deeper than our formats ever go is damaged input, not a crash.
TEST(JsonCoding, DocumentsNestedTooDeeplyAreDecodingErrors)
{
    // Builds depth openers, the middle, then depth closers: depth 2 with brackets and an empty
    // middle gives [[]].
    const auto nested = [](int depth, char open, char close, const std::string& middle) {
        return std::string(static_cast<std::size_t>(depth), open) + middle +
               std::string(static_cast<std::size_t>(depth), close);
    };
    EXPECT_THROW((void)JsonCoding::parse(nested(100000, '[', ']', "")), DecodingError);
    EXPECT_THROW((void)JsonCoding::decode<std::vector<std::string>>(nested(257, '[', ']', "")), DecodingError);
    std::string objects;
    // Objects count towards the limit like arrays, so 300 levels of them fail too.
    for (int level = 0; level < 300; ++level) objects += R"({"a":)";
    objects += "1" + std::string(300, '}');
    EXPECT_THROW((void)JsonCoding::parse(objects), DecodingError);

    // Up to the limit, and brackets inside strings, are fine.
    EXPECT_NO_THROW((void)JsonCoding::parse(nested(256, '[', ']', "")));
    // The C++ literal adds a backslash, a quote and a brace to 1000 brackets, hence 1003. Dumping
    // escapes both the backslash and the quote, so a depth count has to follow escapes to know it
    // is still inside the string.
    const std::string bracketsInText = "[" + Json(std::string(1000, '[') + "\\\"{").dump() + "]";
    EXPECT_EQ(JsonCoding::parse(bracketsInText)[0].get<std::string>().size(), 1003u);
}

}  // namespace
}  // namespace quorvex
