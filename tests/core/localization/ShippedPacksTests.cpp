/*
 * Checks the language packs in the source tree against the key enum and runs them through the real
 * engine. The first tests decode the JSON files directly and compare them with the English pack,
 * which sets the reference for placeholders. The later tests copy the same folder into a test
 * bundle, build an engine and switch it from language to language. The copy has to be in place
 * before the engine is built, so that it finds the packs.
 */
#include "core/localization/FormatString.hpp"
#include "core/localization/LanguagePack.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Set up at namespace scope, outside any test, so sourceFolder() must work without a test fixture.
const fs::path shippedFolder = fs::path(testing::sourceFolder()) / "resources/Localizations";

std::map<std::string, LanguagePack> shippedPacks()
{
    // Keyed by file name, not by language code, so two packs with the same code both stay visible
    // to the duplicate check. The map also gives a fixed order, which directory_iterator does not
    // promise.
    std::map<std::string, LanguagePack> packs;
    for (const auto& entry : fs::directory_iterator(shippedFolder)) {
        if (entry.path().extension() != ".json") continue;
        packs.emplace(entry.path().filename().string(),
                      JsonCoding::decode<LanguagePack>(std::string_view(testing::readFile(entry.path()))));
    }
    return packs;
}

// What a text reads from its arguments, whatever the order its language puts them in.
std::set<FormatString::Placeholder> argumentsRead(const std::string& text)
{
    // The set drops order and repeats, so a translation may swap arguments or use one twice. Text
    // whose placeholders can't be read gives a lone marker with -1; two such texts would compare
    // equal, which is why the caller also checks placeholders() directly.
    const auto found = FormatString::placeholders(text);
    if (!found) return {FormatString::Placeholder{-1}};
    return {found->begin(), found->end()};
}

TEST(ShippedPacksTests, EveryPackHoldsEveryKeyWithTheEnglishPlaceholders)
{
    const auto packs = shippedPacks();
    // Must stop the test here, since at() below throws when the English pack is absent.
    ASSERT_TRUE(packs.count("en.json")) << "the English pack is the fallback of every language";
    const auto& english = packs.at("en.json");
    EXPECT_EQ(english.code, "en");

    std::set<std::string> codes;
    for (const auto& [file, pack] : packs) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(codes.insert(pack.code).second) << "two packs share the code " << pack.code;
        EXPECT_FALSE(pack.nativeName.empty());
        EXPECT_FALSE(pack.englishName.empty());
        // Together with the search for each key below, equal sizes rule out strays. One missing
        // key plus one stray would leave the size right, but the search reports the missing one.
        EXPECT_EQ(pack.strings.size(), LocalizationKeys::count) << "stray or missing keys";

        for (const auto key : allCases<LocalizationKey>()) {
            const std::string raw(rawValue(key));
            const auto text = pack.strings.find(raw);
            if (text == pack.strings.end()) {
                ADD_FAILURE() << raw << " is missing";
                // Going on would dereference end(); skipping also lets one run list all the
                // missing keys.
                continue;
            }
            EXPECT_FALSE(text->second.empty()) << raw << " is empty";
            EXPECT_TRUE(FormatString::placeholders(text->second).has_value()) << raw << ": " << text->second;
            const auto expected = english.strings.find(raw);
            // A key absent from English is reported when the loop handles en.json, so the other
            // packs don't repeat it.
            if (expected != english.strings.end()) {
                EXPECT_EQ(argumentsRead(text->second), argumentsRead(expected->second))
                    << raw << ": \"" << text->second << "\" against \"" << expected->second << "\"";
            }
        }
    }
}

TEST(ShippedPacksTests, RightToLeftFlagsMatchTheLanguages)
{
    // The range-for keeps the returned map alive for the whole loop. Codes other than "ar" and
    // "en" are not checked here, so another right-to-left language needs a branch of its own.
    for (const auto& [file, pack] : shippedPacks())
        if (pack.code == "ar") {
            EXPECT_TRUE(pack.isRTL) << file;
        } else if (pack.code == "en") {
            EXPECT_FALSE(pack.isRTL) << file;
        }
}

TEST(ShippedPacksTests, TheEngineLoadsAndSelectsEveryShippedPack)
{
    testing::TemporaryFolder folder;
    testing::TestBundle bundle;
    // The parent must exist first: the recursive copy creates the Localizations folder but not the
    // levels above it.
    fs::create_directories(bundle.bundlePath() / "Contents/Resources");
    fs::copy(shippedFolder, bundle.bundlePath() / "Contents/Resources/Localizations", fs::copy_options::recursive);
    const SharedContainerStore container(folder / "state", false, false);

    const auto packs = shippedPacks();
    LocalizationEngine engine(container, "en", {});
    EXPECT_EQ(engine.availableLanguages().size(), packs.size());
    for (const auto& [file, pack] : packs) {
        // One engine is switched through all packs, so text or direction left over from the
        // previous language would show up.
        engine.setPreferredLanguage(pack.code, {});
        EXPECT_EQ(engine.currentLanguageCode(), pack.code) << file;
        EXPECT_EQ(engine.isRTL(), pack.isRTL) << file;
        EXPECT_EQ(engine.string(LocalizationKey::menuCutSingle), pack.strings.at("menu.cut.single")) << file;
    }
}

// A count is grouped as the language writes it, in the digits 0-9; small counts stay plain.
TEST(ShippedPacksTests, CountsAreGroupedAsEachLanguageWritesThem)
{
    testing::TemporaryFolder folder;
    testing::TestBundle bundle;
    fs::create_directories(bundle.bundlePath() / "Contents/Resources");
    fs::copy(shippedFolder, bundle.bundlePath() / "Contents/Resources/Localizations", fs::copy_options::recursive);
    LocalizationEngine engine(SharedContainerStore(folder / "state", false, false), "en", {});
    // For "ar" and "ja" just the number is expected, which leaves their wording free. The French
    // separator is U+202F, a narrow no-break space, so an ordinary space would not match.
    const struct {
        const char* language;
        const char* tenThousand;
    } cases[] = {
        {"en", "Rename (10,000)"}, {"de", "Umbenennen (10.000)"}, {"fr", "Renommer (10\u202f000)"}, {"ar", "10,000"},
        {"ja", "10,000"},
    };
    for (const auto& expected : cases) {
        engine.setPreferredLanguage(expected.language, {});
        const auto grouped = engine.string(LocalizationKey::renameActionApply, 10'000);
        EXPECT_NE(grouped.find(expected.tenThousand), std::string::npos) << expected.language << ": " << grouped;
        // 999 is the largest count without a thousands separator; the search for the bare digits
        // fails if anything is put between them.
        const auto small = engine.string(LocalizationKey::renameActionApply, 999);
        EXPECT_NE(small.find("999"), std::string::npos) << expected.language << ": " << small;
    }
}

}  // namespace
}  // namespace quorvex
