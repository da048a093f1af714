/*
 * Checks the media privacy service on real files: what inspecting pictures reports, what cleaning
 * removes and keeps, how conversion shrinks and turns, and how pictures and PDFs merge. Fixtures
 * at the top write a gradient picture, tag it with known metadata and read files back through
 * Exiv2, libvips and qpdf, so the results are judged apart from the service's own report. Tests
 * built on the shared fixture get a fresh temporary folder, a service and a list of recorded
 * progress calls. Most follow one path: write the inputs, call the service once, compare outputs
 * and failures, then list the folder to catch leftovers.
 */
#include "core/services/MediaPrivacyService.hpp"

#include "core/base/TestSeam.hpp"
#include "core/services/MediaMemoryBudget.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/AvailableMemory.hpp"
#include "platform/CloudFiles.hpp"
#include "tests/support/ColourProfiles.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

// Has to stand before the first qpdf header, since those headers read the macro while they are
// being included.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <exiv2/exiv2.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <vips/vips8>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The HEVC encoder behind HEIC output keeps a few small buffers for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace quorvex {

// Failures read as their texts in the tests' messages.
void PrintTo(const MediaBatchFailure& failure, std::ostream* out)
{
    *out << failure.sourcePath << ": " << TransferValidation::describeShort(failure.error);
}

namespace {

using testing::TemporaryFolder;
using Path = std::filesystem::path;

// ---- Fixtures ---------------------------------------------------------------------------------

// A colour gradient, so that turning or shrinking it shows; optionally with alpha and a profile.
vips::VImage gradient(int width, int height, bool alpha = false, bool profile = false)
{
    // vips_init may be called repeatedly, so each picture made here can start the library itself;
    // 0 means success.
    EXPECT_EQ(vips_init("tests"), 0);
    // Band 0 of this image holds each pixel's x and band 1 its y, which the next lines scale into
    // colours.
    const vips::VImage xy = vips::VImage::xyz(width, height);
    // Red grows from left to right: at width 64 the first column gets 0 and the last 63 × 255 /
    // 64, about 251. Green does the same from top to bottom, so the corners differ and a turned
    // picture can be told from an upright one.
    const vips::VImage red = xy[0] * (255.0 / width);
    const vips::VImage green = xy[1] * (255.0 / height);
    // Multiplying red by 0 and adding 128 gives a constant blue band of the right size without
    // another source image.
    vips::VImage image = red.bandjoin(green).bandjoin(red * 0 + 128);
    // Alpha repeats the green ramp, so the top row is fully transparent and the bottom row nearly
    // opaque.
    if (alpha) image = image.bandjoin(green);
    // The arithmetic above yields floating-point bands, so they are cast back to bytes. The colour
    // space is set on a copy, because the coordinate image did not start out as sRGB.
    image = image.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (profile) {
        const auto bytes = testing::srgbProfile();
        // The copying variant is needed because `bytes` ends with this block while the image lives
        // on.
        vips_image_set_blob_copy(image.get_image(), "icc-profile-data", bytes.data(), bytes.size());
    }
    return image;
}

// The file's suffix picks the encoder. The path is returned so that a test can create the file and
// name it in one declaration.
Path writeImage(const Path& path, int width = 64, int height = 48, bool alpha = false, bool profile = false)
{
    gradient(width, height, alpha, profile).write_to_file(path.c_str());
    return path;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
// BMFF support has to be switched on before opening, or Exiv2 does not recognise HEIC files. The
// metadata containers are empty until readMetadata has run, and the caller owns the returned
// image.
Exiv2::Image::AutoPtr openExiv2(const Path& path)
{
    Exiv2::enableBMFF(true);
    auto image = Exiv2::ImageFactory::open(path.string());
    image->readMetadata();
    return image;
}
#pragma GCC diagnostic pop

// Switches for tagImage. With the defaults everything is written; tests turn groups off by name,
// for instance IPTC and XMP where the tags are to travel through the HEIF encoder.
struct Tags {
    bool camera = true;
    bool gps = true;
    bool iptc = true;
    bool xmp = true;
    int orientation = 1;
};

// Replaces the file's metadata with a known set: camera make, model, lens, capture date, exposure
// and aperture; a GPS position in degrees, minutes and seconds; an author in IPTC and XMP.
void tagImage(const Path& path, const Tags& tags = {})
{
    auto image = openExiv2(path);
    Exiv2::ExifData& exif = image->exifData();
    // Dropping the EXIF already in the file makes the tag counts in the tests exact. Orientation
    // is then written whatever the switches say, so a picture with all groups off still carries
    // that one tag.
    exif.clear();
    // The cast makes Exiv2 store an unsigned short, the type EXIF uses for the orientation.
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(tags.orientation);
    if (tags.camera) {
        exif["Exif.Image.Make"] = "Canon";
        exif["Exif.Image.Model"] = "EOS R5";
        exif["Exif.Image.Artist"] = "Jane Doe";
        exif["Exif.Photo.LensModel"] = "RF 50mm";
        exif["Exif.Photo.DateTimeOriginal"] = "2026:05:04 10:11:12";
        exif["Exif.Photo.ExposureTime"] = Exiv2::Rational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::Rational(18, 10);
    }
    if (tags.gps) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Three fractions for degrees, minutes and seconds: 48 + 51/60 + 30.13/3600 gives
        // 48.858369, and the longitude 2 + 17/60 + 40.13/3600 gives 2.294481. The inspection tests
        // expect these numbers.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 3013/100";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4013/100";
        exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::Rational(3305, 10);
    }
    if (tags.iptc) {
        image->iptcData()["Iptc.Application2.Byline"] = "Jane Doe";
        Exiv2::StringValue first("holiday");
        Exiv2::StringValue second("family");
        // Keywords may repeat within IPTC. Adding keeps both values, whereas assigning through the
        // index operator would replace the first one.
        image->iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &first);
        image->iptcData().add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &second);
    }
    if (tags.xmp) image->xmpData()["Xmp.dc.creator"] = "Jane Doe";
    // The changes so far exist in memory alone; this call puts them into the file.
    image->writeMetadata();
}

// What the metadata library reads back from a file.
struct Readback {
    // A set, so a key that occurs twice in a file is listed once.
    std::set<std::string> exifKeys;
    int iptcCount = 0;
    int xmpCount = 0;
    bool hasProfile = false;

    [[nodiscard]] bool hasGPS() const
    {
        // One tag of the GPS group is enough, even a lone reference letter without coordinates.
        return std::ranges::any_of(exifKeys, [](const std::string& key) { return key.starts_with("Exif.GPSInfo"); });
    }
};

// The tags in which a TIFF file stores its pixels, which the metadata library lists with EXIF.
bool isTIFFImageTag(const std::string& key)
{
    static const std::set<std::string> tags{
        "ImageWidth",   "ImageLength",      "BitsPerSample",       "Compression",    "PhotometricInterpretation",
        "StripOffsets", "Orientation",      "SamplesPerPixel",     "RowsPerStrip",   "StripByteCounts",
        "XResolution",  "YResolution",      "PlanarConfiguration", "ResolutionUnit", "SampleFormat",
        "ExtraSamples", "InterColorProfile"};
    // The prefix "Exif.Image." is 11 characters long, so the rest is the bare tag name:
    // "Exif.Image.Make" becomes "Make", which is not in the set and therefore counts as metadata.
    return key.starts_with("Exif.Image.") && tags.contains(key.substr(11));
}

Readback readBack(const Path& path)
{
    auto image = openExiv2(path);
    Readback readback;
    // The filter is for TIFF alone: there the size and strip tags belong to the picture and remain
    // after cleaning. In a JPEG the same keys would be metadata and are reported.
    const bool isTIFF = image->mimeType() == "image/tiff";
    for (const auto& datum : image->exifData())
        if (!isTIFF || !isTIFFImageTag(datum.key())) readback.exifKeys.insert(datum.key());
    readback.iptcCount = static_cast<int>(image->iptcData().count());
    readback.xmpCount = static_cast<int>(image->xmpData().count());
    readback.hasProfile = image->iccProfileDefined();
    return readback;
}

// libvips reads the header here and decodes pixels when they are first asked for, so even a
// picture declared as 30000 × 30000 opens cheaply. A new source for each call also keeps the
// operation cache from answering with an earlier load of the same path, which matters for files
// replaced in place.
vips::VImage load(const Path& path)
{
    return vips::VImage::new_from_source(vips::VSource::new_from_file(path.c_str()), "");
}

// The average over all pixels and the first three bands, leaving alpha out. For 8-bit pictures it
// lies between 0 and 255: one band off by 3 everywhere gives 1.0. Both images need the same size
// and at least three bands.
double meanDifference(const vips::VImage& a, const vips::VImage& b)
{
    return (a.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT) -
            b.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_FLOAT))
        .abs()
        .avg();
}

