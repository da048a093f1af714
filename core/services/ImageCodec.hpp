#pragma once

#include "core/model/MediaToolRecords.hpp"
#include "core/services/ImageContainers.hpp"

#include <vips/vips8>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Exiv2 {
class ExifData;
}

namespace quorvex {
class RegularFile;
class StagedFile;
}  // namespace quorvex

namespace quorvex::ImageCodec {

// The image library, set up once per process; false when it cannot start.
[[nodiscard]] bool ready();

// Tags of a TIFF directory that say how the pixels are stored, not who made them or with what.
[[nodiscard]] bool isPixelLayoutTag(std::string_view tag);

// Adds the EXIF of an encoded block ("exif-data" of the image library, with or without its
// "Exif" header) to `exif`. Throws Exiv2::Error for a damaged block.
void decodeExifBlock(const std::vector<unsigned char>& block, Exiv2::ExifData& exif);

// Image 0 of an open file with its header read and no pixels decoded. Each call reads the file
// afresh, so a file replaced in the meantime is never answered from a cache. Throws
// ImageContainers::ImageFailure for a container that is damaged or ends early (before any library
// reads it), as do loadUpright and saveCleaned.
[[nodiscard]] std::optional<vips::VImage> openHeader(const RegularFile& file);

// A binary field of the header ("icc-profile-data"), absent when missing.
[[nodiscard]] std::optional<std::vector<unsigned char>> blob(const vips::VImage& image, const char* field);

// Pixels of one page of the header's image.
[[nodiscard]] std::int64_t pixelCount(const vips::VImage& header);

// Image 0 turned upright by its orientation tag and, with a preset, shrunk so that its longer
// side is at most the preset's (on load where the format allows, streaming otherwise); never
// enlarged. Absent when the file cannot be decoded.
[[nodiscard]] std::optional<vips::VImage> loadUpright(const RegularFile& file, ImageResizePreset maxDimension);

// What an encoded file carries besides its pixels.
enum class Metadata {
    // Only the colour profile's colours (its texts left out): no EXIF, XMP, IPTC or comments.
    profileOnly,
    // The source's EXIF, XMP and IPTC too, with the orientation set to upright.
    keep,
};

// Encodes `image` into `output`. `quality` (0...1) applies to the lossy formats. Throws
// vips::VError, Exiv2::Error or std::runtime_error.
void save(const vips::VImage& image, StagedFile& output, ImageOutputFormat format, double quality, Metadata metadata);

// What cleaning must not change: pages, size, samples, bit depth, colour space, and how each page
// stores its samples (bits per sample, photometric interpretation or palette, compression class).
struct Shape {
    int width = 0;
    int pageHeight = 0;
    int pages = 1;
    int bands = 0;
    VipsBandFormat format = VIPS_FORMAT_UCHAR;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_MULTIBAND;
    int storedBitDepth = 0;  // HEIF's own depth, 0 where the format has none
    std::vector<ImageContainers::PageStorage> storage;

    bool operator==(const Shape&) const = default;
};
// Whether `after` shows the picture of `before` as it was stored: equal but for lossy pages
// copied losslessly.
[[nodiscard]] bool keeps(const Shape& before, const Shape& after);
[[nodiscard]] std::optional<Shape> shapeOf(const RegularFile& file);
// Of the file written so far into `output`.
[[nodiscard]] std::optional<Shape> shapeOf(const StagedFile& output);

// Writes the source into `output` without any metadata container (EXIF, XMP, IPTC, Photoshop
// resources, comments, text chunks, further images, the colour profile's texts), the orientation
// and the profile's colours kept. JPEG, PNG and TIFF are copied a piece at a time with their
// pixel data untouched; without a `format`, a GIF is copied so, as a GIF; other formats are
// encoded again as `format` with every page, their bit depth and their palette, up to a file size
// (their decoders hold the whole file). Throws ImageContainers::CannotClean with the reason for
// what can't be cleaned as it is, other exceptions on failure.
void saveCleaned(const RegularFile& source, StagedFile& output, std::optional<ImageOutputFormat> format,
                 double quality);

// Runs work(0) ... work(count - 1) on the image library's own worker threads, at most one per
// core at a time, and returns when all ended. `started(i)` is called on the calling thread for
// every item in order, never before the item was handed to a worker, and all of them before
// the call returns. `work` must not throw; an exception of `started` stops handing out items
// and is thrown once the running ones ended.
void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& work,
                         const std::function<void(std::size_t)>& started);

}  // namespace quorvex::ImageCodec
