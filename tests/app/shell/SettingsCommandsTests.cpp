// Authorized folders, favourites, exclusion patterns, templates and language packs, on a shared
// folder of their own, with fake panels and the settings held by the test.

#include "app/shell/SettingsCommands.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"
#include "tests/support/app/FakeUserFeedback.hpp"
#include "tests/support/app/FakeUserPrompts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using Banner = testing::FakeUserFeedback::Banner;

// Fixture that builds the commands on a real folder store and localization engine, with fakes for
// panels and feedback. Tests queue panel answers, run a command, then check the settings, the
// counters and what the fakes recorded.
class SettingsCommandsTests : public testing::AppTestEnvironment {
protected:
    SettingsCommandsTests()
    {
        QObject::connect(&folders, &AuthorizedFoldersStore::changed, [this] { ++folderChanges; });
    }

    [[nodiscard]] std::string banner() const { return feedback.banner(); }

    // Members are initialized in the order written, and each of the next two is built from the one
    // above it. The commands come last because they use everything before them, and so they are
    // also destroyed first.
    SharedContainerStore container{folder / "shared", true, true};
    SecurityBookmarkManager bookmarks{container};
    AuthorizedFoldersStore folders{bookmarks};
    int folderChanges = 0;
    LocalizationEngine localization{container, "en", {"en"}};
    testing::FakeUserFeedback feedback;
    testing::FakeUserPrompts prompts;
    AppSettings settings;
    // Counts calls to updateSettings, not real differences, so a test can tell a save that changed
    // nothing from no save at all.
    int settingsUpdates = 0;
    int languageChanges = 0;
    int dismissals = 0;
    // Each text pushed to the exclusion field, oldest first; tests look at the last one.
    std::vector<QString> patternsShown;
    // What the commands reported as not saved.
    std::vector<std::string> unsaved;
    SettingsCommands commands{SettingsCommands::Collaborators{
        .folders = folders,
        .localization = localization,
        .feedback = feedback,
        .prompts = prompts,
        .settings = settings,
        .updateSettings =
            [this](const std::function<void(AppSettings&)>& mutation) {
                // Applied straight to the fixture's settings with nothing written to disk, so a
                // test sees the result as soon as the command returns. Returning true below
                // reports the save as successful.
                mutation(settings);
                ++settingsUpdates;
                // As the owner does: the settings choose the language.
                localization.setPreferredLanguage(settings.preferredLanguageCode, {"en"});
                return true;
            },
        .showExcludedPatternsText = [this](const QString& text) { patternsShown.push_back(text); },
        .languagesChanged = [this] { ++languageChanges; },
        .dismissBanner = [this] { ++dismissals; },
        .reportUnsavedChange =
            [this](std::string_view what, const std::exception&) {
                // Only the short label is kept; the exception is dropped. Returning false tells
                // the command that the change was not saved.
                unsaved.emplace_back(what);
                return false;
            },
    }};
};

// Authorized folders and favourites.

TEST_F(SettingsCommandsTests, FoldersAreAuthorizedFromThePanelAndTheLastFailureIsShown)
{
    const auto a = makeFolder("a");
    const auto c = makeFolder("c");
    // One answer stands for one panel with three folders picked. The missing one sits in the
    // middle to show that a failure does not stop the folders after it.
    prompts.openAnswers.push_back({a, folder / "missing", c});
    const auto reads = SecurityBookmarkManager::readCount();
    EXPECT_TRUE(commands.promptAndAuthorizeFolder(std::nullopt, std::string("Please")));
    // The store holds what each authorization wrote: the file is not read back after it.
    ASSERT_EQ(folders.folders().size(), 2u);
    // The counter is shared by the whole process, so only its difference counts. Three folders
    // were tried, and the two that were authorized account for both reads.
    EXPECT_EQ(SecurityBookmarkManager::readCount() - reads, 2u);
    EXPECT_EQ(bookmarks.loadFolders(), folders.folders());
    // A partly successful choice counts as success: the call returns true, the banner is dismissed
    // once and the folder that failed goes unmentioned.
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(prompts.openPanels[0].initialDirectory, home.home());
    EXPECT_EQ(prompts.openPanels[0].message, "Please");
    EXPECT_TRUE(prompts.openPanels[0].chooseFolders);
    EXPECT_TRUE(prompts.openPanels[0].multiple);

    // Every folder failed: the error is shown and the folders stay.
    const auto changes = folderChanges;
    prompts.openAnswers.push_back({folder / "missing"});
    EXPECT_FALSE(commands.promptAndAuthorizeFolder(c));
    // The optional argument sets where the panel opens. Without it, as in the first call, the
    // panel opens at the home folder.
    EXPECT_EQ(prompts.openPanels[1].initialDirectory, c);
    EXPECT_TRUE(feedback.bannerIsError());
    EXPECT_EQ(folderChanges, changes);
    EXPECT_EQ(dismissals, 1);

    // Cancelled: nothing changes.
    feedback.clear();
    // No answer is queued, and the fake panel treats that as a cancel.
    EXPECT_FALSE(commands.promptAndAuthorizeFolder());
    EXPECT_TRUE(feedback.banners.empty());
    EXPECT_EQ(folderChanges, changes);

    commands.removeAuthorizedFolder(folders.folders().front());
    ASSERT_EQ(folders.folders().size(), 1u);
    // Compares the stored list with the one in memory, so a removal that reached only one of them
    // would fail here.
    EXPECT_EQ(bookmarks.loadFolders(), folders.folders());
}