// Lists one level, hidden files and subfolders included. Comparing the result with an exact set is
// how the tests notice a forgotten temporary file.
std::set<std::string> namesIn(const Path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// What cleaning must keep of a picture, as the image library reads it back.
struct PictureShape {
    // Sizes are those of a single page, since `load` opens just the first; the number of pages
    // comes from the file's header.
    int width;
    int pageHeight;
    int pages;
    VipsBandFormat format;
    VipsInterpretation interpretation;
    // HEIF alone fills this in; 0 stands for a picture whose loader reports no such depth. The
    // band format cannot replace it, as a 10-bit HEIC is loaded into 16-bit bands.
    int storedBitDepth;
    bool operator==(const PictureShape&) const = default;
};

PictureShape shapeOf(const Path& path)
{
    const vips::VImage image = load(path);
    // Asking for a field that is missing is an error in libvips, so its presence is tested first.
    // A format without pages counts as one page.
    return {image.width(),
            image.height(),
            image.get_typeof("n-pages") != 0 ? image.get_int("n-pages") : 1,
            image.format(),
            image.interpretation(),
            image.get_typeof("heif-bitdepth") != 0 ? image.get_int("heif-bitdepth") : 0};
}

vips::VImage sixteenBit(const vips::VImage& image)
{
    // 257 stretches the byte range exactly onto 16 bits: 0 stays 0 and 255 × 257 is 65535.
    // Multiplication produces floating point, hence the second cast.
    return (image.cast(VIPS_FORMAT_USHORT) * 257)
        .cast(VIPS_FORMAT_USHORT)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

// `pages` pages of 64 × 48 stacked as the image library writes multi-page files.
vips::VImage stackedPages(const vips::VImage& page, int pages)
{
    // The same page repeated and joined in a single column: three pages of 48 rows become one
    // image 144 rows high.
    std::vector<vips::VImage> all(static_cast<std::size_t>(pages), page);
    vips::VImage joined = vips::VImage::arrayjoin(all, vips::VImage::option()->set("across", 1));
    // The copy gives this image a header of its own before a field is set on it; the joined image
    // may be shared with libvips' cache.
    joined = joined.copy();
    // Without this field the encoder would see one tall picture instead of separate pages.
    joined.set("page-height", page.height());
    return joined;
}

// A FIFO whose opening for reading the test notices without hanging: a writer waits for a reader,
// closes at once (so a reader sees the end) and records whether anyone came before the test
// itself lets it go.
class WatchedFIFO {
public:
    // The thread captures `this`, so the object has to stay where it is. Its atomic members rule
    // out copying.
    explicit WatchedFIFO(Path path) : path_(std::move(path))
    {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0644), 0);
        writer_ = std::thread([this] {
            // Opening a FIFO for writing blocks until someone opens it for reading, so returning
            // from this call means that a reader has come.
            const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                // Read right after the wake-up: while the test has not let go yet, the reader can
                // only be someone else.
                openedByOthers_ = !released_;
                ::close(descriptor);
            }
        });
    }
    // Asking the question also joins the writer. Without that, destroying a thread that is still
    // joinable would end the process, and the writer would wait for good if nobody had read.
    ~WatchedFIFO() { (void)wasOpened(); }

    // Whether the FIFO was opened for reading before now.
    bool wasOpened()
    {
        // The first call settles the answer. Later calls return it again and do not notice anyone
        // who opens the FIFO afterwards.
        if (!writer_.joinable()) return openedByOthers_;
        // Set before the opening below; the other way round, the writer could wake first and take
        // the test's own reader for a stranger.
        released_ = true;
        // Opening for reading with O_NONBLOCK returns at once even if no writer is there, which is
        // the case when the writer has already been served and gone.
        const int descriptor = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_.join();
        // Closed only after the join. If the reading end went away earlier, a writer thread that
        // had not yet reached its own opening would find no reader and block the join.
        if (descriptor >= 0) ::close(descriptor);
        return openedByOthers_;
    }

    [[nodiscard]] const Path& path() const { return path_; }

private:
    Path path_;
    std::atomic<bool> released_{false};
    std::atomic<bool> openedByOthers_{false};
    // Runs from the constructor's body until the first call of wasOpened, and uses the members
    // above throughout.
    std::thread writer_;
};

std::size_t pdfPageCount(const Path& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    return QPDFPageDocumentHelper(pdf).getAllPages().size();
}

// The CRC that PNG chunks carry, worked out bit by bit instead of from a table, which is quick
// enough for the 17 bytes it is used on.
std::uint32_t crc32Of(const unsigned char* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t index = 0; index < size; ++index) {
        crc ^= data[index];
        // The subtraction makes a mask without a branch: a low bit of 1 gives all ones and applies
        // the polynomial, a low bit of 0 gives zero and leaves just the shift.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // Start value and result are both inverted, as PNG requires; for no data at all the result
    // would be 0.
    return ~crc;
}

// A small PNG whose header declares `width` × `height` pixels (its data holds one).
Path declaredGiantPNG(const Path& path, std::uint32_t width, std::uint32_t height)
{
    // Starting from a valid 1 × 1 file leaves just the header to patch.
    writeImage(path, 1, 1);
    std::string bytes = testing::readFile(path);
    const auto putBigEndian = [&](std::size_t offset, std::uint32_t value) {
        // The most significant byte goes first: 30000 is 0x7530 and is written as 00 00 75 30.
        for (int index = 0; index < 4; ++index) bytes[offset + index] = static_cast<char>(value >> (24 - 8 * index));
    };
    putBigEndian(16, width);  // IHDR data starts after the signature, length and type
    putBigEndian(20, height);
    // The checksum has to match the patched header, or a decoder rejects the file as damaged
    // before looking at its size. It covers the 4-byte type and 13 data bytes from offset 12, and
    // so sits at 12 + 17 = 29.
    putBigEndian(29, crc32Of(reinterpret_cast<const unsigned char*>(bytes.data()) + 12, 17));
    testing::writeFile(path, bytes);
    return path;
}

// One call of the progress callback as it arrived; the comparison lets a test check the whole
// sequence at once.
struct ProgressCall {
    int index;
    int total;
    std::string name;
    bool operator==(const ProgressCall&) const = default;
};

class MediaPrivacyServiceTests : public ::testing::Test {
protected:
    // Inputs and outputs of a test. The service's own state has its folder elsewhere, so listing
    // this one shows just what a test or the service put beside the pictures.
    TemporaryFolder folder;
    TemporaryFolder sharedState;
    // Declared after `sharedState`, because members are initialised in order and this one needs
    // the folder's path.
    MediaPrivacyService service{SecurityBookmarkManager(SharedContainerStore(sharedState / "shared", true, true))};
    std::vector<ProgressCall> progress;

    MediaPrivacyService::Progress recorder()
    {
        // Calls are appended and never cleared here, so a test that records several batches has to
        // empty the list in between. The callback refers to the fixture and must not outlive the
        // test.
        return [this](int index, int total, const std::string& name) { progress.push_back({index, total, name}); };
    }

    ImageMetadataSummary inspectOne(const Path& path)
    {
        const auto summaries = service.inspectMetadata({path});
        EXPECT_EQ(summaries.size(), 1u) << path;
        // An empty result has failed the expectation above already. The blank summary lets the
        // test go on to its other checks instead of reading the front of an empty vector.
        return summaries.empty()
                   ? ImageMetadataSummary(path, "", 0, 0, 0, false, {}, {}, {}, false, {}, false, false, 0)
                   : summaries.front();
    }
};

// Returns the first entry with this id. No value means that the entry is missing, which the tests
// tell apart from an entry with empty text.
std::optional<std::string> entryValue(const ImageMetadataSummary& summary, const std::string& id)
{
    for (const auto& entry : summary.entries)
        if (entry.id == id) return entry.value;
    return std::nullopt;
}

// ---- Classification ---------------------------------------------------------------------------

TEST_F(MediaPrivacyServiceTests, ClassifiesByLowerCasedExtensionAndRejectsFolders)
{
    // A folder with a picture's extension, which the type check has to turn down although the name
    // alone would pass.
    std::filesystem::create_directory(folder / "album.png");
    testing::writeFile(folder / "real.gif", "x");
    struct Case {
        Path path;
        bool image;
        bool mergeable;
    };
    // The first path does not exist and is still accepted, so a missing file is judged by its
    // name. ".jpg" counts as a hidden file without an extension, and in "archive.png.zip" the last
    // extension decides.
    const std::vector<Case> cases{
        {folder / "missing/photo.JPG", true, true},
        {folder / "album.png", false, false},
        {folder / "scan.pdf", false, true},
        {folder / "Scan.PDF", false, true},
        {folder / "real.gif", true, true},
        {folder / "x.HeIf", true, true},
        {folder / ".jpg", false, false},
        {folder / "notes.txt", false, false},
        {folder / "archive.png.zip", false, false},
        {folder / "noextension", false, false},
    };
    for (const auto& [path, image, mergeable] : cases) {
        EXPECT_EQ(MediaPrivacyService::isSupportedImage(path), image) << path;
        EXPECT_EQ(MediaPrivacyService::isMergeableForPDF(path), mergeable) << path;
    }
}

// ---- Inspection -------------------------------------------------------------------------------

struct FormatCase {
    // Also names the test instance, so it has to be unique and consist of letters and digits.
    std::string extension;
    bool carriesIPTC;
    // How many tags inspection should count once the format has dropped what it cannot hold.
    int sensitiveTagCount;
};

// Joins the shared fixture with a format parameter, so the one test body below runs once per
// container.
class MetadataFormatTests : public MediaPrivacyServiceTests, public ::testing::WithParamInterface<FormatCase> {};

