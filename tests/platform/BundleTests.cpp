/*
 * Checks how values are read from a bundle's Info.plist and how the user's folders follow from the
 * environment. Most bundle tests put a TestBundle in place, which Bundle::main() then answers
 * with, and rewrite its property list between calls.
 */
#include "platform/Bundle.hpp"
#include "platform/UserDirectories.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvex {
namespace {

using testing::TestBundle;

TEST(Bundle, ReadsStringsAndTellsOtherTypesApart)
{
    TestBundle bundle(R"(<key>Text</key><string>  zelbrin
</string>
<key>Flag</key><true/>
<key>Number</key><integer>7</integer>
<key>List</key><array><string>a</string></array>)");
    // infoString() answers for string values alone and keeps their white space, line break
    // included; a value of another type is reached through infoValue() and its kind.
    const Bundle main = Bundle::main();
    EXPECT_EQ(main.bundlePath(), bundle.bundlePath());
    EXPECT_EQ(main.infoString("Text"), "  zelbrin\n");
    EXPECT_EQ(main.infoValue("Flag")->kind, InfoPlistValue::Kind::boolean);
    EXPECT_EQ(main.infoValue("Number")->kind, InfoPlistValue::Kind::integer);
    EXPECT_EQ(main.infoValue("List")->kind, InfoPlistValue::Kind::array);
    EXPECT_FALSE(main.infoString("Flag"));
    EXPECT_FALSE(main.infoValue("Missing"));
}

TEST(Bundle, TrimmedStringsLoseUnicodeWhiteSpaceAtBothEndsOnly)
{
    struct Case {
        std::string stored;
        std::string trimmed;
    };
    // The trimming has to compare whole characters: U+00A9 differs from the no-break space U+00A0,
    // and U+3001 from the ideographic space U+3000, only in the last UTF-8 byte, yet both stay.
    // U+FEFF, U+200B and U+180E stay too, as Unicode does not count them as white space.
    const Case cases[] = {
        {"zelbrin", "zelbrin"},
        {" \t\r\n\v\fzelbrin \t\r\n\v\f", "zelbrin"},
        {"\u00A0\u0085zelbrin\u2028\u2029", "zelbrin"},
        {"\u1680\u2000\u2001\u2002\u2003\u2004\u2005group.x\u2006\u2007\u2008\u2009\u200A", "group.x"},
        {"\u202F\u205F\u3000group.x\u3000", "group.x"},
        {"\u00A0group\u00A0\u2028x\u3000", "group\u00A0\u2028x"},
        {"\uFEFFzelbrin\uFEFF", "\uFEFFzelbrin\uFEFF"},
        {"\u200Bzelbrin\u180E", "\u200Bzelbrin\u180E"},
        {"\u00A9zelbrin\u3001", "\u00A9zelbrin\u3001"},
        {"\u00A0 \u3000\n", ""},
        {"", ""},
    };
    TestBundle bundle;
    for (const auto& c : cases) {
        bundle.setInfoPlist("<key>K</key><string>" + c.stored + "</string>");
        EXPECT_EQ(Bundle::main().infoString("K"), c.stored) << c.stored;
        EXPECT_EQ(Bundle::main().trimmedInfoString("K"), c.trimmed) << c.stored;
    }
    bundle.setInfoPlist("<key>K</key><integer>7</integer>");
    EXPECT_FALSE(Bundle::main().trimmedInfoString("K"));
    EXPECT_FALSE(Bundle::main().trimmedInfoString("Missing"));
}

TEST(Bundle, ReadsTheFileAnewOnEveryCall)
{
    TestBundle bundle("<key>K</key><string>one</string>");
    EXPECT_EQ(Bundle::main().infoString("K"), "one");
    bundle.setInfoPlist("<key>K</key><string>two</string>");
    EXPECT_EQ(Bundle::main().infoString("K"), "two");
}

TEST(Bundle, MissingOrBrokenInfoPlistHasNoValues)
{
    // First there is no Info.plist at all, then one cut off before its closing tags; both read as
    // having no values.
    testing::TemporaryFolder folder;
    EXPECT_FALSE(Bundle(folder.path()).infoValue("K"));
    testing::writeFile(folder / "Contents/Info.plist", "<plist><dict><key>K</key>");
    EXPECT_FALSE(Bundle(folder.path()).infoValue("K"));
}

TEST(Bundle, TheRealMainBundleIsTheExecutablesFolder)
{
    const Bundle main = Bundle::main();
    EXPECT_TRUE(std::filesystem::exists(main.bundlePath()));
}

TEST(UserDirectories, FollowTheEnvironment)
{
    testing::IsolatedHome home;
    EXPECT_EQ(UserDirectories::home(), home.home());
    EXPECT_EQ(UserDirectories::dataHome(), home.dataHome());
    EXPECT_EQ(UserDirectories::appGroupContainer("group.x"), home.dataHome() / "app-groups/group.x");
    // A name that would lead out of the app-groups folder gives no path, and neither does an empty
    // one.
    EXPECT_FALSE(UserDirectories::appGroupContainer("../escape"));
    EXPECT_FALSE(UserDirectories::appGroupContainer(""));

    // A relative XDG_DATA_HOME counts as unset, so the default below the home folder applies.
    home.environment().set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(UserDirectories::dataHome(), home.home() / ".local/share");
}

}  // namespace
}  // namespace quorvex