TEST_F(SettingsCommandsTests, FavouritesAddedFromThePanelSkipTheRootAndDuplicates)
{
    const auto one = makeFolder("One");
    const auto two = makeFolder("Two");
    // Of four picks, the root is skipped and the second One is a duplicate, which leaves two
    // favourites in the order they were picked.
    prompts.openAnswers.push_back({fs::path("/"), one, two, one});
    commands.promptAddFavoriteDestination();
    ASSERT_EQ(settings.favoriteDestinations.size(), 2u);
    EXPECT_EQ(settings.favoriteDestinations[0].path, one.string());
    EXPECT_EQ(settings.favoriteDestinations[1].path, two.string());
    // Two favourites were added, yet the whole panel yields a single banner, and it names One.
    EXPECT_EQ(feedback.banners, (std::vector<Banner>{{"Added “One” to favorite destinations", false}}));
    // Authorized as well.
    EXPECT_EQ(folders.folders().size(), 2u);

    // A duplicate alone adds nothing and says nothing.
    feedback.clear();
    prompts.openAnswers.push_back({two});
    commands.promptAddFavoriteDestination();
    EXPECT_EQ(settings.favoriteDestinations.size(), 2u);
    EXPECT_TRUE(feedback.banners.empty());

    commands.removeFavoriteDestination(settings.favoriteDestinations[0].id);
    EXPECT_EQ(settings.favoriteDestinations.size(), 1u);
    EXPECT_EQ(banner(), "Removed “One” from favorite destinations");
    // An unknown id saves all the same and says nothing.
    feedback.clear();
    const auto updates = settingsUpdates;
    commands.removeFavoriteDestination(Uuid::random());
    // The id matches nothing, but the save still runs, so the counter goes up by exactly one.
    EXPECT_EQ(settingsUpdates, updates + 1);
    EXPECT_TRUE(feedback.banners.empty());
}

// The record of authorized folders cannot be written (no room, a bad or read-only disk): the
// favourite is still added, and the failure is told in place of its success.
TEST_F(SettingsCommandsTests, AFavouriteWhoseAuthorizationCannotBeWrittenIsAddedAndTheFailureTold)
{
    for (const int error : {ENOSPC, EIO, EROFS}) {
        SCOPED_TRACE(std::strerror(error));
        // The error number in the name gives each round a new folder; a repeated one would be
        // skipped as a duplicate.
        const auto chosen = makeFolder(std::string("chosen ") + std::to_string(error));
        feedback.clear();
        unsaved.clear();
        prompts.openAnswers.push_back({chosen});
        {
            // The fault covers only the authorized folders file and ends with this block, so the
            // rest of the round writes normally.
            const AtomicFile::ScopedWriteFaults failing({container.authorizedFoldersFileURL()}, error);
            commands.promptAddFavoriteDestination();
        }
        ASSERT_FALSE(settings.favoriteDestinations.empty());
        // Favourites pile up over the three rounds because the settings are not reset, so the
        // newest is looked for at the back.
        EXPECT_EQ(settings.favoriteDestinations.back().path, chosen.string());
        // The failed write must not leave the folder in memory either, or the list would claim an
        // authorization that is not on disk.
        EXPECT_TRUE(folders.folders().empty());
        EXPECT_EQ(unsaved, std::vector<std::string>{"favourite not authorized"});
        EXPECT_TRUE(feedback.banners.empty()) << banner();
    }
}