// The same metadata reads the same in every container that can hold it.
TEST_P(MetadataFormatTests, SummarizesKnownMetadata)
{
    const auto& format = GetParam();
    Path image = folder / ("photo." + format.extension);
    if (format.extension == "heic") {
        // The metadata library cannot write HEIF: the tags travel from a JPEG through the encoder.
        const Path source = writeImage(folder / "source.jpg");
        tagImage(source, {.iptc = false, .xmp = false});
        // The encoder copies the EXIF block that came with the loaded JPEG. That source has no
        // colour profile, which is why the profile checks below skip HEIC.
        load(source).heifsave(image.c_str());
    } else {
        writeImage(image, 64, 48, false, true);
        // Where the container takes no IPTC, writing it is left out; XMP still goes in through the
        // default switch.
        tagImage(image, {.iptc = format.carriesIPTC});
    }

    const auto summary = inspectOne(image);
    EXPECT_EQ(summary.pixelWidth, 64);
    EXPECT_EQ(summary.pixelHeight, 48);
    EXPECT_EQ(summary.fileSize, static_cast<std::int64_t>(std::filesystem::file_size(image)));
    EXPECT_TRUE(summary.hasGPS);
    EXPECT_EQ(summary.gpsSummary, "48.85837° N, 2.29448° E");
    EXPECT_NEAR(*summary.gpsLatitude, 48.858369, 1e-6);
    EXPECT_NEAR(*summary.gpsLongitude, 2.294481, 1e-6);
    EXPECT_EQ(summary.cameraDescription, "Canon EOS R5 • RF 50mm");
    EXPECT_TRUE(summary.hasCameraInfo);
    EXPECT_TRUE(summary.hasAuthorOrIPTC);
    EXPECT_FALSE(summary.hasMakerNotes);
    // 3 tags for make, model and artist, 4 for the exposure group and 5 for GPS make the 12 of
    // HEIC. XMP and two profile texts bring WebP to 15, byline and keywords the others to 17.
    // Orientation is written too but not counted, and two keywords count as one tag.
    EXPECT_EQ(summary.sensitiveTagCount, format.sensitiveTagCount);
    if (format.extension != "heic") {
        EXPECT_TRUE(entryValue(summary, "author.XMP").has_value());
    }
    EXPECT_EQ(entryValue(summary, "camera.ExposureTime"), "1/250 s");
    EXPECT_EQ(entryValue(summary, "camera.FNumber"), "f/1.8");
    EXPECT_EQ(entryValue(summary, "gps.GPSAltitude"), "330.5 m");
    EXPECT_EQ(entryValue(summary, "author.Artist"), "Jane Doe");
    // Two separate IPTC values are shown as one joined entry. Without IPTC the entry must be
    // absent, not empty.
    EXPECT_EQ(entryValue(summary, "author.Keywords"),
              format.carriesIPTC ? std::optional<std::string>("holiday, family") : std::nullopt);
    EXPECT_EQ(entryValue(summary, "general.Dimensions"), "64 × 48 px");
    EXPECT_EQ(entryValue(summary, "general.ColorModel"), "RGB");
    EXPECT_EQ(entryValue(summary, "general.BitDepth"), "8-bit");
    if (format.extension != "heic") {
        EXPECT_EQ(entryValue(summary, "general.ProfileName"), "sRGB built-in");
        // The profile's texts are listed too: cleaning leaves them out.
        EXPECT_EQ(entryValue(summary, "author.ICC.ProfileDescription"), "sRGB built-in");
    }
}

// Make, Model, Artist; lens, date, exposure, aperture; two references, latitude, longitude,
// altitude; byline and keywords; the XMP packet; the colour profile's description and copyright.
INSTANTIATE_TEST_SUITE_P(Containers, MetadataFormatTests,
                         ::testing::Values(FormatCase{"jpg", true, 17}, FormatCase{"png", true, 17},
                                           FormatCase{"tif", true, 17}, FormatCase{"webp", false, 15},
                                           FormatCase{"heic", false, 12}),
                         [](const auto& info) { return info.param.extension; });

// Six inputs, two summaries: damaged, unsupported, folder and not downloaded are passed over
// without an error, and the remaining ones keep the order in which they were given.
TEST_F(MediaPrivacyServiceTests, InspectionLeavesOutWhatIsNoReadableImage)
{
    const Path photo = writeImage(folder / "b.png");
    const Path first = writeImage(folder / "a.jpg");
    testing::writeFile(folder / "broken.jpg", "not an image");
    testing::writeFile(folder / "notes.txt", "text");
    std::filesystem::create_directory(folder / "album.png");
    const Path placeholder = writeImage(folder / "cloud.jpg");
    auto provider = std::make_shared<TestCloudProvider>();
    // Puts the test's cloud provider in place for this scope, so it has to exist before the
    // service looks at any path.
    const CloudFiles::ScopedProvider scoped(provider);
    // The file really exists and is a good picture; just the provider calls it not downloaded. Its
    // absence from the summaries therefore comes from the cloud check and not from a decoding
    // error.
    provider->makeDataless(placeholder);

    // The folder "sub" does not exist, so the last path can be opened only after ".." has been
    // resolved in the text of the path.
    const auto summaries = service.inspectMetadata({photo, folder / "broken.jpg", folder / "notes.txt",
                                                    folder / "album.png", placeholder, folder / "sub/../a.jpg"});
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].filePath, photo.string());
    EXPECT_EQ(summaries[1].filePath, first.string());  // standardized
    EXPECT_FALSE(summaries[1].hasSensitiveMetadata());
    // Skipping a placeholder must not fetch it: inspecting is no reason to start a download.
    EXPECT_TRUE(provider->downloadRequests().empty());
    EXPECT_TRUE(service.inspectMetadata({}).empty());
}

// ---- Cleaning ---------------------------------------------------------------------------------

