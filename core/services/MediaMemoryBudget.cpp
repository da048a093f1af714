#include "core/services/MediaMemoryBudget.hpp"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvex {

namespace {

constexpr std::int64_t mebibyte = 1024 * 1024;
// A pipeline's own buffers and its worker threads, whatever the image.
constexpr std::int64_t pipelineBytes = 32 * mebibyte;
// The HEVC encoder holds the whole picture several times (RGB, YCbCr, its own frames and
// analysis) beside its threads' buffers: measured at about 19 bytes a pixel and 55 MB.
constexpr std::int64_t heicBytesPerPixel = 20;
constexpr std::int64_t heicEncoderBytes = 64 * mebibyte;

std::int64_t pageCountOf(const vips::VImage& header)
{
    return header.get_typeof("n-pages") != 0 ? std::max(1, header.get_int("n-pages")) : 1;
}

std::string loaderOf(const vips::VImage& header)
{
    return header.get_typeof("vips-loader") != 0 ? header.get_string("vips-loader") : "";
}

std::int64_t bytesPerPixel(const vips::VImage& header)
{
    return static_cast<std::int64_t>(header.bands()) * static_cast<std::int64_t>(vips_format_sizeof(header.format()));
}

std::int64_t pixelsOf(const vips::VImage& header)
{
    return static_cast<std::int64_t>(header.width()) * header.height();
}

// A streaming decode that shrinks or turns the picture on the way still holds regions of it in
// its threads and caches: measured at up to about half the decoded picture of a large image.
std::int64_t streamingBytes(const vips::VImage& header)
{
    return pipelineBytes + pixelsOf(header) * bytesPerPixel(header) / 2;
}

bool readsRows(const std::string& loader)
{
    return loader.starts_with("jpegload") || loader.starts_with("pngload") || loader.starts_with("tiffload");
}

// What the decoder holds beyond a streaming pipeline's rows: progressive JPEGs keep every
// coefficient and interlaced PNGs the whole page; the formats without row access hold the whole
// file and the whole page (every page when all are read).
std::int64_t decoderBytes(const vips::VImage& header, std::int64_t fileSize, std::int64_t pages)
{
    const std::string loader = loaderOf(header);
    const bool interlaced = header.get_typeof("interlaced") != 0 && header.get_int("interlaced") != 0;
    if (loader.starts_with("jpegload")) return interlaced ? pixelsOf(header) * header.bands() * 2 : 0;
    if (loader.starts_with("pngload")) return interlaced ? pixelsOf(header) * bytesPerPixel(header) : 0;
    if (readsRows(loader)) return 0;
    return fileSize + pixelsOf(header) * pages * std::max<std::int64_t>(bytesPerPixel(header), 4);
}

// Of an image whose longer side is made at most `limit`.
std::int64_t shrunkPixels(const vips::VImage& header, int limit)
{
    const int longer = std::max(header.width(), header.height());
    if (limit <= 0 || longer <= limit) return pixelsOf(header);
    const double scale = static_cast<double>(limit) / longer;
    return static_cast<std::int64_t>(std::ceil(header.width() * scale)) *
           static_cast<std::int64_t>(std::ceil(header.height() * scale));
}

// Orientations 5 to 8 turn the picture a quarter, which needs the whole of it.
bool turnsAQuarter(const vips::VImage& header)
{
    const int orientation = header.get_typeof("orientation") != 0 ? header.get_int("orientation") : 1;
    return orientation >= 5 && orientation <= 8;
}

}  // namespace

MediaMemoryBudget::Reservation::Reservation(MediaMemoryBudget& budget, std::int64_t bytes)
    : budget_(budget), bytes_(std::min(bytes, budget.total_))
{
    budget_.take(bytes_);
}

MediaMemoryBudget::Reservation::~Reservation() { budget_.give(bytes_); }

std::int64_t MediaMemoryBudget::peak() const
{
    const std::lock_guard lock(mutex_);
    return peak_;
}

void MediaMemoryBudget::take(std::int64_t bytes)
{
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return held_ + bytes <= total_; });
    held_ += bytes;
    peak_ = std::max(peak_, held_);
}

void MediaMemoryBudget::give(std::int64_t bytes)
{
    // What the item freed goes back to the system before the next one takes its share: the
    // allocator keeps each worker thread's freed memory for that thread otherwise, so items
    // running one after the other on different threads would add up. Under AddressSanitizer the
    // C library's allocator is not the one in use, and trimming its unused arenas crashes.
#if !defined(__SANITIZE_ADDRESS__)
    ::malloc_trim(0);
#endif
    {
        const std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    released_.notify_all();
}

std::int64_t MediaMemoryBudget::forConversion(const vips::VImage& header, std::int64_t fileSize,
                                              const ImageConversionOptions& options)
{
    const std::int64_t outputPixels = shrunkPixels(header, ImageResizePresets::rawValue(options.maxDimension));
    const std::int64_t outputBytes = outputPixels * bytesPerPixel(header);
    std::int64_t bytes = streamingBytes(header) + decoderBytes(header, fileSize, 1);
    if (turnsAQuarter(header)) bytes += outputBytes;
    if (options.format == ImageOutputFormat::heic) bytes += heicEncoderBytes + outputPixels * heicBytesPerPixel;
    // Where the metadata library rewrites the encoded file, it is held whole twice: a TIFF with
    // the source's metadata (uncompressed at worst), a JPEG whose profile is kept (at most about
    // its samples).
    const bool hasProfile = header.get_typeof("icc-profile-data") != 0;
    if ((options.format == ImageOutputFormat::tiff && !options.stripMetadata) ||
        (options.format == ImageOutputFormat::jpeg && options.stripMetadata && hasProfile))
        bytes += 2 * outputBytes;
    return bytes;
}

std::int64_t MediaMemoryBudget::forCleaning(const vips::VImage& header, std::int64_t fileSize, ImageOutputFormat format)
{
    // JPEG, PNG, TIFF and GIF are copied a piece at a time.
    if (readsRows(loaderOf(header)) || loaderOf(header).starts_with("gifload")) return pipelineBytes;
    const std::int64_t pages = pageCountOf(header);
    std::int64_t bytes = streamingBytes(header) + decoderBytes(header, fileSize, pages);
    if (format == ImageOutputFormat::heic) bytes += heicEncoderBytes + pixelsOf(header) * pages * heicBytesPerPixel;
    return bytes;
}

}  // namespace quorvex
