// Cleaning checked by an independent reader: exiftool lists what each cleaned file still carries.

#include "core/services/ImageCodec.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/MetadataLibrary.hpp"
#include "platform/RegularFile.hpp"

#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "tests/support/ColourProfiles.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <vips/vips8>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// Googletest looks this printer up by argument type when a test prints result.failures. It stands
// before the unnamed namespace because a declaration inside that one would name a different
// function, local to this file.
void PrintTo(const MediaBatchFailure& failure, std::ostream* out);

namespace {

using testing::TemporaryFolder;
using Path = std::filesystem::path;

// ---- exiftool -----------------------------------------------------------------------------------

std::string quoted(const std::string& text)
{
    std::string result = "'";
    // A single quote cannot be escaped within single quotes, so each one closes the quoting, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'. Everything else, spaces and
    // dollar signs included, reaches the command unchanged.
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// Runs a shell command, returning what it printed; its errors are kept apart.
std::string outputOf(const std::string& command)
{
    std::string output;
    // The redirection is put behind the whole text, so with a pipeline or a list of commands it
    // would apply to the last one only. Callers pass a single command.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    // Ends when a read returns nothing. The count is passed along with the buffer because the
    // output may hold null bytes and the buffer is not terminated.
    while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), count);
    ::pclose(pipe);
    return output;
}

// The version is printed as a number with a dot. If the command is not found, the shell's message
// goes to the error stream and the output stays empty, which reads as not installed.
bool exiftoolInstalled() { return outputOf("exiftool -ver").find('.') != std::string::npos; }

// Writes tags into a file in place. A failure here ends only this helper, not the test that called
// it; the test goes on, but is marked as failed.
void exiftool(const std::vector<std::string>& arguments, const Path& file)
{
    // Without -overwrite_original the tool would leave a backup copy beside the image, which would
    // still hold the old content.
    std::string command = "exiftool -q -q -overwrite_original";
    for (const std::string& argument : arguments) command += " " + quoted(argument);
    ASSERT_EQ(std::system((command + " " + quoted(file.string()) + " >/dev/null 2>&1").c_str()), 0) << command;
}

// One line of the listing, taken apart. The group tells where in the file the tag was found, so
// the same name can turn up in several groups.
struct Tag {
    std::string group;
    std::string name;
    std::string value;
};

// Every tag exiftool finds, duplicates and embedded images included: lines "[Group] Name : value".
std::vector<Tag> tagsIn(const Path& file)
{
    std::vector<Tag> tags;
    const std::string text = outputOf("exiftool -a -G1 -s -ee -u " + quoted(file.string()));
    std::size_t start = 0;
    while (start < text.size()) {
        // The last line may lack a newline; its end is then the end of the text, and start moves
        // past it, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view row(text.data() + start, end - start);
        start = end + 1;
        const std::size_t groupEnd = row.find(']');
        if (!row.starts_with('[') || groupEnd == std::string_view::npos) continue;
        // The name is padded with spaces on both sides. For "[IFD0]   Artist   : Jane Secret" the
        // bracket closes at 5, so the group is the four characters from 1, and the name runs from
        // the next non-space to the following space.
        const std::size_t nameStart = row.find_first_not_of(' ', groupEnd + 1);
        const std::size_t nameEnd = row.find(' ', nameStart);
        const std::size_t colon = row.find(':', nameEnd);
        // A search that starts from npos gives npos again, so one check after all three searches
        // is enough. Lines of another form are passed over rather than reported.
        if (nameStart == std::string_view::npos || nameEnd == std::string_view::npos || colon == std::string_view::npos)
            continue;
        // The value starts two characters after the colon. For an empty value that position can
        // lie beyond the row, where substr would throw, hence the limit to the row's size.
        tags.push_back({std::string(row.substr(1, groupEnd - 1)),
                        std::string(row.substr(nameStart, nameEnd - nameStart)),
                        std::string(row.substr(std::min(colon + 2, row.size())))});
    }
    return tags;
}

// The tags that tell something of a person, a place, a device or a time. The colour profile's own
// header (its maker, its date) is colour data and stays, and so do the EXIF tags that only describe
// the pixels (an encoder writes them).
std::vector<std::string> personalTags(const std::vector<Tag>& tags)
{
    // In these groups each tag counts as personal, whatever its name, apart from the pixel tags
    // below. Names are listed separately because groups such as IFD0 mix harmless tags with
    // telling ones.
    static const std::set<std::string> personalGroups{"ExifIFD",    "GPS",  "IPTC",       "Photoshop",
                                                      "InteropIFD", "MPF0", "MakerNotes", "PNG-tIME"};
    static const std::set<std::string> pixelExif{"ExifVersion", "ComponentsConfiguration", "FlashpixVersion",
                                                 "ColorSpace",  "ExifImageWidth",          "ExifImageHeight"};
    static const std::set<std::string> personalNames{
        "Artist",     "Author",         "Creator",        "Copyright",       "Comment",
        "By-line",    "Make",           "Model",          "SerialNumber",    "DateTimeOriginal",
        "CreateDate", "ModifyDate",     "DateTime",       "Description",     "ImageDescription",
        "Software",   "HasExtendedXMP", "ThumbnailImage", "ThumbnailOffset", "PreviewImage"};
    std::vector<std::string> found;
    for (const Tag& tag : tags) {
        // The System group describes the file on disk, such as its name and dates, and the
        // ExifTool group describes the tool. Neither is stored in the image, so cleaning cannot
        // remove them.
        if (tag.group == "System" || tag.group == "ExifTool" || tag.group.starts_with("ICC")) continue;
        // This has to come before the group check, because ExifIFD as a whole is listed as
        // personal and would take these tags with it.
        if (tag.group == "ExifIFD" && pixelExif.contains(tag.name)) continue;
        // The values are searched too, so a planted text is found even under a tag that neither
        // list knows.
        const bool personal = personalGroups.contains(tag.group) || tag.group.starts_with("XMP") ||
                              tag.group.starts_with("MPImage") || personalNames.contains(tag.name) ||
                              tag.name.starts_with("GPS") || tag.value.find("Secret") != std::string::npos ||
                              tag.value.find("SN998877") != std::string::npos;
        // The value is cut to 60 characters because one corpus file carries a description of
        // 100,000, which would swamp a failure message.
        if (personal) found.push_back("[" + tag.group + "] " + tag.name + ": " + tag.value.substr(0, 60));
    }
    return found;
}