// Degrees, minutes and seconds out of range, as a camera or an editor may write them, read as
// invalid data: no position and no map link.
TEST_F(MediaPrivacyServiceTests, GPSOutOfRangeIsInvalidDataWithoutAPosition)
{
    struct Case {
        std::string title;
        std::string latitude;
        std::string latitudeRef;
        std::string longitude;
        // Defaults to a valid reference, so most rows can leave it out and vary one thing at a
        // time.
        std::string longitudeRef = "E";
    };
    // Each row but the one with nothing but zero denominators breaks a single part and keeps the
    // rest valid. Sixty seconds is the first value past the range, as 60 belongs to the next
    // minute.
    const Case cases[] = {
        {"latitude 200", "200/1 0/1 0/1", "N", "2/1 17/1 4013/100"},
        {"longitude 500", "48/1 51/1 3013/100", "N", "500/1 0/1 0/1"},
        {"minutes 75", "48/1 75/1 0/1", "N", "2/1 17/1 4013/100"},
        {"seconds 60", "48/1 51/1 60/1", "N", "2/1 17/1 4013/100"},
        {"reference Q", "48/1 51/1 3013/100", "Q", "2/1 17/1 4013/100"},
        {"a zero denominator", "10/0 0/1 0/1", "N", "2/1 17/1 4013/100"},
        {"nothing but zero denominators", "0/0 0/0 0/0", "N", "0/0 0/0 0/0"},
        // Unsigned: not -1 degrees.
        {"4294967295 degrees", "4294967295/1 0/1 0/1", "N", "2/1 17/1 4013/100"},
        {"lower-case n", "48/1 51/1 3013/100", "n", "2/1 17/1 4013/100"},
        {"lower-case e", "48/1 51/1 3013/100", "N", "2/1 17/1 4013/100", "e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Written anew in each round, so no tag of the previous row is left over.
        const Path image = writeImage(folder / "photo.jpg");
        auto file = openExiv2(image);
        file->exifData()["Exif.GPSInfo.GPSLatitudeRef"] = c.latitudeRef;
        file->exifData()["Exif.GPSInfo.GPSLatitude"] = c.latitude;
        file->exifData()["Exif.GPSInfo.GPSLongitudeRef"] = c.longitudeRef;
        file->exifData()["Exif.GPSInfo.GPSLongitude"] = c.longitude;
        file->writeMetadata();

        const auto summary = inspectOne(image);
        // The tags are there and would be given away with the file, so the GPS flag stays on even
        // though no position can be worked out from them.
        EXPECT_TRUE(summary.hasGPS);
        EXPECT_FALSE(summary.gpsSummary || summary.gpsLatitude || summary.gpsLongitude)
            << summary.gpsSummary.value_or("");
        EXPECT_EQ(entryValue(summary, "gps.Coordinates"), "Invalid GPS data");
    }
}

TEST_F(MediaPrivacyServiceTests, CleaningInPlaceKeepsNameModeProfileAndPixels)
{
    // The three formats take the same path, but JPEG loses a little when it is encoded again,
    // which the pixel comparison at the end allows for.
    for (const std::string name : {"holiday.jpeg", "scan.tif", "shot.png"}) {
        SCOPED_TRACE(name);
        const Path image = writeImage(folder / name, 64, 48, false, true);
        tagImage(image);
        ::chmod(image.c_str(), 0640);
        // Loading is lazy, so the pixels are pulled into memory now; later they would be read from
        // a file that has been replaced.
        const vips::VImage before = load(image).copy_memory();
        // Counted before cleaning, to be compared with the number the service says it removed.
        const int tags = inspectOne(image).sensitiveTagCount;
        // The list belongs to the fixture and still holds the calls of the previous round.
        progress.clear();

        const auto result = service.stripMetadata({image}, true, recorder());

        EXPECT_EQ(result.outputURLs, std::vector<std::string>{image.string()})
            << ::testing::PrintToString(result.failures);
        EXPECT_TRUE(result.failures.empty());
        EXPECT_EQ(result.totalTagsStripped, tags);
        EXPECT_EQ(result.totalBytesAfter, static_cast<std::int64_t>(std::filesystem::file_size(image)));
        // One call before the image, carrying its name, and a closing one with the index equal to
        // the total and no name.
        EXPECT_EQ(progress, (std::vector<ProgressCall>{{0, 1, name}, {1, 1, ""}}));
        const Readback readback = readBack(image);
        EXPECT_FALSE(readback.hasGPS());
        // The message is built only when the check fails, and then there is a first key to show.
        EXPECT_TRUE(readback.exifKeys.empty()) << *readback.exifKeys.begin();
        EXPECT_EQ(readback.iptcCount, 0);
        EXPECT_EQ(readback.xmpCount, 0);
        EXPECT_TRUE(readback.hasProfile);
        EXPECT_EQ(inspectOne(image).sensitiveTagCount, 0);
        struct stat status {};
        ASSERT_EQ(::stat(image.c_str(), &status), 0);
        // The mask leaves the permission bits without the file type. 0640 differs from the usual
        // mode of a new file, so a replacement that did not take over the mode would show.
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        // Encoding a JPEG again shifts values slightly, so up to 2 steps out of 255 on average
        // pass; TIFF and PNG have to come back practically unchanged.
        EXPECT_LT(meanDifference(before, load(image)), name == "holiday.jpeg" ? 2.0 : 0.001);
    }
    // Nothing but the three images: no temporary file is left.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"holiday.jpeg", "scan.tif", "shot.png"}));
}

TEST_F(MediaPrivacyServiceTests, CleaningInPlaceWorksForTheLongestNames)
{
    // 251 bytes and ".png" make 255, the usual limit for a file name on Linux. A temporary name
    // made by adding to this one would not fit.
    const Path image = writeImage(folder / (std::string(251, 'n') + ".png"));
    tagImage(image);
    const auto result = service.stripMetadata({image}, true);
    EXPECT_EQ(result.outputURLs, std::vector<std::string>{image.string()});
    EXPECT_EQ(inspectOne(image).sensitiveTagCount, 0);
    EXPECT_EQ(namesIn(folder.path()).size(), 1u);
}

// How a test picture gets its metadata.
enum class Tagging {
    metadataLibrary,  // the known set of tagImage
    fromJPEG,         // HEIF, which the metadata library cannot write: EXIF through the encoder
    imageLibrary,     // a description and XMP through the TIFF encoder (the metadata library
                      // rewrites only the first four pages of a TIFF)
};

struct PictureCase {
    // The extension selects the encoder, so it has to suit the picture and the way of tagging.
    std::string name;
    // A function, so the picture is built when its case runs and not while the table is being
    // filled.
    std::function<vips::VImage()> make;
    Tagging tagging = Tagging::metadataLibrary;
    // Whether every pixel has to come back exactly; false for HEIC, whose encoding changes values.
    bool lossless = true;
    // Checked against the written file before cleaning, so a case cannot pass with fewer pages
    // than it claims.
    int pages = 1;
};

// Writes the picture with metadata by the route its format needs. `scratch` is used for the HEIF
// route alone and is gone again afterwards.
void writeTagged(const PictureCase& picture, const Path& image, const Path& scratch)
{
    vips::VImage made = picture.make();
    switch (picture.tagging) {
    case Tagging::metadataLibrary:
        made.write_to_file(image.c_str());
        tagImage(image);
        break;
    case Tagging::fromJPEG: {
        writeImage(scratch);
        tagImage(scratch, {.iptc = false, .xmp = false});
        const auto exif = load(scratch);
        size_t length = 0;
        // The block belongs to the loaded image `exif` and is valid as long as that lives; the
        // next call makes a copy for the new picture.
        const void* block = exif.get_blob("exif-data", &length);
        vips_image_set_blob_copy(made.get_image(), "exif-data", block, length);
        // Ten bits are more than the usual eight, so a cleaning that fell back to 8-bit would
        // change the stored depth compared later.
        made.heifsave(image.c_str(), vips::VImage::option()->set("bitdepth", 10));
        // Removed so that the count of files at the end of the test equals the number of cases.
        std::filesystem::remove(scratch);
        break;
    }
    case Tagging::imageLibrary: {
        // Fields are set on a copy, since the image made by the case may share its header with
        // libvips' cache.
        made = made.copy();
        made.set("image-description", "Jane at the lake");
        const std::string xmp =
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
            R"(<rdf:Description xmlns:dc="http://purl.org/dc/elements/1.1/" dc:format="image/tiff"/>)"
            R"(</rdf:RDF></x:xmpmeta>)";
        vips_image_set_blob_copy(made.get_image(), "xmp-data", xmp.data(), xmp.size());
        made.write_to_file(image.c_str());
        break;
    }
    }
}

// Every page, as one image.
vips::VImage loadAllPages(const Path& path)
{
    // -1 asks for all pages from the first on, stacked in one tall image; `load` gives the first
    // page alone.
    return vips::VImage::new_from_source(vips::VSource::new_from_file(path.c_str()), "",
                                         vips::VImage::option()->set("n", -1));
}

// Cleaning removes the metadata and nothing of the picture: every page, the bit depth and the
// colour space stay.
TEST_F(MediaPrivacyServiceTests, CleaningKeepsEveryPageTheBitDepthAndTheColourSpace)
{
    // One of the colour ramps is repeated as the fourth ink. The colour space has to be named,
    // because four bands would otherwise pass for RGB with alpha.
    const auto cmyk = [](int band) {
        return gradient(64, 48)
            .bandjoin(gradient(64, 48)[band])
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    };
    const std::vector<PictureCase> cases{
        {"pages.tif", [] { return stackedPages(sixteenBit(gradient(64, 48)), 3); }, Tagging::metadataLibrary, true, 3},
        {"pages8.tiff", [] { return stackedPages(gradient(64, 48, true), 6); }, Tagging::imageLibrary, true, 6},
        {"deep.png", [] { return sixteenBit(gradient(64, 48)); }},
        {"print.jpg", [&] { return cmyk(0); }},
        {"print.tif", [&] { return cmyk(1); }},
        {"deep.heic", [] { return sixteenBit(gradient(64, 48)); }, Tagging::fromJPEG, false},
        {"burst.heic", [] { return stackedPages(sixteenBit(gradient(64, 48)), 2); }, Tagging::fromJPEG, false, 2},
    };
    for (const auto& picture : cases) {
        SCOPED_TRACE(picture.name);
        const Path image = folder / picture.name;
        writeTagged(picture, image, folder / "tags.jpg");
        // Taken from the written file and not from the picture in memory, as encoding may already
        // change the format; what counts is the difference cleaning makes.
        const PictureShape before = shapeOf(image);
        // If the encoder had stored just one page, comparing before and after would prove nothing
        // about the others.
        ASSERT_EQ(before.pages, picture.pages);
        // Read into memory before the service replaces the file these pixels would otherwise be
        // fetched from.
        const vips::VImage pixelsBefore = loadAllPages(image).copy_memory();
        // Shows that the tagging worked; without it, finding no metadata after cleaning would mean
        // nothing.
        ASSERT_TRUE(inspectOne(image).hasSensitiveMetadata());

        const auto result = service.stripMetadata({image}, true);

        ASSERT_EQ(result.outputURLs, std::vector<std::string>{image.string()})
            << ::testing::PrintToString(result.failures);
        EXPECT_EQ(shapeOf(image), before);
        const auto summary = inspectOne(image);
        EXPECT_FALSE(summary.hasSensitiveMetadata());
        EXPECT_EQ(summary.sensitiveTagCount, 0);
        if (picture.lossless) {
            // Every page is compared and the largest single difference has to be 0. The cast to
            // double keeps 16-bit differences exact and signed.
            EXPECT_EQ(
                (loadAllPages(image).cast(VIPS_FORMAT_DOUBLE) - pixelsBefore.cast(VIPS_FORMAT_DOUBLE)).abs().max(),
                0.0);
        }
    }
    // One file per case: neither the scratch JPEG nor a temporary output is left.
    EXPECT_EQ(namesIn(folder.path()).size(), cases.size());
}

// Where a format can't keep the picture, the image fails with the reason and stays as it was.
TEST_F(MediaPrivacyServiceTests, CleaningThatWouldChangeThePictureFailsAndLeavesTheImage)
{
    // A cleaned WebP is a PNG, which holds one frame.
    const Path animation = folder / "anim.webp";
    // Frames that differ, which the encoder keeps apart.
    const vips::VImage page = gradient(32, 24);
    vips::VImage frames = vips::VImage::arrayjoin({page, page.invert(), page.flip(VIPS_DIRECTION_HORIZONTAL)},
                                                  vips::VImage::option()->set("across", 1))
                              .copy();
    // Each frame is 24 rows high, so the joined image of 72 rows is written as three frames.
    frames.set("page-height", page.height());
    frames.set("delay", std::vector<int>{100, 100, 100});
    frames.webpsave(animation.c_str());
    // Makes sure that an animation was written; a single frame could be cleaned into a PNG without
    // loss and would not be refused.
    ASSERT_EQ(shapeOf(animation).pages, 3);
    const std::string bytes = testing::readFile(animation);

    const auto result = service.stripMetadata({animation}, true);

    EXPECT_TRUE(result.outputURLs.empty());
    EXPECT_EQ(
        result.failures,
        (std::vector<MediaBatchFailure>{
            {animation.string(), QuorvexError::cleaningRefused(animation.string(), CleanRefusal::wouldChangeImage)}}));
    EXPECT_EQ(testing::readFile(animation), bytes);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"anim.webp"});
}

// Through a link the image it names is cleaned in its own folder and the link stays; the same image
// named twice in one batch is replaced once, the second finding it changed.
TEST_F(MediaPrivacyServiceTests, CleaningInPlaceThroughALinkCleansTheImageAndReplacesOnlyWhatWasRead)
{
    std::filesystem::create_directory(folder / "photos");
    const Path photo = writeImage(folder / "photos/photo.jpg", 64, 48, false, true);
    tagImage(photo);
    const Path link = folder / "link.jpg";
    // The target is relative to the folder of the link. Replacing the link or writing the result
    // beside it would show in the listings below.
    std::filesystem::create_symlink("photos/photo.jpg", link);

    // The link comes first, so it is the one that succeeds and its path, not the target's, is
    // listed as the output. The second entry then meets a file that has been replaced.
    const auto result = service.stripMetadata({link, photo}, true);

    EXPECT_EQ(result.outputURLs, std::vector<std::string>{link.string()});
    EXPECT_EQ(result.failures,
              (std::vector<MediaBatchFailure>{
                  {photo.string(), QuorvexError::changedDuringWork(photo.string(), WorkOnItem::cleaning)}}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "photos/photo.jpg");
    EXPECT_FALSE(readBack(photo).hasGPS());
    EXPECT_FALSE(inspectOne(photo).hasSensitiveMetadata());
    EXPECT_EQ(namesIn(folder / "photos"), std::set<std::string>{"photo.jpg"});
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"link.jpg", "photos"}));
}

