// Damaged pictures: a length that states more than the file holds, a file cut short, a changed
// byte. Cleaning and conversion refuse them as damaged and write nothing; the inspector still
// lists the other files of its scan.

#include "core/services/MediaPrivacyService.hpp"

#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "tests/support/ImageDamage.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

void PrintTo(const MediaBatchFailure& failure, std::ostream* out);

namespace {

using testing::TemporaryFolder;
using Path = std::filesystem::path;

vips::VImage smallPicture()
{
    const vips::VImage xy = vips::VImage::xyz(64, 48);
    return (xy[0] * 4)
        .bandjoin(xy[1] * 5)
        .bandjoin(xy[0] * 0 + 90)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index) bytes[at + index] = static_cast<char>(value >> (24 - 8 * index));
}

void putLittleEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int index = 0; index < 4; ++index) bytes[at + index] = static_cast<char>(value >> (8 * index));
}

std::string bigEndian32(std::uint32_t value)
{
    std::string bytes(4, '\0');
    putBigEndian32(bytes, 0, value);
    return bytes;
}

// A picture saved as `suffix`, then changed by `damage`.
struct LengthFault {
    std::string name;
    std::string suffix;
    std::function<void(std::string&)> damage;
};

// In every container we read, one length or offset field that states far more than the file holds.
std::vector<LengthFault> lengthFaults()
{
    constexpr std::uint32_t huge = 0x55000000;  // 1.4 GB
    return {
        // A text chunk of 1.4 GB in a file of a few hundred bytes.
        {"text-chunk.png", ".png",
         [](std::string& bytes) {
             const std::string text = "tEXtAuthor" + std::string(1, '\0') + "Jane";
             bytes.insert(33, bigEndian32(huge) + text + bigEndian32(0));
         }},
        // A comment segment of 65,535 bytes in a file of about a thousand.
        {"comment.jpg", ".jpg",
         [](std::string& bytes) { bytes.insert(2, std::string("\xFF\xFE\xFF\xFF", 4) + "Jane"); }},
        // The first directory's entry count, and one tag's value count.
        {"entries.tif", ".tif",
         [](std::string& bytes) {
             const std::uint32_t directory =
                 static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8);
             bytes[directory] = bytes[directory + 1] = '\xFF';
         }},
        {"tag-count.tif", ".tif",
         [](std::string& bytes) {
             const std::uint32_t directory =
                 static_cast<unsigned char>(bytes[4]) | (static_cast<unsigned char>(bytes[5]) << 8);
             putLittleEndian32(bytes, directory + 2 + 4, huge);
         }},
        // A comment whose sub-block runs past the end, in place of the trailer.
        {"comment.gif", ".gif",
         [](std::string& bytes) {
             bytes.pop_back();
             bytes += std::string("\x21\xFE\xFF", 3) + "Jane";
         }},
        // The orientation entry with a type no TIFF defines: how long its value is can't be told,
        // and the TIFF library passes over it with a warning.
        {"entry-type.tif", ".tif",
         [](std::string& bytes) {
             const auto u16 = [&](std::size_t at) {
                 return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
             };
             const std::size_t directory = u16(4);
             std::size_t entry = directory + 2;
             while (u16(entry) != 274) entry += 12;
             bytes[entry + 2] = '\x56';
         }},
        {"riff.webp", ".webp", [](std::string& bytes) { putLittleEndian32(bytes, 4, huge); }},
        {"chunk.webp", ".webp", [](std::string& bytes) { putLittleEndian32(bytes, 16, huge); }},
        {"box.heic", ".heic", [](std::string& bytes) { putBigEndian32(bytes, bytes.find("mdat") - 4, huge); }},
    };
}

std::size_t gifColourTableSize(unsigned char flags)
{
    return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0;
}

// Where a GIF's first block starts, after its header and global colour table.
std::size_t globalColourTableEnd(const std::string& bytes)
{
    return 13 + gifColourTableSize(static_cast<unsigned char>(bytes.at(10)));
}