// ---- The corpus ---------------------------------------------------------------------------------

vips::VImage picture(int width = 64, int height = 48, bool profile = true)
{
    // vips_init may be called repeatedly and returns 0 once the library is up, so each test can
    // ask for a picture without a shared setup step.
    EXPECT_EQ(vips_init("tests"), 0);
    const vips::VImage xy = vips::VImage::xyz(width, height);
    // Red grows from left to right, green from top to bottom, and blue stays at 128. At width 64
    // the last column has red 63 × 255 / 64, which is 251 as a byte. Gradients make shifted or
    // altered pixels visible to a comparison.
    vips::VImage image = (xy[0] * (255.0 / width)).bandjoin(xy[1] * (255.0 / height)).bandjoin(xy[0] * 0 + 128);
    // The bands come from a coordinate image, so they have to be declared as sRGB. The copy gives
    // this image a header of its own, which the profile below is then attached to.
    image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (profile) {
        const auto bytes = testing::srgbProfile();
        // The library takes its own copy of the bytes, as the vector ends with this block.
        vips_image_set_blob_copy(image.get_image(), "icc-profile-data", bytes.data(), bytes.size());
    }
    return image;
}

// Tags for EXIF, GPS, XMP, IPTC and the comment. The texts contain "Secret" or "SN998877", which
// personalTags and the byte searches look for; dates and coordinates are recognised by group or
// name. A new value needs one of these two ways to be noticed.
const std::vector<std::string> everyContainer{"-Artist=Jane Secret",
                                              "-Copyright=Jane Secret",
                                              "-Make=SecretCam",
                                              "-Model=SecretModel",
                                              "-SerialNumber=SN998877",
                                              "-DateTimeOriginal=2020:01:02 03:04:05",
                                              "-ModifyDate=2020:01:02 03:04:05",
                                              "-GPSLatitude=48.8583",
                                              "-GPSLatitudeRef=N",
                                              "-GPSLongitude=2.2944",
                                              "-GPSLongitudeRef=E",
                                              "-GPSAltitude=330",
                                              "-XMP:Creator=Jane Secret",
                                              "-XMP:City=Secretville",
                                              "-IPTC:By-line=Jane Secret",
                                              "-IPTC:City=Secretville",
                                              "-Comment=Jane Secret comment",
                                              "-ImageDescription=Jane Secret at the lake"};

// Takes the list by value, so adding to it leaves the shared everyContainer as it is for the next
// file.
std::vector<std::string> with(std::vector<std::string> arguments, std::initializer_list<std::string> more)
{
    arguments.insert(arguments.end(), more);
    return arguments;
}

// Values are given as int so that bytes above 127 can be written in braces without a narrowing
// error; only the low eight bits are kept.
void appendBytes(std::string& bytes, std::initializer_list<int> values)
{
    for (const int value : values) bytes += static_cast<char>(value);
}

// Most significant byte first, as the "MM" header of the MPF index demands: 50 becomes 00 00 00 32
// in hexadecimal.
void appendBigEndian32(std::string& bytes, std::uint32_t value)
{
    appendBytes(bytes, {int(value >> 24) & 0xFF, int(value >> 16) & 0xFF, int(value >> 8) & 0xFF, int(value) & 0xFF});
}

