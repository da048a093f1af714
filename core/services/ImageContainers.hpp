#pragma once

#include "core/base/QuorvexError.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvex {
class RegularFile;
class StagedFile;
}  // namespace quorvex

// The image files' own structure, read and written in pieces: which container a file is, how its
// pages store their samples, what it carries besides its pixels, and JPEG and PNG copies without it.
namespace quorvex::ImageContainers {

enum class Container { jpeg, png, tiff, gif, bmp, webp, heif, unknown };

// Why a file can't be cleaned as it is; the file stays as it was. `what()` is for the log.
struct CannotClean : std::runtime_error {
    CannotClean(CleanRefusal reason, const std::string& detail, std::int64_t limitBytes = 0)
        : std::runtime_error(detail), reason(reason), limitBytes(limitBytes)
    {
    }
    CleanRefusal reason;
    // For tooLargeToDecode: the largest file cleaned in its format.
    std::int64_t limitBytes;
};

// The image code could not work through a file (it knows no path: the caller names the image in
// the error it reports). `what()` is for the log.
struct ImageFailure : std::runtime_error {
    ImageFailure(ImageFault fault, const std::string& detail) : std::runtime_error(detail), fault(fault) {}
    ImageFault fault;
};

// Told by the first bytes of the file open on `descriptor`, never by its name.
[[nodiscard]] Container containerOf(int descriptor);

// Walks the container's own structure (JPEG segments, PNG chunks, TIFF directories and their
// tags, GIF blocks, RIFF chunks, HEIF boxes) and throws ImageFailure(damaged) when a length or an
// offset it states reaches past what the file holds, or the file ends before its container does.
// Run before any library reads the file: nothing is ever allocated for a length the file can't hold.
void requireWhole(int descriptor);

// Reads the whole file for what its coding can tell without decoding: every chunk's checksum of a
// PNG, every frame's codes of a GIF (each a code the decoder has, and pixels for the whole frame).
// Throws ImageFailure(damaged) at the first that fails; other containers pass.
void requireSoundCoding(int descriptor);

enum class Photometric { whiteIsZero, blackIsZero, rgb, palette, cmyk, ycbcr, lab, other };
enum class CompressionClass { lossless, lossy, bilevel };  // bilevel: the fax codes made for 1-bit pages

// How one page stores its samples.
struct PageStorage {
    int bitsPerSample = 8;
    Photometric photometric = Photometric::rgb;
    CompressionClass compression = CompressionClass::lossless;

    bool operator==(const PageStorage&) const = default;
};

// One entry per page (TIFF) or one for the whole image; absent when the file can't be read as its
// container. HEIF is described as lossy YCbCr of 8 bits: the image library tells its depth.
[[nodiscard]] std::optional<std::vector<PageStorage>> storageOf(int descriptor);

// Whether a page written as `after` keeps what `before` stored: the same samples, depth and
// compression class, or a lossless copy of a lossy page.
[[nodiscard]] bool keeps(const PageStorage& before, const PageStorage& after);

// One container of metadata that cleaning removes, as the inspector lists it.
struct Carried {
    std::string key;    // "PNG.Author", "XMP", "Comment", "TrailingImage", ...
    std::string value;  // the text where there is one, else a description such as "<120 bytes>"

    bool operator==(const Carried&) const = default;
};

// What a JPEG, PNG or GIF file carries that the EXIF and IPTC groups do not show: text chunks,
// XMP (extended XMP included), comments, application data, Photoshop resources, further images
// and data after the image, a PNG's own name for its colour profile. Empty for other containers
// and for a file that can't be read. Long texts are cut and many repeats of a key counted.
[[nodiscard]] std::vector<Carried> carriedBy(const RegularFile& file);

// A byte range of a file.
struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const Range&) const = default;
};

// The parts of a JPEG that reading its header needs, when its application and comment segments
// come to more than `budget` bytes (decoders keep them all in memory): the segments up to that
// budget, every other segment, and the rest of the file from the first scan. Empty when the file
// is within the budget or no JPEG: it is read as it is.
[[nodiscard]] std::vector<Range> jpegWithinBudget(int descriptor, std::uint64_t budget);
// The budget the readers of a JPEG's header keep to.
inline constexpr std::uint64_t jpegHeaderMetadataBudget = 16 << 20;

// Copies a JPEG or PNG into `output` without any metadata: the pixel data, the colour profile's
// colours (its texts left out) and what decoding needs are copied as they are, a piece at a
// time; a JPEG's further images and whatever follows the first image are left behind. An
// orientation other than upright is written again alone. Throws std::runtime_error for a file
// that is not a whole JPEG or PNG.
void copyJPEGWithoutMetadata(const RegularFile& source, StagedFile& output);
// The same into any sink, which takes the bytes a piece at a time.
using Sink = std::function<void(const unsigned char* data, std::size_t size)>;
void copyJPEGWithoutMetadata(const RegularFile& source, const Sink& sink);
void copyPNGWithoutMetadata(const RegularFile& source, StagedFile& output);
// Copies a GIF without its comment and application extensions: every frame, its palette, delay
// and transparency, and how often an animation loops, as they are.
void copyGIFWithoutMetadata(const RegularFile& source, StagedFile& output);

}  // namespace quorvex::ImageContainers
