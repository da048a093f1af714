#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Damaged copies of a picture along the "damage" dimension: the file cut at every entry boundary
// of its container, and one byte changed in its header and one in its body.
namespace quorvex::testing::ImageDamage {

struct Copy {
    enum class Kind { cut, headerByte, bodyByte };
    Kind kind = Kind::cut;
    std::size_t offset = 0;  // where it was cut, or the byte changed
    std::string bytes;

    [[nodiscard]] std::string describe() const;
};

// Where each entry of the container starts after the signature: JPEG segments (and the first
// scan's end), PNG chunks, GIF blocks and the trailer, RIFF chunks, HEIF boxes (and those in
// its meta box), TIFF directories and the strips or tiles they name. Empty for anything else.
[[nodiscard]] std::vector<std::size_t> entryBoundaries(const std::string& bytes);

// Every cut at an entry boundary, then a byte changed in the header (the first entry after the
// signature) and one in the middle of the file (the body).
[[nodiscard]] std::vector<Copy> copiesOf(const std::string& bytes);

}  // namespace quorvex::testing::ImageDamage
