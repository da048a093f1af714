/*
 * Checks that a picture decodes to its end, answering by plain return or by exception.
 * requireIntact runs the container checks on the descriptor, then picks a decoder by container
 * kind: WebP bytes are read whole into memory and go through libwebp frame by frame, the other
 * known kinds go through libvips by a pinned path. Decoding faults leave as ImageFailure, failed
 * fstat and pread calls as std::system_error. No state is kept between calls, and the decoded
 * pixels are dropped.
 */
#include "core/services/ImageIntegrity.hpp"

#include "core/services/ImageCodec.hpp"
#include "core/services/ImageContainers.hpp"
#include "platform/RegularFile.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <vips/vips8>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex::ImageIntegrity {

namespace {

using ImageContainers::ImageFailure;

ImageFailure damaged(const std::string& detail) { return ImageFailure(ImageFault::damaged, detail); }

// Reads at explicit offsets, so the descriptor's own file position neither matters nor moves. The
// size is taken once at the start: bytes appended later are not read.
std::vector<std::uint8_t> wholeFile(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throw std::system_error(errno, std::generic_category());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pread(descriptor, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        // An interrupted read is repeated at the same offset, as done has not moved.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category());
        // End of file before the measured size means the file shrank meanwhile; without this exit
        // the loop would spin for ever.
        if (count == 0) throw damaged("The file ended while it was read.");
        done += static_cast<std::size_t>(count);
    }
    return bytes;
}

// Every frame through libwebp, shrunk on output: the whole bitstream is decoded, little is kept.
void requireIntactWebP(int descriptor)
{
    const std::vector<std::uint8_t> bytes = wholeFile(descriptor);
    // This only points at the vector, and the demuxer goes on reading from it. The vector is
    // declared first so that it is destroyed last.
    const WebPData data{bytes.data(), bytes.size()};
    const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demuxer(WebPDemux(&data), WebPDemuxDelete);
    if (!demuxer) throw damaged("The WebP container cannot be read.");
    WebPIterator frame{};
    // libwebp counts frames from 1, and a still picture is its single frame.
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame)) throw damaged("The WebP file holds no frame.");
    // Declared after the demuxer, so the iterator is released before the demuxer is deleted, as
    // libwebp demands.
    const std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&frame, WebPDemuxReleaseIterator);
    do {
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) throw damaged("The WebP decoder cannot start.");
        if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input) != VP8_STATUS_OK)
            throw damaged("A WebP frame cannot be read.");
        config.options.use_scaling = 1;
        config.options.scaled_width = std::min(config.input.width, 64);
        // Keeps the proportions but at least one row: 4000 × 3000 becomes 64 × 48, while 10000 ×
        // 10 would give 10 * 64 / 10000 = 0 and is raised to 1.
        config.options.scaled_height =
            std::max(1, config.input.height * config.options.scaled_width / std::max(1, config.input.width));
        const VP8StatusCode status = WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
        // Freed before the status is looked at, so that the throw below leaks no buffer.
        WebPFreeDecBuffer(&config.output);
        if (status != VP8_STATUS_OK) throw damaged("A WebP frame is damaged (status " + std::to_string(status) + ").");
    } while (WebPDemuxNextFrame(&frame));
}

// Page `page` (none for formats without pages) with the decoder's warnings taken as errors; each
// call takes options of its own, as a call consumes them even when it fails.
vips::VImage opened(const std::string& pinned, std::optional<int> page)
{
    const auto options = [&] {
        vips::VOption* options =
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_WARNING);
        return page ? options->set("page", *page) : options;
    };
    try {
        try {
            return vips::VImage::new_from_source(vips::VSource::new_from_file(pinned.c_str()), "", options());
        } catch (const vips::VError&) {
            // A failure of this second attempt reaches the outer catch and becomes an
            // ImageFailure.
            return vips::VImage::new_from_file(pinned.c_str(), options());  // read by file name only
        }
    } catch (const vips::VError& error) {
        throw damaged(error.what());
    }
}

// Every page decoded a strip at a time here, on this thread; pages one by one, as they may differ
// in size and samples.
void requireDecodable(const RegularFile& file, bool pages)
{
    if (!ImageCodec::ready()) throw damaged("The image library cannot start.");
    const std::string pinned = file.pinnedPath();
    const vips::VImage first = opened(pinned, pages ? std::optional(0) : std::nullopt);
    // A paged format whose header names no page count is treated as one page.
    const int count = pages && first.get_typeof("n-pages") != 0 ? std::max(1, first.get_int("n-pages")) : 1;
    for (int page = 0; page < count; ++page) {
        const vips::VImage image = page == 0 ? first : opened(pinned, page);
        // Declared after the image, so the region is released while its image still exists.
        const std::unique_ptr<VipsRegion, decltype(&g_object_unref)> region(vips_region_new(image.get_image()),
                                                                            g_object_unref);
        constexpr int stripHeight = 64;
        // Strips go from top to bottom, as the sequential access chosen in opened() requires. A
        // height of 150 gives strips of 64, 64 and 22 rows.
        for (int top = 0; top < image.height(); top += stripHeight) {
            VipsRect strip{0, top, image.width(), std::min(stripHeight, image.height() - top)};
            if (vips_region_prepare(region.get(), &strip) != 0) {
                // The error buffer is shared by the whole library, so it is copied and then
                // emptied; otherwise this text would turn up in a later, unrelated error.
                std::string detail = vips_error_buffer();
                vips_error_clear();
                throw damaged(detail);
            }
        }
    }
}

}  // namespace

void requireIntact(const RegularFile& file)
{
    using ImageContainers::Container;
    ImageContainers::requireWhole(file.descriptor());
    ImageContainers::requireSoundCoding(file.descriptor());
    const Container container = ImageContainers::containerOf(file.descriptor());
    // What is no picture of a kind we know is not damaged: it is no picture.
    if (container == Container::unknown) return;
    if (container == Container::webp) return requireIntactWebP(file.descriptor());
    requireDecodable(file, container == Container::tiff || container == Container::gif || container == Container::heif);
}

}  // namespace quorvex::ImageIntegrity
