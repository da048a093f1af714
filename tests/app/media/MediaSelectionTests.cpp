/*
 * Checks the list of image summaries together with the selected path. The selection is stored as a
 * path that need not have a summary; what is shown is worked out from it, with the first summary
 * as the fallback. Removing a summary or asking to keep the current selection writes that fallback
 * into the stored path. The counts and the map forms for the view are derived from the same
 * summaries.
 */
#include "app/media/MediaSelection.hpp"
#include "app/media/MediaSourceLists.hpp"
#include "tests/support/app/MediaTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using C = ImageMetadataCategory;

// Reduces the summaries to their paths, in list order, so a test can compare order and content at
// once.
std::vector<std::string> pathsIn(const MediaSelection& selection)
{
    std::vector<std::string> paths;
    for (const auto& summary : selection.metadataSummaries()) paths.push_back(summary.filePath);
    return paths;
}

TEST(MediaSelectionTests, AnImageThatCouldNotBeReadIsNotListedAsClean)
{
    // Carries a failure but no entries; without the check on the failure it would look just like
    // an image that has no metadata.
    auto damaged = summaryAt("/p/damaged.jpg");
    damaged.failure = QuorvexError::imageFailed("/p/damaged.jpg", ImageFault::damaged);
    const std::vector<ImageMetadataSummary> scanned{summaryAt("/p/a.jpg"), damaged, summaryAt("/p/b.jpg")};
    std::vector<std::string> shown;
    // All three paths are passed as sources, so the damaged image is dropped for its failure and
    // not because it is missing from them.
    for (const auto& summary : MediaSourceLists::summariesOf(scanned, {"/p/a.jpg", "/p/damaged.jpg", "/p/b.jpg"}))
        shown.push_back(summary.filePath);
    EXPECT_EQ(shown, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"}));
}

TEST(MediaSelectionTests, TheShownSummaryIsTheSelectedOneElseTheFirst)
{
    // shown is what the selection resolves to while the stored path is untouched; keptAfterRescan
    // is the stored path after selectKeepingCurrent.
    struct Case {
        const char* name;
        std::vector<std::string> listed;
        std::optional<std::string> selected;
        std::optional<std::string> shown;
        std::optional<std::string> keptAfterRescan;
    };
    // In the third case /p/x.jpg has no summary, so /p/a.jpg is shown at once, and
    // selectKeepingCurrent then stores it. With nothing listed, that call clears the stored path.
    const std::vector<Case> cases{
        {"nothing listed", {}, "/p/a.jpg", std::nullopt, std::nullopt},
        {"a listed selection", {"/p/a.jpg", "/p/b.jpg"}, "/p/b.jpg", "/p/b.jpg", "/p/b.jpg"},
        {"a selection without summary", {"/p/a.jpg", "/p/b.jpg"}, "/p/x.jpg", "/p/a.jpg", "/p/a.jpg"},
        {"no selection", {"/p/a.jpg"}, std::nullopt, "/p/a.jpg", "/p/a.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaSelection selection;
        std::vector<ImageMetadataSummary> summaries;
        for (const auto& path : c.listed) summaries.push_back(summaryAt(path));
        selection.setSummaries(summaries);
        selection.setSelectedFilePath(c.selected);
        const auto shown = selection.selectedSummary();
        EXPECT_EQ(shown ? std::optional(shown->filePath) : std::nullopt, c.shown);
        EXPECT_EQ(selection.hasSelectedSummary(), c.shown.has_value());
        // Without a shown summary the map has no filePath, which reads as an empty string.
        EXPECT_EQ(selection.selectedSummaryForView().value("filePath").toString().toStdString(), c.shown.value_or(""));
        selection.selectKeepingCurrent();
        EXPECT_EQ(selection.selectedFilePath(), c.keptAfterRescan);
    }
}

TEST(MediaSelectionTests, RemovingASummaryMovesOnlyItsSelection)
{
    MediaSelection selection;
    selection.setSummaries({summaryAt("/p/a.jpg"), summaryAt("/p/b.jpg"), summaryAt("/p/c.jpg")});
    selection.selectImage(QStringLiteral("/p/c.jpg"));
    QSignalSpy derived(&selection, &MediaSelection::derivedChanged);

    // Removing an image that is not selected leaves the selection alone, even though the selected
    // one moves up a place.
    selection.remove("/p/a.jpg");
    EXPECT_EQ(pathsIn(selection), (std::vector<std::string>{"/p/b.jpg", "/p/c.jpg"}));
    EXPECT_EQ(selection.selectedFilePath(), "/p/c.jpg");
    selection.remove("/p/c.jpg");
    // The selected image is gone, so the first remaining summary takes over; after the last
    // removal the selection is empty.
    EXPECT_EQ(selection.selectedFilePath(), "/p/b.jpg");
    selection.remove("/p/b.jpg");
    EXPECT_EQ(selection.selectedFilePath(), std::nullopt);
    EXPECT_EQ(selection.selectedFilePathForView(), QString());
    // At least one signal per removal; more are allowed, since a removal may change both the list
    // and the selection.
    EXPECT_GE(derived.count(), 3);
}

TEST(MediaSelectionTests, TheStripCountsAndTheViewsFormsComeFromTheSummaries)
{
    auto located = summaryAt(
        "/p/trip.jpg",
        {ImageMetadataEntry(C::gps, "Latitude", "47.5", true), ImageMetadataEntry(C::camera, "Model", "X100", true)},
        std::pair{47.5, 8.25});
    located.hasCameraInfo = true;
    // The trailing underscore is needed because signed is a C++ keyword.
    auto signed_ = summaryAt("/p/signed.png", {ImageMetadataEntry(C::author, "Artist", "Ann", true)});
    signed_.hasAuthorOrIPTC = true;
    signed_.fileSize = 2500;
    MediaSelection selection;
    EXPECT_EQ(selection.totalBytes(), 0);
    selection.setSummaries({located, signed_, summaryAt("/p/plain.jpg")});

    EXPECT_EQ(selection.gpsCount(), 1);
    EXPECT_EQ(selection.cameraCount(), 1);
    EXPECT_EQ(selection.authorCount(), 1);
    // Two sensitive entries in trip.jpg and one in signed.png; plain.jpg has none.
    EXPECT_EQ(selection.totalSensitiveTags(), 3);
    // Only signed.png had its size set to 2500; the other two keep the 1000 that summaryAt gives
    // them.
    EXPECT_EQ(selection.totalBytes(), 1000 + 2500 + 1000);

    // A summary named by its map or its path; optional fields only where the record has them.
    const auto map = MediaSelection::summaryForView(located);
    // The lookup accepts the map handed to the view as well as a bare path, so a view can pass
    // back whichever it holds.
    EXPECT_EQ(selection.summaryNamed(map)->filePath, "/p/trip.jpg");
    EXPECT_EQ(selection.summaryNamed(QStringLiteral("/p/signed.png"))->fileSize, 2500);
    EXPECT_FALSE(selection.summaryNamed(QStringLiteral("/p/gone.jpg")).has_value());
    EXPECT_DOUBLE_EQ(map.value("gpsLatitude").toDouble(), 47.5);
    EXPECT_TRUE(map.value("hasSensitiveMetadata").toBool());
    EXPECT_EQ(map.value("entries").toList().size(), 2);
    const auto plain = selection.metadataSummariesForView().back().toMap();
    // A missing key, not a zero, tells the view that there is no position; 0 would be a valid
    // coordinate.
    EXPECT_FALSE(plain.contains("gpsLatitude"));
    EXPECT_FALSE(plain.contains("cameraDescription"));
}

}  // namespace
}  // namespace quorvex
