#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/TransferRecords.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The formats images are converted to.
enum class ImageOutputFormat { jpeg, png, heic, tiff };

template <>
struct RawValues<ImageOutputFormat> {
    static constexpr std::array<std::pair<ImageOutputFormat, std::string_view>, 4> table{{
        {ImageOutputFormat::jpeg, "jpeg"},
        {ImageOutputFormat::png, "png"},
        {ImageOutputFormat::heic, "heic"},
        {ImageOutputFormat::tiff, "tiff"},
    }};
};

namespace ImageOutputFormats {

// The type identifier handed to the image encoder.
[[nodiscard]] std::string_view utTypeIdentifier(ImageOutputFormat format);
// Extension of the written file ("jpg" for JPEG).
[[nodiscard]] std::string_view fileExtension(ImageOutputFormat format);
// Fixed English label, also used in failure texts.
[[nodiscard]] std::string_view displayName(ImageOutputFormat format);
// Whether the quality setting applies.
[[nodiscard]] bool supportsLossyQuality(ImageOutputFormat format);

}  // namespace ImageOutputFormats

// Longest side of a converted image in pixels; the raw value is that number, 0 keeps the size.
enum class ImageResizePreset : int { original = 0, px2560 = 2560, px1920 = 1920, px1280 = 1280, px800 = 800 };

namespace ImageResizePresets {

[[nodiscard]] constexpr int rawValue(ImageResizePreset preset) { return static_cast<int>(preset); }

[[nodiscard]] constexpr std::array<ImageResizePreset, 5> allCases()
{
    return {ImageResizePreset::original, ImageResizePreset::px2560, ImageResizePreset::px1920,
            ImageResizePreset::px1280, ImageResizePreset::px800};
}

// Exactly the raw values of the cases; absent for any other number.
[[nodiscard]] constexpr std::optional<ImageResizePreset> fromRawValue(int raw)
{
    for (const auto preset : allCases())
        if (rawValue(preset) == raw) return preset;
    return std::nullopt;
}

}  // namespace ImageResizePresets

// Codes as its raw number.
void to_json(Json& json, ImageResizePreset preset);
void from_json(const Json& json, ImageResizePreset& preset);

// The group of a metadata tag. The order matches the "exif.category." keys, which are found by position.
enum class ImageMetadataCategory { gps, camera, device, author, makerNotes, general };

template <>
struct RawValues<ImageMetadataCategory> {
    static constexpr std::array<std::pair<ImageMetadataCategory, std::string_view>, 6> table{{
        {ImageMetadataCategory::gps, "gps"},
        {ImageMetadataCategory::camera, "camera"},
        {ImageMetadataCategory::device, "device"},
        {ImageMetadataCategory::author, "author"},
        {ImageMetadataCategory::makerNotes, "makerNotes"},
        {ImageMetadataCategory::general, "general"},
    }};
};

struct ImageConversionOptions {
    static constexpr double defaultQuality = 0.85;

    // Quality is kept within 0.2...1.0 (not a number becomes 0.2); assigning it later is not checked.
    ImageConversionOptions(ImageOutputFormat format, double quality, ImageResizePreset maxDimension, bool stripMetadata,
                           bool saveIntoSubfolder);
    ImageConversionOptions(ImageOutputFormat format, ImageResizePreset maxDimension, bool stripMetadata,
                           bool saveIntoSubfolder);

    ImageOutputFormat format;
    double quality;
    ImageResizePreset maxDimension;
    bool stripMetadata;
    bool saveIntoSubfolder;

    bool operator==(const ImageConversionOptions&) const = default;
};

struct ImageMetadataEntry {
    // `id` is the category's raw value, ".", and the key.
    ImageMetadataEntry(ImageMetadataCategory category, std::string key, std::string value, bool isSensitive);

    std::string id;
    ImageMetadataCategory category;
    std::string key;
    std::string value;
    bool isSensitive;

