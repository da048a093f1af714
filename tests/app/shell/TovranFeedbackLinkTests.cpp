/*
 * Checks a localized feedback link from raw language code to opened address. A code is reduced to
 * one of the link's own locales, and that locale decides the address's path, the label and the
 * tooltip. The address also carries the app's slug, the version from the bundle's property list, a
 * description of the system and a fixed source. Temporary bundles, a fake workspace and written
 * release files stand in for the real surroundings, so the expected values don't depend on the
 * machine. The shipped language packs are compared with the link's own labels, so the two sets of
 * texts can't drift apart.
 */
#include "app/shell/TovranFeedbackLink.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/base/URLComponents.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeWorkspace.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace Link = TovranFeedbackLink;

TEST(TovranFeedbackLinkTests, LanguageCodesNormalizeToTheFeedbackLocales)
{
    // Separators, letter case and stray characters at the ends must not matter: "  de-AT\n" gives
    // "de" and "-fr-" gives "fr". Regions matter for Portuguese and Chinese, so "pt-AO" becomes
    // "pt-BR" while "pt_pt" stays European. Unknown or empty codes end at "en".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"en_US", "en"},
        {"pt_pt", "pt-PT"},
        {"pt", "pt-BR"},
        {"pt-AO", "pt-BR"},
        {"zh-TW", "zh-Hant"},
        {"zh_HK", "zh-Hant"},
        {"zh-Hant-MO", "zh-Hant"},
        {"zh-CN", "zh-Hans"},
        {"zh", "zh-Hans"},
        {"nn-NO", "nb"},
        {"no", "nb"},
        {"nb_NO", "nb"},
        {"iw", "he"},
        {"in", "id"},
        {"", "en"},
        {"xx", "en"},
        {"TR", "tr"},
        {"  de-AT\n", "de"},
        {"-fr-", "fr"},
        {"ZH-HANS", "zh-Hans"},
        {"pt-br", "pt-BR"},
        {"custom-lang", "en"},
    };
    for (const auto& [code, locale] : cases) EXPECT_EQ(Link::normalizedLocale(code), locale) << code;
}

URLComponents urlFor(const std::string& code, const std::string& slug = "quorvex")
{
    // A missing address fails the expectation but does not stop the test, so an empty
    // URLComponents is returned and the caller's comparisons fail without dereferencing nothing.
    const auto url = Link::feedbackURL(code, slug);
    EXPECT_TRUE(url.has_value());
    return URLComponents::parse(url.value_or("")).value_or(URLComponents{});
}

std::string query(const URLComponents& url, const std::string& name)
{
    // An item without a value reads as an empty string, while an absent item reads as "<missing>",
    // so the two failures can be told apart.
    for (const auto& item : url.queryItems.value_or(std::vector<URLQueryItem>{}))
        if (item.name == name) return item.value.value_or("");
    return "<missing>";
}

TEST(TovranFeedbackLinkTests, TheAddressHasTheLocalesPathAndTheFourQueryValues)
{
    // The bundle has to stay alive while the addresses are built, because the version 2.3.4 comes
    // from its property list.
    testing::TestBundle bundle("<key>CFBundleShortVersionString</key><string>2.3.4</string>");
    const auto turkish = urlFor("tr");
    EXPECT_EQ(turkish.path, "/tr/geri-bildirim");
    EXPECT_EQ(turkish.scheme, "https");
    const auto austrian = urlFor("de-AT", "halvetto");
    EXPECT_EQ(austrian.path, "/de/feedback");
    ASSERT_TRUE(austrian.queryItems.has_value());
    std::vector<std::string> names;
    for (const auto& item : *austrian.queryItems) names.push_back(item.name);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "version", "os", "source"}));
    EXPECT_EQ(query(austrian, "app"), "halvetto");
    EXPECT_EQ(query(austrian, "version"), "2.3.4");
    EXPECT_EQ(query(austrian, "os"), Link::systemDescription());
    EXPECT_EQ(query(austrian, "source"), "desktop_app");
    // Blanks and slashes of the system's name travel encoded.
    EXPECT_EQ(Link::feedbackURL("de", "a b&c")->find(' '), std::string::npos);
}

