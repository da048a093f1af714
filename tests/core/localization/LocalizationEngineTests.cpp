/*
 * Checks the engine that turns a key into a text in the user's language, using pack files on disk.
 * Packs come from a built-in folder in a bundle and from a custom folder in the shared container,
 * where a custom pack replaces the built-in one of its code. A lookup goes from the active pack to
 * the English one and then to the raw key. Tests write packs, create an engine, which loads them
 * at once, and call reloadCatalogs after changing files. Importing validates a pack, files it,
 * reloads and posts a notification; a failed import leaves files and catalogue alone.
 */
#include "core/localization/LocalizationEngine.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/NamedNotifications.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/LogLines.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::writeFile;

// The native name is derived from the English one: "English" gives "English (native)". The default
// text matters for imports, since a pack without any strings is refused.
LanguagePack makePack(const std::string& code, const std::string& englishName,
                      std::map<std::string, std::string> strings = {{"menu.cut.single", "Cut"}}, bool isRTL = false)
{
    return LanguagePack{code, englishName + " (native)", englishName, isRTL, std::move(strings)};
}

// The file name is free and need not match the pack's code, which some tests rely on.
void writePack(const fs::path& file, const LanguagePack& pack) { writeFile(file, JsonCoding::pretty(Json(pack))); }

// Gives each test its own folder, bundle, container and notification centre. The order of the
// members matters: they are built from top to bottom and destroyed in reverse, so the folder
// exists before the container is rooted in it, and the fake centre before it is put in place.
class LocalizationEngineTests : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    testing::TestBundle bundle;
    std::shared_ptr<FakeNamedNotificationCenter> notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedNotificationCenter scopedNotifications{notifications};
    SharedContainerStore container{folder / "state", false, false};

    // makeEngine names no bundle, so the engine reaches this folder through its default search,
    // which finds the bundle that the fixture has set up.
    [[nodiscard]] fs::path builtInFolder() const { return bundle.bundlePath() / "Contents/Resources/Localizations"; }
    [[nodiscard]] fs::path customFolder() const { return container.customLanguagePacksDirectoryURL(); }

    void addBuiltIn(const LanguagePack& pack) { writePack(builtInFolder() / (pack.code + ".json"), pack); }

    // Packs must be written before this call to be in the first catalogue. With the defaults there
    // is neither a chosen language nor a system one, so the fallback decides.
    std::unique_ptr<LocalizationEngine> makeEngine(const std::string& preferred = "system",
                                                   const std::vector<std::string>& system = {})
    {
        return std::make_unique<LocalizationEngine>(container, preferred, system);
    }

    // Lists what has been filed in the custom folder. Hidden names are skipped unless they end in
    // `.json`, so a hidden pack would still show up. The folder has to exist, as
    // directory_iterator throws otherwise.
    [[nodiscard]] std::set<std::string> customFiles() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(customFolder())) {
            const auto name = entry.path().filename().string();
            if (name.front() != '.' || name.ends_with(".json")) names.insert(name);
        }
        return names;
    }
};

