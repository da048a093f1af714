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

// One entry of a container: where it starts, where its header ends and its body begins, where
// it ends.
struct Entry {
    std::size_t start = 0;
    std::size_t body = 0;
    std::size_t end = 0;
};

// Every entry of the container after the signature, nested ones included: JPEG segments (the
// TIFF inside an Exif segment, the scan's end, a picture appended after the end), PNG chunks, GIF
// blocks, their colour tables and sub-blocks, RIFF chunks, HEIF boxes (those inside meta, iprp,
// ipco and iinf, the items of iloc), TIFF directories, their entries, the values and directories
// they point to, and the strips or tiles they name. Empty for anything else.
[[nodiscard]] std::vector<Entry> entriesOf(const std::string& bytes);

// Where each entry starts, inside the file.
[[nodiscard]] std::vector<std::size_t> entryBoundaries(const std::string& bytes);

// Every cut at an entry boundary, then for each entry a byte changed in the middle of its header
// and one in the middle of its body, and one in the middle of the file.
[[nodiscard]] std::vector<Copy> copiesOf(const std::string& bytes);

}  // namespace quorvex::testing::ImageDamage
