/*
 * Checks how the app's edition is read from the bundle's Info.plist and how bundle ids,
 * notification names, URL schemes and app-group ids follow from it. The table tests keep one
 * TestBundle alive and replace its plist for each row, so they also show that the answers come
 * from the current plist and not from an earlier call. Forms without an argument go by that plist;
 * forms that take an edition let two editions be compared side by side.
 */
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::TestBundle;

// Takes the whole plist element, not just its text, so that a row can also give the key an integer
// or a boolean.
std::string editionEntry(const std::string& value) { return "<key>HalvettoEdition</key>" + value; }

// The raw lookup neither trims nor folds case: "Zelbrin" and " zelbrin" both give no edition. The
// leniency expected of the plist value in the next test therefore has to come from
// currentEdition().
TEST(AppEdition, RawValuesMatchExactly)
{
    EXPECT_EQ(fromRawValue<AppEdition>("halvetto"), AppEdition::halvettoFull);
    EXPECT_EQ(fromRawValue<AppEdition>("zelbrin"), AppEdition::zelbrinFocused);
    EXPECT_FALSE(fromRawValue<AppEdition>("Zelbrin"));
    EXPECT_FALSE(fromRawValue<AppEdition>(" zelbrin"));
}

TEST(QuorvexIdentifiers, EditionComesFromTheInfoPlist)
{
    struct Case {
        std::string plist;
        AppEdition expected;
    };
    // Trimming covers Unicode spaces such as U+00A0, U+2028 and U+3000, but not U+FEFF, which
    // stays part of the text and makes it unknown. Unknown text and values that are not strings
    // end in the full edition.
    const Case cases[] = {
        {editionEntry("<string>zelbrin</string>"), AppEdition::zelbrinFocused},
        {editionEntry("<string>  zelbrin\n</string>"), AppEdition::zelbrinFocused},
        {editionEntry("<string>\u00A0zelbrin\u2028\u3000</string>"), AppEdition::zelbrinFocused},
        {editionEntry("<string>\uFEFFzelbrin</string>"), AppEdition::halvettoFull},
        {editionEntry("<string>ZELBRIN</string>"), AppEdition::zelbrinFocused},
        {editionEntry("<string>Zelbrin</string>"), AppEdition::zelbrinFocused},
        {editionEntry("<string>halvetto</string>"), AppEdition::halvettoFull},
        {editionEntry("<string>other</string>"), AppEdition::halvettoFull},
        {editionEntry("<string></string>"), AppEdition::halvettoFull},
        {editionEntry("<integer>1</integer>"), AppEdition::halvettoFull},
        {editionEntry("<true/>"), AppEdition::halvettoFull},
        {"", AppEdition::halvettoFull},
    };
    TestBundle bundle;
    for (const auto& c : cases) {
        bundle.setInfoPlist(c.plist);
        EXPECT_EQ(QuorvexIdentifiers::currentEdition(), c.expected) << c.plist;
        EXPECT_EQ(QuorvexIdentifiers::isFocusedZelbrin(), c.expected == AppEdition::zelbrinFocused);
    }
}

TEST(QuorvexIdentifiers, DerivedNamesFollowTheirStructure)
{
    TestBundle bundle;
    for (AppEdition edition : allCases<AppEdition>()) {
        // Writing rawValue() into the plist makes this edition the current one, on which the calls
        // without an argument depend. No app-group override is set, so the resolved group must
        // equal the fallback.
        bundle.setInfoPlist(editionEntry("<string>" + std::string(rawValue(edition)) + "</string>"));
        const std::string app = QuorvexIdentifiers::appBundleIdentifier();
        EXPECT_EQ(QuorvexIdentifiers::extensionBundleIdentifier(), app + ".finder-extension");
        EXPECT_EQ(QuorvexIdentifiers::NamedNotification::stateChanged(), app + ".darwin.stateChanged");
        EXPECT_EQ(QuorvexIdentifiers::NamedNotification::commandQueued(), app + ".darwin.commandQueued");
        EXPECT_EQ(QuorvexIdentifiers::NamedNotification::settingsChanged(), app + ".darwin.settingsChanged");
        EXPECT_EQ(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged(),
                  app + ".darwin.authorizedFoldersChanged");
        EXPECT_EQ(QuorvexIdentifiers::resolvedAppGroupIdentifier(), QuorvexIdentifiers::fallbackAppGroupIdentifier());
    }

    using namespace QuorvexIdentifiers;
    const auto full = AppEdition::halvettoFull;
    const auto focused = AppEdition::zelbrinFocused;
    EXPECT_EQ(displayName(full), "Halvetto");
    EXPECT_EQ(displayName(focused), "Zelbrin Pro");
    // The full edition's bundle id is its stem plus ".app"; the focused edition's is the stem.
    EXPECT_EQ(appBundleIdentifier(full), ipcNamespace(full).substr(0, ipcNamespace(full).size() - 4) + ".app");
    EXPECT_EQ(appBundleIdentifier(focused) + ".ipc", ipcNamespace(focused));
    EXPECT_EQ(fallbackAppGroupIdentifier(focused), "group." + appBundleIdentifier(focused) + ".shared");
    EXPECT_EQ(urlScheme(full).find('-'), std::string::npos);
    EXPECT_NE(urlScheme(focused).find('-'), std::string::npos);
    // Two installed editions never share a name.
    EXPECT_NE(appBundleIdentifier(full), appBundleIdentifier(focused));
    EXPECT_NE(urlScheme(full), urlScheme(focused));
    EXPECT_NE(ipcNamespace(full), ipcNamespace(focused));
    EXPECT_NE(fallbackAppGroupIdentifier(full), fallbackAppGroupIdentifier(focused));
}

TEST(QuorvexIdentifiers, AppGroupOverride)
{
    struct Case {
        std::string value;
        std::optional<std::string> expected;
    };
    // The override is trimmed but keeps its letter case, unlike the edition. A nullopt row means
    // it is passed over: text that is blank after trimming, text still holding a $(...)
    // placeholder, or a value that is not a string.
    const Case cases[] = {
        {"<string>  group.Custom.Shared \n</string>", "group.Custom.Shared"},
        {"<string>\u0085group.Custom.Shared\u00A0\u2029</string>", "group.Custom.Shared"},
        {"<string>\u2003\u00A0</string>", std::nullopt},
        {"<string>group.$(TEAM).shared</string>", std::nullopt},
        {"<string>   </string>", std::nullopt},
        {"<integer>3</integer>", std::nullopt},
    };
    TestBundle bundle;
    for (const auto& c : cases) {
        // The focused edition is not the default one, so a rejected override must lead to the
        // fallback group of the edition in this same plist.
        bundle.setInfoPlist(editionEntry("<string>zelbrin</string>") + "<key>QuorvexAppGroupIdentifier</key>" +
                            c.value);
        EXPECT_EQ(QuorvexIdentifiers::resolvedAppGroupIdentifier(),
                  c.expected.value_or(QuorvexIdentifiers::fallbackAppGroupIdentifier(AppEdition::zelbrinFocused)))
            << c.value;
    }
}

}  // namespace
}  // namespace quorvex