// Special files are never decoded: a FIFO is not even opened, a device not read; each fails with
// its reason, and the merge names them among what it left out.
TEST_F(MediaPrivacyServiceTests, SpecialFilesAreRefusedWithoutBeingRead)
{
    WatchedFIFO fifo(folder / "pipe.jpg");
    const Path zero = folder / "zero.png";
    // Reading this device never ends, so decoding it would hang or fill memory instead of failing.
    std::filesystem::create_symlink("/dev/zero", zero);
    const Path good = writeImage(folder / "good.png");
    // Cleaning, conversion and merging all have to give the same reasons in the same order, hence
    // one list for the three.
    const std::vector<MediaBatchFailure> refused{
        {fifo.path().string(), QuorvexError::notARegularFile(fifo.path().string())},
        {zero.string(), QuorvexError::notARegularFile(zero.string())}};

    EXPECT_TRUE(MediaPrivacyService::isSupportedImage(fifo.path()));  // judged by name; refused when read
    // Inspection has no list of failures: the special files are missing from the result, and just
    // the real picture is summarised.
    EXPECT_EQ(service.inspectMetadata({fifo.path(), zero, good}).size(), 1u);
    const auto cleaned = service.stripMetadata({fifo.path(), zero}, true);
    EXPECT_EQ(cleaned.failures, refused);
    const auto converted = service.convertImages(
        {fifo.path(), zero}, ImageConversionOptions(ImageOutputFormat::png, ImageResizePreset::px800, true, false));
    EXPECT_EQ(converted.failures, refused);
    const auto merged = service.mergeToPDF({fifo.path(), zero, good});
    EXPECT_EQ(merged.leftOut, refused);
    EXPECT_EQ(pdfPageCount(merged.outputURL), 1u);

    // Has to come after the last service call, because asking opens the FIFO and ends the watch.
    EXPECT_FALSE(fifo.wasOpened());
    EXPECT_TRUE(std::filesystem::is_symlink(zero));
}

// An image declaring more pixels than allowed is refused before decoding, with the reason.
TEST_F(MediaPrivacyServiceTests, ImagesAboveThePixelLimitAreRefused)
{
    // 30000 × 30000 declares 900 million pixels, nine times the limit of 100 million, in a file of
    // a few bytes.
    const Path giant = declaredGiantPNG(folder / "giant.png", 30000, 30000);
    // Checks the fixture itself: the header has to be accepted, or the refusals below would come
    // from a damaged file.
    ASSERT_EQ(load(giant).width(), 30000);
    const Path small = writeImage(folder / "small.png", 40, 30);
    const auto giantReason = QuorvexError::imageTooLarge(giant.string(), 30000, 30000, 100'000'000);

    const auto converted = service.convertImages(
        {giant}, ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::px1920, true, false));
    EXPECT_EQ(converted.failures, (std::vector<MediaBatchFailure>{{giant.string(), giantReason}}));
    EXPECT_EQ(service.stripMetadata({giant}, false).failures,
              (std::vector<MediaBatchFailure>{{giant.string(), giantReason}}));
    const auto merged = service.mergeToPDF({giant, small});
    EXPECT_EQ(merged.leftOut, (std::vector<MediaBatchFailure>{{giant.string(), giantReason}}));
    EXPECT_EQ(pdfPageCount(merged.outputURL), 1u);
    // Alone, it leaves nothing to merge: the failure says why.
    EXPECT_EQ(testing::errorOf([&] { (void)service.mergeToPDF({giant}, "Giant"); }),
              QuorvexError::noPagesMerged({giantReason}));
    EXPECT_FALSE(std::filesystem::exists(folder / "Giant.pdf"));

    // The limit is the service's: a lower one refuses smaller images alike.
    MediaPrivacyService strict = service;
    // Set on a copy, so the fixture's service keeps its limit.
    strict.maxImagePixels = 1'000'000;
    // 1001 × 1000 makes 1,001,000 pixels, just one column above the limit of 1,000,000.
    const Path photo = writeImage(folder / "photo.png", 1001, 1000);
    EXPECT_EQ(strict
                  .convertImages({photo},
                                 ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::px800, true, false))
                  .failures,
              (std::vector<MediaBatchFailure>{
                  {photo.string(), QuorvexError::imageTooLarge(photo.string(), 1001, 1000, 1'000'000)}}));
}

TEST_F(MediaPrivacyServiceTests, CleaningHEICKeepsItsProfileAndNothingSensitive)
{
    const Path source = writeImage(folder / "source.jpg", 64, 48, false, true);
    tagImage(source, {.iptc = false, .xmp = false});
    const Path image = folder / "phone.heic";
    load(source).heifsave(image.c_str());

    const auto result = service.stripMetadata({image}, true);
    ASSERT_EQ(result.outputURLs, std::vector<std::string>{image.string()});
    const Readback readback = readBack(image);
    // The metadata library is asked for GPS and XMP; whatever else could be sensitive is judged by
    // the summary below.
    EXPECT_FALSE(readback.hasGPS());
    EXPECT_EQ(readback.xmpCount, 0);
    const auto summary = inspectOne(image);
    EXPECT_EQ(summary.sensitiveTagCount, 0);
    EXPECT_FALSE(summary.hasSensitiveMetadata());
    // The profile's colours stay; its texts name only its colour space.
    EXPECT_EQ(entryValue(summary, "general.ProfileName"), "RGB");
}

TEST_F(MediaPrivacyServiceTests, CleanedCopiesTakeFreeNamesAndLeaveSourcesAlone)
{
    const Path sticker = writeImage(folder / "sticker.webp", 32, 32, true);
    const Path photo = writeImage(folder / "photo.jpg");
    const Path holiday = writeImage(folder / "holiday.jpeg");
    tagImage(holiday);
    // Occupies the first name a cleaned copy would take. It is no picture, and its text shows at
    // the end whether it was overwritten.
    testing::writeFile(folder / "photo_clean.jpg", "taken");
    const auto stickerBytes = testing::readFile(sticker);

    const auto overwriting = service.stripMetadata({sticker}, true);
    // Overwriting was asked for, yet the cleaned WebP is a PNG, so it goes beside the source under
    // a new name.
    EXPECT_EQ(overwriting.outputURLs, std::vector<std::string>{(folder / "sticker_clean.png").string()});
    EXPECT_EQ(testing::readFile(sticker), stickerBytes);
    // Four bands: the alpha channel has survived the change of format.
    EXPECT_EQ(load(folder / "sticker_clean.png").bands(), 4);
    // BMP is read (through ImageMagick) and likewise gets a PNG copy; a GIF stays a GIF, in place.
    const Path animation = writeImage(folder / "anim.gif", 20, 10);
    const Path bitmap = writeImage(folder / "scan.bmp", 20, 10);
    EXPECT_EQ(service.stripMetadata({animation, bitmap}, true).outputURLs,
              (std::vector<std::string>{animation.string(), (folder / "scan_clean.png").string()}));
    EXPECT_EQ(inspectOne(bitmap).pixelWidth, 20);

    const auto copies = service.stripMetadata({photo, holiday}, false);
    // The taken name gets " (2)" before its extension, and a copy of a ".jpeg" ends in ".jpg".
    EXPECT_EQ(copies.outputURLs, (std::vector<std::string>{(folder / "photo_clean (2).jpg").string(),
                                                           (folder / "holiday_clean.jpg").string()}));
    EXPECT_EQ(testing::readFile(folder / "photo_clean.jpg"), "taken");
    // Without a profile nothing but the pixels is written.
    const Readback readback = readBack(folder / "holiday_clean.jpg");
    EXPECT_TRUE(readback.exifKeys.empty());
    EXPECT_FALSE(readback.hasProfile);
}

// An image the user writes over while it is cleaned or converted: no output of the mix is kept,
// the user's new picture stays, and the reason says what happened.
TEST_F(MediaPrivacyServiceTests, AnImageRewrittenMeanwhileIsNotCleanedOrConverted)
{
    struct Case {
        std::string title;
        std::function<MediaBatchResult(const Path&)> run;
        // The kind of work the failure should name, which differs between cleaning and conversion.
        WorkOnItem work;
    };
    const Case cases[] = {
        {"cleaned in place", [&](const Path& image) { return service.stripMetadata({image}, true); },
         WorkOnItem::cleaning},
        {"cleaned copy", [&](const Path& image) { return service.stripMetadata({image}, false); },
         WorkOnItem::cleaning},
        {"converted copy",
         [&](const Path& image) {
             return service.convertImages(
                 {image}, ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::original, true, false));
         },
         WorkOnItem::conversion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Path image = writeImage(folder / "photo.png", 64, 48);
        tagImage(image);
        // The same file, written over in place with another picture.
        const std::string replacement = [&] {
            // Another size than the original, so the bytes compared at the end cannot be those of
            // the first picture.
            const Path other = writeImage(folder / "other.png", 30, 20);
            std::string bytes = testing::readFile(other);
            // Only its bytes are needed; left in the folder, the file would spoil the listing at
            // the end.
            std::filesystem::remove(other);
            return bytes;
        }();
        // Runs at the last moment before an output is put in its place, when reading and encoding
        // are over. The hook lasts for one round and is gone before the next picture is written.
        const ScopedTestSeam rewrite(MediaPrivacyService::beforePlacingOutput, [&](const Path&) {
            // Truncating writes into the same file instead of swapping it, so the change cannot be
            // noticed by a new file identity alone.
            std::ofstream out(image, std::ios::binary | std::ios::trunc);
            out << replacement;
        });

        const auto result = c.run(image);

        EXPECT_TRUE(result.outputURLs.empty());
        EXPECT_EQ(result.failures, (std::vector<MediaBatchFailure>{
                                       {image.string(), QuorvexError::changedDuringWork(image.string(), c.work)}}));
        EXPECT_EQ(testing::readFile(image), replacement);
        // Neither a finished copy nor a temporary file may remain, whichever of the three ways
        // ran.
        EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"photo.png"});
    }
}

