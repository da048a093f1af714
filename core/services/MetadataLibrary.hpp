#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Exiv2 {
class Image;
}

namespace quorvex {
class RegularFile;
}

// The image metadata library on its own, without an image decoder: what needs no more than a
// photo's tags (the dates of a batch rename) stays light to load.
namespace quorvex::MetadataLibrary {

// Sets the library up once per process, before any thread uses it (its XMP parser must be
// initialised before concurrent use).
void prepare();

// Runs `read` on the file as the metadata library reads it, its metadata read; false when the
// library doesn't know the format. Of a TIFF only the first directory's metadata are read (the
// library would copy the pixels of further pages, taking them for thumbnails); of a JPEG with
// more metadata segments than memory should hold, those up to a budget. Throws what the library
// throws for a damaged file, and ImageContainers::ImageFailure for a damaged or cut container.
bool readMetadata(const RegularFile& file, const std::function<void(Exiv2::Image&)>& read);

// The text of the photo's EXIF DateTimeOriginal, else DateTimeDigitized, as written (trailing
// NULs cut); nothing when the file holds neither as text or cannot be read as an image.
[[nodiscard]] std::optional<std::string> captureDateText(const RegularFile& file);

}  // namespace quorvex::MetadataLibrary
