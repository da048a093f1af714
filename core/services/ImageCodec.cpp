#include "core/services/ImageCodec.hpp"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace quorvex::ImageCodec {

namespace {

constexpr std::string_view metadataFieldPrefixes[] = {
    "exif-",          "xmp-data", "iptc-data", "orientation", "png-comment-", "gif-comment", "jpeg-thumbnail-data",
    "photoshop-data", "magick-",  "heif-"};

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
    return copy;
}

int qualityPercent(double quality)
{
    return std::clamp(static_cast<int>(std::lround(quality * 100.0)), 1, 100);
}

// The JPEG encoder writes a small EXIF block of its own even for an image without one; the file
// is rewritten without it (and without comments), its colour profile kept.
void removeEncoderMetadata(const std::filesystem::path& path)
{
    prepareMetadataLibrary();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // Exiv2 0.27 still hands out std::auto_ptr
    auto file = Exiv2::ImageFactory::open(path.string());
#pragma GCC diagnostic pop
    file->readMetadata();
    file->clearExifData();
    file->clearIptcData();
    file->clearXmpData();
    file->clearComment();
    file->writeMetadata();
}

vips::VSource sourceFor(const std::filesystem::path& path)
{
    return vips::VSource::new_from_file(path.c_str());
}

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

bool ready()
{
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = vips_init("quorvex") == 0; });
    return started;
}

void prepareMetadataLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A damaged tag leaves its value out; it is no line on standard error.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);  // HEIC and HEIF
        Exiv2::XmpParser::initialize();
    });
}

std::optional<vips::VImage> openHeader(const std::filesystem::path& path)
{
    if (!ready()) return std::nullopt;
    try {
        // A source of our own for every call: the library caches loads by file name, and a file
        // cleaned in place must not be answered with its old header.
        return vips::VImage::new_from_source(sourceFor(path), "",
                                             vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        // Formats read only by file name (BMP, through ImageMagick). Such sources are never
        // replaced in place: their cleaned images are PNG copies.
    }
    try {
        return vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

std::optional<std::vector<unsigned char>> blob(const vips::VImage& image, const char* field)
{
    if (image.get_typeof(field) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(field, &length);
    const auto* bytes = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(bytes, bytes + length);
}

std::optional<vips::VImage> loadUpright(const std::filesystem::path& path, ImageResizePreset maxDimension)
{
    const auto header = openHeader(path);
    if (!header) return std::nullopt;
    try {
        const int longerSide = std::max(header->width(), header->height());
        const int presetLimit = ImageResizePresets::rawValue(maxDimension);
        const int limit =
            maxDimension != ImageResizePreset::original && presetLimit < longerSide ? presetLimit : longerSide;
        // One decode that turns the image upright and shrinks it (on load where the format allows).
        const auto options = [&] { return vips::VImage::option()->set("height", limit)->set("size", VIPS_SIZE_DOWN); };
        try {
            return vips::VImage::thumbnail_source(sourceFor(path), limit, options());
        } catch (const vips::VError&) {
            return vips::VImage::thumbnail(path.c_str(), limit, options());  // read by file name only
        }
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

void save(const vips::VImage& image, const std::filesystem::path& path, ImageOutputFormat format, double quality,
          Metadata metadata)
{
    if (!ready()) throw std::runtime_error("The image library could not start.");
    vips::VImage output = metadata == Metadata::keep ? image.copy() : withoutMetadata(image);
    if (metadata == Metadata::keep) output.set("orientation", 1);  // the pixels are upright already
    const bool hasProfile = output.get_typeof("icc-profile-data") != 0;
    // Without a profile to keep, the encoders are told to write nothing but the pixels.
    const bool pixelsOnly = metadata == Metadata::profileOnly && !hasProfile;
    const int percent = qualityPercent(quality);
    switch (format) {
    case ImageOutputFormat::jpeg:
        output.jpegsave(path.c_str(), vips::VImage::option()->set("Q", percent)->set("strip", pixelsOnly));
        if (metadata == Metadata::profileOnly && hasProfile) removeEncoderMetadata(path);
        break;
    case ImageOutputFormat::png: output.pngsave(path.c_str(), vips::VImage::option()->set("strip", pixelsOnly)); break;
    case ImageOutputFormat::tiff:
        output.tiffsave(path.c_str(), vips::VImage::option()->set("strip", pixelsOnly));
        break;
    case ImageOutputFormat::heic:
        // The HEIF encoder writes a small EXIF block (resolution only) whenever it keeps the
        // profile, and the metadata library cannot rewrite HEIF.
        output.heifsave(path.c_str(), vips::VImage::option()->set("Q", percent)->set("strip", pixelsOnly));
        break;
    }
}

void forEachConcurrently(std::size_t count, const std::function<void(std::size_t)>& work,
                         const std::function<void(std::size_t)>& started)
{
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
