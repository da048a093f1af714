/*
 * Checks how the inspector turns a summary's metadata entries into a text report on the pasteboard
 * and into filtered groups for the view. Both follow one fixed category order, whatever order the
 * entries came in. The inspector looks summaries up in the selection and announces a copied report
 * through the run status, so the fixture wires all three together and records what the status
 * passes on as feedback.
 */
#include "app/media/MediaMetadataInspector.hpp"
#include "app/media/MediaRunStatus.hpp"
#include "app/media/MediaSelection.hpp"
#include "tests/support/app/MediaTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using C = ImageMetadataCategory;

class MediaMetadataInspectorTests : public ::testing::Test, public MediaModelFixture {
protected:
    MediaSelection selection;
    MediaRunStatus status{texts.localization(),
                          [this](const std::string& message, bool isError) { feedback.emplace_back(message, isError); },
                          workspace};
    // Built last because it takes the selection and the status above; with another declaration
    // order it would be given objects not yet constructed.
    MediaMetadataInspector inspector{texts.localization(), selection, status, pasteboard};
};

TEST_F(MediaMetadataInspectorTests, TheReportListsEveryEntryByCategoryAndEndsWithOneLineFeed)
{
    const auto path = (folder / "trip.jpg").string();
    const auto empty = (folder / "empty.png").string();
    // Entries out of category order; the window's filter must not thin the report.
    selection.setSummaries({summaryAt(path, {ImageMetadataEntry(C::general, "Width", "640", false),
                                             ImageMetadataEntry(C::gps, "Latitude", "47.5", true),
                                             ImageMetadataEntry(C::camera, "Model", "X100", true),
                                             ImageMetadataEntry(C::gps, "Longitude", "8.25", true)}),
                            summaryAt(empty)});
    // The sensitive filter would hide the Width entry, so its line in the report shows that the
    // filter has no effect there.
    inspector.setMetadataFilter(MetadataFilterMode::sensitive);

    inspector.copyEXIFReport(QString::fromStdString(path));
    // Three of the four entries are flagged sensitive, which gives the count of 3. The two GPS
    // entries were given apart but share one group, in the order given, and a blank line precedes
    // each group.
    EXPECT_EQ(pasteboard->text(),
              "=== trip.jpg ===\n"
              "Path: " +
                  path +
                  "\n"
                  "Sensitive EXIF Tags: 3\n"
                  "\n"
                  "[Location]\n"
                  "  Latitude: 47.5\n"
                  "  Longitude: 8.25\n"
                  "\n"
                  "[Camera]\n"
                  "  Model: X100\n"
                  "\n"
                  "[General]\n"
                  "  Width: 640\n");
    EXPECT_EQ(status.resultMessage(), inspector.t(LocalizationKey::exifReportCopied));
    EXPECT_FALSE(status.resultIsError());

    // By its map as by its path; an image no longer listed copies nothing.
    inspector.copyEXIFReport(MediaSelection::summaryForView(selection.metadataSummaries().back()));
    // With no entries the report ends after its header, with no blank line and no group.
    EXPECT_EQ(pasteboard->text(), "=== empty.png ===\nPath: " + empty + "\nSensitive EXIF Tags: 0\n");
    inspector.copyEXIFReport(QString::fromStdString((folder / "gone.jpg").string()));
    // The pasteboard still holds the previous report, so an unknown path neither writes nor
    // empties it.
    EXPECT_EQ(pasteboard->text(), "=== empty.png ===\nPath: " + empty + "\nSensitive EXIF Tags: 0\n");
    EXPECT_TRUE(feedback.empty()) << "a copied report is no run";

    // Without a pasteboard nothing is claimed.
    status.clearResult();
    // Shares selection and status with the fixture's inspector, so the banner has to be cleared
    // first or the earlier message would still be there.
    MediaMetadataInspector withoutPasteboard(texts.localization(), selection, status, nullptr);
    withoutPasteboard.copyEXIFReport(QString::fromStdString(path));
    EXPECT_FALSE(status.resultMessage().has_value());
}

TEST_F(MediaMetadataInspectorTests, FilterAndGroupsFollowTheCategoryOrder)
{
    const auto path = (folder / "trip.jpg").string();
    const auto summary = summaryAt(path, {ImageMetadataEntry(C::general, "Width", "640", false),
                                          ImageMetadataEntry(C::makerNotes, "Notes", "1", true),
                                          ImageMetadataEntry(C::gps, "Latitude", "47.5", true)});
    // Sets the filter and returns just the group categories, so each expectation below compares
    // order and presence in one step.
    const auto categoriesFor = [&](MetadataFilterMode filter) {
        inspector.setMetadataFilter(filter);
        std::vector<C> categories;
        for (const auto& group : inspector.filteredGroupedEntries(summary)) categories.push_back(group.category);
        return categories;
    };
    // The entries were given as general, maker notes, GPS and come out as GPS, maker notes,
    // general. A category whose entries are all filtered out yields no group, as the next two
    // lines show.
    EXPECT_EQ(categoriesFor(MetadataFilterMode::all), (std::vector<C>{C::gps, C::makerNotes, C::general}));
    EXPECT_EQ(categoriesFor(MetadataFilterMode::sensitive), (std::vector<C>{C::gps, C::makerNotes}));
    EXPECT_EQ(categoriesFor(MetadataFilterMode::general), (std::vector<C>{C::general}));
    EXPECT_TRUE(inspector.filteredGroupedEntries(summaryAt(path)).empty());

    // The view's form: listed summaries only, each group titled and with its symbol.
    selection.setSummaries({summary});
    inspector.setMetadataFilterForView(QStringLiteral("sensitive"));
    // The unknown name is ignored rather than resetting the filter, so sensitive still holds and
    // two of the three groups remain.
    inspector.setMetadataFilterForView(QStringLiteral("unknown"));
    EXPECT_EQ(inspector.metadataFilterForView(), QStringLiteral("sensitive"));
    const auto groups = inspector.filteredGroupedEntries(QVariant(QString::fromStdString(path)));
    ASSERT_EQ(groups.size(), 2);
    const auto first = groups.front().toMap();
    EXPECT_EQ(first.value("category").toString(), QStringLiteral("gps"));
    EXPECT_EQ(first.value("title").toString(), inspector.categoryTitle(QStringLiteral("gps")));
    EXPECT_EQ(first.value("symbol").toString(), QStringLiteral("location.fill"));
    EXPECT_EQ(first.value("entries").toList().front().toMap().value("key").toString(), QStringLiteral("Latitude"));
    // A path that is not among the listed summaries gives an empty list instead of an error.
    EXPECT_TRUE(inspector.filteredGroupedEntries(QVariant(QStringLiteral("/elsewhere.jpg"))).isEmpty());
    EXPECT_TRUE(inspector.categoryTitle(QStringLiteral("unknown")).isEmpty());
}

}  // namespace
}  // namespace quorvex