// A phone's picture: the main image, an MPF index after its start, and a second image with EXIF,
// GPS and an artist of its own after the first image's end.
void writeWithFurtherImage(const Path& path, const Path& scratch, bool tagged = true)
{
    picture(32, 24, false).jpegsave(scratch.c_str());
    // Without tags the second image is still valid and still indexed. This lets tests that only
    // need its presence run without exiftool.
    if (tagged) exiftool(everyContainer, scratch);
    const std::string second = testing::readFile(scratch);
    // The path must already hold a finished JPEG, since the sizes and offsets below are worked out
    // from its length. The scratch path must be a different one.
    const std::string first = testing::readFile(path);

    // The MPF segment: "MPF\0", then a big-endian TIFF header, and an index IFD of 3 entries.
    std::string mpf = "MPF";
    // Added on its own, because a string literal assigned to a std::string ends at its first null.
    mpf += '\0';
    // The length field counts its own two bytes but not the marker: 2 + 4 for the identifier, 8
    // for the TIFF header, 2 for the entry count, 36 for three entries, 4 for the next IFD and 32
    // for two image records, 88 in all. The bytes appended below have to add up to this.
    const std::size_t segmentLength = 2 + mpf.size() + 8 + 2 + 3 * 12 + 4 + 32;
    const std::size_t tiffStart = 2 + 4 + mpf.size();  // SOI, marker and length, "MPF\0"
    // Offsets in the index count from its TIFF header, not from the start of the file. With a
    // first image of 1000 bytes the second starts at 2 + 2 + 88 + 998 = 1090, and the header is at
    // 10, so 1080 is stored.
    const std::size_t secondOffset = 2 + 2 + segmentLength + (first.size() - 2) - tiffStart;
    mpf += "MM";
    // The rest of the TIFF header, 42 and the IFD's offset 8, followed by the number of entries,
    // 3.
    appendBytes(mpf, {0, 42, 0, 0, 0, 8, 0, 3});
    appendBytes(mpf, {0xB0, 0x00, 0, 7, 0, 0, 0, 4, '0', '1', '0', '0'});  // MPFVersion
    appendBytes(mpf, {0xB0, 0x01, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2});          // NumberOfImages
    appendBytes(mpf, {0xB0, 0x02, 0, 7, 0, 0, 0, 32});                     // MPEntry, at 50
    // The 32 bytes of records do not fit into the entry's four-byte value field, so it holds their
    // offset instead: 8 + 2 + 36 + 4 = 50, right behind the IFD.
    appendBigEndian32(mpf, 8 + 2 + 3 * 12 + 4);
    appendBytes(mpf, {0, 0, 0, 0});  // no further IFD
    appendBigEndian32(mpf, 0x20030000);
    // The first image grows by the inserted segment, 88 bytes and its two-byte marker, so its
    // recorded size is 90 more than what was read.
    appendBigEndian32(mpf, static_cast<std::uint32_t>(first.size() + 2 + segmentLength));
    // The first record's offset is 0, since that image begins the file; only the second record
    // needs a real one.
    appendBigEndian32(mpf, 0);
    appendBytes(mpf, {0, 0, 0, 0});
    appendBigEndian32(mpf, 0x00020000);
    appendBigEndian32(mpf, static_cast<std::uint32_t>(second.size()));
    appendBigEndian32(mpf, static_cast<std::uint32_t>(secondOffset));
    appendBytes(mpf, {0, 0, 0, 0});
    // The two bytes of the start marker must stay in front. The new segment follows, then the rest
    // of the first image, and the second image directly behind it.
    std::string bytes = first.substr(0, 2);
    appendBytes(bytes, {0xFF, 0xE2, int(segmentLength >> 8), int(segmentLength & 0xFF)});
    bytes += mpf + first.substr(2) + second;
    testing::writeFile(path, bytes);
    std::filesystem::remove(scratch);
}

// A 2 × 2 BMP of 24 bits (the format has no room for metadata).
void writeBMP(const Path& path)
{
    std::string bytes = "BM";
    // BMP numbers are stored with the least significant byte first, the reverse of
    // appendBigEndian32.
    const auto little32 = [&](std::uint32_t value) {
        appendBytes(bytes, {int(value) & 0xFF, int(value >> 8) & 0xFF, int(value >> 16) & 0xFF, int(value >> 24)});
    };
    // File size: 14 bytes of file header, 40 of image header and 16 of pixels, 70 in all. The
    // pixel offset written two fields later is therefore 54.
    little32(54 + 16);
    little32(0);
    little32(54);
    little32(40);
    little32(2);
    little32(2);
    // One plane and 24 bits per pixel, each a 16-bit field.
    appendBytes(bytes, {1, 0, 24, 0});
    for (int field = 0; field < 6; ++field) little32(0);
    // Each row is a red and a green pixel in blue, green, red order. That makes 6 bytes, and two
    // zeros fill it up to 8 because BMP rows end on a multiple of four.
    for (int row = 0; row < 2; ++row) appendBytes(bytes, {0, 0, 255, 0, 255, 0, 0, 0});
    testing::writeFile(path, bytes);
}

struct CorpusFile {
    std::string name;
    // Writes a complete image to the first path. The scratch path is for makers that need a helper
    // file and is ignored by the others.
    std::function<void(const Path&, const Path& scratch)> make;
};

