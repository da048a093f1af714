/*
 * Checks that template names are translated when they are built-in and unchanged, and left alone
 * otherwise. The shipped packs are copied into a test bundle, an engine is started in German, and
 * displayName is asked for a table of templates before the same engine is switched to English.
 */
#include "core/localization/TemplateNames.hpp"

#include "core/localization/LocalizationEngine.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

NewFileTemplate builtIn(const std::string& id)
{
    const auto& defaults = NewFileTemplate::builtInDefaults();
    // The id must exist among the defaults, as the result of find is dereferenced unchecked.
    // Returning by value gives the caller a copy to change.
    return *std::ranges::find(defaults, id, &NewFileTemplate::id);
}

TEST(TemplateNamesTests, BuiltInNamesSpeakTheUsersLanguageUntilTheUserRenamesThem)
{
    testing::TemporaryFolder folder;
    testing::TestBundle bundle;
    fs::create_directories(bundle.bundlePath() / "Contents/Resources");
    fs::copy(fs::path(testing::sourceFolder()) / "resources/Localizations",
             bundle.bundlePath() / "Contents/Resources/Localizations", fs::copy_options::recursive);
    const SharedContainerStore container(folder / "state", false, false);
    LocalizationEngine engine(container, "de", {});
    // The expected texts below are German, so the test stops if that pack was not selected.
    ASSERT_EQ(engine.currentLanguageCode(), "de");

    // Keeps the id "builtin.txt" and changes just the name, so a built-in id alone must not bring
    // the translation back.
    auto renamed = builtIn("builtin.txt");
    renamed.displayName = "Notizen";
    const NewFileTemplate custom("Plain Text (.txt)", "txt", "Untitled", "");
    const struct {
        NewFileTemplate fileTemplate;
        std::string expected;
    } cases[] = {
        {builtIn("builtin.txt"), "Reiner Text (.txt)"},
        {builtIn("builtin.rtf"), "Formatierter Text (.rtf)"},
        {builtIn("builtin.sh"), "Shell-Skript (.sh)"},
        // The name of a format is the same in every language.
        {builtIn("builtin.md"), "Markdown (.md)"},
        {renamed, "Notizen"},
        // The user's own template keeps the words the user chose, even the built-in ones.
        {custom, "Plain Text (.txt)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TemplateNames::displayName(c.fileTemplate, engine), c.expected) << c.fileTemplate.id;

    // In English the result must equal the name stored in the template.
    engine.setPreferredLanguage("en", {});
    EXPECT_EQ(TemplateNames::displayName(builtIn("builtin.txt"), engine), builtIn("builtin.txt").displayName);
}

}  // namespace
}  // namespace quorvex
