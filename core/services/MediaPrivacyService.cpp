#include "core/services/MediaPrivacyService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/ImageCodec.hpp"
#include "core/services/ImageMetadataInspection.hpp"
#include "core/services/PDFMergeDocument.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"
#include "platform/Uuid.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace quorvex {

namespace {

using Path = std::filesystem::path;

constexpr std::string_view cloudOnlyReason = "iCloud cloud-only file (0 bytes on disk)";
constexpr double cleanedQuality = 0.92;

bool isExistingFolder(const Path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The extension after the last dot of the file name, lower-cased; empty for "name", "name."
// and a hidden file's leading dot (".jpg").
std::string lowerCasedExtension(const Path& path)
{
    std::string extension = path.filename().extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

bool isSupportedExtension(std::string_view extension)
{
    return std::ranges::find(MediaPrivacyService::supportedImageExtensions, extension) !=
           MediaPrivacyService::supportedImageExtensions.end();
}

std::int64_t fileSizeOf(const Path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

std::vector<Path> standardizedKept(const std::vector<Path>& urls, bool (*keep)(const Path&))
{
    std::vector<Path> kept;
    for (const Path& url : urls) {
        Path path = FilePath::standardized(url.string());
        if (keep(path)) kept.push_back(std::move(path));
    }
    return kept;
}

std::optional<ImageMetadataSummary> inspectSingleImage(const Path& path)
{
    // Inspection never downloads a file.
    if (CloudFileMaterializer::isDataless(path)) return std::nullopt;
    const auto properties = ImageMetadataInspection::readProperties(path);
    if (!properties) return std::nullopt;
    return ImageMetadataInspection::summarize(path.string(), fileSizeOf(path), *properties);
}

// ---- Output files ----------------------------------------------------------------------------

// A failure of one image, worded for the batch's failure list.
struct ItemFailure {
    std::string reason;
};

// A hidden file beside the final output that holds it until it is complete, so a failure never
// leaves a partly written file under a real name. Removed when it goes unless it was moved.
class PendingOutput {
public:
    // Throws ItemFailure `failureReason` when the file cannot be created in `folder`.
    PendingOutput(const Path& folder, const std::string& fileName, const std::string& failureReason)
        : path_(folder / temporaryName(fileName))
    {
        const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (descriptor < 0) {
            path_.clear();
            throw ItemFailure{failureReason};
        }
        ::close(descriptor);
    }
    PendingOutput(PendingOutput&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    PendingOutput& operator=(PendingOutput&& other) noexcept
    {
        std::swap(path_, other.path_);
        return *this;
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;
    ~PendingOutput()
    {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    [[nodiscard]] const Path& path() const { return path_; }

    // ".", the name, ".quorvex-", a new UUID and ".tmp"; a long name is shortened so that the
    // whole stays within the file system's limit of 255 bytes.
    static std::string temporaryName(const std::string& fileName)
    {
        const std::string suffix = ".quorvex-" + Uuid::random().uuidString() + ".tmp";
        return "." + fileName.substr(0, 255 - 1 - suffix.size()) + suffix;
    }

    // Moves the file to the first free name of `name` in its folder ("name", "name (2)", ...),
    // never replacing anything. Throws std::system_error.
    Path publish(const std::string& name)
    {
        const Path folder = path_.parent_path();
        for (long long number = 1;; ++number) {
            Path target = folder / UniqueNames::candidate(name, false, number);
            const int result = FileMove::moveNoReplace(path_, target);
            if (result == 0) {
                path_.clear();
                return target;
            }
            if (result != EEXIST) throw std::system_error(result, std::generic_category());
        }
    }

    // Puts the file in place of `original`, with the original's mode and, where allowed, its owner.
    // Throws std::system_error.
    void replace(const Path& original)
    {
        struct stat status {};
        if (::stat(original.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category());
        // Only root may give a file away; anyone else keeps the new file as their own, in the
        // original's group where they belong to it.
        if (::chown(path_.c_str(), status.st_uid, status.st_gid) != 0) {
            if (errno != EPERM) throw std::system_error(errno, std::generic_category());
            (void)::chown(path_.c_str(), static_cast<uid_t>(-1), status.st_gid);
        }
        if (::chmod(path_.c_str(), status.st_mode & 07777) != 0)
            throw std::system_error(errno, std::generic_category());
        if (::rename(path_.c_str(), original.c_str()) != 0) throw std::system_error(errno, std::generic_category());
        path_.clear();
    }

private:
    Path path_;
};

// One image of a batch after its encoding step.
struct EncodedItem {
    std::optional<PendingOutput> output;
    std::optional<std::string> failure;
    std::int64_t bytesBefore = 0;
    int tags = 0;
    // Where the output goes: replace this file, or take a free name of this one.
    Path replaces;
    std::string outputName;
};

std::string failedToCreate(ImageOutputFormat format)
{
    return "Failed to create image destination for " + std::string(ImageOutputFormats::displayName(format));
}

// Encodes `image` into a pending file in `folder`.
PendingOutput encode(const vips::VImage& image, const Path& folder, const std::string& outputName,
                     ImageOutputFormat format, double quality, ImageCodec::Metadata metadata,
                     const std::string& fileName)
{
    PendingOutput output(folder, outputName, failedToCreate(format));
    try {
        ImageCodec::save(image, output.path(), format, quality, metadata);
    } catch (const std::exception& error) {
        Log::error("media", "Encoding " + fileName + " failed: " + error.what());
        throw ItemFailure{"Failed to encode image: " + fileName};
    }
    return output;
}

ImageOutputFormat cleanedFormatFor(const std::string& extension)
{
    if (extension == "jpg" || extension == "jpeg") return ImageOutputFormat::jpeg;
    if (extension == "heic" || extension == "heif") return ImageOutputFormat::heic;
    if (extension == "tiff" || extension == "tif") return ImageOutputFormat::tiff;
    return ImageOutputFormat::png;
}

std::string normalizedExtension(const std::string& extension)
{
    if (extension == "jpeg") return "jpg";
    if (extension == "tif") return "tiff";
    if (extension == "heif") return "heic";
    return extension;
}

void encodeCleaned(const Path& source, bool overwriteOriginal, EncodedItem& item)
{
    const std::string fileName = source.filename().string();
    const auto summary = inspectSingleImage(source);
    item.bytesBefore = summary ? summary->fileSize : fileSizeOf(source);
    const std::string extension = lowerCasedExtension(source);
    const ImageOutputFormat format = cleanedFormatFor(extension);
    const std::string formatExtension(ImageOutputFormats::fileExtension(format));
    const bool inPlace = overwriteOriginal && formatExtension == normalizedExtension(extension);

    const auto decoded = ImageCodec::loadUpright(source, ImageResizePreset::original);
    if (!decoded) throw ItemFailure{"Unable to decode image: " + fileName};
    if (inPlace) item.replaces = source;
    else item.outputName = source.stem().string() + "_clean." + formatExtension;
    item.output = encode(*decoded, source.parent_path(), inPlace ? fileName : item.outputName, format, cleanedQuality,
                         ImageCodec::Metadata::profileOnly, fileName);
    item.tags = summary ? summary->sensitiveTagCount : 0;
}

void encodeConverted(const Path& source, const ImageConversionOptions& options, EncodedItem& item)
{
    const std::string fileName = source.filename().string();
    std::optional<ImageMetadataSummary> summary;
    if (options.stripMetadata) summary = inspectSingleImage(source);
    item.bytesBefore = summary ? summary->fileSize : fileSizeOf(source);

    const auto decoded = ImageCodec::loadUpright(source, options.maxDimension);
    if (!decoded) throw ItemFailure{"Unable to decode image: " + fileName};
    Path folder = source.parent_path();
    if (options.saveIntoSubfolder) {
        folder /= "Converted";
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) throw ItemFailure{error.message()};
    }
    item.outputName = source.stem().string() + "." + std::string(ImageOutputFormats::fileExtension(options.format));
    item.output =
        encode(*decoded, folder, item.outputName, options.format, options.quality,
               options.stripMetadata ? ImageCodec::Metadata::profileOnly : ImageCodec::Metadata::keep, fileName);
    item.tags = options.stripMetadata && summary ? summary->sensitiveTagCount : 0;
}

// Runs the encoding step of every image (at the same time where cores allow), then moves the
// outputs into place in input order, so names taken within one batch follow the input order.
MediaBatchResult runBatch(const std::vector<Path>& images, const MediaPrivacyService::Progress& onProgress,
                          const std::function<void(const Path&, EncodedItem&)>& encodeOne)
{
    const int total = static_cast<int>(images.size());
    std::vector<EncodedItem> items(images.size());
    ImageCodec::forEachConcurrently(
        images.size(),
        [&](std::size_t index) {
            const Path& source = images[index];
            EncodedItem& item = items[index];
            try {
                if (CloudFileMaterializer::isDataless(source)) {
                    item.failure = std::string(cloudOnlyReason);
                    return;
                }
                encodeOne(source, item);
            } catch (const ItemFailure& failure) {
                item.output.reset();
                item.failure = failure.reason;
            } catch (const std::exception& error) {
                item.output.reset();
                item.failure = "Failed to encode image: " + source.filename().string();
                Log::error("media", item.failure.value() + ": " + error.what());
            }
        },
        [&](std::size_t index) {
            if (onProgress) onProgress(static_cast<int>(index), total, images[index].filename().string());
        });

    MediaBatchResult result;
    for (std::size_t index = 0; index < images.size(); ++index) {
        EncodedItem& item = items[index];
        const std::string sourcePath = images[index].string();
        result.totalBytesBefore += item.bytesBefore;
        if (item.failure) {
            result.failures.push_back({sourcePath, *item.failure});
            continue;
        }
        try {
            Path output;
            if (!item.replaces.empty()) {
                item.output->replace(item.replaces);
                output = item.replaces;
            } else {
                output = item.output->publish(item.outputName);
            }
            result.totalBytesAfter += fileSizeOf(output);
            result.totalTagsStripped += item.tags;
            result.outputURLs.push_back(output.string());
        } catch (const std::system_error& error) {
            result.failures.push_back({sourcePath, error.code().message()});
        }
        item.output.reset();
    }
    if (onProgress) onProgress(total, total, "");
    return result;
}

// The images followed by their distinct folders, for the scoped access.
std::vector<Path> withParentFolders(const std::vector<Path>& images)
{
    std::vector<Path> urls = images;
    std::set<Path> folders;
    for (const Path& image : images)
        if (folders.insert(image.parent_path()).second) urls.push_back(image.parent_path());
    return urls;
}

}  // namespace

bool MediaPrivacyService::isSupportedImage(const Path& path)
{
    return !isExistingFolder(path) && isSupportedExtension(lowerCasedExtension(path));
}

bool MediaPrivacyService::isMergeableForPDF(const Path& path)
{
    if (isExistingFolder(path)) return false;
    const std::string extension = lowerCasedExtension(path);
    return extension == "pdf" || isSupportedExtension(extension);
}

std::vector<ImageMetadataSummary> MediaPrivacyService::inspectMetadata(const std::vector<Path>& urls) const
{
    const std::vector<Path> images = standardizedKept(urls, isSupportedImage);
    if (images.empty()) return {};
    try {
        return bookmarkManager.withSecurityScopedAccess(images, [&] {
            std::vector<ImageMetadataSummary> summaries;
            for (const Path& image : images)
                if (auto summary = inspectSingleImage(image)) summaries.push_back(std::move(*summary));
            return summaries;
        });
    } catch (const std::exception& error) {
        Log::error("media", std::string("Metadata scan failed: ") + error.what());
        return {};
    }
}

MediaBatchResult MediaPrivacyService::stripMetadata(const std::vector<Path>& urls, bool overwriteOriginal,
                                                    const Progress& onProgress) const
{
    const std::vector<Path> images = standardizedKept(urls, isSupportedImage);
    if (images.empty()) return {};
    try {
        return bookmarkManager.withSecurityScopedAccess(withParentFolders(images), [&] {
            return runBatch(images, onProgress, [&](const Path& source, EncodedItem& item) {
                encodeCleaned(source, overwriteOriginal, item);
            });
        });
    } catch (const std::exception& error) {
        Log::error("media", std::string("Cleaning failed: ") + error.what());
        return {};
    }
}

MediaBatchResult MediaPrivacyService::convertImages(const std::vector<Path>& urls,
                                                    const ImageConversionOptions& options,
                                                    const Progress& onProgress) const
{
    const std::vector<Path> images = standardizedKept(urls, isSupportedImage);
    if (images.empty()) return {};
    try {
        return bookmarkManager.withSecurityScopedAccess(withParentFolders(images), [&] {
            return runBatch(images, onProgress,
                            [&](const Path& source, EncodedItem& item) { encodeConverted(source, options, item); });
        });
    } catch (const std::exception& error) {
        Log::error("media", std::string("Conversion failed: ") + error.what());
        return {};
    }
}

Path MediaPrivacyService::mergeToPDF(const std::vector<Path>& urls, const std::string& defaultBaseName,
                                     const std::optional<Path>& outputDirectory) const
{
    std::vector<Path> inputs = standardizedKept(urls, isMergeableForPDF);
    const RenameText::NameOrder order;
    std::vector<std::pair<std::string, Path>> keyed;
    keyed.reserve(inputs.size());
    for (Path& input : inputs) keyed.emplace_back(order.sortKey(input.filename().string()), std::move(input));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, Path>::first);
    inputs.clear();
    for (auto& entry : keyed) inputs.push_back(std::move(entry.second));

    if (inputs.empty()) throwError(QuorvexError::underlyingFailure("No supported images or PDFs selected."));
    // The name must stay a name inside the output folder.
    if (defaultBaseName.empty() || defaultBaseName.find('/') != std::string::npos || defaultBaseName == "." ||
        defaultBaseName == "..")
        throwError(QuorvexError::underlyingFailure("Invalid file name: " + defaultBaseName));
    const Path folder =
        FilePath::standardized(outputDirectory ? outputDirectory->string() : FilePath::parent(inputs.front().string()));

    std::vector<Path> scoped = inputs;
    scoped.push_back(folder);
    return bookmarkManager.withSecurityScopedAccess(scoped, [&] {
        if (::access(folder.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(folder.string()));
        PDFMergeDocument document;
        for (const Path& input : inputs) {
            if (CloudFileMaterializer::isDataless(input))
                throwError(QuorvexError::cloudFileUnavailable(input.string(),
                                                              CloudFileMaterializer::diagnoseCloudReason(input)));
            if (lowerCasedExtension(input) == "pdf") document.appendPagesOf(input);
            else if (!document.appendImage(input))
                Log::error("media", "Image left out of the PDF: " + input.filename().string());
        }
        if (document.pageCount() == 0)
            throwError(QuorvexError::underlyingFailure("Could not render any pages into PDF."));

        const std::string fileName = defaultBaseName + ".pdf";
        try {
            PendingOutput output(folder, fileName, "Failed to write merged PDF.");
            document.write(output.path());
            return output.publish(fileName);
        } catch (const ItemFailure&) {
            throwError(QuorvexError::underlyingFailure("Failed to write merged PDF."));
        } catch (const std::exception& error) {
            Log::error("media", std::string("Writing the merged PDF failed: ") + error.what());
            throwError(QuorvexError::underlyingFailure("Failed to write merged PDF."));
        }
    });
}

}  // namespace quorvex