std::vector<CorpusFile> corpus()
{
    // Builds a maker that saves the standard picture and then tags it. The options are a libvips
    // suffix such as "[compression=lzw]", put directly behind the file name. Captures are by value
    // because the maker runs after this lambda has returned.
    const auto saved = [](const char* options, std::vector<std::string> tags) {
        return [=](const Path& path, const Path&) {
            picture().write_to_file((path.string() + options).c_str());
            if (!tags.empty()) exiftool(tags, path);
        };
    };
    // A JPEG segment holds at most 65,533 bytes after its length field, so 100,000 forces a split.
    // Much more would not work: system() passes the whole command as one argument, which Linux
    // limits to 128 KiB with the usual 4 KiB pages.
    const std::string longText(100'000, 'x');
    return {
        // Extended XMP (the description is too long for one segment), a comment, IPTC and a
        // further image with its own metadata.
        {"phone.jpg",
         [=](const Path& path, const Path& scratch) {
             picture().jpegsave(path.c_str());
             exiftool(with(everyContainer, {"-XMP-dc:Description=" + longText}), path);
             // Comes after the tagging, because the index records the first image's size as it is
             // at this moment.
             writeWithFurtherImage(path, scratch);
         }},
        {"scan.jpeg", saved("", everyContainer)},
        // Text in tEXt, compressed (zTXt) and international (iTXt) chunks, and an eXIf chunk.
        {"shot.png", saved("", with(everyContainer, {"-PNG:Author=Jane Secret", "-PNG:Title=Jane Sécret"}))},
        {"packed.png",
         [=](const Path& path, const Path&) {
             picture().write_to_file(path.c_str());
             exiftool(with(everyContainer, {"-z", "-PNG:Author=Jane Secret", "-PNG:Source=SecretCam"}), path);
         }},
        {"print.tif", saved("[compression=lzw]", everyContainer)},
        {"pages.tiff",
         [=](const Path& path, const Path&) {
             const vips::VImage page = picture(64, 48, false);
             vips::VImage pages =
                 vips::VImage::arrayjoin({page, page, page, page, page, page}, vips::VImage::option()->set("across", 1))
                     .copy();
             // The six pages are stacked into one image of 64 × 288. This height tells the saver
             // to cut it into 288 / 48 = 6 pages; without it the file would have one tall page.
             pages.set("page-height", 48);
             pages.tiffsave(path.c_str(),
                            vips::VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE));
             exiftool(everyContainer, path);
         }},
        {"phone.heic", saved("", everyContainer)},
        {"phone.heif",
         [=](const Path& path, const Path&) {
             picture().heifsave(path.c_str(),
                                vips::VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
             exiftool(everyContainer, path);
         }},
        {"sticker.webp", saved("", everyContainer)},
        {"lossless.webp", saved("[lossless]", everyContainer)},
        {"badge.gif", saved("", {"-Comment=Jane Secret comment", "-XMP:Creator=Jane Secret"})},
        {"old.bmp", [](const Path& path, const Path&) { writeBMP(path); }},
    };
}

class ImageCleaningTests : public ::testing::Test {
protected:
    TemporaryFolder folder;
    TemporaryFolder sharedState;
    // Its shared state lies in a temporary folder, so tests leave the user's own alone. The folder
    // has to be declared before the service, whose initialiser uses it.
    MediaPrivacyService service{SecurityBookmarkManager(SharedContainerStore(sharedState / "shared", true, true))};
};

// Every format cleaning accepts, each carrying every container it can: after cleaning, exiftool
// finds nothing personal, in place or in the cleaned copy.
TEST_F(ImageCleaningTests, NoPersonalTagRemainsInAnyFormat)
{
    // Without the tool the corpus could be neither tagged nor read back, and an empty listing
    // would look just like a cleaned file.
    if (!exiftoolInstalled()) QUORVEX_CANNOT_RUN_HERE("exiftool is not installed (Debian: libimage-exiftool-perl)");
    std::vector<Path> images;
    for (const CorpusFile& file : corpus()) {
        SCOPED_TRACE(file.name);
        const Path image = folder / file.name;
        file.make(image, folder / "scratch.jpg");
        if (file.name != "old.bmp") {
            // Guards against an empty success: if tagging had silently done nothing, the checks
            // after cleaning would pass for any code. The BMP is exempt because it is written
            // without metadata.
            ASSERT_FALSE(personalTags(tagsIn(image)).empty()) << "the corpus carries nothing";
        }
        images.push_back(image);
    }
    ASSERT_FALSE(personalTags(tagsIn(folder / "phone.jpg")).empty());

    // All formats go through one call, so a file of one format must not disturb the handling of
    // the others.
    const auto result = service.stripMetadata(images, false);

    EXPECT_TRUE(result.failures.empty()) << ::testing::PrintToString(result.failures);
    // With one output demanded for each input, a file that was dropped without a failure cannot
    // slip past the loop below.
    ASSERT_EQ(result.outputURLs.size(), images.size());
    for (const std::string& output : result.outputURLs) {
        SCOPED_TRACE(output);
        EXPECT_EQ(personalTags(tagsIn(output)), std::vector<std::string>{});
        // The raw bytes are searched as well, for leftovers that no longer belong to a tag
        // exiftool can find. Compressed text would not show here, which is why the tag check is
        // needed too.
        const std::string bytes = testing::readFile(output);
        EXPECT_EQ(bytes.find("Secret"), std::string::npos);
        EXPECT_EQ(bytes.find("SN998877"), std::string::npos);
        EXPECT_TRUE(ImageCodec::ready());
        EXPECT_GT(vips::VImage::new_from_file(output.c_str()).width(), 0);
    }
}

// A file cut short in its image data is refused by cleaning as damaged, by its name (the window
// words it in the user's language). It stays as it was and nothing is written beside it.
TEST_F(ImageCleaningTests, AFileCutShortIsReportedAsDamaged)
{
    for (const char* name : {"cut.png", "cut.gif"}) {
        SCOPED_TRACE(name);
        // Emptied for each name, so the count of directory entries at the end concerns this file
        // alone.
        std::filesystem::remove_all(folder / "work");
        std::filesystem::create_directories(folder / "work");
        const Path image = folder / "work" / name;
        // Saved without a colour profile: in so small a picture the profile could take up much of
        // the file, and the cut at half its size might then fall into it rather than into the
        // image data.
        picture(64, 48, false).write_to_file(image.c_str());
        std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
        const auto cut = testing::readFile(image);

        const auto result = service.stripMetadata({image}, false);
        ASSERT_EQ(result.failures.size(), 1u);
        EXPECT_EQ(result.failures[0].error, QuorvexError::imageFailed(image.string(), ImageFault::damaged))
            << QuorvexException(result.failures[0].error).what();
        EXPECT_TRUE(result.outputURLs.empty());
        // Compared with the bytes read after the cut, which shows that the refused file was not
        // touched, let alone repaired.
        EXPECT_EQ(testing::readFile(image), cut);
        // Exactly one entry, the input itself: neither a partly written result nor a temporary
        // file may be left behind.
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(folder / "work"), std::filesystem::directory_iterator()),
            1);
    }
}

// ---- What the inspector lists -------------------------------------------------------------------

