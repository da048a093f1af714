/*
 * Supplies the lookups, decoding checks and derived figures behind the image conversion and
 * metadata records. The format lookups are plain switches over one enum and keep no state.
 * Constructors normalise their input, by clamping the quality or composing an id, but the fields
 * are public, so a later assignment bypasses that work. The summary and batch methods compute from
 * the current fields on every call and cache nothing.
 */
#include "core/model/MediaToolRecords.hpp"

#include "core/base/JsonIntegers.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace quorvex {

namespace ImageOutputFormats {

std::string_view utTypeIdentifier(ImageOutputFormat format)
{
    switch (format) {
    case ImageOutputFormat::jpeg: return "public.jpeg";
    case ImageOutputFormat::png: return "public.png";
    case ImageOutputFormat::heic: return "public.heic";
    case ImageOutputFormat::tiff: return "public.tiff";
    }
    // Reached only by a value outside the enumerators, such as a cast integer. Leaving out a
    // default case lets compilers warn when a new format is not handled.
    return {};
}

std::string_view fileExtension(ImageOutputFormat format)
{
    switch (format) {
    case ImageOutputFormat::jpeg: return "jpg";
    case ImageOutputFormat::png: return "png";
    case ImageOutputFormat::heic: return "heic";
    case ImageOutputFormat::tiff: return "tiff";
    }
    return {};
}

std::string_view displayName(ImageOutputFormat format)
{
    switch (format) {
    case ImageOutputFormat::jpeg: return "JPEG (.jpg)";
    case ImageOutputFormat::png: return "PNG (.png)";
    case ImageOutputFormat::heic: return "HEIC (.heic)";
    case ImageOutputFormat::tiff: return "TIFF (.tiff)";
    }
    return {};
}

bool supportsLossyQuality(ImageOutputFormat format)
{
    // A format not named here counts as having no quality setting, so a new lossy one has to be
    // added.
    return format == ImageOutputFormat::jpeg || format == ImageOutputFormat::heic;
}

}  // namespace ImageOutputFormats

void to_json(Json& json, ImageResizePreset preset) { json = ImageResizePresets::rawValue(preset); }

void from_json(const Json& json, ImageResizePreset& preset)
{
    const int raw = JsonCoding::exactInteger<int>(json);
    const auto decoded = ImageResizePresets::fromRawValue(raw);
    // A stored number must equal a case exactly: 1920 decodes to px1920, while 1900 throws rather
    // than moving to a neighbour. The throw precedes the assignment, so `preset` keeps its old
    // value.
    if (!decoded) throw DecodingError("unknown image resize preset " + std::to_string(raw));
    preset = *decoded;
}

namespace {

double clampedQuality(double quality)
{
    // Comparisons with NaN are false, so std::clamp would hand it back unchanged; it has to be
    // caught first.
    if (std::isnan(quality)) return 0.2;
    return std::clamp(quality, 0.2, 1.0);
}

}  // namespace

ImageConversionOptions::ImageConversionOptions(ImageOutputFormat format, double quality, ImageResizePreset maxDimension,
                                               bool stripMetadata, bool saveIntoSubfolder)
    : format(format), quality(clampedQuality(quality)), maxDimension(maxDimension), stripMetadata(stripMetadata),
      saveIntoSubfolder(saveIntoSubfolder)
{
}

// Delegates, so that the default quality takes the same path through the clamp as a given one.
ImageConversionOptions::ImageConversionOptions(ImageOutputFormat format, ImageResizePreset maxDimension,
                                               bool stripMetadata, bool saveIntoSubfolder)
    : ImageConversionOptions(format, defaultQuality, maxDimension, stripMetadata, saveIntoSubfolder)
{
}

// Members are initialised in declaration order, and `id` is declared before `key`, so the key is
// still intact when the id is composed from it. Category gps with key "Latitude" gives
// "gps.Latitude"; two entries sharing both category and key share an id.
ImageMetadataEntry::ImageMetadataEntry(ImageMetadataCategory category, std::string key, std::string value,
                                       bool isSensitive)
    : id(std::string(rawValue(category)) + "." + key), category(category), key(std::move(key)), value(std::move(value)),
      isSensitive(isSensitive)
{
}

// `id` copies the path before `filePath` moves it away, which relies on `id` being declared first.
// `failure` is not a parameter and starts absent.
ImageMetadataSummary::ImageMetadataSummary(std::string filePath, std::string fileName, std::int64_t fileSize,
                                           int pixelWidth, int pixelHeight, bool hasGPS,
                                           std::optional<std::string> gpsSummary, std::optional<double> gpsLatitude,
                                           std::optional<double> gpsLongitude, bool hasCameraInfo,
                                           std::optional<std::string> cameraDescription, bool hasAuthorOrIPTC,
                                           bool hasMakerNotes, int sensitiveTagCount,
                                           std::vector<ImageMetadataEntry> entries)
    : id(filePath), filePath(std::move(filePath)), fileName(std::move(fileName)), fileSize(fileSize),
      pixelWidth(pixelWidth), pixelHeight(pixelHeight), hasGPS(hasGPS), gpsSummary(std::move(gpsSummary)),
      gpsLatitude(gpsLatitude), gpsLongitude(gpsLongitude), hasCameraInfo(hasCameraInfo),
      cameraDescription(std::move(cameraDescription)), hasAuthorOrIPTC(hasAuthorOrIPTC), hasMakerNotes(hasMakerNotes),
      sensitiveTagCount(sensitiveTagCount), entries(std::move(entries))
{
}

// Reads the flags and the count as they were given, not the entries, so it can be true while
// sensitiveEntries() is empty.
bool ImageMetadataSummary::hasSensitiveMetadata() const
{
    return hasGPS || hasCameraInfo || hasAuthorOrIPTC || hasMakerNotes || sensitiveTagCount > 0;
}

// Returns copies in their original order; together with generalEntries() it covers each entry
// exactly once.
std::vector<ImageMetadataEntry> ImageMetadataSummary::sensitiveEntries() const
{
    std::vector<ImageMetadataEntry> found;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                 [](const ImageMetadataEntry& entry) { return entry.isSensitive; });
    return found;
}

std::vector<ImageMetadataEntry> ImageMetadataSummary::generalEntries() const
{
    std::vector<ImageMetadataEntry> found;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                 [](const ImageMetadataEntry& entry) { return !entry.isSensitive; });
    return found;
}

std::int64_t MediaBatchResult::bytesSaved() const
{
    // For 900 bytes before and 1000 after, the difference of -100 becomes 0.
    return std::max<std::int64_t>(totalBytesBefore - totalBytesAfter, 0);
}

int MediaBatchResult::savingsPercent() const
{
    const std::int64_t saved = bytesSaved();
    // The size before is the divisor below, so zero must leave here. As an example of the
    // rounding, 1000 bytes shrunk to 875 save 12.5 percent, returned as 13.
    if (totalBytesBefore <= 0 || saved == 0) return 0;
    // std::round takes halves away from zero.
    return static_cast<int>(std::round(static_cast<double>(saved) / static_cast<double>(totalBytesBefore) * 100.0));
}

}  // namespace quorvex
