/*
 * Exercises the code that turns an image's stored property maps into a metadata summary. Most
 * tests fill an `ImageProperties`, pass it to `summarize` with a path and a byte count, and then
 * check the entries, flags, counts and optional position that come back. One test calls
 * `formatMetadataValue` directly, since the text of each entry depends on both the key and the
 * kind of value. The tests share no state, only small builders for values and two lookups over the
 * resulting entries, so they can run in any order.
 */
#include "core/services/ImageMetadataInspection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace {

using ImageMetadataInspection::formatMetadataValue;
using ImageMetadataInspection::ImageProperties;
using ImageMetadataInspection::PropertyMap;
using ImageMetadataInspection::PropertyValue;
using ImageMetadataInspection::summarize;

PropertyValue number(double value) { return PropertyValue::makeNumber(value); }
PropertyValue text(std::string value) { return PropertyValue::makeText(std::move(value)); }
PropertyValue other(std::string value) { return PropertyValue::makeOther(std::move(value)); }

// Keeps the entries' order, so comparing the result with a literal list checks the sequence as
// well as missing, extra and repeated entries.
std::vector<std::string> idsOf(const std::vector<ImageMetadataEntry>& entries)
{
    std::vector<std::string> ids;
    for (const auto& entry : entries) ids.push_back(entry.id);
    return ids;
}