TEST_F(SettingsCommandsTests, TogglingAFavouriteAddsItWithSoundThenRemovesItWithout)
{
    const auto target = makeFolder("Target");
    commands.toggleFavoriteDestination(target);
    ASSERT_EQ(settings.favoriteDestinations.size(), 1u);
    const std::string added = "Added “Target” to favorite destinations";
    EXPECT_EQ(feedback.banners, (std::vector<Banner>{{added, false}}));
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, std::vector<std::string>{added});

    // The trailing slash must not matter: "Target/" has to match the stored "Target", or the
    // toggle would add a second favourite instead of removing the first.
    commands.toggleFavoriteDestination(target.string() + "/");
    EXPECT_TRUE(settings.favoriteDestinations.empty());
    const std::string removed = "Removed “Target” from favorite destinations";
    EXPECT_EQ(banner(), removed);
    // Still 1 from the adding step: removal shows a banner and a notification but plays no sound.
    EXPECT_EQ(feedback.sounds, 1);
    EXPECT_EQ(feedback.notifications, (std::vector<std::string>{added, removed}));

    const auto updates = settingsUpdates;
    // The root is turned away before any save, unlike the removal of an unknown id, which does
    // save.
    commands.toggleFavoriteDestination("/");
    EXPECT_TRUE(settings.favoriteDestinations.empty());
    EXPECT_EQ(settingsUpdates, updates);
}

// Exclusion patterns.

TEST_F(SettingsCommandsTests, TheExclusionTextIsSplitAtCommasOnly)
{
    // Pieces are trimmed and blank ones dropped. The first text has five commas, hence six pieces,
    // four of them blank, which leaves ".git" and "node_modules". Semicolons and inner spaces stay
    // part of a pattern, and entries that differ only in case, or not at all, are kept.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"  .git , ,node_modules ,, ,  ", {".git", "node_modules"}},
        {".git;node_modules", {".git;node_modules"}},
        {" build cache ", {"build cache"}},
        {"A,a,A", {"A", "a", "A"}},
        {"", {}},
    };
    for (const auto& [text, patterns] : cases) {
        commands.updateExcludedPatternsText(QString::fromStdString(text));
        EXPECT_EQ(settings.excludedPatterns, patterns) << text;
        // The static parser must agree with what the command stored for the same text.
        EXPECT_EQ(SettingsCommands::patterns(text), patterns) << text;
        // The field keeps the text as typed.
        EXPECT_EQ(patternsShown.back().toStdString(), text);
    }
}

TEST_F(SettingsCommandsTests, APresetTogglesItsFirstOccurrence)
{
    // With ".build" listed twice, one toggle takes out one copy and leaves the other. An absent
    // preset is appended at the end. Matching is by exact case, so ".ds_store" is added beside
    // ".DS_Store".
    const std::vector<std::tuple<std::vector<std::string>, std::string, std::vector<std::string>>> cases{
        {{".git", ".build", ".build"}, ".build", {".git", ".build"}},
        {{".git"}, ".build", {".git", ".build"}},
        {{".DS_Store"}, ".ds_store", {".DS_Store", ".ds_store"}},
    };
    for (const auto& [before, preset, after] : cases) {
        settings.excludedPatterns = before;
        commands.toggleExclusionPreset(QString::fromStdString(preset));
        EXPECT_EQ(settings.excludedPatterns, after) << preset;
        // The field is rewritten from the new list, so text and settings stay in step after a
        // toggle.
        EXPECT_EQ(patternsShown.back(), SettingsCommands::patternsText(after));
    }
    EXPECT_EQ(SettingsCommands::patternsText({".git", "node_modules"}), ".git, node_modules");
    EXPECT_EQ(SettingsCommands::exclusionPresets(),
              (std::vector<std::string>{".DS_Store", "node_modules", ".git", "Thumbs.db", ".build"}));
}

