/*
 * Covers the value types behind image conversion, metadata inspection, batch results and permanent
 * deletion. The enum tests fix the texts and numbers that encoders, file names and stored JSON
 * depend on. The record tests check what is derived from stored fields: clamped quality,
 * identities, sensitivity, entry lists split in order, and savings. Expected values stand in
 * tables, with the borderline inputs next to ordinary ones.
 */
#include "core/model/MediaToolRecords.hpp"

#include "core/localization/LocalizationKey.hpp"
#include "tests/support/RawValueExpectations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorvex {
namespace {

using testing::expectNoCase;
using testing::expectRawValues;

TEST(ImageOutputFormat, CasesAndTheirEncoderValues)
{
    expectRawValues<ImageOutputFormat>({
        {ImageOutputFormat::jpeg, "jpeg"},
        {ImageOutputFormat::png, "png"},
        {ImageOutputFormat::heic, "heic"},
        {ImageOutputFormat::tiff, "tiff"},
    });
    // These belong to other columns of the table below or differ in case: "jpg" is the file
    // extension and "public.jpeg" the type identifier. Neither may be read as a raw value.
    expectNoCase<ImageOutputFormat>({"jpg", "JPEG", "public.jpeg"});

    struct Row {
        ImageOutputFormat format;
        std::string_view type, extension, label;
        bool lossy;
    };
    // JPEG is the one format whose extension, "jpg", differs from its raw value, so the raw value
    // cannot stand in for the extension. Only jpeg and heic accept a lossy quality.
    const Row rows[] = {
        {ImageOutputFormat::jpeg, "public.jpeg", "jpg", "JPEG (.jpg)", true},
        {ImageOutputFormat::png, "public.png", "png", "PNG (.png)", false},
        {ImageOutputFormat::heic, "public.heic", "heic", "HEIC (.heic)", true},
        {ImageOutputFormat::tiff, "public.tiff", "tiff", "TIFF (.tiff)", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.format)));
        EXPECT_EQ(ImageOutputFormats::utTypeIdentifier(row.format), row.type);
        EXPECT_EQ(ImageOutputFormats::fileExtension(row.format), row.extension);
        EXPECT_EQ(ImageOutputFormats::displayName(row.format), row.label);
        EXPECT_EQ(ImageOutputFormats::supportsLossyQuality(row.format), row.lossy);
    }
}

TEST(ImageResizePreset, RawValueIsTheLongestSide)
{
    const std::pair<ImageResizePreset, int> expected[] = {
        {ImageResizePreset::original, 0},  {ImageResizePreset::px2560, 2560}, {ImageResizePreset::px1920, 1920},
        {ImageResizePreset::px1280, 1280}, {ImageResizePreset::px800, 800},
    };
    // The order is part of the contract: original first, then from the largest size to the
    // smallest. The size check must stop the test before the loop indexes expected.
    const auto cases = ImageResizePresets::allCases();
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto [preset, raw] = expected[i];
        SCOPED_TRACE(raw);
        EXPECT_EQ(cases[i], preset);
        EXPECT_EQ(ImageResizePresets::rawValue(preset), raw);
        EXPECT_EQ(ImageResizePresets::fromRawValue(raw), preset);
        // The preset is written as a bare number, for example 1920, and must read back from its
        // compact text to the same case.
        const Json json = preset;
        EXPECT_EQ(json, Json(raw));
        EXPECT_EQ(JsonCoding::decode<ImageResizePreset>(JsonCoding::compact(json)), preset);
    }
}