TEST(TovranFeedbackLinkTests, WithoutAShortVersionTheVersionIsOneZeroZero)
{
    // Two ways to have no usable version: the key is absent, or it holds an integer where a string
    // is expected.
    for (const auto* plist : {"", "<key>CFBundleShortVersionString</key><integer>3</integer>"}) {
        testing::TestBundle bundle(plist);
        EXPECT_EQ(query(urlFor("en"), "version"), "1.0.0") << plist;
    }
}

TEST(TovranFeedbackLinkTests, LabelsAndTooltips)
{
    EXPECT_EQ(Link::label("en"), "Send Feedback & Ideas");
    EXPECT_EQ(Link::label("xx"), "Send Feedback & Ideas");
    EXPECT_EQ(Link::label("de_DE"), "Feedback & Ideen senden");
    EXPECT_EQ(Link::label("zh-TW"), "傳送意見與想法");
    EXPECT_EQ(Link::tooltip("en"), "Send Feedback & Ideas \u2014 Tovranix");
    EXPECT_EQ(Link::tooltip("ja"), "フィードバック・アイデアを送る \u2014 Tovranix");
    // Turkish has a whole sentence of its own here, unlike the label, dash and maker's name
    // expected for English and Japanese.
    EXPECT_EQ(Link::tooltip("tr"), "Sizi dinliyoruz \u2014 Hata bildir veya fikir paylaş");
    EXPECT_EQ(Link::tooltip("pseudo", "Séñd"), "Séñd \u2014 Tovranix");
}

// The sidebar's link and the maker's line come from every shipped pack; a pack's feedback label is
// the link's own in its language, and the maker's name is kept as it is.
TEST(TovranFeedbackLinkTests, EveryShippedPackLabelsTheLinkAndNamesTheMaker)
{
    const auto packs = std::filesystem::path(testing::sourceFolder()) / "resources/Localizations";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(packs)) {
        const auto pack = JsonCoding::parse(testing::readFile(entry.path()));
        const auto code = pack.at("code").get<std::string>();
        SCOPED_TRACE(code);
        const auto& strings = pack.at("strings");
        ASSERT_TRUE(strings.contains("nav.feedback_link"));
        ASSERT_TRUE(strings.contains("nav.maker_link"));
        EXPECT_EQ(strings.at("nav.feedback_link").get<std::string>(), Link::label(code));
        EXPECT_NE(strings.at("nav.maker_link").get<std::string>().find("Tovranix"), std::string::npos);
        ++checked;
    }
    // Without this floor an empty folder would pass, since the loop would run no checks.
    EXPECT_GE(checked, 8);
}

TEST(TovranFeedbackLinkTests, OpenHandsTheAddressToTheBrowser)
{
    testing::FakeWorkspace workspace;
    Link::open(workspace, "fr");
    ASSERT_EQ(workspace.openedURLs.size(), 1u);
    EXPECT_EQ(workspace.openedURLs[0], Link::feedbackURL("fr", "quorvex"));
}

TEST(TovranFeedbackLinkTests, TheSystemIsNameAndVersionOfOsRelease)
{
    testing::TemporaryFolder folder;
    struct Case {
        std::string contents;
        std::string description;
    };
    // The version is appended to NAME when there is one, and PRETTY_NAME is ignored even when
    // present. Quotes are removed and escapes resolved, so the third case yields Say "Hi" 1.0.
    // Without a NAME the answer is "Linux", as for a missing file.
    const std::vector<Case> cases{
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
         "Debian GNU/Linux 12"},
        {"NAME=Arch\n", "Arch"},
        {"NAME='Say \\\"Hi\\\"'\nVERSION_ID=1.0\n", "Say \"Hi\" 1.0"},
        {"ID=unknown\n", "Linux"},
    };
    for (const auto& [contents, description] : cases) {
        testing::writeFile(folder / "os-release", contents);
        EXPECT_EQ(Link::systemDescription(folder / "os-release"), description) << contents;
    }
    EXPECT_EQ(Link::systemDescription(folder / "missing"), "Linux");
}

}  // namespace
}  // namespace quorvex