TEST_F(LocalizationEngineTests, ResolvesTheLanguageFromPreferenceSystemListAndLoadedPacks)
{
    struct Case {
        std::vector<std::string> loaded;
        std::string preferred;
        std::vector<std::string> system;
        // Holds more than one code where the choice is left open: with de and ja loaded, neither
        // "fr" nor "it-IT" matches and there is no English, so either pack will do.
        std::set<std::string> expected;
    };
    // The preference is tried first, then the system list in its order, then English. Case is
    // ignored and `_` counts as `-`. Without an exact match the base language decides: "de-AT"
    // finds de, and "pt" picks pt-BR over pt-PT. Chinese goes by script, so TW, HK and MO lead to
    // zh-Hant, yet zh-Hans serves "zh-TW" if it is the only one. "no" leads to nb, but "nn" does
    // not. With no pack at all the code is still en.
    const std::vector<Case> cases = {
        {{"en", "de"}, "system", {"de-AT", "en-US"}, {"de"}},
        {{"pt-PT", "pt-BR"}, "pt", {}, {"pt-BR"}},
        {{"pt-PT", "pt-BR"}, "pt_PT", {}, {"pt-PT"}},
        {{"en", "zh-Hans"}, "system", {"zh-TW"}, {"zh-Hans"}},
        {{"zh-Hans", "zh-Hant"}, "system", {"zh-TW"}, {"zh-Hant"}},
        {{"zh-Hans", "zh-Hant"}, "system", {"zh-HK"}, {"zh-Hant"}},
        {{"zh-Hans", "zh-Hant"}, "system", {"zh_MO"}, {"zh-Hant"}},
        {{"zh-Hans", "zh-Hant"}, "system", {"zh-CN"}, {"zh-Hans"}},
        {{"en", "nb"}, "system", {"no-NO"}, {"nb"}},
        {{"en", "nb"}, "system", {"nn-NO"}, {"en"}},
        {{"en", "de"}, "fr", {"en-GB"}, {"en"}},
        {{"en", "de"}, "DE", {"fr-FR"}, {"de"}},
        {{"en", "de"}, "de", {"en-US"}, {"de"}},
        {{"en", "ja"}, "system", {"fr-FR", "ja-JP"}, {"ja"}},
        {{"en", "de"}, "system", {"pt-BR"}, {"en"}},
        {{"de", "ja"}, "fr", {"it-IT"}, {"de", "ja"}},
        {{}, "fr", {"de-DE"}, {"en"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // Each case gets a bundle of its own, passed explicitly, so packs written for earlier
        // cases can't take part in the choice.
        const Bundle packs(folder / ("case" + std::to_string(index++)) / "Packs.app");
        for (const auto& code : c.loaded)
            writePack(packs.resourcesPath() / "Localizations" / (code + ".json"), makePack(code, code));
        const LocalizationEngine engine(container, c.preferred, c.system, {packs});
        EXPECT_TRUE(c.expected.count(engine.currentLanguageCode()))
            << c.preferred << " with " << (c.system.empty() ? "-" : c.system.front()) << " gave "
            << engine.currentLanguageCode();
        // Asking again with the same input must agree with what the constructor chose from the
        // same packs.
        EXPECT_EQ(engine.resolveLanguageCode(c.preferred, c.system), engine.currentLanguageCode());
    }
}

TEST_F(LocalizationEngineTests, LoadsVisibleJsonFilesAndSkipsWhatIsNoPack)
{
    // Only this first file counts: the extension is matched without regard to case, and the
    // language comes from the code inside, not from the name "english". The next two are sound
    // packs that fail by name alone, one hidden and one with another extension.
    writePack(builtInFolder() / "english.JSON", makePack("en", "English"));
    writePack(builtInFolder() / ".hidden.json", makePack("fr", "French"));
    writePack(builtInFolder() / "german.txt", makePack("de", "German"));
    writeFile(builtInFolder() / "broken.json", "{\"code\": \"es\"");
    // This one is valid JSON that lacks a required member, unlike the cut-off file before it.
    // Either way the engine goes on with the remaining files.
    auto noRTL = Json(makePack("it", "Italian"));
    noRTL.erase("isRTL");
    writeFile(builtInFolder() / "italian.json", noRTL.dump());

    const auto engine = makeEngine("en");
    const auto languages = engine->availableLanguages();
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0], (LanguageDescriptor{"en", "English (native)", "English", false, false}));
}

