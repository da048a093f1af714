#include "core/services/ImageCodec.hpp"

#include "core/services/ICCProfiles.hpp"
#include "core/services/MetadataLibrary.hpp"
#include "core/services/TIFFPages.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/ImageLibrary.hpp"
#include "platform/RegularFile.hpp"
#include "platform/StagedFile.hpp"

#include <malloc.h>
#include <unistd.h>
#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quorvex::ImageCodec {

namespace {

constexpr std::string_view metadataFieldPrefixes[] = {
    "exif-",          "xmp-data", "iptc-data", "orientation",      "png-comment-", "gif-comment", "jpeg-thumbnail-data",
    "photoshop-data", "magick-",  "heif-",     "image-description"};

bool isMetadataField(std::string_view name)
{
    return std::ranges::any_of(metadataFieldPrefixes,
                               [&](std::string_view prefix) { return name.starts_with(prefix); });
}

vips::VImage withoutMetadata(const vips::VImage& image)
{
    vips::VImage copy = image.copy();
    gchar** fields = vips_image_get_fields(copy.get_image());
    for (gchar** field = fields; field && *field; ++field)
        if (isMetadataField(*field)) vips_image_remove(copy.get_image(), *field);
    g_strfreev(fields);
    // The colour profile's colours stay, its texts go; one that can't be read goes whole.
    if (const auto profile = blob(copy, "icc-profile-data")) {
        if (const auto cleaned = ICCProfiles::withoutTexts(*profile))
            vips_image_set_blob_copy(copy.get_image(), "icc-profile-data", cleaned->data(), cleaned->size());
        else vips_image_remove(copy.get_image(), "icc-profile-data");
    }
    return copy;
}

int qualityPercent(double quality) { return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100); }

// A source of our own for every read, on a descriptor of its own (its own offset) of the file
// that was opened.
vips::VSource sourceFor(const std::string& pinned) { return vips::VSource::new_from_file(pinned.c_str()); }

// Formats read only by file name (BMP, through ImageMagick) are read by the pinned name.
std::optional<vips::VImage> openPinned(const std::string& pinned, vips::VOption* (*options)())
{
    if (!ready()) return std::nullopt;
    try {
        return vips::VImage::new_from_source(sourceFor(pinned), "", options());
    } catch (const vips::VError&) {
    }
    try {
        return vips::VImage::new_from_file(pinned.c_str(), options());
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

// A file seen as some of its ranges, one after the other, for the image library to read.
struct RangeView {
    int descriptor;
    std::vector<ImageContainers::Range> ranges;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

gint64 readRanges(VipsSourceCustom*, void* buffer, gint64 length, gpointer data)
{
    auto& view = *static_cast<RangeView*>(data);
    std::uint64_t start = 0;
    for (const ImageContainers::Range& range : view.ranges) {
        if (view.position < start + range.length) {
            const std::uint64_t within = view.position - start;
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(length), range.length - within));
            ssize_t count = -1;
            do count = ::pread(view.descriptor, buffer, wanted, static_cast<off_t>(range.offset + within));
            while (count < 0 && errno == EINTR);
            if (count < 0) return -1;
            view.position += static_cast<std::uint64_t>(count);
            return count;
        }
        start += range.length;
    }
    return 0;
}

gint64 seekRanges(VipsSourceCustom*, gint64 offset, int whence, gpointer data)
{
    auto& view = *static_cast<RangeView*>(data);
    const gint64 base = whence == SEEK_CUR   ? static_cast<gint64>(view.position)
                        : whence == SEEK_END ? static_cast<gint64>(view.size)
                                             : 0;
    if (base + offset < 0) return -1;
    view.position = static_cast<std::uint64_t>(base + offset);
    return base + offset;
}

// The header of a JPEG whose metadata segments would fill memory is read without those past a
// budget (the decoder keeps every segment it reads).
std::optional<vips::VSource> budgetedSource(int descriptor)
{
    auto ranges = ImageContainers::jpegWithinBudget(descriptor, ImageContainers::jpegHeaderMetadataBudget);
    if (ranges.empty()) return std::nullopt;
    auto* view = new RangeView{descriptor, std::move(ranges)};
    for (const auto& range : view->ranges) view->size += range.length;
    VipsSourceCustom* custom = vips_source_custom_new();
    g_object_set_data_full(G_OBJECT(custom), "quorvex-ranges", view,
                           [](gpointer data) { delete static_cast<RangeView*>(data); });
    g_signal_connect(custom, "read", G_CALLBACK(readRanges), view);
    g_signal_connect(custom, "seek", G_CALLBACK(seekRanges), view);
    return vips::VSource(VIPS_SOURCE(custom));
}

vips::VOption* sequential() { return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL); }