// A JPEG segment: marker, length and payload.
std::string segment(int marker, const std::string& payload)
{
    std::string bytes;
    // The length covers its own two bytes and the payload, high byte first. A payload of 20 bytes
    // gives 22, written 00 16 in hexadecimal. Payloads must stay within 65,533 bytes or the field
    // overflows.
    appendBytes(bytes, {0xFF, marker, int((payload.size() + 2) >> 8), int((payload.size() + 2) & 0xFF)});
    return bytes + payload;
}

std::map<std::string, std::string> carriedEntries(const ImageMetadataSummary& summary)
{
    // Only entries of the author category are kept. The map holds one value per key, so a key
    // listed twice would show its last value.
    std::map<std::string, std::string> found;
    for (const ImageMetadataEntry& entry : summary.entries)
        if (entry.category == ImageMetadataCategory::author) found[entry.key] = entry.value;
    return found;
}

// Text chunks, comments, extended XMP and further images are listed, counted, and gone after
// cleaning; the orientation stays.
TEST_F(ImageCleaningTests, InspectionListsWhatCleaningRemoves)
{
    vips::VImage image = picture(64, 48, false).copy();
    // libvips writes fields named png-comment, a number and a keyword as PNG text chunks, so this
    // test needs no exiftool to plant them.
    image.set("png-comment-0-Author", "Jane Secret");
    image.set("png-comment-1-Comment", "taken at home");
    const Path png = folder / "text.png";
    image.pngsave(png.c_str());

    const Path jpeg = folder / "phone.jpg";
    picture(64, 48, false).jpegsave(jpeg.c_str());
    std::string bytes = testing::readFile(jpeg);
    // Extended XMP begins with this identifier and a null, followed by a 32-character id, two
    // 4-byte numbers for total length and offset, and then the data.
    std::string extended = "http://ns.adobe.com/xmp/extension/";
    extended += '\0';
    extended += std::string(32, 'A') + std::string(8, '\0') + std::string(5000, 'x');
    std::string exif = "Exif";
    exif += std::string(2, '\0');
    // The smallest useful EXIF block: little-endian header, IFD at 8 with a single entry, tag
    // 0x0112 (orientation), type 3 for a 16-bit number, count 1, value 6, and no further IFD.
    appendBytes(exif, {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0});
    // Position 2 is right behind the start marker, where segments may be inserted without touching
    // the image data.
    bytes.insert(2, segment(0xE1, exif) + segment(0xFE, "Jane Secret was here") + segment(0xE1, extended));
    testing::writeFile(jpeg, bytes);
    const Path scratch = folder / "second.jpg";
    // Runs last, since it measures the JPEG including the segments just inserted.
    writeWithFurtherImage(jpeg, scratch, exiftoolInstalled());

    const auto summaries = service.inspectMetadata({png, jpeg});
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(carriedEntries(summaries[0]),
              (std::map<std::string, std::string>{{"PNG.Author", "Jane Secret"}, {"PNG.Comment", "taken at home"}}));
    // Each of the two text chunks counts once.
    EXPECT_EQ(summaries[0].sensitiveTagCount, 2);
    const auto jpegEntries = carriedEntries(summaries[1]);
    EXPECT_EQ(jpegEntries.at("Comment"), "Jane Secret was here");
    // The size counts what follows the identifier and its null: 32 + 8 + 5000 = 5040.
    EXPECT_EQ(jpegEntries.at("ExtendedXMP"), "<5040 bytes>");
    EXPECT_EQ(jpegEntries.at("FurtherImages"), "MPF");

    // Cleaned in place, so the loop below reads the same two paths again.
    const auto result = service.stripMetadata({png, jpeg}, true);
    ASSERT_EQ(result.outputURLs.size(), 2u) << ::testing::PrintToString(result.failures);
    for (const Path& cleaned : {png, jpeg}) {
        SCOPED_TRACE(cleaned);
        const auto summary = service.inspectMetadata({cleaned}).at(0);
        EXPECT_EQ(carriedEntries(summary), (std::map<std::string, std::string>{}));
        EXPECT_EQ(summary.sensitiveTagCount, 0);
        EXPECT_EQ(testing::readFile(cleaned).find("Secret"), std::string::npos);
    }
    // The JPEG's second image is gone, its orientation (6) stays.
    EXPECT_LT(std::filesystem::file_size(jpeg), 6000u);
    EXPECT_EQ(vips::VImage::new_from_file(jpeg.c_str()).get_int("orientation"), 6);
}