// A name made here that the file system can't take says so, and nothing is written.
TEST_F(MediaPrivacyServiceTests, OutputNamesPastTheLimitSaySo)
{
    const std::string longest(251, 'n');
    const Path image = writeImage(folder / (longest + ".png"));
    // Builds the expected failure list: the source's path, and as the reason the name that did not
    // fit.
    const auto tooLong = [&](const std::string& name) {
        return std::vector<MediaBatchFailure>{{image.string(), QuorvexError::nameTooLong(name)}};
    };

    // With "_clean.png" the name has 261 bytes, past the 255 a name may have.
    EXPECT_EQ(service.stripMetadata({image}, false).failures, tooLong(longest + "_clean.png"));
    // Here ".tiff" is one byte longer than ".png", which brings the name to 256, just past the
    // limit.
    EXPECT_EQ(service
                  .convertImages({image}, ImageConversionOptions(ImageOutputFormat::tiff, ImageResizePreset::original,
                                                                 true, false))
                  .failures,
              tooLong(longest + ".tiff"));
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{longest + ".png"});

    // "<251 bytes>.pdf" fits; the second merge's " (2)" does not.
    EXPECT_EQ(service.mergeToPDF({image}, longest).outputURL, folder / (longest + ".pdf"));
    // The first PDF holds the plain name, so the number would have to be added: 259 bytes. The
    // error still names the PDF without the number.
    EXPECT_EQ(testing::errorOf([&] { (void)service.mergeToPDF({image}, longest); }),
              QuorvexError::nameTooLong(longest + ".pdf"));
    // 253 bytes and ".pdf" make 257, so this name fails by itself and not because it is taken.
    EXPECT_EQ(testing::errorOf([&] { (void)service.mergeToPDF({image}, longest + "nn"); }),
              QuorvexError::nameTooLong(longest + "nn.pdf"));
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{longest + ".png", longest + ".pdf"}));
}

// Each item reserves what it is expected to need; one that needs more than the whole budget is
// refused before it is decoded, and the rest of the batch goes on.
TEST_F(MediaPrivacyServiceTests, ItemsNeedingMoreThanTheMemoryBudgetAreRefused)
{
    // 2000 × 1500 gives the 3 million pixels meant below; the small picture has 1200.
    const Path big = writeImage(folder / "big.png", 2000, 1500);
    const Path small = writeImage(folder / "small.png", 40, 30);
    MediaPrivacyService bounded = service;
    // HEIC holds the whole picture many times over: 3 MP don't fit in 128 MiB, 1200 pixels do.
    bounded.memoryBudget = 128LL * 1024 * 1024;
    const auto heic = ImageConversionOptions(ImageOutputFormat::heic, ImageResizePreset::original, true, false);

    // The picture that is refused comes first, so the second one shows that the batch goes on
    // after it.
    const auto result = bounded.convertImages({big, small}, heic);

    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].sourcePath, big.string());
    const auto* refused = result.failures[0].error.as<QuorvexError::NotEnoughMemory>();
    // An assertion, since the pointer is null for any other kind of error and is followed right
    // below.
    ASSERT_TRUE(refused) << ::testing::PrintToString(result.failures);
    EXPECT_EQ(refused->path, big.string());
    EXPECT_GT(refused->neededBytes, refused->budgetBytes);
    EXPECT_EQ(refused->budgetBytes, 128LL * 1024 * 1024);
    // The budget was set by hand here, so the error must not blame the memory the machine has free
    // at the moment.
    EXPECT_FALSE(refused->budgetFollowsFreeMemory);
    EXPECT_EQ(result.outputURLs, std::vector<std::string>{(folder / "small.heic").string()});
    // Shrunk on the way, it fits.
    const auto shrunk = bounded.convertImages(
        {big}, ImageConversionOptions(ImageOutputFormat::heic, ImageResizePreset::px800, true, false));
    EXPECT_TRUE(shrunk.failures.empty()) << ::testing::PrintToString(shrunk.failures);
}

// A phone's photo converts at its original size: the budget follows the memory the machine has
// free, not a fixed amount a 16 MP photo's HEIC encoding would pass.
TEST_F(MediaPrivacyServiceTests, AnEverydayPhotoConvertsToHEICAtItsOriginalSize)
{
    const auto free = AvailableMemory::bytes();
    // On a machine short of memory the default budget could rightly refuse this picture, so the
    // test is skipped with a reason and not failed.
    if (!free || *free < 1'000'000'000) QUORVEX_CANNOT_RUN_HERE("less than 1 GB of memory is free here");
    // One flat colour: the encoder is quick, the memory it needs is that of any 16 MP photo.
    const Path photo = folder / "phone.jpg";
    // 4608 × 3456 is just under 16 million pixels. An image of zeros takes next to no time to
    // make.
    vips::VImage::black(4608, 3456, vips::VImage::option()->set("bands", 3)).jpegsave(photo.c_str());
    const auto heic = ImageConversionOptions(ImageOutputFormat::heic, ImageResizePreset::original, true, false);

    const auto result = service.convertImages({photo}, heic);

    EXPECT_EQ(result.failures, std::vector<MediaBatchFailure>{});
    ASSERT_EQ(result.outputURLs, std::vector<std::string>{(folder / "phone.heic").string()});
    EXPECT_EQ(load(folder / "phone.heic").width(), 4608);
}

// In place, cleaning a file with another name (a hard link) would leave the metadata under that
// name: it is refused, and both names keep the file as it was.
TEST_F(MediaPrivacyServiceTests, CleaningInPlaceRefusesAFileWithOtherNames)
{
    const Path photo = writeImage(folder / "photo.jpg");
    tagImage(photo);
    const Path other = folder / "other name.jpg";
    // Both names now lead to the same file, and neither is the original one.
    std::filesystem::create_hard_link(photo, other);
    const std::string bytes = testing::readFile(photo);

    const auto inPlace = service.stripMetadata({photo}, true);

    EXPECT_TRUE(inPlace.outputURLs.empty());
    EXPECT_EQ(inPlace.failures,
              (std::vector<MediaBatchFailure>{{photo.string(), QuorvexError::hasOtherNames(photo.string(), 2)}}));
    EXPECT_EQ(testing::readFile(photo), bytes);
    // Putting a new file in place of one name would have left a link count of 1, so 2 means that
    // the file was not swapped.
    EXPECT_EQ(std::filesystem::hard_link_count(photo), 2u);
    // A cleaned copy is made as ever.
    const auto copy = service.stripMetadata({other}, false);
    EXPECT_EQ(copy.outputURLs, std::vector<std::string>{(folder / "other name_clean.jpg").string()});
    EXPECT_FALSE(inspectOne(folder / "other name_clean.jpg").hasSensitiveMetadata());
}

TEST(MediaMemoryBudget, ItemsRunSideBySideOnlyAsFarAsTheBudgetHolds)
{
    // Each item reserves 40 of 100: two together take 80, a third would need 120 and has to wait.
    MediaMemoryBudget budget(100);
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    std::vector<std::thread> items;
    for (int index = 0; index < 8; ++index)
        items.emplace_back([&] {
            // Declared first in the lambda and thus released last, after the counter has gone
            // down. The counter can therefore never exceed the number of reservations held.
            const MediaMemoryBudget::Reservation reservation(budget, 40);
            const int now = ++running;
            int seen = mostRunning.load();
            // Raises the maximum without a lock. When another thread changed it first, the
            // exchange fails and loads the new value into `seen`, and the loop ends once that is
            // at least as high.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {}
            // Offers the processor to other threads while the reservation is held, which makes an
            // overlap more likely.
            std::this_thread::yield();
            --running;
        });
    // The figures below are final only when all eight threads are done.
    for (auto& item : items) item.join();
    EXPECT_LE(mostRunning.load(), 2);
    EXPECT_LE(budget.peak(), 100);
    // A single reservation already brings the peak to 40, so a lower value would mean that nothing
    // was recorded.
    EXPECT_GE(budget.peak(), 40);
    // More than the whole budget never fits; it is the caller's to refuse.
    EXPECT_FALSE(budget.fits(101));
    EXPECT_TRUE(budget.fits(100));
}

TEST_F(MediaPrivacyServiceTests, FailuresAreListedAndTheBatchGoesOn)
{
    // 19 bytes of text, the number that turns up again in the total size below.
    testing::writeFile(folder / "broken.jpg", "not an image at all");
    const Path placeholder = writeImage(folder / "cloud.png");
    const Path good = writeImage(folder / "good.png");
    auto provider = std::make_shared<TestCloudProvider>();
    const CloudFiles::ScopedProvider scoped(provider);
    provider->makeDataless(placeholder);

    const auto result = service.stripMetadata({folder / "broken.jpg", placeholder, good}, false, recorder());

    // Failures follow the order of the inputs, each with its own reason; the good picture after
    // them is still cleaned.
    EXPECT_EQ(result.failures,
              (std::vector<MediaBatchFailure>{
                  {(folder / "broken.jpg").string(), QuorvexError::imageUnreadable((folder / "broken.jpg").string())},
                  {placeholder.string(), QuorvexError::cloudFileUnavailable(placeholder.string())}}));
    EXPECT_EQ(result.outputURLs, std::vector<std::string>{(folder / "good_clean.png").string()});
    // The broken file was measured, the placeholder was not.
    EXPECT_EQ(result.totalBytesBefore, static_cast<std::int64_t>(19 + std::filesystem::file_size(good)));
    // Three calls for the images and one at the end: failed images count in the progress as well.
    EXPECT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), (ProgressCall{3, 3, ""}));
    EXPECT_TRUE(provider->downloadRequests().empty());
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"broken.jpg", "cloud.png", "good.png", "good_clean.png"}));
}