// The returned pointer points into `summary.entries`, so call this on a named summary that
// outlives the pointer, not on a temporary. It gives the first match, or null when no entry has
// the id.
const ImageMetadataEntry* entryWithId(const ImageMetadataSummary& summary, const std::string& id)
{
    for (const auto& entry : summary.entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

TEST(ImageMetadataInspectionTests, FormatsValuesByKeyThenByKind)
{
    // Ten items are two more than a list shows: the expected text prints 1 to 8 and then "(+2)".
    std::vector<PropertyValue> ten;
    for (int index = 1; index <= 10; ++index) ten.push_back(number(index));
    struct Case {
        PropertyValue value;
        std::string key;
        std::string expected;
    };
    // Short exposures become a rounded reciprocal: 1 / 0.004 = 250, and 1 / 0.6 = 1.67 gives "1/2
    // s". 0x1p-70 has the reciprocal 2^70, which does not fit a 64-bit integer. Zero has no
    // reciprocal and prints plainly. The 35mm length is cut, not rounded (52.7 gives 52), and 0.5
    // falls back to the four-decimal form. List items ignore the key, so 0.004 stays "0.0040"
    // there, and blank items vanish. Text of 120 characters is kept whole; at 121, the first 117
    // remain, followed by an ellipsis.
    const std::vector<Case> cases{
        {number(0.004), "ExposureTime", "1/250 s"},
        {number(0.6), "ExposureTime", "1/2 s"},
        {number(2), "ExposureTime", "2.00 s"},
        {number(0x1p-70), "ExposureTime", "1/1180591620717411303424 s"},
        {number(0), "ExposureTime", "0"},
        {number(1.8), "FNumber", "f/1.8"},
        {number(11), "FNumber", "f/11"},
        {number(35), "FocalLength", "35.0 mm"},
        {number(52.7), "FocalLengthIn35mmFilm", "52 mm (35mm eq.)"},
        {number(0.5), "FocalLengthIn35mmFilm", "0.5000"},
        {number(-3.21), "GPSAltitude", "-3.2 m"},
        {number(3.00004), "Other", "3"},
        {number(2.5), "Other", "2.5000"},
        {text("  Jane Doe \n"), "Artist", "Jane Doe"},
        {PropertyValue::makeList(ten), "Other", "1, 2, 3, 4, 5, 6, 7, 8 (+2)"},
        {PropertyValue::makeList({text(" "), text("a"), number(0.004)}), "ExposureTime", "a, 0.0040"},
        {PropertyValue::makeData(4), "ExifVersion", "<4 bytes>"},
        {PropertyValue::makeOther(std::string(120, 'x')), "Other", std::string(120, 'x')},
        {PropertyValue::makeOther(std::string(121, 'x')), "Other", std::string(117, 'x') + "…"},
    };
    // The key is printed only when a case fails. Several rows share a key, so the expected and
    // actual strings tell them apart.
    for (const auto& [value, key, expected] : cases) EXPECT_EQ(formatMetadataValue(value, key), expected) << key;
}

TEST(ImageMetadataInspectionTests, CoordinatesAreSignedByReferenceAndShownAsStored)
{
    ImageProperties southWest;
    // Both numbers are stored as positive magnitudes; S and W alone make the results negative.
    southWest.gps = PropertyMap{{"GPSLatitude", number(33.9)},
                                {"GPSLatitudeRef", text("S")},
                                {"GPSLongitude", number(151.2)},
                                {"GPSLongitudeRef", text("W")}};
    const auto summary = summarize("/p/a.jpg", 10, southWest);
    EXPECT_TRUE(summary.hasGPS);
    // Exact comparison works here because changing a sign loses no precision.
    EXPECT_EQ(summary.gpsLatitude, -33.9);
    EXPECT_EQ(summary.gpsLongitude, -151.2);
    // The text pairs the unsigned degrees with the letter, so no minus sign appears next to S or
    // W.
    EXPECT_EQ(summary.gpsSummary, "33.90000° S, 151.20000° W");
    // The Coordinates entry is derived from the stored tags and is not counted itself: two values
    // plus two references make the 4 below. The extra parentheses stop the commas inside the
    // braces from splitting the macro's arguments.
    EXPECT_EQ(idsOf(summary.sensitiveEntries()),
              (std::vector<std::string>{"gps.Coordinates", "gps.GPSLatitude", "gps.GPSLongitude"}));
    EXPECT_EQ(summary.sensitiveTagCount, 4);  // the references count though they show no entry

    ImageProperties noReferences;
    // Without references, positive values read as north and east. Five decimals are kept, so
    // 2.294481 becomes 2.29448.
    noReferences.gps = PropertyMap{{"GPSLatitude", number(48.858370)}, {"GPSLongitude", number(2.294481)}};
    EXPECT_EQ(summarize("/p/a.jpg", 10, noReferences).gpsSummary, "48.85837° N, 2.29448° E");

    ImageProperties altitudeOnly;
    // 120.25 is exact in binary, so rounding it to one decimal is a true tie, and the expected
    // text takes the even digit: 120.2.
    altitudeOnly.gps = PropertyMap{{"GPSAltitude", number(120.25)}};
    const auto altitude = summarize("/p/a.jpg", 10, altitudeOnly);
    EXPECT_TRUE(altitude.hasGPS);
    // Each operand tests whether the optional holds something, not its value, so a stored 0.0
    // would count as present.
    EXPECT_FALSE(altitude.gpsSummary || altitude.gpsLatitude || altitude.gpsLongitude);
    EXPECT_EQ(idsOf(altitude.sensitiveEntries()), std::vector<std::string>{"gps.GPSAltitude"});
    EXPECT_EQ(altitude.sensitiveEntries().front().value, "120.2 m");
}

// Values no place has are shown as invalid data: no position, so no map and no map link.
TEST(ImageMetadataInspectionTests, CoordinatesOutOfRangeAreInvalidDataWithoutAPosition)
{
    struct Case {
        std::string title;
        PropertyMap gps;
        // True when a position is expected; latitude, longitude and summary text must then all be
        // present, otherwise all absent.
        bool valid;
    };
    // One bad part voids the whole position: latitude 200 also drops the good longitude 2. A
    // missing reference is accepted, but one that is present must be text with a letter that fits
    // its axis, so N fails for a longitude. The last row shows that the limits 90 and 180 are
    // themselves valid.
    const Case cases[] = {
        {"latitude 200", {{"GPSLatitude", number(200)}, {"GPSLongitude", number(2)}}, false},
        {"longitude 500", {{"GPSLatitude", number(48)}, {"GPSLongitude", number(500)}}, false},
        {"latitude reference X",
         {{"GPSLatitude", number(48)}, {"GPSLatitudeRef", text("X")}, {"GPSLongitude", number(2)}},
         false},
        {"longitude reference N",
         {{"GPSLatitude", number(48)}, {"GPSLongitude", number(2)}, {"GPSLongitudeRef", text("N")}},
         false},
        {"reference as a number",
         {{"GPSLatitude", number(48)}, {"GPSLatitudeRef", number(1)}, {"GPSLongitude", number(2)}},
         false},
        {"degrees as three numbers (minutes of 60 or more)",
         {{"GPSLatitude", PropertyValue::makeList({number(10), number(75), number(0)})}, {"GPSLongitude", number(2)}},
         false},
        // EXIF writes the side as one capital letter; "n" or "e" is no side.
        {"lower-case latitude reference",
         {{"GPSLatitude", number(48)}, {"GPSLatitudeRef", text("n")}, {"GPSLongitude", number(2)}},
         false},
        {"lower-case longitude reference",
         {{"GPSLatitude", number(48)}, {"GPSLongitude", number(2)}, {"GPSLongitudeRef", text("e")}},
         false},
        {"degrees with a zero denominator",
         {{"GPSLatitude", other("10/0 0/1 0/1")}, {"GPSLongitude", number(2)}},
         false},
        {"the poles and the date line",
         {{"GPSLatitude", number(90)},
          {"GPSLatitudeRef", text("S")},
          {"GPSLongitude", number(180)},
          {"GPSLongitudeRef", text("W")}},
         true},
    };
    for (const auto& c : cases) {
        // Every row runs the same checks, so the title in the failure message is what identifies
        // the row.
        SCOPED_TRACE(c.title);
        ImageProperties properties;
        properties.gps = c.gps;
        const auto summary = summarize("/p/a.jpg", 10, properties);
        // The flag reports that GPS tags exist, so it stays true even when they give no usable
        // position.
        EXPECT_TRUE(summary.hasGPS);
        EXPECT_EQ(summary.gpsLatitude.has_value(), c.valid);
        EXPECT_EQ(summary.gpsLongitude.has_value(), c.valid);
        EXPECT_EQ(summary.gpsSummary.has_value(), c.valid);
        const auto* coordinates = entryWithId(summary, "gps.Coordinates");
        // A fatal check, because the pointer is dereferenced next. A failure here leaves the test
        // and skips the remaining rows.
        ASSERT_NE(coordinates, nullptr);
        if (!c.valid) {
            EXPECT_EQ(coordinates->value, "Invalid GPS data");
        } else {
            // This text belongs to the only valid row; another valid row would need its own
            // expected value.
            EXPECT_EQ(coordinates->value, "90.00000° S, 180.00000° W");
        }
        // The stored values still show as they are.
        EXPECT_NE(entryWithId(summary, "gps.GPSLatitude"), nullptr);
    }
}

TEST(ImageMetadataInspectionTests, CameraDescriptionAndFlags)
{
    struct Case {
        PropertyMap tiff;
        PropertyMap exif;
        bool hasCameraInfo;
        // `std::nullopt` means no description at all, which is different from an empty string.
        std::optional<std::string> description;
    };
    // Make and model are trimmed and joined by a space, and the lens follows a bullet; absent
    // parts leave no stray separator. The flag is wider than the description: a capture date or a
    // software name sets it without giving any text to show. A make of only spaces counts as
    // absent for both.
    const std::vector<Case> cases{
        {{{"Make", text(" Canon ")}, {"Model", text("EOS R5")}},
         {{"LensModel", text("RF 50mm")}},
         true,
         "Canon EOS R5 • RF 50mm"},
        {{{"Model", text("X100V")}}, {}, true, "X100V"},
        {{}, {{"LensModel", text("Lens only")}}, true, "Lens only"},
        {{}, {{"DateTimeOriginal", text("2026:01:02 03:04:05")}}, true, std::nullopt},
        {{{"Software", text("Editor 1.0")}}, {}, true, std::nullopt},
        {{{"Make", text("  ")}}, {}, false, std::nullopt},
    };
    for (const auto& [tiff, exif, hasCameraInfo, description] : cases) {
        ImageProperties properties;
        properties.tiff = tiff;
        properties.exif = exif;
        const auto summary = summarize("/p/a.jpg", 0, properties);
        EXPECT_EQ(summary.hasCameraInfo, hasCameraInfo);
        EXPECT_EQ(summary.cameraDescription, description);
    }

    ImageProperties copyrightOnly;
    copyrightOnly.tiff = PropertyMap{{"Copyright", text("")}};
    EXPECT_TRUE(summarize("/p/a.jpg", 0, copyrightOnly).hasAuthorOrIPTC);
    EXPECT_TRUE(summarize("/p/a.jpg", 0, copyrightOnly).entries.size() >= 1);
    ImageProperties maker;
    maker.makerApple = PropertyMap{{"RunTime", number(1)}};
    EXPECT_TRUE(summarize("/p/a.jpg", 0, maker).hasMakerNotes);
}

TEST(ImageMetadataInspectionTests, HarmlessTagsNeitherCountNorShow)
{
    ImageProperties properties;
    properties.tiff = PropertyMap{{"Orientation", number(1)},
                                  {"XResolution", number(72)},
                                  {"YResolution", number(72)},
                                  {"ResolutionUnit", number(2)}};
    // The data value shows that a tag's kind does not make it sensitive: `ExifVersion` is left out
    // just like the numeric tags.
    properties.exif = PropertyMap{{"ColorSpace", number(1)}, {"ExifVersion", PropertyValue::makeData(4)}};
    const auto summary = summarize("/p/a.jpg", 0, properties);
    EXPECT_EQ(summary.sensitiveTagCount, 0);
    EXPECT_TRUE(summary.sensitiveEntries().empty());
    EXPECT_FALSE(summary.hasSensitiveMetadata());
}

TEST(ImageMetadataInspectionTests, EntriesFollowTheFixedOrder)
{
    ImageProperties properties;
    properties.pixelWidth = 800;
    properties.pixelHeight = 600;
    properties.colorModel = "RGB";
    properties.profileName = "sRGB built-in";
    properties.depth = 8;
    properties.dpiWidth = 72.4;
    // Altitude is listed last here but expected before latitude, so the order of this initializer
    // does not decide the order of the entries.
    properties.gps = PropertyMap{{"GPSLatitude", number(1)}, {"GPSLongitude", number(2)}, {"GPSAltitude", number(3)}};
    // `Orientation` and the empty `DateTime` both produce no entry, yet `DateTime` still counts as
    // one of the seven TIFF tags in the total below.
    properties.tiff = PropertyMap{{"Make", text("M")},        {"Model", text("X")},    {"Artist", text("A")},
                                  {"Copyright", text("C")},   {"Software", text("S")}, {"HostComputer", text("H")},
                                  {"Orientation", number(1)}, {"DateTime", text("")}};
    properties.exif = PropertyMap{{"FNumber", number(2)},
                                  {"LensModel", text("L")},
                                  {"UserComment", text("u")},
                                  {"BodySerialNumber", text("9")},
                                  {"PixelXDimension", number(800)}};
    properties.iptc =
        PropertyMap{{"Keywords", PropertyValue::makeList({text("k1"), text("k2")})}, {"Byline", text("B")}};
    // Auxiliary Exif tags are expected in the maker notes section under their own key, while
    // `makerApple` tags get an added "Apple." prefix.
    properties.exifAux = PropertyMap{{"Canon.SerialNumber", number(7)}};
    properties.makerApple = PropertyMap{{"RunTime", PropertyValue::makeData(10)}};

    const auto summary = summarize("/p/shot.Jpeg", 1500, properties);
    // The order runs from position, camera, device and author to maker notes, with general facts
    // last. Within the camera section it is not alphabetical: `LensModel` comes before `FNumber`,
    // although both come from the same map.
    EXPECT_EQ(idsOf(summary.entries), (std::vector<std::string>{"gps.Coordinates",
                                                                "gps.GPSAltitude",
                                                                "gps.GPSLatitude",
                                                                "gps.GPSLongitude",
                                                                "camera.Make",
                                                                "camera.Model",
                                                                "camera.LensModel",
                                                                "camera.FNumber",
                                                                "camera.BodySerialNumber",
                                                                "camera.UserComment",
                                                                "device.HostComputer",
                                                                "device.Software",
                                                                "author.Artist",
                                                                "author.Copyright",
                                                                "author.Byline",
                                                                "author.Keywords",
                                                                "makerNotes.Canon.SerialNumber",
                                                                "makerNotes.Apple.RunTime",
                                                                "general.Dimensions",
                                                                "general.FileSize",
                                                                "general.Format",
                                                                "general.ColorModel",
                                                                "general.ProfileName",
                                                                "general.BitDepth",
                                                                "general.DPI"}));
    // The lookups from here on are dereferenced without a null check, so each id used must also be
    // in the list above.
    EXPECT_EQ(entryWithId(summary, "author.Keywords")->value, "k1, k2");
    EXPECT_EQ(entryWithId(summary, "general.Dimensions")->value, "800 × 600 px");
    // 1500 bytes are 1.5 units of 1000, rounded up to 2; dividing by 1024 gives about 1.46, which
    // would round to 1.
    EXPECT_EQ(entryWithId(summary, "general.FileSize")->value, "2 KB");
    // No property carries a format, so the name comes from the path, with the mixed-case extension
    // "Jpeg" normalized to capitals.
    EXPECT_EQ(entryWithId(summary, "general.Format")->value, "JPEG");
    EXPECT_EQ(entryWithId(summary, "general.BitDepth")->value, "8-bit");
    EXPECT_EQ(entryWithId(summary, "general.DPI")->value, "72 DPI");
    // 3 GPS + 7 TIFF (all but Orientation) + 4 Exif (all but PixelXDimension) + 2 IPTC + 1 + 1.
    EXPECT_EQ(summary.sensitiveTagCount, 18);
    EXPECT_EQ(summary.cameraDescription, "M X • L");
    // The id is the full path, while the file name is its last component with the letter case
    // unchanged.
    EXPECT_EQ(summary.id, "/p/shot.Jpeg");
    EXPECT_EQ(summary.fileName, "shot.Jpeg");
}

}  // namespace
}  // namespace quorvex