// A damaged pack of the user's is left out with one line in the log saying which and why; the
// reloads that every change of the shared state brings do not repeat it.
TEST_F(LocalizationEngineTests, ADamagedCustomPackIsLoggedOnceAndLeftOut)
{
    addBuiltIn(makePack("en", "English"));
    writePack(customFolder() / "fr.json", makePack("fr", "French"));
    // Four kinds of damage follow: cut-off JSON, a missing member, 2 MiB of spaces, and a folder
    // that carries a pack's name. None of them may keep the sound French pack from loading.
    writeFile(customFolder() / "de.json", "{\"code\": \"de\"");
    auto noStrings = Json(makePack("es", "Spanish"));
    noStrings.erase("strings");
    writeFile(customFolder() / "es.json", JsonCoding::pretty(noStrings));
    writeFile(customFolder() / "it.json", std::string(2 * 1024 * 1024, ' '));
    fs::create_directory(customFolder() / "pt.json");

    // Has to exist before the engine does, because the constructor's load is the one that writes
    // the lines. The two reloads after it must add none, which is why each count stays at 1.
    const testing::LogLines log;
    const auto engine = makeEngine("en");
    engine->reloadCatalogs();
    engine->reloadCatalogs();
    std::set<std::string> codes;
    for (const auto& language : engine->availableLanguages()) codes.insert(language.code);
    EXPECT_EQ(codes, (std::set<std::string>{"en", "fr"}));
    for (const char* name : {"de.json", "es.json", "it.json", "pt.json"})
        EXPECT_EQ(log.count((customFolder() / name).string() + " is left out"), 1u) << name << "\n" << log.text();
    EXPECT_FALSE(log.contain("fr.json")) << log.text();

    // Mended, it is taken; damaged again, it is logged again.
    writePack(customFolder() / "de.json", makePack("de", "German"));
    engine->reloadCatalogs();
    EXPECT_EQ(engine->availableLanguages().size(), 3u);
    // Valid JSON again, but a list. The successful load in between has cleared the earlier report,
    // so the count rises to 2.
    writeFile(customFolder() / "de.json", "[]");
    engine->reloadCatalogs();
    EXPECT_EQ(log.count((customFolder() / "de.json").string() + " is left out"), 2u) << log.text();
}

TEST_F(LocalizationEngineTests, EverythingFallsBackToTheRawKeyWithoutPacks)
{
    const auto engine = makeEngine("de", {"de-DE"});
    EXPECT_EQ(engine->currentLanguageCode(), "en");
    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "menu.cut.single");
    // The raw key holds no placeholder, so the argument is dropped and the key comes out
    // unchanged.
    EXPECT_EQ(engine->string(LocalizationKey::menuCutMultiple, 3), "menu.cut.multiple");
    EXPECT_FALSE(engine->isRTL());
    EXPECT_TRUE(engine->availableLanguages().empty());
}

TEST_F(LocalizationEngineTests, LooksUpTheActivePackThenEnglishThenTheRawKey)
{
    addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}, {"menu.copy.single", "Copy"}}));
    // The empty German text counts as missing, so "Cut" comes from English. badge.cut.label is in
    // neither pack and comes out as its key.
    addBuiltIn(makePack("de", "German", {{"menu.cut.single", ""}, {"menu.copy.single", "Kopieren"}}));

    const auto engine = makeEngine("de");
    EXPECT_EQ(engine->currentLanguageCode(), "de");
    EXPECT_EQ(engine->string(LocalizationKey::menuCopySingle), "Kopieren");
    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "Cut");
    EXPECT_EQ(engine->string(LocalizationKey::badgeCutLabel), "badge.cut.label");

    // The packs are already loaded, so the new language applies to the next lookup without a
    // reload.
    engine->setPreferredLanguage("en", {});
    EXPECT_EQ(engine->string(LocalizationKey::menuCopySingle), "Copy");
}

TEST_F(LocalizationEngineTests, FormatsOnlyWhenArgumentsArePassed)
{
    addBuiltIn(makePack("en", "English",
                        {{"convert.quality.label", "Quality: %d%%"},
                         {"menu.cut.multiple", "Cut %d Items"},
                         {"conflict.dialog.subtitle", "“%1$@” already exists in “%2$@”."},
                         {"feedback.grouped_folder", "Grouped into “%2$@” — items moved: %1$d"}}));
    const auto engine = makeEngine("en");

    // Without arguments the text is returned as stored, with `%d` and `%%` untouched. Passing an
    // argument is what turns on formatting, which also reduces `%%` to one sign.
    EXPECT_EQ(engine->string(LocalizationKey::convertQualityLabel), "Quality: %d%%");
    EXPECT_EQ(engine->string(LocalizationKey::convertQualityLabel, 80), "Quality: 80%");
    // A count is grouped as the language groups it, a positional one too.
    EXPECT_EQ(engine->string(LocalizationKey::menuCutMultiple, 1234567), "Cut 1,234,567 Items");
    // The text names its arguments by position, so the caller passes the count first although the
    // folder name is printed first.
    EXPECT_EQ(engine->string(LocalizationKey::feedbackGroupedIntoFolder, 12000, "Set"),
              "Grouped into “Set” — items moved: 12,000");
    EXPECT_EQ(engine->string(LocalizationKey::conflictDialogSubtitle, "a.txt", std::string("Docs")),
              "“a.txt” already exists in “Docs”.");
    // Arguments can also be passed as a ready list, in braces or as a vector, with the same result
    // as passing them one by one.
    EXPECT_EQ(engine->string(LocalizationKey::feedbackGroupedIntoFolder, {FormatArgument(5), FormatArgument("Set")}),
              "Grouped into “Set” — items moved: 5");
    const std::vector<FormatArgument> arguments{7, "Box"};
    EXPECT_EQ(engine->string(LocalizationKey::feedbackGroupedIntoFolder, arguments),
              engine->string(LocalizationKey::feedbackGroupedIntoFolder, 7, "Box"));
}

