#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <vips/vips8>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::ImageCodec {

// The image library, set up once per process; false when it cannot start.
[[nodiscard]] bool ready();

// The metadata library, set up once per process before any thread uses it (its XMP parser
// must be initialised before concurrent use).
void prepareMetadataLibrary();

// Image 0 with its header read and no pixels decoded. Each call reads the file afresh, so a
// file replaced in the meantime is never answered from a cache.
[[nodiscard]] std::optional<vips::VImage> openHeader(const std::filesystem::path& path);

// A binary field of the header ("icc-profile-data"), absent when missing.
[[nodiscard]] std::optional<std::vector<unsigned char>> blob(const vips::VImage& image, const char* field);

// Image 0 turned upright by its orientation tag and, with a preset, shrunk so that its longer
// side is at most the preset's; never enlarged. Absent when the file cannot be decoded.
[[nodiscard]] std::optional<vips::VImage> loadUpright(const std::filesystem::path& path,
                                                      ImageResizePreset maxDimension);

// What an encoded file carries besides its pixels.
enum class Metadata {
    // Only the colour profile: no EXIF, XMP, IPTC or comments.
    profileOnly,
    // The source's EXIF, XMP and IPTC too, with the orientation set to upright.
    keep,
};

// Encodes `image` into a new file at `path` (which must not exist). `quality` (0...1) applies to
// the lossy formats. Throws vips::VError or std::runtime_error; a partly written file may remain.
void save(const vips::VImage& image, const std::filesystem::path& path, ImageOutputFormat format, double quality,
          Metadata metadata);

// Runs work(0) ... work(count - 1) on the image library's own worker threads, at most one per
// core at a time, and returns when all ended. `started(i)` is called on the calling thread for
// every item in order, never before the item was handed to a worker, and all of them before
// the call returns. `work` must not throw; an exception of `started` stops handing out items
// and is thrown once the running ones ended.
void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& work,
                         const std::function<void(std::size_t)>& started);

}  // namespace quorvex::ImageCodec