TEST(ImageResizePreset, OtherNumbersAndOtherJsonAreRejected)
{
    // Numbers are not rounded to the nearest preset: 2048 lies between 1920 and 2560 and is still
    // refused. Negative values and the largest int are refused as well.
    for (const int raw : {1000, -1920, -1, 1, 2048, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(ImageResizePresets::fromRawValue(raw), std::nullopt);
        EXPECT_THROW((void)JsonCoding::decode<ImageResizePreset>(Json(raw)), DecodingError);
    }
    // None of these may be coerced. Cutting 1920.5 down would give the valid 1920, and keeping
    // only the low 32 bits of 8589934592, which is 2 to the power 33, would give 0, the raw value
    // of original.
    for (const auto* text : {"\"1920\"", "\"px1920\"", "1920.5", "true", "null", "8589934592"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW((void)JsonCoding::decode<ImageResizePreset>(std::string_view(text)), DecodingError);
    }
}

TEST(ImageMetadataCategory, CasesFollowTheLabelKeysByPosition)
{
    expectRawValues<ImageMetadataCategory>({
        {ImageMetadataCategory::gps, "gps"},
        {ImageMetadataCategory::camera, "camera"},
        {ImageMetadataCategory::device, "device"},
        {ImageMetadataCategory::author, "author"},
        {ImageMetadataCategory::makerNotes, "makerNotes"},
        {ImageMetadataCategory::general, "general"},
    });
    expectNoCase<ImageMetadataCategory>({"GPS", "maker_notes", "exif.category.gps"});

    const std::string_view labels[] = {"exif.category.gps",    "exif.category.camera",      "exif.category.device",
                                       "exif.category.author", "exif.category.maker_notes", "exif.category.general"};
    // The keys are paired with the categories by position, not by name, so inserting or moving a
    // category means the same change in the key list. The raw value "makerNotes" and the key
    // ending in "maker_notes" show that one cannot be built from the other by simply adding a
    // prefix.
    const auto& keys = LocalizationKeys::exifCategoryKeys();
    ASSERT_EQ(keys.size(), allCases<ImageMetadataCategory>().size());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(rawValue(keys[i]), labels[i]);
}

TEST(ImageConversionOptions, QualityIsKeptWithinRangeWhenBuilt)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double given, expected;
    };
    // The constructor limits quality to 0.2 through 1.0, both ends included, so 0.05 becomes 0.2
    // and 1.7 becomes 1.0. NaN needs its own care because comparisons with it are false and a
    // plain clamp would let it through; it must end up at 0.2.
    const Case cases[] = {
        {0.05, 0.2}, {0.0, 0.2}, {-3.0, 0.2},     {0.2, 0.2},       {0.6, 0.6},
        {1.0, 1.0},  {1.7, 1.0}, {infinity, 1.0}, {-infinity, 0.2}, {nan, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const ImageConversionOptions options(ImageOutputFormat::jpeg, c.given, ImageResizePreset::px1280, true, false);
        // Exact comparison of doubles is right here, since the value is either passed on untouched
        // or replaced by one of the limits.
        EXPECT_EQ(options.quality, c.expected);
    }
}

TEST(ImageConversionOptions, DefaultsToQualityEightyFiveAndStoresTheRest)
{
    // This constructor leaves the quality out. The equality check further down shows that it gives
    // the same options as passing 0.85 explicitly.
    ImageConversionOptions options(ImageOutputFormat::heic, ImageResizePreset::px800, false, true);
    EXPECT_EQ(options.quality, 0.85);
    EXPECT_EQ(options.format, ImageOutputFormat::heic);
    EXPECT_EQ(options.maxDimension, ImageResizePreset::px800);
    EXPECT_FALSE(options.stripMetadata);
    EXPECT_TRUE(options.saveIntoSubfolder);
    EXPECT_EQ(options, ImageConversionOptions(ImageOutputFormat::heic, 0.85, ImageResizePreset::px800, false, true));
    EXPECT_NE(options, ImageConversionOptions(ImageOutputFormat::heic, 0.85, ImageResizePreset::px800, true, true));

    // The limits apply only at construction. Code that assigns the field later gets exactly what
    // it wrote, so it has to keep within the range itself.
    options.quality = 0.05;
    EXPECT_EQ(options.quality, 0.05);
}

TEST(ImageMetadataEntry, IdentityIsCategoryAndKey)
{
    const ImageMetadataEntry lens(ImageMetadataCategory::makerNotes, "Lens", "EF 50mm", true);
    // The id is the category's raw value, a dot and the key. The value is not part of it, so two
    // entries with the same category and key would share an id.
    EXPECT_EQ(lens.id, "makerNotes.Lens");
    EXPECT_EQ(ImageMetadataEntry(ImageMetadataCategory::gps, "Latitude", "47.1", true).id, "gps.Latitude");
    // An empty key is accepted and leaves the dot at the end.
    EXPECT_EQ(ImageMetadataEntry(ImageMetadataCategory::general, "", "x", false).id, "general.");
}

// Fills the long positional argument list so that a test names only what affects sensitivity. The
// adjacent Booleans are easy to swap without a compiler error, so keep their order in step with
// the constructor.
ImageMetadataSummary summary(bool gps, bool camera, bool author, bool makerNotes, int sensitiveTags,
                             std::vector<ImageMetadataEntry> entries = {})
{
    return {"/p/a.jpg",   "a.jpg", 1234,         0,      0,          gps,           std::nullopt,      std::nullopt,
            std::nullopt, camera,  std::nullopt, author, makerNotes, sensitiveTags, std::move(entries)};
}

TEST(ImageMetadataSummary, AnyFlagOrSensitiveTagMakesItSensitive)
{
    struct Case {
        bool gps, camera, author, makerNotes;
        int tags;
        bool sensitive;
    };
    // After the all-clear row, each row switches on a single signal. A check that dropped one of
    // the flags or the tag count would fail in exactly one row.
    const Case cases[] = {
        {false, false, false, false, 0, false}, {false, false, false, false, 1, true},
        {true, false, false, false, 0, true},   {false, true, false, false, 0, true},
        {false, false, true, false, 0, true},   {false, false, false, true, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.gps << c.camera << c.author << c.makerNotes << " tags " << c.tags);
        // No entries are passed, so the answer comes from the flags and the count alone and not
        // from a scan of the entry list.
        EXPECT_EQ(summary(c.gps, c.camera, c.author, c.makerNotes, c.tags).hasSensitiveMetadata(), c.sensitive);
    }
}

TEST(ImageMetadataSummary, SplitsEntriesBySensitivityInOrder)
{
    const ImageMetadataEntry latitude(ImageMetadataCategory::gps, "Latitude", "47.1", true);
    const ImageMetadataEntry width(ImageMetadataCategory::general, "Width", "4000", false);
    const ImageMetadataEntry model(ImageMetadataCategory::camera, "Model", "X100", true);
    const ImageMetadataEntry space(ImageMetadataCategory::general, "ColorSpace", "sRGB", false);
    // Sensitive and general entries alternate, so the two expected lists also show that the
    // original order is kept within each half.
    const auto withEntries = summary(true, true, false, false, 2, {latitude, width, model, space});

    EXPECT_EQ(withEntries.id, "/p/a.jpg");
    EXPECT_EQ(withEntries.sensitiveEntries(), (std::vector{latitude, model}));
    EXPECT_EQ(withEntries.generalEntries(), (std::vector{width, space}));

    // The entry list may be left out and is then empty, while the coordinates are still stored as
    // given.
    const ImageMetadataSummary noEntries("/p/b.png", "b.png", 10, 640, 480, true, "47.1, 8.5", 47.1, 8.5, false,
                                         std::nullopt, false, false, 0);
    EXPECT_TRUE(noEntries.entries.empty());
    EXPECT_TRUE(noEntries.sensitiveEntries().empty());
    EXPECT_EQ(noEntries.gpsLatitude, 47.1);
    EXPECT_EQ(noEntries.pixelHeight, 480);
}

TEST(MediaBatchResult, SavingsNeverGoNegativeAndRoundHalvesAwayFromZero)
{
    struct Case {
        std::int64_t before, after, saved;
        int percent;
    };
    // Saved bytes are before minus after, but never below 0, so growing from 1000 to 1200 reports
    // 0. The percentage is saved divided by before: 667 of 1000 is 66.7 and rounds to 67. Rounding
    // halves to even would turn 0.5 into 0 and 12.5 into 12, so those rows tell the two rules
    // apart. A before size of 0 must give 0 percent without dividing, and the last row needs
    // 64-bit sizes.
    const Case cases[] = {
        {1000, 1200, 0, 0},
        {1000, 1000, 0, 0},
        {1000, 333, 667, 67},
        {1000, 995, 5, 1},  // 0.5
        {8, 7, 1, 13},      // 12.5
        {16, 15, 1, 6},     // 6.25
        {1000, 0, 1000, 100},
        {0, 0, 0, 0},
        {0, 100, 0, 0},
        {-10, -20, 10, 0},  // no percent of a size that is not positive
        {10'000'000'000, 5'000'000'000, 5'000'000'000, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " -> " << c.after);
        const MediaBatchResult result{{}, {}, c.before, c.after, 0};
        EXPECT_EQ(result.bytesSaved(), c.saved);
        EXPECT_EQ(result.savingsPercent(), c.percent);
    }
}

TEST(PermanentDeleteReport, CountsDeletedPaths)
{
    const PermanentDeleteReport report{
        {"/a", "/b", "/c"}, {MoveItemFailure{"/d", QuorvexError::permissionDenied("/d"), std::nullopt}}, 1, 4096};
    // The count is the number of deleted paths. The failed path and the two numbers after it do
    // not enter into it.
    EXPECT_EQ(report.deletedCount(), 3);
    EXPECT_EQ(PermanentDeleteReport{}.deletedCount(), 0);
    auto otherError = report;
    // Path and counts stay equal and only the error inside the failure changes, so equality has to
    // reach down into the nested records.
    otherError.failures[0].error = QuorvexError::sourceNotFound("/d");
    EXPECT_NE(report, otherError);
}

}  // namespace
}  // namespace quorvex