// A JPEG whose metadata segments come to more than the decoder should keep (here 21 MB of
// extended XMP) is inspected and cleaned with its header read past them.
TEST_F(ImageCleaningTests, JPEGMetadataPastTheBudgetIsReadAround)
{
    const Path jpeg = folder / "heavy.jpg";
    picture(64, 48, false).jpegsave(jpeg.c_str());
    const std::string plain = testing::readFile(jpeg);
    std::string extended = "http://ns.adobe.com/xmp/extension/";
    extended += '\0';
    // Fills each payload to 65,531 bytes, so the length field holds 65,533, just below its limit
    // of 65,535. With its marker a segment takes 65,535 bytes, and 320 of them make 20,971,200.
    extended += std::string(65533 - 2 - extended.size(), 'x');
    std::string heavy = plain.substr(0, 2);
    for (int index = 0; index < 320; ++index) heavy += segment(0xE1, extended);
    heavy += plain.substr(2);
    testing::writeFile(jpeg, heavy);

    const RegularFile file = RegularFile::open(jpeg);
    // With a budget of 1 MiB, about 16 of the 320 segments could fit.
    const auto ranges = ImageContainers::jpegWithinBudget(file.descriptor(), 1 << 20);
    std::uint64_t kept = 0;
    for (const auto& range : ranges) kept += range.length;
    EXPECT_EQ(ranges.size(), 2u);  // SOI and the segments within the budget, then the rest from the first scan
    // The ranges may go somewhat over the budget, but must stay far below the 21 MB in the file.
    EXPECT_LT(kept, plain.size() + (2u << 20));
    // With a budget of 64 MiB the metadata fits, and the answer is an empty list: there is nothing
    // to read around.
    EXPECT_EQ(ImageContainers::jpegWithinBudget(RegularFile::open(folder / "heavy.jpg").descriptor(), 64u << 20),
              std::vector<ImageContainers::Range>{});

    const auto summaries = service.inspectMetadata({jpeg});
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].pixelWidth, 64);
    // The total covers all 320 segments, also those the decoder is kept from: 320 × (65,531 − 35)
    // = 20,958,720. The 35 bytes are the identifier and its null in each segment.
    EXPECT_EQ(carriedEntries(summaries[0]).at("ExtendedXMP"),
              "<" + std::to_string(320 * (extended.size() - 35)) + " bytes>");
    // Decoded now, from the bytes saved before the segments were added, as the reference for the
    // comparison after cleaning.
    const vips::VImage before = vips::VImage::new_from_buffer(plain.data(), plain.size(), "").copy_memory();

    const auto result = service.stripMetadata({jpeg}, true);

    ASSERT_EQ(result.outputURLs, std::vector<std::string>{jpeg.string()}) << ::testing::PrintToString(result.failures);
    // Smaller than even the plain file, so none of the added segments can be left.
    EXPECT_LT(std::filesystem::file_size(jpeg), plain.size());
    // The largest difference over all pixels and bands is zero, so the picture was not compressed
    // again: a second lossy pass could shift values.
    EXPECT_EQ((vips::VImage::new_from_file(jpeg.c_str()) - before).abs().max(), 0.0);
}

// However many comment segments a JPEG holds (a file of 600 MB of them), the inspector keeps a
// few, cut to what can be shown, and counts the rest: what it holds never grows with the file.
TEST_F(ImageCleaningTests, ManyCommentsAreCountedRatherThanHeld)
{
    const Path jpeg = folder / "talkative.jpg";
    picture(64, 48, false).jpegsave(jpeg.c_str());
    const std::string plain = testing::readFile(jpeg);
    std::string commented = plain.substr(0, 2);
    // Each comment starts with its index, which shows below which of them were kept.
    for (int index = 0; index < 100; ++index)
        commented += segment(0xFE, std::to_string(index) + std::string(60000, 'c'));
    testing::writeFile(jpeg, commented + plain.substr(2));

    const auto summaries = service.inspectMetadata({jpeg});

    ASSERT_EQ(summaries.size(), 1u);
    const std::string comments = carriedEntries(summaries[0]).at("Comment");
    EXPECT_TRUE(comments.starts_with("0ccc")) << comments.substr(0, 40);
    // Of 100 comments 93 are only counted, so seven are shown, in the order of the file.
    EXPECT_TRUE(comments.ends_with("…, <93 more>")) << comments.substr(comments.size() - 40);
    // Seven comments at full length would be over 420,000 characters. A limit of 8,800 therefore
    // proves that each was cut, not merely that few were kept.
    EXPECT_LT(comments.size(), 8u * 1100);
    const auto result = service.stripMetadata({jpeg}, true);
    ASSERT_EQ(result.outputURLs.size(), 1u) << ::testing::PrintToString(result.failures);
    EXPECT_EQ(testing::readFile(jpeg).find("ccccc"), std::string::npos);
}

// A JPEG goes into a merged PDF without recompression, and without its metadata: no comment, EXIF
// or further image travels along unseen.
TEST_F(ImageCleaningTests, MergedJPEGsCarryNoMetadataIntoThePDF)
{
    const Path jpeg = folder / "phone.jpg";
    picture(64, 48, false).jpegsave(jpeg.c_str());
    std::string bytes = testing::readFile(jpeg);
    bytes.insert(2, segment(0xFE, "Jane Secret was here"));
    testing::writeFile(jpeg, bytes);
    writeWithFurtherImage(jpeg, folder / "second.jpg", exiftoolInstalled());
    // Tags the main image itself, so metadata sits in both images. Without exiftool the comment
    // inserted above still gives the test something to find.
    if (exiftoolInstalled()) exiftool({"-Artist=Jane Secret", "-GPSLatitude=48.8583", "-GPSLatitudeRef=N"}, jpeg);
    // Makes sure the text is there to lose; otherwise its absence from the PDF would prove
    // nothing.
    ASSERT_NE(testing::readFile(jpeg).find("Jane Secret"), std::string::npos);

    const auto merged = service.mergeToPDF({jpeg});

    EXPECT_TRUE(merged.leftOut.empty());
    const std::string pdf = testing::readFile(merged.outputURL);
    // The filter for JPEG data, which shows that the picture was embedded as JPEG rather than
    // decoded and packed in another way.
    EXPECT_NE(pdf.find("/DCTDecode"), std::string::npos);
    EXPECT_EQ(pdf.find("Jane Secret"), std::string::npos);
    EXPECT_EQ(pdf.find("Exif"), std::string::npos);
}

// ---- How pages are stored ------------------------------------------------------------------------

enum class Bilevel { faxG4, palette };