TEST_F(LocalizationEngineTests, TextsThatDoNotFitTheirArgumentsFallBackInsteadOfFailing)
{
    addBuiltIn(makePack("en", "English",
                        {{"menu.cut.multiple", "Cut %d Items"},
                         {"menu.copy.multiple", "Copy %d Items"},
                         {"transfer.queue.badge", "Queued: %d"},
                         {"rename.items_selected", "Selected: %@ and %@"}}));
    // Each German text fails for its own reason: `%2$d` asks for a second argument, "50% von"
    // breaks at the percent sign, `%s` is no known form, and `%d` can't take text. The lookup then
    // tries the English text with the same arguments, so "Cut %d Items" with 3 still gives "Cut 3
    // Items".
    addBuiltIn(makePack("de", "German",
                        {{"menu.cut.multiple", "%2$d Elemente ausschneiden"},
                         {"menu.copy.multiple", "50% von %d kopieren"},
                         {"transfer.queue.badge", "Warteschlange: %s"},
                         {"rename.items_selected", "Ausgewählt: %d"}}));
    const auto engine = makeEngine("de");

    EXPECT_EQ(engine->string(LocalizationKey::menuCutMultiple, 3), "Cut 3 Items");
    EXPECT_EQ(engine->string(LocalizationKey::menuCopyMultiple, 3), "Copy 3 Items");
    EXPECT_EQ(engine->string(LocalizationKey::transferQueueBadge, 2), "Queued: 2");
    // Neither text takes a lone piece of text as its argument.
    EXPECT_EQ(engine->string(LocalizationKey::renameItemsSelected, "one"), "rename.items_selected");
}

TEST_F(LocalizationEngineTests, FocusedEditionRewritesTheSuiteNameWithItsTurkishSuffixes)
{
    // Suffixes change along with the name, and the longer one has to win: if `'i` were replaced
    // before `'in`, "Halvetto'in" would end in "Pro'yun" instead of "Pro'nun". Matching is
    // case-sensitive and knows only the straight apostrophe; after a typographic one the name
    // changes and the suffix stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Halvetto'ten çıkılsın mı?", "Zelbrin Pro'dan çıkılsın mı?"},
        {"Halvetto'in ayarları", "Zelbrin Pro'nun ayarları"},
        {"Halvetto'i aç", "Zelbrin Pro'yu aç"},
        {"Halvetto'e erişim ver", "Zelbrin Pro'ya erişim ver"},
        {"Halvetto'te açık", "Zelbrin Pro'da açık"},
        {"Halvetto and Halvetto'in", "Zelbrin Pro and Zelbrin Pro'nun"},
        {"halvetto stays", "halvetto stays"},
        {"Halvetto’in (typographic apostrophe)", "Zelbrin Pro’in (typographic apostrophe)"},
    };
    std::map<std::string, std::string> strings;
    const auto keys = allCases<LocalizationKey>();
    // Borrows the first keys of the enum as slots for the sample texts; what those keys normally
    // say plays no part.
    for (std::size_t i = 0; i < cases.size(); ++i) strings[std::string(rawValue(keys[i]))] = cases[i].first;
    strings["error.permission_needed"] = "Halvetto needs access to “%@”.";
    addBuiltIn(makePack("en", "English", strings));
    const auto engine = makeEngine("en");

    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(engine->string(keys[i]), cases[i].first);

    // The engine already exists at this point, so the edition must not be fixed at its
    // construction: the same object gives the rewritten texts from here on.
    bundle.setInfoPlist("<key>HalvettoEdition</key><string>zelbrin</string>");
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(engine->string(keys[i]), cases[i].second);
    // The name is rewritten in the pack's text before the arguments go in. A folder that itself
    // contains "Halvetto'in" therefore keeps its real name.
    EXPECT_EQ(engine->string(LocalizationKey::errorPermissionNeeded, "Halvetto'in Docs"),
              "Zelbrin Pro needs access to “Halvetto'in Docs”.");
}