TEST_F(MediaPrivacyServiceTests, NothingToDoCallsNoProgress)
{
    std::filesystem::create_directory(folder / "album.jpg");
    testing::writeFile(folder / "notes.txt", "x");
    // Inputs that are no pictures are dropped before the work starts, so they are not failures
    // either: the result equals an empty one.
    EXPECT_EQ(service.stripMetadata({folder / "album.jpg", folder / "notes.txt"}, true, recorder()),
              MediaBatchResult{});
    EXPECT_EQ(service.convertImages(
                  {folder / "notes.txt"},
                  ImageConversionOptions(ImageOutputFormat::png, ImageResizePreset::original, true, false), recorder()),
              MediaBatchResult{});
    EXPECT_TRUE(progress.empty());
}

// ---- Conversion -------------------------------------------------------------------------------

TEST_F(MediaPrivacyServiceTests, ConversionTurnsUprightAndNeverEnlarges)
{
    const Path portrait = writeImage(folder / "portrait.jpg", 1200, 900);
    // Orientation 6 means that a viewer has to turn the picture a quarter clockwise. The other
    // groups stay off, as the test is about pixels.
    tagImage(portrait, {.camera = false, .gps = false, .iptc = false, .xmp = false, .orientation = 6});
    const Path small = writeImage(folder / "small.png", 640, 480);
    // The preset limits the longer side to 800; the third argument leaves the metadata out, the
    // fourth would put the results in a subfolder.
    const ImageConversionOptions options(ImageOutputFormat::png, ImageResizePreset::px800, true, false);

    const auto result = service.convertImages({portrait, small}, options);

    // The source small.png holds the plain name in the same folder, so its converted copy gets a
    // number.
    ASSERT_EQ(result.outputURLs,
              (std::vector<std::string>{(folder / "portrait.png").string(), (folder / "small (2).png").string()}));
    const vips::VImage upright = load(folder / "portrait.png");
    // Stored as 1200 × 900, the picture stands upright as 900 × 1200; fitting 1200 into 800 scales
    // by two thirds and gives 600 × 800.
    EXPECT_EQ(upright.width(), 600);
    EXPECT_EQ(upright.height(), 800);
    // Turned clockwise: the stored top-left corner (no red, no green) is now top-right, the
    // stored top-right corner (red) bottom-right.
    EXPECT_LT(upright.getpoint(599, 0)[0], 10);
    EXPECT_LT(upright.getpoint(599, 0)[1], 10);
    EXPECT_GT(upright.getpoint(599, 799)[0], 200);
    const vips::VImage kept = load(folder / "small (2).png");
    // With 640 as its longer side the picture is below the limit already and keeps its size.
    EXPECT_EQ(kept.width(), 640);
    EXPECT_EQ(kept.height(), 480);
}

TEST_F(MediaPrivacyServiceTests, ConversionWritesEachFormat)
{
    // Being a PNG, the source occupies photo.png, which is why the PNG output below is numbered.
    const Path source = writeImage(folder / "photo.png", 300, 200, false, true);
    struct Case {
        ImageOutputFormat format;
        std::string name;
        std::string loader;
    };
    for (const auto& [format, name, loader] : std::vector<Case>{{ImageOutputFormat::jpeg, "photo.jpg", "jpegload"},
                                                                {ImageOutputFormat::png, "photo (2).png", "pngload"},
                                                                {ImageOutputFormat::heic, "photo.heic", "heifload"},
                                                                {ImageOutputFormat::tiff, "photo.tiff", "tiffload"}}) {
        const auto result =
            service.convertImages({source}, ImageConversionOptions(format, ImageResizePreset::px2560, true, false));
        ASSERT_EQ(result.outputURLs, std::vector<std::string>{(folder / name).string()});
        const vips::VImage written = load(folder / name);
        // Reading through a source appends a suffix to the loader's name, so the beginning is
        // compared. It shows that the content, and not just the extension, has the format asked
        // for.
        EXPECT_TRUE(std::string(written.get_string("vips-loader")).starts_with(loader)) << name;
        EXPECT_EQ(written.width(), 300);
        EXPECT_EQ(result.totalBytesAfter, static_cast<std::int64_t>(std::filesystem::file_size(folder / name)));
        if (format != ImageOutputFormat::heic) {
            EXPECT_TRUE(readBack(folder / name).exifKeys.empty()) << name;
        }
    }
}

TEST_F(MediaPrivacyServiceTests, ConversionIntoTheSubfolderTakesFreeNames)
{
    const Path photo = writeImage(folder / "photo.png");
    const ImageConversionOptions options(ImageOutputFormat::jpeg, ImageResizePreset::original, true, true);
    // The test does not create the subfolder; the first conversion has to.
    EXPECT_EQ(service.convertImages({photo}, options).outputURLs,
              std::vector<std::string>{(folder / "Converted/photo.jpg").string()});
    // The second run finds the first result there and numbers its own instead of replacing it.
    EXPECT_EQ(service.convertImages({photo}, options).outputURLs,
              std::vector<std::string>{(folder / "Converted/photo (2).jpg").string()});

    const Path jpeg = writeImage(folder / "other.jpg");
    // Source and output would have the same name here, and the source has to stay.
    EXPECT_EQ(service
                  .convertImages(
                      {jpeg}, ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::original, true, false))
                  .outputURLs,
              std::vector<std::string>{(folder / "other (2).jpg").string()});
}

TEST_F(MediaPrivacyServiceTests, ConversionKeepsMetadataWhenAskedWithOrientationUpright)
{
    const Path photo = writeImage(folder / "photo.jpg", 120, 90);
    tagImage(photo, {.iptc = false, .xmp = false, .orientation = 6});
    const auto result = service.convertImages(
        {photo}, ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::original, false, false),
        recorder());

    ASSERT_EQ(result.outputURLs.size(), 1u);
    // Metadata were kept on request, so nothing may be reported as removed.
    EXPECT_EQ(result.totalTagsStripped, 0);
    auto written = openExiv2(result.outputURLs.front());
    const auto& exif = written->exifData();
    EXPECT_NE(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")), exif.end());
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, exif.end());
    // The pixels have been turned already. A kept value of 6 would make a viewer turn them a
    // second time, so the tag has to say 1.
    EXPECT_EQ(orientation->toLong(), 1);
    // The stored 120 × 90 has become 90 wide, so the turn was really made in the pixels.
    EXPECT_EQ(load(result.outputURLs.front()).width(), 90);
}

// TIFF holds EXIF as well: kept metadata arrive in the TIFF, on one page.
TEST_F(MediaPrivacyServiceTests, ConversionToTIFFKeepsTheMetadataWhenAsked)
{
    const Path photo = writeImage(folder / "photo.jpg", 120, 90);
    tagImage(photo, {.iptc = false, .xmp = false, .orientation = 6});
    const auto result = service.convertImages(
        {photo}, ImageConversionOptions(ImageOutputFormat::tiff, ImageResizePreset::original, false, false));

    ASSERT_EQ(result.outputURLs, std::vector<std::string>{(folder / "photo.tiff").string()});
    auto written = openExiv2(folder / "photo.tiff");
    const auto& exif = written->exifData();
    // Keys from the GPS, image and photo groups, which EXIF stores in separate directories: each
    // directory has to make the trip.
    for (const char* key : {"Exif.GPSInfo.GPSLatitude", "Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.LensModel",
                            "Exif.Photo.DateTimeOriginal"})
        EXPECT_NE(exif.findKey(Exiv2::ExifKey(key)), exif.end()) << key;
    const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    ASSERT_NE(orientation, exif.end());
    EXPECT_EQ(orientation->toLong(), 1);
    const auto summary = inspectOne(folder / "photo.tiff");
    EXPECT_EQ(summary.gpsSummary, "48.85837° N, 2.29448° E");
    EXPECT_EQ(summary.cameraDescription, "Canon EOS R5 • RF 50mm");
    // Upright size, a single page, 8-bit sRGB, and 0 for the HEIF depth a TIFF does not have.
    EXPECT_EQ(shapeOf(folder / "photo.tiff"),
              (PictureShape{90, 120, 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 0}));
}

TEST_F(MediaPrivacyServiceTests, ProgressComesBeforeEachImageAndOnceAtTheEnd)
{
    // The names are not in alphabetical order, so the progress below also shows that a conversion
    // follows the order given.
    const std::vector<Path> images{writeImage(folder / "one.png"), writeImage(folder / "two.png"),
                                   writeImage(folder / "three.png")};
    const auto result = service.convertImages(
        images, ImageConversionOptions(ImageOutputFormat::jpeg, ImageResizePreset::px800, true, false), recorder());
    EXPECT_EQ(result.outputURLs.size(), 3u);
    EXPECT_EQ(progress,
              (std::vector<ProgressCall>{{0, 3, "one.png"}, {1, 3, "two.png"}, {2, 3, "three.png"}, {3, 3, ""}}));
}

// ---- PDF merge --------------------------------------------------------------------------------

void writePDF(const Path& path, const std::vector<std::pair<int, int>>& pageSizes)
{
    QPDF pdf;
    // Sets up a valid document without pages; objects can be added only after this.
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    // The page sizes double as labels: a test gives each page its own and recognises it in the
    // merged file. An empty list writes a PDF without pages.
    for (const auto& [width, height] : pageSizes) {
        QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, width, height)));
        page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "0 0 m 10 10 l S"));
        page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
        // The page becomes an object of its own in the document, as the page tree refers to it;
        // false appends it behind the pages so far.
        pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    }
    QPDFWriter writer(pdf, path.c_str());
    writer.write();
}

// What identifies a page in a merged PDF: its size and the way its picture is stored.
struct PageInfo {
    int width;
    int height;
    std::string imageFilter;  // of the page's image, "" for none
    bool hasSoftMask = false;
    bool operator==(const PageInfo&) const = default;
};

