#pragma once

#include "core/services/ImageContainers.hpp"

#include <optional>
#include <vector>

namespace quorvex {
class RegularFile;
class StagedFile;
}  // namespace quorvex

// TIFF files page by page, through the TIFF library, never holding a page whole.
namespace quorvex::TIFFPages {

// How each page of the main chain stores its samples; absent for a file that is no readable TIFF.
[[nodiscard]] std::optional<std::vector<ImageContainers::PageStorage>> storageOf(int descriptor);

// What the pages after the first carry besides their pixels (texts, EXIF and GPS directories, XMP,
// IPTC, Photoshop resources, colour profile texts), keyed by page: "Page 2.Artist". Empty for a
// file that is no readable TIFF.
[[nodiscard]] std::vector<ImageContainers::Carried> laterPagesCarry(int descriptor);

// Copies every page of the main chain into `output` with only the tags that say how its pixels
// are stored and shown (layout, compression, palette, colour profile without its texts, resolution,
// orientation):
// the compressed strips or tiles are copied as they are, a piece at a time. EXIF, GPS, XMP, IPTC,
// Photoshop resources, texts, dates and sub-images stay behind. Throws std::runtime_error naming
// the reason.
void copyWithoutMetadata(const RegularFile& source, StagedFile& output);

}  // namespace quorvex::TIFFPages