TEST_F(LocalizationEngineTests, ListsLanguagesByEnglishNameIgnoringCase)
{
    addBuiltIn(makePack("de", "German"));
    addBuiltIn(makePack("en", "english"));
    addBuiltIn(makePack("fr", "French"));
    writePack(customFolder() / "ar.json", makePack("ar", "Arabic", {{"menu.cut.single", "قص"}}, true));

    const auto engine = makeEngine("ar");
    std::vector<std::string> order;
    for (const auto& language : engine->availableLanguages()) order.push_back(language.englishName);
    // Comparing bytes would put "english" last, since capitals come before small letters in ASCII.
    // Ignoring case puts it between Arabic and French.
    EXPECT_EQ(order, (std::vector<std::string>{"Arabic", "english", "French", "German"}));
    EXPECT_TRUE(engine->availableLanguages().front().isCustom);
    EXPECT_FALSE(engine->availableLanguages().back().isCustom);
    EXPECT_TRUE(engine->isRTL());
}

TEST_F(LocalizationEngineTests, ReloadKeepsTheActiveCodeEvenWhenItsPackIsGone)
{
    addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}}));
    addBuiltIn(makePack("ar", "Arabic", {{"menu.cut.single", "قص"}}, true));
    const auto engine = makeEngine("system", {"ar-EG"});
    ASSERT_EQ(engine->currentLanguageCode(), "ar");
    EXPECT_TRUE(engine->isRTL());

    fs::remove(builtInFolder() / "ar.json");
    engine->reloadCatalogs();
    // A reload does not choose the language again, so the code stays "ar". Direction and texts
    // come from the loaded packs, however: without the Arabic one the direction is left-to-right
    // and the text is the English one.
    EXPECT_EQ(engine->currentLanguageCode(), "ar");
    EXPECT_FALSE(engine->isRTL());
    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "Cut");

    // Setting the preference does choose again. "ar-EG" no longer finds a pack, so English takes
    // over.
    engine->setPreferredLanguage("system", {"ar-EG"});
    EXPECT_EQ(engine->currentLanguageCode(), "en");
}

// Unchanged packs are not parsed again on a reload; an edited one must be, even when it keeps
// its size and is rewritten within the same second.
TEST_F(LocalizationEngineTests, ReloadReadsAPackEditedInPlace)
{
    addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}}));
    writePack(customFolder() / "xx.json", makePack("xx", "Custom", {{"menu.cut.single", "AAAA"}}, false));
    const auto engine = makeEngine("xx");
    ASSERT_EQ(engine->string(LocalizationKey::menuCutSingle), "AAAA");

    writePack(customFolder() / "xx.json", makePack("xx", "Custom", {{"menu.cut.single", "BBBB"}}, false));
    engine->reloadCatalogs();
    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "BBBB");

    // Removing the file must also drop the parsed copy kept from earlier loads, or "BBBB" would
    // come back instead of the English text.
    fs::remove(customFolder() / "xx.json");
    engine->reloadCatalogs();
    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "Cut");
}