// The first bytes of a GIF's first frame's coded data, found by walking its blocks.
std::size_t firstFrameData(const std::string& bytes)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes.at(at)); };
    std::size_t at = globalColourTableEnd(bytes);
    while (byte(at) == 0x21) {
        at += 2;
        while (byte(at) != 0) at += 1 + byte(at);
        ++at;
    }
    at += 10 + gifColourTableSize(byte(at + 9));
    return at + 2;  // past the code size and the first sub-block's length
}

// Damage the structure walk can't see: only decoding, the checksums or the codes tell.
std::vector<LengthFault> codingFaults()
{
    return {
        // The scan cut short: no end of image.
        {"cut-scan.jpg", ".jpg", [](std::string& bytes) { bytes.resize(bytes.size() * 2 / 3); }},
        // Bytes between two segments, which the decoder warns of and passes over.
        {"stray-bytes.jpg", ".jpg",
         [](std::string& bytes) { bytes.insert(bytes.find("\xFF\xC4", 2), std::string("\x12\x34\x56", 3)); }},
        {"checksum.png", ".png", [](std::string& bytes) { bytes[bytes.size() - 13] ^= 0x5A; }},
        {"cut.gif", ".gif", [](std::string& bytes) { bytes.resize(bytes.size() * 2 / 3); }},
        // Whole but for its trailer: refused, never completed.
        {"no-trailer.gif", ".gif", [](std::string& bytes) { bytes.pop_back(); }},
        // A code the decoder does not have yet.
        {"code.gif", ".gif",
         [](std::string& bytes) {
             const std::size_t data = firstFrameData(bytes);
             bytes[data] = bytes[data + 1] = '\xFF';
         }},
        {"cut.webp", ".webp", [](std::string& bytes) { bytes.resize(bytes.size() * 2 / 3); }},
        // The key frame's start code.
        {"start-code.webp", ".webp", [](std::string& bytes) { bytes[bytes.find("VP8 ") + 11] ^= 0x40; }},
    };
}

class DamagedImageTests : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TemporaryFolder sharedState;
    MediaPrivacyService service{SecurityBookmarkManager(SharedContainerStore(sharedState / "shared", true, true))};

    Path make(const LengthFault& fault)
    {
        const Path work = folder / "work";
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        const Path image = work / fault.name;
        smallPicture().write_to_file((folder / ("whole" + fault.suffix)).c_str());
        std::string bytes = testing::readFile(folder / ("whole" + fault.suffix));
        fault.damage(bytes);
        testing::writeFile(image, bytes);
        return image;
    }

    void expectEveryWorkRefuses(const Path& image)
    {
        const std::string bytes = testing::readFile(image);
        expectRefusedAsDamaged(service.stripMetadata({image}, false), image, bytes);
        expectRefusedAsDamaged(service.stripMetadata({image}, true), image, bytes);
        const ImageConversionOptions toJPEG(ImageOutputFormat::jpeg, ImageResizePreset::original, true, false);
        expectRefusedAsDamaged(service.convertImages({image}, toJPEG), image, bytes);
    }

    // Nothing but the image itself is left in its folder, as it was.
    static void expectRefusedAsDamaged(const MediaBatchResult& result, const Path& image, const std::string& bytes)
    {
        ASSERT_EQ(result.failures.size(), 1u) << ::testing::PrintToString(result.outputURLs);
        EXPECT_EQ(result.failures[0].error, QuorvexError::imageFailed(image.string(), ImageFault::damaged))
            << QuorvexException(result.failures[0].error).what();
        EXPECT_TRUE(result.outputURLs.empty());
        EXPECT_EQ(testing::readFile(image), bytes);
        EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(image.parent_path()),
                                std::filesystem::recursive_directory_iterator()),
                  1);
    }
};

// A length field is checked against what the file holds before anything is read into memory for
// it: the file is refused as damaged, by cleaning and by conversion.
TEST_F(DamagedImageTests, ALengthPastTheEndOfTheFileIsRefusedAsDamaged)
{
    for (const LengthFault& fault : lengthFaults()) {
        SCOPED_TRACE(fault.name);
        expectEveryWorkRefuses(make(fault));
    }
}