// Templates and language packs.

TEST_F(SettingsCommandsTests, ATemplateIsAddedOnlyWithANameAndASafeExtension)
{
    const auto builtIn = settings.templates.size();
    struct Case {
        std::string name, extension;
        std::optional<std::string> displayName, storedExtension;
    };
    // Outer spaces and then outer dots are stripped from the extension: " .md.. " becomes "md",
    // while the inner dot of "tar.gz" stays. A blank name, an extension with nothing left, or one
    // containing a slash is refused.
    const std::vector<Case> cases{
        {" Notes ", " .md.. ", "Notes (.md)", "md"},       {"Data", "tar.gz", "Data (.tar.gz)", "tar.gz"},
        {"   ", "txt", std::nullopt, std::nullopt},        {"Empty", " . ", std::nullopt, std::nullopt},
        {"Escape", "../../x", std::nullopt, std::nullopt}, {"Slash", "a/b", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = settings.templates.size();
        const auto updates = settingsUpdates;
        commands.addCustomTemplate(QString::fromStdString(c.name), QString::fromStdString(c.extension), "body\n");
        const auto& templates = settings.templates;
        // A refused template must not reach the save at all, so the update counter has to stand
        // still as well as the list.
        if (!c.displayName) {
            EXPECT_EQ(templates.size(), before) << c.extension;
            EXPECT_EQ(settingsUpdates, updates) << c.extension;
            continue;
        }
        ASSERT_EQ(templates.size(), before + 1) << c.extension;
        EXPECT_EQ(templates.back().displayName, *c.displayName);
        EXPECT_EQ(templates.back().fileExtension, *c.storedExtension);
        EXPECT_EQ(templates.back().defaultBaseName, "Untitled");
        EXPECT_EQ(templates.back().initialContent, "body\n");
        EXPECT_FALSE(templates.back().isBuiltIn);
        EXPECT_EQ(templates.back().symbolName, "doc.text");
    }
    // Two of the six cases are accepted, so the list has grown by two.
    EXPECT_EQ(settings.templates.size(), builtIn + 2);
    // The same name and extension again is another template.
    commands.addCustomTemplate("Notes", "md", "");
    EXPECT_EQ(settings.templates.size(), builtIn + 3);
}

TEST_F(SettingsCommandsTests, BuiltInTemplatesCanBeSwitchedOffButNotDeleted)
{
    const auto builtInID = QString::fromStdString(settings.templates.front().id);
    commands.toggleTemplate(builtInID, false);
    EXPECT_FALSE(settings.templates.front().isEnabled);
    commands.toggleTemplate(builtInID, true);
    EXPECT_TRUE(settings.templates.front().isEnabled);
    const auto updates = settingsUpdates;
    commands.deleteCustomTemplate(builtInID);
    // Fresh settings hold just the built-in templates, so an equal count shows that the deletion
    // removed nothing.
    EXPECT_EQ(settings.templates.size(), NewFileTemplate::builtInDefaults().size());
    // Saved all the same.
    EXPECT_EQ(settingsUpdates, updates + 1);

    commands.addCustomTemplate("Mine", "mine", "");
    // New templates go to the end, so the last one is the template just added.
    commands.deleteCustomTemplate(QString::fromStdString(settings.templates.back().id));
    EXPECT_EQ(settings.templates.size(), NewFileTemplate::builtInDefaults().size());
}

// Builds a small language pack with one string. Both arguments are pasted in without escaping, so
// quotes or backslashes in them would break the JSON.
std::string packText(const std::string& code, const std::string& importedText)
{
    return R"({"code": ")" + code + R"(", "nativeName": "Xenish", "englishName": "Xen", "isRTL": false,
               "strings": {"feedback.language_imported": ")" +
           importedText + R"("}})";
}