// A reload that finds every file as before keeps the catalogue it has; any change of the files
// read (one more, one gone, one that no longer parses, a user's pack over a built-in one) counts.
TEST_F(LocalizationEngineTests, ReloadSeesEachChangeOfTheFilesItReads)
{
    // Each row holds one change to the files, the text expected for menu.cut.single afterwards,
    // and the codes that should then be listed, sorted by code.
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* cut;
        std::vector<std::string> codes;
    };
    const std::vector<Case> cases{
        {"nothing changed", [] {}, "Cut", {"de", "en"}},
        {"a built-in pack added",
         [&] {
             addBuiltIn(makePack("fr", "French", {{"menu.cut.single", "Couper"}}));
         },
         "Cut",
         {"de", "en", "fr"}},
        {"a built-in pack gone", [&] { fs::remove(builtInFolder() / "de.json"); }, "Cut", {"en"}},
        {"a built-in pack no longer parses", [&] { writeFile(builtInFolder() / "de.json", "{"); }, "Cut", {"en"}},
        {"a user's pack over a built-in one",
         [&] {
             writePack(customFolder() / "en.json", makePack("en", "English", {{"menu.cut.single", "Snip"}}, false));
         },
         "Snip",
         {"de", "en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so both folders are emptied and the same two built-in packs
        // written again. Otherwise a pack from an earlier row would count in the next.
        fs::remove_all(builtInFolder());
        fs::remove_all(customFolder());
        fs::create_directories(customFolder());
        addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}}));
        addBuiltIn(makePack("de", "German", {{"menu.cut.single", "Ausschneiden"}}));
        const auto engine = makeEngine("en");
        // This reload finds nothing changed, so the next one starts from a kept catalogue and has
        // to notice the change by itself.
        engine->reloadCatalogs();

        c.change();
        engine->reloadCatalogs();
        EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), c.cut);
        std::vector<std::string> codes;
        for (const auto& language : engine->availableLanguages()) codes.push_back(language.code);
        // The engine lists by English name, which puts en before de (English, German); the
        // expected lists are by code.
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(codes, c.codes);
    }
}

TEST_F(LocalizationEngineTests, ImportFilesThePackUnderItsTrimmedCodeAndPostsSettingsChanged)
{
    const auto engine = makeEngine("en");
    // The chosen file's name has nothing to do with the code, which shows that the filed name
    // "tr.json" comes from the code inside the pack.
    const auto chosen = folder / "Downloads/turkce-paket.json";
    const auto pack = makePack(" tr\n", "Turkish", {{"menu.cut.single", "Kes"}});
    writePack(chosen, pack);

    // The trimmed code is expected in the returned pack, in the file name and in the stored
    // document alike, so the three can't drift apart.
    auto filed = pack;
    filed.code = "tr";
    EXPECT_EQ(engine->importCustomLanguagePack(chosen), filed);

    EXPECT_EQ(customFiles(), (std::set<std::string>{"tr.json"}));
    EXPECT_EQ(JsonCoding::decode<LanguagePack>(std::string_view(readFile(customFolder() / "tr.json"))), filed);
    // Comparing the whole list also proves that one import posts exactly one notification.
    EXPECT_EQ(notifications->posted(),
              (std::vector<std::string>{QuorvexIdentifiers::NamedNotification::settingsChanged()}));
    const auto languages = engine->availableLanguages();
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0].code, "tr");
    EXPECT_TRUE(languages[0].isCustom);
    // Importing a language does not switch to it, even when it is the only pack loaded.
    EXPECT_EQ(engine->currentLanguageCode(), "en");
}

TEST_F(LocalizationEngineTests, ImportedPackOverridesTheBuiltInPackOfItsCode)
{
    addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}}));
    const auto engine = makeEngine("en");
    const auto chosen = folder / "en-custom.json";
    writePack(chosen, makePack("en", "English", {{"menu.cut.single", "Snip"}}));

    engine->importCustomLanguagePack(chosen);

    EXPECT_EQ(engine->string(LocalizationKey::menuCutSingle), "Snip");
    const auto languages = engine->availableLanguages();
    // The custom pack takes the place of the built-in one, so the code is listed once and marked
    // as custom.
    ASSERT_EQ(languages.size(), 1u);
    EXPECT_EQ(languages[0].code, "en");
    EXPECT_TRUE(languages[0].isCustom);

    // A second engine, as in the other program, sees the same catalogue.
    EXPECT_EQ(makeEngine("en")->string(LocalizationKey::menuCutSingle), "Snip");
}

