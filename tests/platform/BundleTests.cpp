#include "platform/Bundle.hpp"
#include "platform/UserDirectories.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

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
    const Bundle main = Bundle::main();
    EXPECT_EQ(main.bundlePath(), bundle.bundlePath());
    EXPECT_EQ(main.infoString("Text"), "  zelbrin\n");
    EXPECT_EQ(main.infoValue("Flag")->kind, InfoPlistValue::Kind::boolean);
    EXPECT_EQ(main.infoValue("Number")->kind, InfoPlistValue::Kind::integer);
    EXPECT_EQ(main.infoValue("List")->kind, InfoPlistValue::Kind::array);
    EXPECT_FALSE(main.infoString("Flag"));
    EXPECT_FALSE(main.infoValue("Missing"));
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
    EXPECT_FALSE(UserDirectories::appGroupContainer("../escape"));
    EXPECT_FALSE(UserDirectories::appGroupContainer(""));

    home.environment().set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(UserDirectories::dataHome(), home.home() / ".local/share");
}

}  // namespace
}  // namespace quorvex
