#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {
class RegularFile;
}

namespace quorvex::ImageMetadataInspection {

// One metadata value as the image library hands it over.
struct PropertyValue {
    enum class Kind { text, number, list, data, other };

    Kind kind = Kind::text;
    std::string text;                     // text; the description of `other`
    double number = 0;                    // number
    std::vector<PropertyValue> elements;  // list
    std::size_t byteCount = 0;            // data

    static PropertyValue makeText(std::string text) { return {Kind::text, std::move(text)}; }
    static PropertyValue makeNumber(double number) { return {Kind::number, {}, number}; }
    static PropertyValue makeList(std::vector<PropertyValue> elements)
    {
        return {Kind::list, {}, 0, std::move(elements)};
    }
    static PropertyValue makeData(std::size_t byteCount) { return {Kind::data, {}, 0, {}, byteCount}; }
    static PropertyValue makeOther(std::string description) { return {Kind::other, std::move(description)}; }

    bool operator==(const PropertyValue&) const = default;
};

// Keys are the image library's tag names, in plain byte order.
using PropertyMap = std::map<std::string, PropertyValue>;

// What the container says about image 0, read without decoding pixels. Each group is absent
// when the file has none.
struct ImageProperties {
    int pixelWidth = 0;
    int pixelHeight = 0;
    std::optional<std::string> colorModel;   // "RGB", "Gray", "CMYK", "Lab"
    std::optional<std::string> profileName;  // the colour profile's description
    std::optional<double> depth;             // bits per sample
    std::optional<double> dpiWidth;

    std::optional<PropertyMap> gps;         // Exif GPS IFD
    std::optional<PropertyMap> exif;        // Exif IFD
    std::optional<PropertyMap> tiff;        // IFD0, without the tags that only describe the pixel layout
    std::optional<PropertyMap> iptc;        // IPTC datasets; repeated ones as a list
    std::optional<PropertyMap> makerApple;  // Apple's maker note
    std::optional<PropertyMap> exifAux;     // other cameras' maker notes
    // The other containers cleaning removes: XMP, comments, text chunks, Photoshop resources,
    // further images. Repeated keys as a list.
    std::optional<PropertyMap> carried;
};

// Tag names of the groups above.
namespace Keys {
inline constexpr std::string_view gpsLatitude = "GPSLatitude";
inline constexpr std::string_view gpsLatitudeRef = "GPSLatitudeRef";
inline constexpr std::string_view gpsLongitude = "GPSLongitude";
inline constexpr std::string_view gpsLongitudeRef = "GPSLongitudeRef";
inline constexpr std::string_view gpsAltitude = "GPSAltitude";
inline constexpr std::string_view tiffMake = "Make";
inline constexpr std::string_view tiffModel = "Model";
inline constexpr std::string_view tiffArtist = "Artist";
inline constexpr std::string_view tiffCopyright = "Copyright";
inline constexpr std::string_view tiffSoftware = "Software";
inline constexpr std::string_view exifLensModel = "LensModel";
inline constexpr std::string_view exifDateTimeOriginal = "DateTimeOriginal";
inline constexpr std::string_view exifExposureTime = "ExposureTime";
inline constexpr std::string_view exifFNumber = "FNumber";
inline constexpr std::string_view exifFocalLength = "FocalLength";
inline constexpr std::string_view exifFocalLenIn35mmFilm = "FocalLengthIn35mmFilm";
// The general entries the summary writes itself.
inline constexpr std::string_view dimensions = "Dimensions";
inline constexpr std::string_view fileSize = "FileSize";
}  // namespace Keys

// Absent when the file cannot be opened as an image (or is no regular file: a FIFO is never
// opened, a device never read). Metadata the metadata library cannot read leave their groups absent.
[[nodiscard]] std::optional<ImageProperties> readProperties(const std::filesystem::path& path);
[[nodiscard]] std::optional<ImageProperties> readProperties(const RegularFile& file);

// One value as display text.
[[nodiscard]] std::string formatMetadataValue(const PropertyValue& value, std::string_view key);

// The summary of an image whose properties were read; `path` is standardized.
[[nodiscard]] ImageMetadataSummary summarize(const std::string& path, std::int64_t fileSize,
                                             const ImageProperties& properties);

}  // namespace quorvex::ImageMetadataInspection