    bool operator==(const ImageMetadataEntry&) const = default;
};

// One image's metadata.
struct ImageMetadataSummary {
    // `id` is the file's path.
    ImageMetadataSummary(std::string filePath, std::string fileName, std::int64_t fileSize, int pixelWidth,
                         int pixelHeight, bool hasGPS, std::optional<std::string> gpsSummary,
                         std::optional<double> gpsLatitude, std::optional<double> gpsLongitude, bool hasCameraInfo,
                         std::optional<std::string> cameraDescription, bool hasAuthorOrIPTC, bool hasMakerNotes,
                         int sensitiveTagCount, std::vector<ImageMetadataEntry> entries = {});

    std::string id;
    std::string filePath;
    std::string fileName;
    std::int64_t fileSize;
    // 0 when the image does not state its size.
    int pixelWidth;
    int pixelHeight;
    bool hasGPS;
    std::optional<std::string> gpsSummary;
    std::optional<double> gpsLatitude;
    std::optional<double> gpsLongitude;
    bool hasCameraInfo;
    std::optional<std::string> cameraDescription;
    bool hasAuthorOrIPTC;
    bool hasMakerNotes;
    int sensitiveTagCount;
    std::vector<ImageMetadataEntry> entries;
    // Why the image could not be read (damaged, cut short); its other fields then say no more
    // than its name and size.
    std::optional<QuorvexError> failure;

    [[nodiscard]] bool hasSensitiveMetadata() const;
    [[nodiscard]] std::vector<ImageMetadataEntry> sensitiveEntries() const;
    [[nodiscard]] std::vector<ImageMetadataEntry> generalEntries() const;

    bool operator==(const ImageMetadataSummary&) const = default;
};

struct MediaBatchFailure {
    std::string sourcePath;
    QuorvexError error;

    bool operator==(const MediaBatchFailure&) const = default;
};

// The outcome of cleaning or converting a batch of images.
struct MediaBatchResult {
    std::vector<std::string> outputURLs;
    std::vector<MediaBatchFailure> failures;
    std::int64_t totalBytesBefore = 0;
    std::int64_t totalBytesAfter = 0;
    int totalTagsStripped = 0;

    // Never negative: output that grew saved nothing.
    [[nodiscard]] std::int64_t bytesSaved() const;
    // Whole percent of the size before, halves rounded away from zero.
    [[nodiscard]] int savingsPercent() const;

    bool operator==(const MediaBatchResult&) const = default;
};

// What a permanent delete would remove.
struct PermanentDeleteEstimate {
    std::int64_t topLevelCount = 0;
    std::int64_t totalBytes = 0;
    bool containsLockedItems = false;
    bool containsCloudOnlyItems = false;

    bool operator==(const PermanentDeleteEstimate&) const = default;
};

// What a permanent delete did.
struct PermanentDeleteReport {
    std::vector<std::string> deletedPaths;
    std::vector<MoveItemFailure> failures;
    std::int64_t unlockedCount = 0;
    // Items removed inside folders that could not be removed whole (they are failures).
    std::int64_t removedInsideCount = 0;
    // Including what went inside those folders.
    std::int64_t totalBytesFreed = 0;
    // Why the delete could not be written to the history.
    std::optional<QuorvexError> historyError;
    // The history entry written for the delete; absent when nothing was deleted or it could not be written.
    std::optional<FileOperationRecord> record;

    [[nodiscard]] int deletedCount() const { return static_cast<int>(deletedPaths.size()); }

    bool operator==(const PermanentDeleteReport&) const = default;
};

// One file checked against an expected digest.
struct ChecksumVerificationResult {
    std::string filePath;
    std::string fileName;
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;
    std::string expectedHash;
    // Empty when no digest was computed.
    std::string actualHash;
    bool isMatch = false;

    bool operator==(const ChecksumVerificationResult&) const = default;
};

}  // namespace quorvex