TEST_F(SettingsCommandsTests, AnImportedPackBecomesTheLanguageByItsTrimmedCodeAndGreetsInIt)
{
    const auto file = folder / "xx.json";
    // The code is padded with spaces on purpose: the file name, the setting and the active
    // language below must all use the trimmed "xx".
    testing::writeFile(file, packText("  xx ", "Importiert: %@"));
    prompts.openAnswers.push_back({file});
    commands.promptImportCustomLanguagePack();
    EXPECT_EQ(prompts.openPanels[0].initialDirectory, home.home());
    EXPECT_EQ(settings.preferredLanguageCode, "xx");
    EXPECT_TRUE(fs::exists(container.customLanguagePacksDirectoryURL() / "xx.json"));
    // The switch happens inside the fixture's updateSettings, which hands the new code to the
    // engine. The pack has to be installed by then for its strings to be found.
    EXPECT_EQ(localization.currentLanguageCode(), "xx");
    EXPECT_EQ(languageChanges, 1);
    // The greeting uses the imported string, so it is produced after the switch. The two invisible
    // characters around the name are Unicode isolates, which keep its writing direction from
    // disturbing the rest of the sentence.
    EXPECT_EQ(feedback.banners, (std::vector<Banner>{{"Importiert: \u2068Xenish\u2069 (Xen)", false}}));
}

TEST_F(SettingsCommandsTests, ABadPackShowsWhyAndChangesNothing)
{
    // The first pack is well formed but has no strings. The second has a string but a code with a
    // path in it, which matters because the code becomes part of the installed file's name.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"code": "zz", "nativeName": "Z", "englishName": "Z", "isRTL": false, "strings": {}})",
         "Language pack contains no strings."},
        {packText("../up", "x"), "Invalid language code."},
    };
    for (const auto& [text, reason] : cases) {
        feedback.clear();
        const auto file = folder / "bad.json";
        testing::writeFile(file, text);
        prompts.openAnswers.push_back({file});
        commands.promptImportCustomLanguagePack();
        ASSERT_EQ(feedback.described.size(), 1u) << reason;
        const auto* invalid = feedback.described[0].error.as<QuorvexError::InvalidLanguagePack>();
        // Stops here if the error is of another kind, because the next line reads through the
        // pointer.
        ASSERT_NE(invalid, nullptr) << reason;
        EXPECT_EQ(invalid->reason, reason);
        EXPECT_EQ(feedback.banners, (std::vector<Banner>{{"described 1", true}}));
    }
    // Checked after both packs, so neither of them got as far as saving settings or announcing a
    // language.
    EXPECT_EQ(settingsUpdates, 0);
    EXPECT_EQ(languageChanges, 0);

    // Cancelled: nothing shown.
    feedback.clear();
    // With no answers queued, both the open panel and the save panel count as cancelled.
    commands.promptImportCustomLanguagePack();
    commands.promptExportLanguageTemplate();
    EXPECT_TRUE(feedback.banners.empty());
}

TEST_F(SettingsCommandsTests, TheExportedTemplateStartsFromTheActiveLanguage)
{
    settings.preferredLanguageCode = "de";
    // The engine is switched directly, without going through a command, so the export is the first
    // command this test runs.
    localization.setPreferredLanguage("de", {"en"});
    const auto target = folder / "out.json";
    prompts.saveAnswers.push_back(target);
    commands.promptExportLanguageTemplate();
    EXPECT_EQ(prompts.savePanels[0].suggestedName, SettingsCommands::languageTemplateFileName);
    EXPECT_EQ(prompts.savePanels[0].initialDirectory, home.home());
    // Decoding the file shows that the export is a valid pack. Its code is the placeholder
    // "custom-lang" and not "de", while its strings come from the active language.
    const auto pack = JsonCoding::decode<LanguagePack>(std::string_view(testing::readFile(target)));
    EXPECT_EQ(pack.code, "custom-lang");
    EXPECT_EQ(pack.strings.at("error.nothing_to_undo"), localization.string(LocalizationKey::errorNothingToUndo));
    // Readable by other programs.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    // Saved over a file the user made private, it stays private.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    prompts.saveAnswers.push_back(target);
    commands.promptExportLanguageTemplate();
    // The second export replaces the content but keeps the mode of the file already there, 0600
    // here, where a new file got 0644.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A folder that is not there: the system's words, as an error.
    prompts.saveAnswers.push_back(folder / "no-such-folder" / "out.json");
    commands.promptExportLanguageTemplate();
    EXPECT_TRUE(feedback.bannerIsError());
    // This failure is shown as a plain error banner and does not go through the described errors
    // that a bad pack uses.
    EXPECT_TRUE(feedback.described.empty());
}

}  // namespace
}  // namespace quorvex