// Cleaning and conversion decode the picture once before writing anything: a picture cut short,
// a checksum or a code that fails, a decoder's warning, is refused as damaged.
TEST_F(DamagedImageTests, APictureThatDoesNotDecodeCleanlyIsRefusedAsDamaged)
{
    for (const LengthFault& fault : codingFaults()) {
        SCOPED_TRACE(fault.name);
        expectEveryWorkRefuses(make(fault));
    }
}

// Each format cut at every entry boundary of its container, nested ones included, and with a byte
// changed in the header and the body of each entry: every cut is refused as damaged; a changed
// byte is refused, or cleaned into a file that carries none of the source's metadata.
TEST_F(DamagedImageTests, EveryDamagedCopyIsRefusedOrCleanedWhole)
{
    for (const std::string suffix : {".jpg", ".png", ".tif", ".gif", ".webp", ".heic"}) {
        SCOPED_TRACE(suffix);
        vips::VImage picture = smallPicture().copy();
        picture.set("exif-ifd0-Artist", "Jane Private");
        const Path whole = folder / ("whole" + suffix);
        picture.write_to_file(whole.c_str());
        std::string bytes = testing::readFile(whole);
        // A GIF carries its personal text in a comment, after the global colour table.
        if (suffix == ".gif") bytes.insert(globalColourTableEnd(bytes), std::string("\x21\xFE\x0CJane Private\0", 16));
        const auto copies = testing::ImageDamage::copiesOf(bytes);
        ASSERT_GE(copies.size(), 4u) << "too few entries found to cut at";
        // Cleaning a HEIC encodes it again, which is slow: every fourth copy samples it here, the
        // bench walks them all.
        const std::size_t stride = suffix == ".heic" ? 4 : 1;
        for (std::size_t index = 0; index < copies.size(); index += stride) {
            const auto& copy = copies[index];
            SCOPED_TRACE(copy.describe());
            const Path work = folder / "work";
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work);
            const Path image = work / ("damaged" + suffix);
            testing::writeFile(image, copy.bytes);

            const auto result = service.stripMetadata({image}, false);

            if (copy.kind == testing::ImageDamage::Copy::Kind::cut) {
                expectRefusedAsDamaged(result, image, copy.bytes);
            } else if (result.failures.empty()) {
                ASSERT_EQ(result.outputURLs.size(), 1u);
                EXPECT_EQ(testing::readFile(result.outputURLs[0]).find("Jane Private"), std::string::npos);
            } else {
                EXPECT_TRUE(result.outputURLs.empty());
            }
        }
    }
}

// A damaged file among others: the others are still listed, the damaged one says why.
TEST_F(DamagedImageTests, ADamagedFileLeavesTheRestOfTheScanListed)
{
    const auto faults = lengthFaults();
    const Path damaged = make(faults.front());
    const Path before = folder / "before.jpg";
    const Path after = folder / "after.png";
    for (const Path& image : {before, after}) {
        vips::VImage picture = smallPicture().copy();
        picture.set("png-comment-0-Author", "Jane Private");
        picture.set("exif-ifd0-Artist", "Jane Private");
        picture.write_to_file(image.c_str());
    }

    const auto summaries = service.inspectMetadata({before, damaged, after});

    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].filePath, before.string());
    EXPECT_EQ(summaries[2].filePath, after.string());
    for (const std::size_t whole : {0u, 2u}) {
        EXPECT_EQ(summaries[whole].failure, std::nullopt);
        EXPECT_EQ(summaries[whole].pixelWidth, 64);
        EXPECT_GT(summaries[whole].sensitiveTagCount, 0);
    }
    EXPECT_EQ(summaries[1].filePath, damaged.string());
    EXPECT_EQ(summaries[1].failure, QuorvexError::imageFailed(damaged.string(), ImageFault::damaged));
    EXPECT_EQ(summaries[1].fileSize, static_cast<std::int64_t>(std::filesystem::file_size(damaged)));
    EXPECT_EQ(summaries[1].sensitiveTagCount, 0);
}

}  // namespace
}  // namespace quorvex