// `pages` pages of 64 × 48 at one bit per pixel, written by the TIFF library itself, each with an
// artist, a date and a description.
void writeBilevelTIFF(const Path& path, Bilevel kind, int pages)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // The three lists form a palette of two colours with 16-bit components: index 0 is blue (0, 0,
    // 65535) and index 1 is orange (65535, 30000, 0). One bit per pixel needs exactly two entries.
    std::vector<std::uint16_t> red{0, 65535};
    std::vector<std::uint16_t> green{0, 30000};
    std::vector<std::uint16_t> blue{65535, 0};
    for (int page = 0; page < pages; ++page) {
        // The fields are set anew in each round, because writing a directory starts an empty one
        // for the next page.
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 48);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        // 48 rows at 16 per strip make three strips a page, so reading back has to join several
        // pieces.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, page, pages);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Group 4 fax coding exists only for one-bit data, here with 0 as white. The other kind
        // uses a general packing and gets its meaning from the palette.
        if (kind == Bilevel::faxG4) {
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        } else {
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        }
        TIFFSetField(tiff, TIFFTAG_ARTIST, "Jane Secret");
        TIFFSetField(tiff, TIFFTAG_DATETIME, "2020:01:02 03:04:05");
        TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, "Jane Secret at the lake");
        for (std::uint32_t row = 0; row < 48; ++row) {
            // 64 pixels at one bit each fill eight bytes. The values depend on row, byte and page,
            // so a page that is swapped, repeated or shifted differs: row 1, byte 2 of page 1 is 7
            // + 26 + 29 = 62.
            std::array<unsigned char, 8> bits{};
            for (std::size_t byte = 0; byte < bits.size(); ++byte)
                bits[byte] =
                    static_cast<unsigned char>((row * 7 + byte * 13 + static_cast<unsigned>(page) * 29) & 0xFF);
            ASSERT_EQ(TIFFWriteScanline(tiff, bits.data(), row, 0), 1);
        }
        ASSERT_TRUE(TIFFWriteDirectory(tiff));
    }
    TIFFClose(tiff);
}

// What a TIFF page stores and shows, as the TIFF library reads it: fields and decoded data.
struct StoredPage {
    int bits = 0;
    int samples = 0;
    int compression = 0;
    int photometric = 0;
    // Holds all red values, then all green, then all blue; empty for pages without a palette.
    std::vector<std::uint16_t> palette;
    std::vector<unsigned char> data;
    bool hasArtist = false;
    bool hasDescription = false;
    // Compares all members, the two metadata flags included. A test that expects those to change
    // must adjust them first.
    bool operator==(const StoredPage&) const = default;
};

std::vector<StoredPage> storedPages(const Path& path)
{
    std::vector<StoredPage> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tiff, nullptr) << path;
    if (!tiff) return pages;
    // Opening the file has already read the first directory, so the page is handled before the
    // next one is asked for.
    do {
        StoredPage page;
        std::uint16_t value = 0;
        // The defaulted form supplies the standard's value where a file leaves the field out, so
        // an omitted field and one written with its default compare as equal.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &value);
        page.bits = value;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &value);
        page.samples = value;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &value);
        page.compression = value;
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &value);
        page.photometric = value;
        std::uint16_t* red = nullptr;
        std::uint16_t* green = nullptr;
        std::uint16_t* blue = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            // One entry per possible index: 2 at one bit, 256 at eight. The channels are copied
            // because the pointers lead into memory of the library that belongs to the current
            // directory.
            const std::size_t entries = std::size_t{1} << page.bits;
            for (const std::uint16_t* channel : {red, green, blue})
                page.palette.insert(page.palette.end(), channel, channel + entries);
        }
        char* text = nullptr;
        page.hasArtist = TIFFGetField(tiff, TIFFTAG_ARTIST, &text) != 0;
        page.hasDescription = TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) != 0;
        const bool tiled = TIFFIsTiled(tiff) != 0;
        const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
        // Sized for a full tile or strip. In the fax file that is 16 rows of 8 bytes, 128 in all.
        std::vector<unsigned char> piece(static_cast<std::size_t>(tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff)));
        for (std::uint32_t index = 0; index < pieces; ++index) {
            const tmsize_t read =
                tiled ? TIFFReadEncodedTile(tiff, index, piece.data(), static_cast<tmsize_t>(piece.size()))
                      : TIFFReadEncodedStrip(tiff, index, piece.data(), static_cast<tmsize_t>(piece.size()));
            EXPECT_GT(read, 0) << path << " piece " << index;
            // Only the bytes actually decoded are added, as the last strip of a page may be
            // shorter than the buffer.
            if (read > 0) page.data.insert(page.data.end(), piece.begin(), piece.begin() + read);
        }
        pages.push_back(std::move(page));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// Cleaning keeps every page as it was stored: bits per sample, photometric interpretation,
