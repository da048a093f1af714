#pragma once

#include "core/base/TestSeam.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// What a PDF merge wrote, and the inputs it left out (unreadable, encrypted or damaged PDFs,
// images it could not decode or that are too large, items that are no regular file) with why.
struct PDFMergeResult {
    std::filesystem::path outputURL;
    std::vector<MediaBatchFailure> leftOut;

    bool operator==(const PDFMergeResult&) const = default;
};

// The core's service for images: which files count as images, a privacy-oriented reading of
// their metadata, cleaned and converted copies, and merging images and PDFs into one PDF.
struct MediaPrivacyService {
    // (index, total, file name); called on the thread that runs the batch, before each image
    // and once more at the end with (total, total, "").
    using Progress = std::function<void(int index, int total, const std::string& fileName)>;

    // Lower-case, in this order.
    static constexpr std::array<std::string_view, 10> supportedImageExtensions{"jpg",  "jpeg", "png", "heic", "heif",
                                                                               "webp", "tiff", "tif", "bmp",  "gif"};

    // Images with more pixels (per page) than this are refused rather than decoded: memory is
    // bounded whatever a file declares.
    static constexpr std::int64_t defaultMaxImagePixels = 100'000'000;

    // The memory a batch's images may hold at once, from what each is expected to need (its
    // header's pixels, samples and file size): as many run side by side as fit, and one that alone
    // needs more is refused with the reason before any work. Unless set, it is a share of the
    // memory the machine has free when the batch starts (the rest stays for everything else),
    // or this fallback where that can't be read.
    static constexpr std::int64_t fallbackMemoryBudget = 384LL * 1024 * 1024;
    static constexpr double shareOfFreeMemory = 0.75;

    SecurityBookmarkManager bookmarkManager;
    std::int64_t maxImagePixels = defaultMaxImagePixels;
    std::optional<std::int64_t> memoryBudget;

    explicit MediaPrivacyService(SecurityBookmarkManager bookmarkManager) : bookmarkManager(std::move(bookmarkManager))
    {
    }

    // False for an existing folder; otherwise decided by the lower-cased extension alone, so a
    // path that does not exist is judged by its name. Nothing is opened: what is no regular file
    // fails later, when it would be read, with its reason.
    [[nodiscard]] static bool isSupportedImage(const std::filesystem::path& path);
    // The same rule, with "pdf" accepted too.
    [[nodiscard]] static bool isMergeableForPDF(const std::filesystem::path& path);

    // One summary per readable supported image, in input order, and for an image that is damaged
    // or can't be read one that says why (its `failure`); reads no pixels, never throws.
    [[nodiscard]] std::vector<ImageMetadataSummary> inspectMetadata(
        const std::vector<std::filesystem::path>& urls) const;

    // Removes each image's metadata, in place or as a "_clean" copy beside it, keeping every page,
    // the bit depth and the colour space (an image where that can't be done fails and stays as
    // it is); a GIF stays a GIF. In place, a link is followed and the image it names is cleaned in
    // its own folder; a file with other names (hard links) is refused, as they would keep its
    // metadata; the image is replaced only while it is still the file that was read; an image
    // written to meanwhile fails as "changed while being cleaned". Never throws.
    [[nodiscard]] MediaBatchResult stripMetadata(const std::vector<std::filesystem::path>& urls, bool overwriteOriginal,
                                                 const Progress& onProgress = {}) const;

    // Writes each image again in the chosen format and size; an image written to meanwhile fails
    // as "changed while being converted". Never throws.
    [[nodiscard]] MediaBatchResult convertImages(const std::vector<std::filesystem::path>& urls,
                                                 const ImageConversionOptions& options,
                                                 const Progress& onProgress = {}) const;

    // Joins the images (one page each) and PDFs (all pages), ordered by file name, into one new
    // PDF beside the first input or in `outputDirectory`; returns its path and the inputs left
    // out. Throws QuorvexException.
    [[nodiscard]] PDFMergeResult mergeToPDF(
        const std::vector<std::filesystem::path>& urls, const std::string& defaultBaseName = "Merged",
        const std::optional<std::filesystem::path>& outputDirectory = std::nullopt) const;

    // Test seam: called with each image's path once its output is written, before it is checked
    // against the image and put in place, where a user rewriting the image meanwhile would act.
    // Called on the batch's worker threads.
    static TestSeam<const std::filesystem::path&> beforePlacingOutput;
};

}  // namespace quorvex
