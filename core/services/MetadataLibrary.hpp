#pragma once

#include <optional>
#include <string>

namespace quorvex {
class RegularFile;
}

// The image metadata library on its own, without an image decoder: what needs no more than a
// photo's tags (the dates of a batch rename) stays light to load.
namespace quorvex::MetadataLibrary {

// Sets the library up once per process, before any thread uses it (its XMP parser must be
// initialised before concurrent use).
void prepare();

// The text of the photo's EXIF DateTimeOriginal, else DateTimeDigitized, as written (trailing
// NULs cut); nothing when the file holds neither as text or cannot be read as an image.
[[nodiscard]] std::optional<std::string> captureDateText(const RegularFile& file);

}  // namespace quorvex::MetadataLibrary