// palette, compression and the decoded data, for fax pages, palettes, JPEG in TIFF, tiles and
// BigTIFF alike, and of more than four pages.
TEST_F(ImageCleaningTests, TIFFPagesKeepHowTheyAreStored)
{
    // Turns a libvips option suffix into a maker of a five-page file with a colour profile, for
    // the layouts the bilevel writer does not cover.
    const auto vipsTIFF = [](const char* options) {
        return [=](const Path& path) {
            vips::VImage page = picture(64, 48, true);
            vips::VImage pages =
                vips::VImage::arrayjoin({page, page, page, page, page}, vips::VImage::option()->set("across", 1))
                    .copy();
            pages.set("page-height", 48);
            // Saved as the TIFF's description, so each of these files has something for cleaning
            // to remove.
            pages.set("image-description", "Jane Secret at the lake");
            pages.write_to_file((path.string() + options).c_str());
        };
    };
    const std::vector<std::pair<std::string, std::function<void(const Path&)>>> cases{
        {"fax.tif", [](const Path& path) { writeBilevelTIFF(path, Bilevel::faxG4, 6); }},
        {"palette.tif", [](const Path& path) { writeBilevelTIFF(path, Bilevel::palette, 6); }},
        {"jpeg.tif", vipsTIFF("[compression=jpeg,Q=80]")},
        {"tiled.tif", vipsTIFF("[compression=deflate,predictor=horizontal,tile,tile-width=32,tile-height=32]")},
        {"big.tif", vipsTIFF("[compression=lzw,bigtiff]")},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const Path image = folder / name;
        make(image);
        std::vector<StoredPage> before = storedPages(image);
        ASSERT_GE(before.size(), 5u);
        // Checked beforehand, as the missing description afterwards only means something if there
        // was one.
        ASSERT_TRUE(before.front().hasDescription);

        const auto result = service.stripMetadata({image}, true);

        ASSERT_EQ(result.outputURLs, std::vector<std::string>{image.string()})
            << ::testing::PrintToString(result.failures);
        // The flags are cleared in the expected pages. The single comparison below then demands
        // both that artist and description are gone and that all else is unchanged.
        for (StoredPage& page : before) page.hasArtist = page.hasDescription = false;
        EXPECT_EQ(storedPages(image), before);
    }
}

// The metadata library reads a TIFF's first directory in place (its further pages are never
// copied): the capture date of a many-page scan is still found, and so is a JPEG's.
TEST_F(ImageCleaningTests, CaptureDatesAreReadFromTheFirstPage)
{
    if (!exiftoolInstalled()) QUORVEX_CANNOT_RUN_HERE("exiftool is not installed (Debian: libimage-exiftool-perl)");
    const Path scan = folder / "scan.tif";
    writeBilevelTIFF(scan, Bilevel::faxG4, 6);
    const Path photo = folder / "photo.jpg";
    picture().jpegsave(photo.c_str());
    for (const Path& image : {scan, photo}) {
        SCOPED_TRACE(image);
        // The bilevel writer has already stored another date, 2020:01:02, in the scan. Finding the
        // 2021 value shows that the original date is read and not that one.
        exiftool({"-DateTimeOriginal=2021:02:03 04:05:06"}, image);
        EXPECT_EQ(MetadataLibrary::captureDateText(RegularFile::open(image)), "2021:02:03 04:05:06");
    }
    // Tagging and reading must leave the scan with the six pages it was written with.
    EXPECT_EQ(storedPages(scan).size(), 6u);
}

// The comparison that decides whether cleaning kept the picture covers how the pages are stored.
TEST(ImageShapeTests, KeptMeansTheSameStorageOrALosslessCopyOfALossyPage)
{
    using ImageContainers::CompressionClass;
    using ImageContainers::PageStorage;
    using ImageContainers::Photometric;
    // The values are bits per sample, photometric interpretation and kind of compression.
    const PageStorage fax{1, Photometric::whiteIsZero, CompressionClass::bilevel};
    const PageStorage palette{1, Photometric::palette, CompressionClass::lossless};
    const PageStorage rgb{8, Photometric::rgb, CompressionClass::lossless};
    const PageStorage lossyRGB{8, Photometric::rgb, CompressionClass::lossy};
    const PageStorage grey{8, Photometric::whiteIsZero, CompressionClass::lossless};
    // Builds shapes that differ in nothing but their pages' storage; the page count follows from
    // the list. One band is set even for RGB, which does not matter as both sides get the same.
    const auto shape = [](std::vector<PageStorage> storage) {
        ImageCodec::Shape made;
        made.width = 64;
        made.pageHeight = 48;
        made.pages = static_cast<int>(storage.size());
        made.bands = 1;
        made.storage = std::move(storage);
        return made;
    };
    struct Case {
        std::vector<PageStorage> before;
        std::vector<PageStorage> after;
        bool kept;
    };
    // A change of storage is accepted in one direction only, from lossy to lossless, where no
    // further detail is lost. Fax coding is a class of its own, so moving it to another lossless
    // method counts as a change, even with the same bits.
    const std::vector<Case> cases{
        {{fax, fax}, {fax, fax}, true},
        {{fax, fax}, {grey, grey}, false},                                            // 1-bit fax pages become 8-bit
        {{fax, fax}, {fax, grey}, false},                                             // one page changed
        {{fax}, {{1, Photometric::whiteIsZero, CompressionClass::lossless}}, false},  // G4 to Deflate
        {{palette}, {{8, Photometric::rgb, CompressionClass::lossless}}, false},      // palette to RGB
        {{palette}, {{8, Photometric::palette, CompressionClass::lossless}}, false},  // 1 to 8 bits per index
        {{lossyRGB}, {rgb}, true},                                                    // a lossy page copied losslessly
        {{rgb}, {lossyRGB}, false},
    };
    for (const Case& entry : cases) {
        // The pointer difference prints the index of the failing case, counted from 0.
        EXPECT_EQ(ImageCodec::keeps(shape(entry.before), shape(entry.after)), entry.kept) << &entry - cases.data();
    }
    // Same storage, but 65 pixels wide instead of 64: equal storage must not make up for a
    // different size.
    ImageCodec::Shape wider = shape({rgb});
    wider.width = 65;
    EXPECT_FALSE(ImageCodec::keeps(shape({rgb}), wider));
}

}  // namespace
}  // namespace quorvex
