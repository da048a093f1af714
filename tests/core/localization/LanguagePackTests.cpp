/*
 * Checks the language pack as a JSON document and the label under which a language is shown. A
 * pack is decoded strictly: its five members are required with their exact types, and failures
 * come out as DecodingError. Unknown texts within `strings` are kept, while unknown top-level
 * members are dropped. The descriptor, a smaller value that stands for a pack in lists, must give
 * the same label as the pack and work as a key in a hash set.
 */
#include "core/localization/LanguagePack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace quorvex {
namespace {

// Returns a fresh valid document on each call, so a test can damage its own copy without touching
// the others.
Json germanDocument()
{
    return Json::parse(R"({
        "code": "de",
        "nativeName": "Deutsch",
        "englishName": "German",
        "isRTL": false,
        "strings": {"menu.cut.single": "Ausschneiden", "not.a.key": "bleibt erhalten"}
    })");
}

TEST(LanguagePackTests, DecodesAllFiveKeysAndKeepsUnknownTexts)
{
    const auto pack = JsonCoding::decode<LanguagePack>(germanDocument());
    EXPECT_EQ(pack, (LanguagePack{"de",
                                  "Deutsch",
                                  "German",
                                  false,
                                  {{"menu.cut.single", "Ausschneiden"}, {"not.a.key", "bleibt erhalten"}}}));
    EXPECT_EQ(pack.id(), "de");
}

TEST(LanguagePackTests, ExtraTopLevelKeysAreIgnoredAndEmptyStringsDecode)
{
    auto document = germanDocument();
    document["version"] = 3;
    document["strings"] = Json::object();
    const auto pack = JsonCoding::decode<LanguagePack>(document);
    EXPECT_TRUE(pack.strings.empty());
    // Encoding writes only the pack's own members, so the ignored version is gone after reading
    // and writing.
    EXPECT_EQ(Json(pack).count("version"), 0u);
}

TEST(LanguagePackTests, EveryKeyIsRequiredWithItsType)
{
    // A plain function pointer is enough for the damage because the lambdas below capture nothing.
    struct Case {
        const char* name;
        void (*damage)(Json&);
    };
    const std::vector<Case> cases = {
        {"missing code", [](Json& j) { j.erase("code"); }},
        {"missing nativeName", [](Json& j) { j.erase("nativeName"); }},
        {"missing englishName", [](Json& j) { j.erase("englishName"); }},
        {"missing isRTL", [](Json& j) { j.erase("isRTL"); }},
        {"missing strings", [](Json& j) { j.erase("strings"); }},
        {"null code", [](Json& j) { j["code"] = nullptr; }},
        {"numeric code", [](Json& j) { j["code"] = 7; }},
        {"isRTL as text", [](Json& j) { j["isRTL"] = "false"; }},
        {"isRTL as number", [](Json& j) { j["isRTL"] = 0; }},
        {"strings as array",
         [](Json& j) {
             j["strings"] = Json::array({"a", "b"});
         }},
        {"non-text entry", [](Json& j) { j["strings"]["menu.cut.single"] = 1; }},
        {"null entry", [](Json& j) { j["strings"]["menu.cut.single"] = nullptr; }},
    };
    for (const auto& c : cases) {
        // Each case damages a new copy, so the exception can come only from the one member it
        // names.
        auto document = germanDocument();
        c.damage(document);
        EXPECT_THROW((void)JsonCoding::decode<LanguagePack>(document), DecodingError) << c.name;
    }
}

TEST(LanguagePackTests, DocumentsThatAreNoObjectAreNoPack)
{
    // The decoder that takes text also turns parse errors into DecodingError: the last two
    // entries, a cut-off object and an empty text, are no JSON at all.
    for (const std::string_view text : {"[]", "\"de\"", "null", "{\"code\": \"de\"", ""})
        EXPECT_THROW((void)JsonCoding::decode<LanguagePack>(text), DecodingError) << text;
}

TEST(LanguagePackTests, WritesSortedMembersThatReadBack)
{
    const LanguagePack pack{"ar", "العربية", "Arabic", true, {{"b.key", "ب"}, {"a.key", "أ"}}};
    const std::string text = JsonCoding::pretty(Json(pack));

    std::vector<std::size_t> positions;
    // Members are expected in alphabetical order at both levels. The two text keys come last
    // because they stand inside `strings`, and `a.key` comes first there although the pack was
    // given `b.key` first.
    for (const char* member :
         {"\"code\"", "\"englishName\"", "\"isRTL\"", "\"nativeName\"", "\"strings\"", "\"a.key\"", "\"b.key\""})
        positions.push_back(text.find(member));
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LT(positions[i - 1], positions[i]) << text;

    EXPECT_EQ(JsonCoding::decode<LanguagePack>(std::string_view(text)), pack);
}

TEST(LanguagePackTests, DisplayLabelShowsTheEnglishNameOnlyWhenItDiffersAfterTheIsolatedNativeName)
{
    struct Case {
        std::string nativeName, englishName, label;
    };
    // The names are compared without regard to case, also beyond ASCII: "TÜRKÇE" and "türkçe"
    // count as the same, so the native name stands alone and without isolates. Otherwise U+2068
    // and U+2069 enclose the native name, which keeps a right-to-left one from reordering the
    // brackets after it.
    const std::vector<Case> cases = {
        {"English", "english", "English"},
        {"Deutsch", "German", "\u2068Deutsch\u2069 (German)"},
        {"Türkçe", "Turkish", "\u2068Türkçe\u2069 (Turkish)"},
        {"TÜRKÇE", "türkçe", "TÜRKÇE"},
        {"Español", "Spanish", "\u2068Español\u2069 (Spanish)"},
        {"العربية", "Arabic", "\u2068العربية\u2069 (Arabic)"},
    };
    for (const auto& c : cases) {
        const LanguageDescriptor descriptor{"xx", c.nativeName, c.englishName, false, false};
        const LanguagePack pack{"xx", c.nativeName, c.englishName, false, {}};
        EXPECT_EQ(descriptor.displayLabel(), c.label);
        EXPECT_EQ(pack.displayLabel(), c.label);
    }
}

TEST(LanguagePackTests, DescriptorsCompareAndHashOverAllFields)
{
    // The two differ in their last flag only, so a comparison or hash that skipped it would be
    // caught.
    const LanguageDescriptor builtIn{"en", "English", "English", false, false};
    const LanguageDescriptor imported{"en", "English", "English", false, true};
    EXPECT_NE(builtIn, imported);
    EXPECT_EQ(builtIn, (LanguageDescriptor{"en", "English", "English", false, false}));

    // The third element equals the first and has to be found again by hash and equality together,
    // which leaves two.
    const std::unordered_set<LanguageDescriptor> set{builtIn, imported, builtIn};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace quorvex