// The header of image 0 of the file open on `descriptor` (named `pinned`).
std::optional<vips::VImage> openHeaderOf(const std::string& pinned, int descriptor)
{
    if (!ready()) return std::nullopt;
    ImageContainers::requireWhole(descriptor);
    if (auto source = budgetedSource(descriptor)) {
        try {
            return vips::VImage::new_from_source(*source, "", sequential());
        } catch (const vips::VError&) {
            return std::nullopt;
        }
    }
    return openPinned(pinned, sequential);
}

vips::VOption* everyPage() { return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("n", -1); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
using MetadataFile = Exiv2::Image::AutoPtr;
#pragma GCC diagnostic pop

// The file as the metadata library sees it, in memory. It reads `data` in place (copying only
// once it writes), so `data` must outlive it.
MetadataFile openInMemory(const void* data, std::size_t size)
{
    MetadataLibrary::prepare();
    MetadataFile file = Exiv2::ImageFactory::open(static_cast<const Exiv2::byte*>(data), static_cast<long>(size));
    file->readMetadata();
    return file;
}

void writeBytes(StagedFile& output, const void* data, std::size_t size)
{
    if (const int error = output.writeAll(data, size)) throw std::system_error(error, std::generic_category());
}

// Writes the metadata library's rewritten file into `output`.
void writeRewritten(MetadataFile& file, StagedFile& output)
{
    file->writeMetadata();
    Exiv2::BasicIo& io = file->io();
    if (io.open() != 0)
        throw ImageContainers::ImageFailure(ImageFault::notWritten, "The rewritten image cannot be read back.");
    const long size = io.size();
    const Exiv2::byte* data = io.mmap();
    writeBytes(output, data, static_cast<std::size_t>(size));
    io.munmap();
    io.close();
}

bool isHarmlessTag(std::string_view tag)
{
    return tag == "Orientation" || tag == "XResolution" || tag == "YResolution" || tag == "ResolutionUnit";
}

// Of an encoded JPEG: what its encoder wrote besides the pixels and the profile.
void removeMetadata(Exiv2::Image& file)
{
    Exiv2::ExifData& exif = file.exifData();
    // The pixels are not turned: the orientation stays so the picture shows as before.
    const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    const long orientation = found != exif.end() && found->count() > 0 ? found->toLong() : 1;
    exif.clear();
    if (orientation >= 2 && orientation <= 8) exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
    file.clearIptcData();
    file.clearXmpData();
    file.clearComment();
}

// The EXIF of an encoded image (the loader's "exif-data" block), for a TIFF: no thumbnail (it
// would become a page) and no tag that describes the source's pixel layout.
void copyExifInto(const std::vector<unsigned char>& block, Exiv2::ExifData& into)
{
    Exiv2::ExifData exif;
    decodeExifBlock(block, exif);
    for (const Exiv2::Exifdatum& datum : exif) {
        const std::string group = datum.groupName();
        const std::string tag = datum.tagName();
        if (group == "Thumbnail" || (group == "Image" && (isPixelLayoutTag(tag) || isHarmlessTag(tag)))) continue;
        const auto present = into.findKey(Exiv2::ExifKey(datum.key()));
        if (present != into.end()) present->setValue(&datum.value());
        else into.add(datum);
    }
    into["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
}

constexpr int sharedArenas = 4;

// State of one forEachConcurrently run shared with the worker callbacks.
struct ConcurrentRun {
    std::size_t count;
    const std::function<void(std::size_t)>& work;
    const std::function<void(std::size_t)>& started;
    std::size_t next = 0;  // guarded by the pool's allocation lock
    std::atomic<std::size_t> handedOut{0};
    std::size_t reported = 0;         // calling thread only
    std::exception_ptr startedError;  // thrown by `started`, passed on after the run

    void reportUpTo(std::size_t end)
    {
        for (; reported < end; ++reported)
            if (started) started(reported);
    }
};

int allocateItem(VipsThreadState* state, void* context, gboolean* stop)
{
    auto& run = *static_cast<ConcurrentRun*>(context);
    if (run.next >= run.count) {
        *stop = TRUE;
        return 0;
    }
    state->x = static_cast<int>(run.next++);
    run.handedOut.store(run.next);
    return 0;
}

int workItem(VipsThreadState* state, void* context)
{
    static_cast<ConcurrentRun*>(context)->work(static_cast<std::size_t>(state->x));
    return 0;
}

int reportProgress(void* context)
{
    auto& run = *static_cast<ConcurrentRun*>(context);
    // No exception may cross the image library's C frames: it stops the run and is thrown after.
    try {
        run.reportUpTo(run.handedOut.load());
    } catch (...) {
        run.startedError = std::current_exception();
        return -1;
    }
    return 0;
}

}  // namespace

bool ready() { return ImageLibrary::start(); }

bool isPixelLayoutTag(std::string_view tag)
{
    static const std::set<std::string_view> tags{
        "ImageWidth", "ImageLength", "BitsPerSample", "Compression", "PhotometricInterpretation", "StripOffsets",
        "SamplesPerPixel", "RowsPerStrip", "StripByteCounts", "PlanarConfiguration", "TileWidth", "TileLength",
        "TileOffsets", "TileByteCounts", "ExtraSamples", "SampleFormat", "Predictor", "FillOrder", "NewSubfileType",
        "SubfileType", "SubIFDs", "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "YCbCrSubSampling",
        "YCbCrPositioning", "YCbCrCoefficients", "ReferenceBlackWhite", "ExifTag", "GPSTag", "XMLPacket", "IPTCNAA",
        "InterColorProfile", "ImageResources",
        // Needed to show some pages as they are: palettes, inks, tables, the page's place.
        "ColorMap", "JPEGTables", "JPEGProc", "InkSet", "InkNames", "NumberOfInks", "DotRange", "TransferFunction",
        "TransferRange", "WhitePoint", "PrimaryChromaticities", "HalftoneHints", "SMinSampleValue", "SMaxSampleValue",
        "Threshholding", "GrayResponseUnit", "GrayResponseCurve", "PageNumber"};
    return tags.contains(tag);
}

void decodeExifBlock(const std::vector<unsigned char>& block, Exiv2::ExifData& exif)
{
    std::size_t offset = 0;
    static constexpr unsigned char exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
    if (block.size() >= sizeof exifHeader && std::equal(std::begin(exifHeader), std::end(exifHeader), block.begin()))
        offset = sizeof exifHeader;
    if (block.size() > offset)
        Exiv2::ExifParser::decode(exif, block.data() + offset, static_cast<uint32_t>(block.size() - offset));
}

std::optional<vips::VImage> openHeader(const RegularFile& file)
{
    return openHeaderOf(file.pinnedPath(), file.descriptor());
}

std::optional<std::vector<unsigned char>> blob(const vips::VImage& image, const char* field)
{
    if (image.get_typeof(field) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + length);
}

std::int64_t pixelCount(const vips::VImage& header)
{
    return static_cast<std::int64_t>(header.width()) * header.height();
}

std::optional<vips::VImage> loadUpright(const RegularFile& file, ImageResizePreset maxDimension)
{
    ImageContainers::requireWhole(file.descriptor());
    const std::string pinned = file.pinnedPath();
    const auto header = openPinned(pinned, sequential);
    if (!header) return std::nullopt;
    try {
        const int longerSide = std::max(header->width(), header->height());
        const int presetLimit = ImageResizePresets::rawValue(maxDimension);
        const int limit =
            maxDimension != ImageResizePreset::original && presetLimit < longerSide ? presetLimit : longerSide;
        // One streaming decode that turns the image upright and shrinks it (on load where the
        // format allows), so a large image is never held whole.
        const auto options = [&] { return vips::VImage::option()->set("height", limit)->set("size", VIPS_SIZE_DOWN); };
        try {
            return vips::VImage::thumbnail_source(sourceFor(pinned), limit, options());
        } catch (const vips::VError&) {
            return vips::VImage::thumbnail(pinned.c_str(), limit, options());  // read by file name only
        }
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

namespace {

const char* suffixOf(ImageOutputFormat format)
{
    switch (format) {
    case ImageOutputFormat::jpeg: return ".jpg";
    case ImageOutputFormat::png: return ".png";
    case ImageOutputFormat::heic: return ".heic";
    case ImageOutputFormat::tiff: return ".tif";
    }
    return ".png";
}

void writeTo(StagedFile& output, const vips::VImage& image, ImageOutputFormat format, vips::VOption* options)
{
    image.write_to_target(suffixOf(format), vips::VTarget::new_to_descriptor(output.descriptor()), options);
}

std::optional<Shape> shapeOfPinned(const std::string& pinned, int descriptor)
{
    const auto header = openHeaderOf(pinned, descriptor);
    if (!header) return std::nullopt;
    Shape shape;
    shape.width = header->width();
    shape.pageHeight = header->height();
    shape.pages = header->get_typeof("n-pages") != 0 ? std::max(1, header->get_int("n-pages")) : 1;
    shape.bands = header->bands();
    shape.format = header->format();
    shape.interpretation = header->interpretation();
    shape.storedBitDepth = header->get_typeof("heif-bitdepth") != 0 ? header->get_int("heif-bitdepth") : 0;
    auto storage = ImageContainers::storageOf(descriptor);
    if (!storage) return std::nullopt;
    shape.storage = std::move(*storage);
    return shape;
}

}  // namespace

void save(const vips::VImage& image, StagedFile& output, ImageOutputFormat format, double quality, Metadata metadata)
{
    if (!ready())
        throw ImageContainers::ImageFailure(ImageFault::libraryUnavailable, "The image library could not start.");
    vips::VImage encoded = metadata == Metadata::keep ? image.copy() : withoutMetadata(image);
    if (metadata == Metadata::keep) encoded.set("orientation", 1);  // the pixels are upright already
    const bool hasProfile = encoded.get_typeof("icc-profile-data") != 0;
    // Without a profile to keep, the encoders are told to write nothing but the pixels.
    vips::VOption* options = vips::VImage::option()->set("strip", metadata == Metadata::profileOnly && !hasProfile);
    if (ImageOutputFormats::supportsLossyQuality(format)) options->set("Q", qualityPercent(quality));
    // The TIFF encoder writes no EXIF; the metadata library adds the source's.
    const auto exif =
        metadata == Metadata::keep && format == ImageOutputFormat::tiff ? blob(encoded, "exif-data") : std::nullopt;
    // The JPEG encoder writes a small EXIF block of its own whenever it keeps the profile.
    const bool removeEncoderMetadata =
        format == ImageOutputFormat::jpeg && metadata == Metadata::profileOnly && hasProfile;
    if (!exif && !removeEncoderMetadata) {
        // The HEIF encoder likewise writes a resolution-only EXIF block with a profile, and the
        // metadata library cannot rewrite HEIF; that block says nothing about anyone.
        writeTo(output, encoded, format, options);
        return;
    }
    void* buffer = nullptr;
    size_t size = 0;
    encoded.write_to_buffer(suffixOf(format), &buffer, &size, options);
    std::unique_ptr<void, decltype(&g_free)> owned(buffer, g_free);
    MetadataFile file = openInMemory(buffer, size);
    if (exif) copyExifInto(*exif, file->exifData());
    else removeMetadata(*file);
    writeRewritten(file, output);
}

std::optional<Shape> shapeOf(const RegularFile& file) { return shapeOfPinned(file.pinnedPath(), file.descriptor()); }

std::optional<Shape> shapeOf(const StagedFile& output)
{
    return shapeOfPinned(pinnedPath(output.descriptor()), output.descriptor());
}

bool keeps(const Shape& before, const Shape& after)
{
    Shape picture = after;
    picture.storage = before.storage;
    // A palette's colours are decoded with or without alpha as the loader likes (GIF always with);
    // the colours themselves are compared where a palette is written again.
    const auto isPalette = [](const Shape& shape) {
        return std::ranges::all_of(shape.storage, [](const ImageContainers::PageStorage& page) {
            return page.photometric == ImageContainers::Photometric::palette;
        });
    };
    if (!before.storage.empty() && isPalette(before) && isPalette(after)) picture.bands = before.bands;
    return picture == before && before.storage.size() == after.storage.size() &&
           std::ranges::equal(before.storage, after.storage, ImageContainers::keeps);
}

namespace {

constexpr off_t largestReencodedFile = off_t{128} << 20;

// Whether two decoded pictures show the same colours, alpha read as opaque where one has none.
bool sameColours(const vips::VImage& before, const std::optional<vips::VImage>& after)
{
    if (!after || after->width() != before.width() || after->height() != before.height()) return false;
    const auto withAlpha = [](const vips::VImage& image) {
        const vips::VImage colour = image.bands() < 3 ? image.colourspace(VIPS_INTERPRETATION_sRGB) : image;
        return colour.bands() == 4 ? colour : colour.bandjoin_const({255});
    };
    return (withAlpha(before).cast(VIPS_FORMAT_INT) - withAlpha(*after).cast(VIPS_FORMAT_INT)).abs().max() == 0;
}

}  // namespace

void saveCleaned(const RegularFile& source, StagedFile& output, std::optional<ImageOutputFormat> wanted, double quality)
{
    // Pixels, pages, depth and colours stay exactly as they are: only the metadata goes, and the
    // file is read a piece at a time.
    ImageContainers::requireWhole(source.descriptor());
    const auto container = ImageContainers::containerOf(source.descriptor());
    if (!wanted) {
        if (container != ImageContainers::Container::gif)
            throw ImageContainers::CannotClean(CleanRefusal::notAGIF, "no GIF content");
        return ImageContainers::copyGIFWithoutMetadata(source, output);
    }
    const ImageOutputFormat format = *wanted;
    if (format == ImageOutputFormat::jpeg && container == ImageContainers::Container::jpeg)
        return ImageContainers::copyJPEGWithoutMetadata(source, output);
    if (format == ImageOutputFormat::png && container == ImageContainers::Container::png)
        return ImageContainers::copyPNGWithoutMetadata(source, output);
    if (format == ImageOutputFormat::tiff && container == ImageContainers::Container::tiff)
        return TIFFPages::copyWithoutMetadata(source, output);

    // The decoders of the other formats hold the whole file.
    if (source.status().st_size > largestReencodedFile)
        throw ImageContainers::CannotClean(CleanRefusal::tooLargeToDecode, "too large to decode", largestReencodedFile);
    const std::string pinned = source.pinnedPath();
    const auto header = openPinned(pinned, sequential);
    if (!header) throw ImageContainers::ImageFailure(ImageFault::damaged, "The image cannot be read.");
    // Encoded again with every page (pages of differing sizes are read as the first only, which
    // the caller's comparison of the two files refuses).
    vips::VImage pages = openPinned(pinned, everyPage).value_or(*header);
    vips::VImage image = withoutMetadata(pages);
    vips::VOption* options = vips::VImage::option()->set("strip", image.get_typeof("icc-profile-data") == 0);
    if (ImageOutputFormats::supportsLossyQuality(format)) options->set("Q", qualityPercent(quality));
    if (format == ImageOutputFormat::heic && header->get_typeof("heif-bitdepth") != 0)
        options->set("bitdepth", header->get_int("heif-bitdepth"));
    // A palette image stays one, with as many bits per index.
    const auto storage = ImageContainers::storageOf(source.descriptor());
    const bool palette = format == ImageOutputFormat::png && storage &&
                         storage->front().photometric == ImageContainers::Photometric::palette;
    if (palette)
        options->set("palette", true)
            ->set("bitdepth", storage->front().bitsPerSample)
            ->set("dither", 0.0)
            ->set("Q", 100);
    if (format == ImageOutputFormat::tiff) options->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE);
    writeTo(output, image, format, options);
    if (palette && !sameColours(pages, openPinned(pinnedPath(output.descriptor()), sequential)))
        throw ImageContainers::CannotClean(CleanRefusal::paletteNotKept, "palette not kept");
}

void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& work,
                         const std::function<void(std::size_t)>& started)
{
    // Images and their encoders allocate large buffers on many threads. With the allocator's
    // default of an arena per thread, what one image freed stays with its thread, so images run
    // one after the other add up (four 100 MP photos to HEIC: 580 MB, against 300 MB with four
    // shared arenas). Arenas made before stay; threads made later share.
    static std::once_flag fewerArenas;
    std::call_once(fewerArenas, [] { ::mallopt(M_ARENA_MAX, sharedArenas); });
    ConcurrentRun run{count, work, started};
    if (count > 1 && ready()) {
        // The pool sizes its crew by the tiles of the image it is given: a large lazy image
        // (never computed) lets it use every core.
        vips::VImage anchor = vips::VImage::black(4096, 4096);
        vips_threadpool_run(anchor.get_image(), vips_thread_state_new, allocateItem, workItem, reportProgress, &run);
        if (run.startedError) std::rethrow_exception(run.startedError);
    }
    // Whatever no worker took (a single item, or threads that could not start) runs here.
    run.reportUpTo(run.handedOut.load());
    for (std::size_t index = run.handedOut.load(); index < count; ++index) {
        run.reportUpTo(index + 1);
        work(index);
    }
}

}  // namespace quorvex::ImageCodec