TEST_F(LocalizationEngineTests, ImportRejectsWhatIsNoUsablePackAndLeavesEverythingAsItWas)
{
    struct Case {
        std::string name;
        std::string contents;
        std::optional<std::string> reason;  // absent: any decoder description
    };
    const auto packText = [](const std::string& code, std::map<std::string, std::string> strings) {
        return JsonCoding::pretty(Json(LanguagePack{code, "N", "E", false, std::move(strings)}));
    };
    const std::map<std::string, std::string> someText{{"menu.cut.single", "x"}};
    // Read compact within the limit, but larger than it as stored (pretty-printed): it would
    // never read back.
    std::map<std::string, std::string> manyTexts;
    // One entry takes 14 bytes in compact form (`"k100000":"v",`), so 70,000 of them come to about
    // 980,000, under the limit of 1,048,576. A line break for each entry alone brings that to
    // 1,050,000, which is over it.
    for (int index = 0; index < 70'000; ++index) manyTexts["k" + std::to_string(100'000 + index)] = "v";
    const auto compactLarge = JsonCoding::compact(Json(LanguagePack{"de", "N", "E", false, manyTexts}));
    ASSERT_LT(compactLarge.size(), 1024u * 1024);
    // The code becomes a file name, so separators, double dots, a leading dot and control
    // characters are refused. The NUL row passes its length explicitly: without it the string
    // would end at "de", a valid code. Blank codes are trimmed first and then count as empty.
    const std::vector<Case> cases = {
        {"malformed JSON", "{\"code\": ", std::nullopt},
        {"a list", "[1, 2]", std::nullopt},
        {"missing isRTL", R"({"code":"de","nativeName":"D","englishName":"G","strings":{"a":"b"}})", std::nullopt},
        {"empty code", packText("", someText), "Invalid language code."},
        {"blank code", packText(" \t\n", someText), "Invalid language code."},
        {"slash", packText("de/at", someText), "Invalid language code."},
        {"parent", packText("..", someText), "Invalid language code."},
        {"dots inside", packText("de..x", someText), "Invalid language code."},
        {"hidden file", packText(".de", someText), "Invalid language code."},
        {"NUL", packText(std::string("de\0x", 4), someText), "Invalid language code."},
        {"control", packText("de\x01", someText), "Invalid language code."},
        {"line break inside", packText("de\nat", someText), "Invalid language code."},
        {"no strings", packText("de", {}), "Language pack contains no strings."},
        {"too large as stored", compactLarge, "Language pack is too large."},
    };
    const auto engine = makeEngine("en");
    for (const auto& c : cases) {
        const auto chosen = folder / "chosen.json";
        writeFile(chosen, c.contents);
        try {
            engine->importCustomLanguagePack(chosen);
            ADD_FAILURE() << c.name << " was imported";
        } catch (const QuorvexException& failure) {
            // `as` gives null for any other case, so this also checks that unusable content is
            // reported as an invalid pack and nothing else.
            const auto* invalid = failure.error().as<QuorvexError::InvalidLanguagePack>();
            ASSERT_NE(invalid, nullptr) << c.name;
            if (c.reason) {
                EXPECT_EQ(invalid->reason, *c.reason) << c.name;
            } else {
                EXPECT_FALSE(invalid->reason.empty()) << c.name;
            }
        }
        // Checked after each row, so a partly written or wrongly named file is traced to the
        // content that caused it.
        EXPECT_TRUE(customFiles().empty()) << c.name;
    }
    EXPECT_TRUE(notifications->posted().empty());
    EXPECT_TRUE(engine->availableLanguages().empty());
}

TEST_F(LocalizationEngineTests, ImportReportsFileErrorsAsTheyCome)
{
    const auto engine = makeEngine("en");
    // Errors of the file system are not wrapped in QuorvexException, unlike those about the pack's
    // content, so callers have to handle both types.
    EXPECT_THROW(engine->importCustomLanguagePack(folder / "missing.json"), std::system_error);

    // A folder where the pack's file would go cannot be replaced.
    fs::create_directories(customFolder() / "de.json");
    const auto chosen = folder / "de.json";
    writePack(chosen, makePack("de", "German"));
    EXPECT_THROW(engine->importCustomLanguagePack(chosen), std::system_error);
    // The notification belongs to a finished import: other listeners must not be told to reload
    // for a pack that was never put in place.
    EXPECT_TRUE(notifications->posted().empty());
    EXPECT_TRUE(engine->availableLanguages().empty());
}