std::vector<PageInfo> pagesOf(const Path& pdfPath)
{
    // The qpdf command line tool checks the structure of the file and reports 0 for one without
    // errors or warnings. The path stands in single quotes, so it must not contain one.
    EXPECT_EQ(std::system(("qpdf --check '" + pdfPath.string() + "' >/dev/null").c_str()), 0) << pdfPath;
    QPDF pdf;
    pdf.processFile(pdfPath.c_str());
    std::vector<PageInfo> pages;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        const auto box = page.getMediaBox().getArrayAsRectangle();
        // Taken from the corners, as a page box need not start at 0.
        PageInfo info{static_cast<int>(box.urx - box.llx), static_cast<int>(box.ury - box.lly), ""};
        // Meant for pages with at most one picture; with several, the last one read would stand
        // for the page.
        for (auto& [name, image] : page.getImages()) {
            auto filter = image.getDict().getKey("/Filter");
            // A filter may also be missing or be a list; both are shown as an empty text.
            info.imageFilter = filter.isName() ? filter.getName() : "";
            info.hasSoftMask = image.getDict().hasKey("/SMask");
        }
        pages.push_back(info);
    }
    return pages;
}

TEST_F(MediaPrivacyServiceTests, MergeOrdersByNameAndKeepsEveryPage)
{
    const Path b = writeImage(folder / "b.png", 40, 30, true);
    writePDF(folder / "a.pdf", {{100, 200}, {101, 200}, {102, 200}});
    const Path c = writeImage(folder / "c.jpg", 50, 20, false, true);

    // The inputs are given out of order on purpose. The text file is no kind that can be merged
    // and is dropped without being listed as left out.
    const auto result = service.mergeToPDF({b, folder / "a.pdf", c, folder / "notes.txt"});
    const Path merged = result.outputURL;
    EXPECT_TRUE(result.leftOut.empty());

    EXPECT_EQ(merged, folder / "Merged.pdf");
    // The transparent PNG brings its mask; the upright JPEG goes in as it is.
    EXPECT_EQ(pagesOf(merged), (std::vector<PageInfo>{{100, 200, ""},
                                                      {101, 200, ""},
                                                      {102, 200, ""},
                                                      {40, 30, "/FlateDecode", true},
                                                      {50, 20, "/DCTDecode", false}}));
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"a.pdf", "b.png", "c.jpg", "Merged.pdf"}));
    // The photo's colours stay described by its own profile.
    QPDF pdf;
    pdf.processFile(merged.c_str());
    // c.jpg is last by name, so the last page is the one with the photo.
    auto images = QPDFPageDocumentHelper(pdf).getAllPages().back().getImages();
    ASSERT_EQ(images.size(), 1u);
    auto colourSpace = images.begin()->second.getDict().getKey("/ColorSpace");
    // A profile is attached through an array whose first item is its type; a plain colour space
    // would be a single name.
    ASSERT_TRUE(colourSpace.isArray());
    EXPECT_EQ(colourSpace.getArrayItem(0).getName(), "/ICCBased");
}

TEST_F(MediaPrivacyServiceTests, MergeNamesNumbersByValueAndTakesFreeNames)
{
    // The three sizes differ, so the order of the pages can be read from them. By plain text img10
    // would come before img2; by number the order is 2, 3, 10.
    const Path ten = writeImage(folder / "img10.png", 10, 10);
    const Path two = writeImage(folder / "img2.png", 20, 20);
    const Path portrait = writeImage(folder / "img3.jpg", 40, 30);
    // The tag makes the 40 × 30 photo a page of 30 × 40. As its pixels have to be turned, it is
    // not taken over as JPEG data, and the filter expected below is the lossless one.
    tagImage(portrait, {.camera = false, .gps = false, .iptc = false, .xmp = false, .orientation = 6});
    testing::writeFile(folder / "Merged.pdf", "taken");

    const Path first = service.mergeToPDF({ten, two, portrait}).outputURL;
    EXPECT_EQ(first, folder / "Merged (2).pdf");
    EXPECT_EQ(pagesOf(first),
              (std::vector<PageInfo>{{20, 20, "/FlateDecode"}, {30, 40, "/FlateDecode"}, {10, 10, "/FlateDecode"}}));
    // With the name and folder given outright, the numbering works the same and goes on to 3.
    EXPECT_EQ(service.mergeToPDF({ten}, "Merged", folder.path()).outputURL, folder / "Merged (3).pdf");
    EXPECT_EQ(testing::readFile(folder / "Merged.pdf"), "taken");
}

TEST_F(MediaPrivacyServiceTests, MergePassesOverUnreadableInputsAndFailsWithoutLeavingFiles)
{
    testing::writeFile(folder / "broken.pdf", "%PDF-1.4 nonsense");
    testing::writeFile(folder / "broken.png", "nonsense");
    const Path image = writeImage(folder / "z.png", 12, 8);
    std::filesystem::create_directory(folder / "folder.pdf");
    testing::writeFile(folder / "archive.zip", "PK");

    EXPECT_EQ(pagesOf(service.mergeToPDF({folder / "broken.pdf", image}).outputURL).size(), 1u);
    // Cleared away so that the listing taken next shows the inputs alone.
    std::filesystem::remove(folder / "Merged.pdf");

    const auto before = namesIn(folder.path());
    // The first input's reason follows the failure (the inputs go in name order).
    const auto failure = testing::errorOf([&] {
        (void)service.mergeToPDF({folder / "broken.pdf", folder / "broken.png"});
    });
    EXPECT_EQ(failure, QuorvexError::noPagesMerged(
                           {QuorvexError::unusablePDF((folder / "broken.pdf").string(), PDFProblem::unreadable)}));
    // Neither input is of a kind that can be merged, a folder and an archive, so the failure
    // differs from the one for inputs that were tried and found unreadable.
    EXPECT_EQ(testing::errorOf([&] {
                  (void)service.mergeToPDF({folder / "folder.pdf", folder / "archive.zip"});
              }),
              QuorvexError::nothingToMerge());
    EXPECT_EQ(namesIn(folder.path()), before);
}

void writeEncryptedPDF(const Path& path)
{
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, 10, 10)));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
    QPDFWriter writer(pdf, path.c_str());
    // The first argument is the password for opening. As it is not empty, the file cannot be read
    // without it; the permissions that follow are all granted and play no part.
    writer.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true, qpdf_r3p_full, true);
    writer.write();
}

// The merge succeeds with what it could take and names every input it left out, with why.
TEST_F(MediaPrivacyServiceTests, MergeReportsEveryInputItLeftOut)
{
    // The letters in front put the files in the order of the list below, since a merge goes by
    // name.
    writeEncryptedPDF(folder / "a-locked.pdf");
    testing::writeFile(folder / "b-damaged.pdf", "%PDF-1.4 nonsense");
    // A valid PDF with nothing in it, which has a reason of its own apart from damage.
    writePDF(folder / "c-empty.pdf", {});
    testing::writeFile(folder / "d-broken.png", "nonsense");
    const Path image = writeImage(folder / "e.png", 12, 8);

    const auto result = service.mergeToPDF(
        {folder / "a-locked.pdf", folder / "b-damaged.pdf", folder / "c-empty.pdf", folder / "d-broken.png", image});

    // Four of five inputs are left out and the merge still counts as done, with the one page of
    // the picture.
    EXPECT_EQ(pagesOf(result.outputURL).size(), 1u);
    EXPECT_EQ(
        result.leftOut,
        (std::vector<MediaBatchFailure>{
            {(folder / "a-locked.pdf").string(),
             QuorvexError::unusablePDF((folder / "a-locked.pdf").string(), PDFProblem::encrypted)},
            {(folder / "b-damaged.pdf").string(),
             QuorvexError::unusablePDF((folder / "b-damaged.pdf").string(), PDFProblem::unreadable)},
            {(folder / "c-empty.pdf").string(),
             QuorvexError::unusablePDF((folder / "c-empty.pdf").string(), PDFProblem::noPages)},
            {(folder / "d-broken.png").string(), QuorvexError::imageUnreadable((folder / "d-broken.png").string())},
        }));
}

TEST_F(MediaPrivacyServiceTests, MergeStopsAtACloudPlaceholder)
{
    // A good picture that comes first by name. Were the placeholder passed over like a damaged
    // file, this one would end up in a PDF of one page.
    const Path image = writeImage(folder / "a.png");
    const Path placeholder = writeImage(folder / "b.png");
    auto provider = std::make_shared<TestCloudProvider>();
    const CloudFiles::ScopedProvider scoped(provider);
    provider->makeDataless(placeholder);

    const auto error = testing::errorOf([&] { (void)service.mergeToPDF({image, placeholder}); });
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->is<QuorvexError::CloudFileUnavailable>());
    EXPECT_EQ(error->as<QuorvexError::CloudFileUnavailable>()->path, placeholder.string());
    // No merged file, complete or partial, may be left after the error.
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"a.png", "b.png"}));
    EXPECT_TRUE(provider->downloadRequests().empty());
}

TEST_F(MediaPrivacyServiceTests, MergeIntoAFolderItCannotWriteIsRefusedBeforeReading)
{
    ::chmod(folder.path().c_str(), 0755);  // others may look in, not write
    const Path image = writeImage(folder / "a.png");
    std::string whyNot;
    // Root may write anywhere, whatever the mode says, so the call is made without privileges. The
    // outcome is handed back as text and checked outside.
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            // The second input does not exist. The error about the folder has to come first,
            // before a look at the inputs could report anything else.
            const auto error = testing::errorOf([&] { (void)service.mergeToPDF({image, folder / "missing.png"}); });
            if (!error || !error->is<QuorvexError::PermissionDenied>()) return "another outcome";
            return error->as<QuorvexError::PermissionDenied>()->path;
        },
        whyNot);
    // No outcome means that privileges could not be given up here; the test is then skipped with
    // the reason.
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The error names the folder that refuses writing, not the PDF that would have gone into it.
    EXPECT_EQ(*outcome, folder.path().string());
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"a.png"});
}

}  // namespace
}  // namespace quorvex
