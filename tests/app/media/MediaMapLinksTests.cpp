/*
 * Checks which addresses are handed to the browser, using a workspace that records opened URLs
 * instead of opening them. Map links are built from the position in a listed summary, while links
 * coming from the map page are filtered by their scheme and form.
 */
#include "app/media/MediaMapLinks.hpp"
#include "app/media/MediaSelection.hpp"
#include "tests/support/app/MediaTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace quorvex::testing;

class MediaMapLinksTests : public ::testing::Test, public MediaModelFixture {
protected:
    // Must stay above links, whose constructor takes it: members are built in the order they are
    // declared.
    MediaSelection selection;
    MediaMapLinks links{selection, workspace};
};

TEST_F(MediaMapLinksTests, TheMapOpensOnlyForAPosition)
{
    const auto path = (folder / "trip.jpg").string();
    const auto plain = (folder / "plain.jpg").string();
    selection.setSummaries({summaryAt(path, {}, std::pair{-12.5, -45.25}), summaryAt(plain)});

    // A listed image without a position and a path with no summary are both ignored.
    links.openLocationInMaps(QString::fromStdString(plain));
    links.openLocationInMaps(QString::fromStdString((folder / "unlisted.jpg").string()));
    EXPECT_TRUE(workspace->openedURLs.empty());
    links.openLocationInMaps(QString::fromStdString(path));
    EXPECT_EQ(
        workspace->openedURLs,
        (std::vector<std::string>{"https://www.map.test/maps?q=-12.500000,-45.250000&ll=-12.500000,-45.250000&z=15"}));
    EXPECT_EQ(links.externalGoogleMapsURL(-12.5, -45.25).toStdString(), workspace->openedURLs.front());
}

TEST_F(MediaMapLinksTests, OnlyWebLinksFromTheMapReachTheBrowser)
{
    for (const char* link : {"https://www.map.test/maps?q=1,2", "HTTP://example.test/a%20b"})
        links.openExternalLink(QString::fromLatin1(link));
    for (const char* refused :
         {"", "file:///etc/passwd", "javascript:alert(1)", "-rf", "mailto:a@b.test", "https://", "smb://server/share"})
        links.openExternalLink(QString::fromLatin1(refused));
    // The upper-case scheme is accepted and comes out in lower case, while the escaped space stays
    // as %20.
    EXPECT_EQ(workspace->openedURLs,
              (std::vector<std::string>{"https://www.map.test/maps?q=1,2", "http://example.test/a%20b"}));
}

}  // namespace
}  // namespace quorvex