// Another program holding the folder of the packs does not hold the import: it fails within the
// lock's patience and files nothing.
TEST_F(LocalizationEngineTests, ImportGivesUpOnAFolderAnotherProcessKeepsLocked)
{
    const auto engine = makeEngine("en");
    const auto chosen = folder / "de.json";
    writePack(chosen, makePack("de", "German"));
    fs::create_directories(customFolder());
    {
        // The lock is held on the path where the pack would be filed, and the import has to
        // acquire it before writing.
        testing::LockHeldElsewhere otherProgram(customFolder() / "de.json");
        ASSERT_TRUE(otherProgram.isHeld());
        EXPECT_THROW(engine->importCustomLanguagePack(chosen), CoordinationTimeout);
        // letGo tells whether the lock was still held when released, so true means that the import
        // gave up by itself and did not outlast the holder.
        EXPECT_TRUE(otherProgram.letGo()) << "the import waited for the other program to let go";
    }
    EXPECT_TRUE(customFiles().empty());
    EXPECT_TRUE(notifications->posted().empty());
    // The same engine and file succeed once the lock is free, so the attempt that timed out leaves
    // nothing behind that blocks a retry.
    EXPECT_EQ(engine->importCustomLanguagePack(chosen).code, "de");
}

TEST_F(LocalizationEngineTests, TemplateTakesTheBasePackThenEnglishThenTheRawKeys)
{
    {
        // No pack is loaded yet, so neither "fr" nor English can serve as the base and each text
        // is its own key.
        const auto bare = makeEngine("en");
        const std::string text = bare->exportTemplatePackData("fr");
        const auto pack = JsonCoding::decode<LanguagePack>(std::string_view(text));
        EXPECT_EQ(pack.code, "custom-lang");
        EXPECT_EQ(pack.nativeName, "Custom Language");
        EXPECT_EQ(pack.englishName, "Custom Language");
        EXPECT_FALSE(pack.isRTL);
        // The template then has one entry for each key, so adding or removing a key changes this
        // number.
        ASSERT_EQ(pack.strings.size(), 485u);
        for (const auto& [key, value] : pack.strings) EXPECT_EQ(key, value);

        // Walks through the members in alphabetical order; each must be found at or after the
        // place of the one before it.
        std::size_t previous = 0;
        for (const char* member : {"\"code\"", "\"englishName\"", "\"isRTL\"", "\"nativeName\"", "\"strings\""}) {
            const auto at = text.find(member);
            ASSERT_NE(at, std::string::npos) << member;
            EXPECT_GE(at, previous) << member;
            previous = at;
        }
    }

    addBuiltIn(makePack("en", "English", {{"menu.cut.single", "Cut"}}));
    addBuiltIn(makePack("de", "German", {{"menu.cut.single", "Ausschneiden"}}));
    const auto engine = makeEngine("en");
    const auto fromGerman = JsonCoding::decode<LanguagePack>(std::string_view(engine->exportTemplatePackData("de")));
    // The base pack's texts are taken as they are: keys it lacks are not filled in from English or
    // with raw keys.
    EXPECT_EQ(fromGerman.strings, (std::map<std::string, std::string>{{"menu.cut.single", "Ausschneiden"}}));
    const auto fromMissing = JsonCoding::decode<LanguagePack>(std::string_view(engine->exportTemplatePackData("fr")));
    EXPECT_EQ(fromMissing.strings, (std::map<std::string, std::string>{{"menu.cut.single", "Cut"}}));
    // Only texts come from the base. Code and names stay those of the template, so an edited
    // export does not replace the pack it was made from unless its code is changed to match.
    EXPECT_EQ(fromMissing.code, "custom-lang");
}

}  // namespace
}  // namespace quorvex
