#include "core/services/MediaPrivacyService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/ImageCodec.hpp"
#include "core/services/ImageIntegrity.hpp"
#include "core/services/ImageMetadataInspection.hpp"
#include "core/services/MediaFileTypes.hpp"
#include "core/services/MediaMemoryBudget.hpp"
#include "core/services/NameLimits.hpp"
#include "core/services/PDFMergeDocument.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/AvailableMemory.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/RegularFile.hpp"
#include "platform/StagedFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

namespace quorvex {

TestSeam<const std::filesystem::path&> MediaPrivacyService::beforePlacingOutput;

namespace {

using Path = std::filesystem::path;

constexpr double cleanedQuality = 0.92;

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
    // One image that can't be read is listed with why; the others are listed as they are.
    const auto unreadable = [&](QuorvexError error) {
        ImageMetadataSummary summary(path.string(), path.filename().string(), fileSizeOf(path), 0, 0, false,
                                     std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false, false, 0);
        summary.failure = std::move(error);
        return summary;
    };
    try {
        const auto properties = ImageMetadataInspection::readProperties(path);
        if (!properties) return std::nullopt;
        return ImageMetadataInspection::summarize(path.string(), fileSizeOf(path), *properties);
    } catch (const ImageContainers::ImageFailure& failure) {
        Log::error("media", path.string() + ": " + failure.what());
        return unreadable(QuorvexError::imageFailed(path.string(), failure.fault));
    } catch (const std::exception& error) {
        Log::error("media", "Inspecting " + path.string() + " failed: " + error.what());
        return unreadable(QuorvexError::imageUnreadable(path.string()));
    }
}

// A failure of one item, for the batch's failure list.
struct ItemFailure {
    QuorvexError error;
};

// The image code's failure, named by the image it was working on.
ItemFailure failureOf(const ImageContainers::ImageFailure& failure, const Path& source)
{
    Log::error("media", source.string() + ": " + failure.what());
    return ItemFailure{QuorvexError::imageFailed(source.string(), failure.fault)};
}

// The item opened for reading: only a regular file (links followed), so a FIFO is never opened
// and a device never read.
RegularFile openSource(const Path& path)
{
    RegularFile file = RegularFile::open(path);
    if (file.isOpen()) return file;
    if (file.isNotRegularFile()) throw ItemFailure{QuorvexError::notARegularFile(path.string())};
    throw ItemFailure{QuorvexError::imageUnreadable(path.string())};
}

// The header of an image that may be decoded: refused when it declares more pixels than allowed.
vips::VImage checkedHeader(const RegularFile& file, const Path& path, std::int64_t maxPixels)
{
    std::optional<vips::VImage> header;
    try {
        header = ImageCodec::openHeader(file);
        // A header the library can't read: damaged where the picture's own decoding says so.
        if (!header) ImageIntegrity::requireIntact(file);
    } catch (const ImageContainers::ImageFailure& failure) {
        throw failureOf(failure, path);
    }
    if (!header) throw ItemFailure{QuorvexError::imageUnreadable(path.string())};
    if (ImageCodec::pixelCount(*header) > maxPixels)
        throw ItemFailure{QuorvexError::imageTooLarge(path.string(), header->width(), header->height(), maxPixels)};
    return *header;
}

std::optional<ImageMetadataSummary> summaryOf(const RegularFile& file, const Path& path)
{
    const auto properties = ImageMetadataInspection::readProperties(file);
    if (!properties) return std::nullopt;
    return ImageMetadataInspection::summarize(path.string(), file.status().st_size, *properties);
}

// ---- Output files ----------------------------------------------------------------------------

// The open file no longer holds what was read: written to, or cut short, since it was opened.
bool changedSinceOpened(const RegularFile& file)
{
    struct stat now {};
    return ::fstat(file.descriptor(), &now) != 0 || !FileIdentity::of(now).sameAs(FileIdentity::of(file.status()));
}

// Holds the item's share of the batch's memory while it runs; refuses an item that alone needs
// more than the whole budget.
MediaMemoryBudget::Reservation reserveMemory(MediaMemoryBudget& budget, std::int64_t bytes, const Path& path)
{
    if (!budget.fits(bytes))
        throw ItemFailure{
            QuorvexError::notEnoughMemory(path.string(), bytes, budget.total(), budget.followsFreeMemory())};
    return {budget, bytes};
}

// The batch's budget: the one set, else a share of the memory free now.
std::unique_ptr<MediaMemoryBudget> budgetFor(const std::optional<std::int64_t>& set)
{
    if (set) return std::make_unique<MediaMemoryBudget>(*set);
    if (const auto free = AvailableMemory::bytes())
        return std::make_unique<MediaMemoryBudget>(
            static_cast<std::int64_t>(static_cast<double>(*free) * MediaPrivacyService::shareOfFreeMemory), true);
    return std::make_unique<MediaMemoryBudget>(MediaPrivacyService::fallbackMemoryBudget);
}

// One image of a batch after its encoding step.
struct EncodedItem {
    std::optional<QuorvexError> failure;
    // The image as it was opened, until its output is checked against it.
    RegularFile source;
    std::int64_t bytesBefore = 0;
    int tags = 0;
    // Where the output waits, complete but unnamed (the folder is declared first so it outlives it).
    std::optional<DirectoryHandle> folder;
    std::unique_ptr<StagedFile> output;
    Path folderPath;
    // The name the output takes: in place, of the image it replaces while that is still `replaces`;
    // else the first free name of this one.
    std::string outputName;
    std::optional<FileIdentity> replaces;
    // In place, the path reported: the image as it was named.
    Path reportedPath;

    const RegularFile& open(const Path& path)
    {
        source = openSource(path);
        return source;
    }

    // The name of a new output, refused before any work when the file system can't take it.
    void nameOutput(std::string name)
    {
        if (auto problem = NameLimits::problemWith(name)) throw ItemFailure{std::move(*problem)};
        outputName = std::move(name);
    }

    // A new staged file in `path`, which is pinned first.
    void stageIn(DirectoryHandle handle, const Path& path, mode_t mode, ImageOutputFormat format)
    {
        if (!handle.isOpen()) throw ItemFailure{NameLimits::errorFor(handle.error(), path.string())};
        folder.emplace(std::move(handle));
        folderPath = path;
        output = std::make_unique<StagedFile>(*folder, mode);
        if (!output->isOpen())
            throw ItemFailure{QuorvexError::noImageDestination(std::string(ImageOutputFormats::displayName(format)))};
    }
};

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

void encodeCleaned(const Path& source, bool overwriteOriginal, std::int64_t maxPixels, MediaMemoryBudget& budget,
                   EncodedItem& item)
{
    const std::string fileName = source.filename().string();
    const RegularFile& file = item.open(source);
    const auto summary = summaryOf(file, source);
    item.bytesBefore = file.status().st_size;
    const std::string extension = MediaFileTypes::lowerCasedExtension(source);
    const ImageOutputFormat format = cleanedFormatFor(extension);
    // A GIF stays a GIF: its frames, palettes and timing are copied as they are.
    const bool staysGIF = extension == "gif";
    const std::string formatExtension = staysGIF ? extension : std::string(ImageOutputFormats::fileExtension(format));
    const bool inPlace = overwriteOriginal && formatExtension == normalizedExtension(extension);
    // The other names of a file with several would keep what cleaning removes from this one.
    if (inPlace && file.status().st_nlink > 1)
        throw ItemFailure{QuorvexError::hasOtherNames(source.string(), file.status().st_nlink)};
    const auto memory = reserveMemory(
        budget, MediaMemoryBudget::forCleaning(checkedHeader(file, source, maxPixels), item.bytesBefore, format),
        source);
    // Nothing is written from a damaged picture.
    ImageIntegrity::requireIntact(file);

    if (inPlace) {
        // Through a link, the image it names is cleaned in its own folder and the link stays.
        std::error_code error;
        const Path target = std::filesystem::canonical(source, error);
        if (error) throw ItemFailure{NameLimits::errorFor(error.value(), source.string())};
        item.stageIn(DirectoryHandle::open(target.parent_path()), target.parent_path(), 0600, format);
        item.outputName = target.filename().string();
        item.replaces = FileIdentity::of(file.status());
        item.reportedPath = source;
    } else {
        item.stageIn(DirectoryHandle::open(source.parent_path(), true), source.parent_path(), 0666, format);
        item.nameOutput(source.stem().string() + "_clean." + formatExtension);
    }
    try {
        ImageCodec::saveCleaned(file, *item.output, staysGIF ? std::nullopt : std::optional(format), cleanedQuality);
    } catch (const ImageContainers::CannotClean& refusal) {
        Log::error("media", "Cannot clean " + fileName + ": " + refusal.what());
        throw ItemFailure{QuorvexError::cleaningRefused(source.string(), refusal.reason, refusal.limitBytes)};
    } catch (const ImageContainers::ImageFailure& failure) {
        throw failureOf(failure, source);
    } catch (const std::exception& error) {
        Log::error("media", "Cleaning " + fileName + " failed: " + error.what());
        throw ItemFailure{QuorvexError::encodeFailed(source.string())};
    }
    const auto before = ImageCodec::shapeOf(file);
    const auto after = ImageCodec::shapeOf(*item.output);
    if (!before || !after || !ImageCodec::keeps(*before, *after))
        throw ItemFailure{QuorvexError::cleaningRefused(source.string(), CleanRefusal::wouldChangeImage)};
    item.tags = summary ? summary->sensitiveTagCount : 0;
}

void encodeConverted(const Path& source, const ImageConversionOptions& options, std::int64_t maxPixels,
                     MediaMemoryBudget& budget, EncodedItem& item)
{
    const std::string fileName = source.filename().string();
    const RegularFile& file = item.open(source);
    std::optional<ImageMetadataSummary> summary;
    if (options.stripMetadata) summary = summaryOf(file, source);
    item.bytesBefore = file.status().st_size;
    const auto memory = reserveMemory(
        budget, MediaMemoryBudget::forConversion(checkedHeader(file, source, maxPixels), item.bytesBefore, options),
        source);
    ImageIntegrity::requireIntact(file);
    item.nameOutput(source.stem().string() + "." + std::string(ImageOutputFormats::fileExtension(options.format)));

    const auto decoded = ImageCodec::loadUpright(file, options.maxDimension);
    if (!decoded) throw ItemFailure{QuorvexError::imageUnreadable(source.string())};
    DirectoryHandle folder = DirectoryHandle::open(source.parent_path(), true);
    Path folderPath = source.parent_path();
    if (options.saveIntoSubfolder && folder.isOpen()) {
        const int made = folder.makeDirectory("Converted", 0777);
        if (made != 0 && made != EEXIST)
            throw ItemFailure{NameLimits::errorFor(made, (folderPath / "Converted").string())};
        folder = folder.openBeneath("Converted");
        folderPath /= "Converted";
    }
    item.stageIn(std::move(folder), folderPath, 0666, options.format);
    try {
        ImageCodec::save(*decoded, *item.output, options.format, options.quality,
                         options.stripMetadata ? ImageCodec::Metadata::profileOnly : ImageCodec::Metadata::keep);
    } catch (const ImageContainers::ImageFailure& failure) {
        throw failureOf(failure, source);
    } catch (const std::exception& error) {
        Log::error("media", "Encoding " + fileName + " failed: " + error.what());
        throw ItemFailure{QuorvexError::encodeFailed(source.string())};
    }
    item.tags = options.stripMetadata && summary ? summary->sensitiveTagCount : 0;
}

// Puts one encoded output in place and records the outcome.
void commit(EncodedItem& item, const Path& source, MediaBatchResult& result)
{
    const std::string sourcePath = source.string();
    result.totalBytesBefore += item.bytesBefore;
    if (!item.failure) {
        Path output;
        int error = 0;
        if (item.replaces) {
            error = item.output->commitReplacing(item.outputName, *item.replaces);
            output = item.reportedPath;
        } else {
            std::string committedName;
            error = item.output->commitToFirstFree(item.outputName, committedName);
            output = item.folderPath / committedName;
        }
        if (error == ESTALE) item.failure = QuorvexError::changedDuringWork(sourcePath, WorkOnItem::cleaning);
        else if (error != 0) item.failure = NameLimits::errorFor(error, (item.folderPath / item.outputName).string());
        else {
            result.totalBytesAfter += fileSizeOf(output);
            result.totalTagsStripped += item.tags;
            result.outputURLs.push_back(output.string());
        }
    }
    if (item.failure) result.failures.push_back({sourcePath, *item.failure});
    // An output that was not committed goes with its staged file.
    item.output.reset();
    item.folder.reset();
}

// Each pending output holds two descriptors (itself and its folder) until it is committed.
constexpr std::size_t itemsInFlight = 64;

// Runs the encoding step of the images (at the same time where cores allow), a group at a time,
// then puts each group's outputs in place in input order, so names taken within one batch follow
// the input order.
// `work` says what was done to an image, for an image that changed meanwhile.
MediaBatchResult runBatch(const std::vector<Path>& images, const MediaPrivacyService::Progress& onProgress,
                          WorkOnItem work, const std::function<void(const Path&, EncodedItem&)>& encodeOne)
{
    const int total = static_cast<int>(images.size());
    MediaBatchResult result;
    for (std::size_t first = 0; first < images.size(); first += itemsInFlight) {
        const std::size_t count = std::min(itemsInFlight, images.size() - first);
        std::vector<EncodedItem> items(count);
        ImageCodec::forEachConcurrently(
            count,
            [&](std::size_t index) {
                const Path& source = images[first + index];
                EncodedItem& item = items[index];
                try {
                    if (CloudFileMaterializer::isDataless(source)) {
                        item.failure = QuorvexError::cloudFileUnavailable(source.string());
                        return;
                    }
                    encodeOne(source, item);
                } catch (const ItemFailure& failure) {
                    item.failure = failure.error;
                } catch (const ImageContainers::ImageFailure& failure) {
                    item.failure = failureOf(failure, source).error;
                } catch (const std::exception& error) {
                    item.failure = QuorvexError::encodeFailed(source.string());
                    Log::error("media", "Failed to encode " + source.string() + ": " + error.what());
                }
                if (!item.source.isOpen()) return;
                MediaPrivacyService::beforePlacingOutput(source);
                // Whatever came of it, an output read from a file that changed meanwhile is no copy of it.
                if (changedSinceOpened(item.source))
                    item.failure = QuorvexError::changedDuringWork(source.string(), work);
                item.source = RegularFile();
            },
            [&](std::size_t index) {
                if (onProgress)
                    onProgress(static_cast<int>(first + index), total, images[first + index].filename().string());
            });
        for (std::size_t index = 0; index < count; ++index) commit(items[index], images[first + index], result);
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

// The supported images among `urls`, encoded under one access scope and one memory budget.
template <typename Encode>
MediaBatchResult encodeImages(const SecurityBookmarkManager& bookmarks, const std::optional<std::int64_t>& memoryBudget,
                              const std::vector<Path>& urls, const MediaPrivacyService::Progress& onProgress,
                              WorkOnItem work, std::string_view failed, Encode encode)
{
    const std::vector<Path> images = standardizedKept(urls, MediaPrivacyService::isSupportedImage);
    if (images.empty()) return {};
    try {
        const auto securityScope = bookmarks.access(withParentFolders(images));
        const auto budget = budgetFor(memoryBudget);
        return runBatch(images, onProgress, work,
                        [&](const Path& source, EncodedItem& item) { encode(source, item, *budget); });
    } catch (const std::exception& error) {
        Log::error("media", std::string(failed) + ": " + error.what());
        return {};
    }
}

}  // namespace

std::vector<ImageMetadataSummary> MediaPrivacyService::inspectMetadata(const std::vector<Path>& urls) const
{
    const std::vector<Path> images = standardizedKept(urls, isSupportedImage);
    if (images.empty()) return {};
    try {
        const auto securityScope = bookmarkManager.access(images);
        std::vector<ImageMetadataSummary> summaries;
        for (const Path& image : images)
            if (auto summary = inspectSingleImage(image)) summaries.push_back(std::move(*summary));
        return summaries;
    } catch (const std::exception& error) {
        Log::error("media", std::string("Metadata scan failed: ") + error.what());
        return {};
    }
}

MediaBatchResult MediaPrivacyService::stripMetadata(const std::vector<Path>& urls, bool overwriteOriginal,
                                                    const Progress& onProgress) const
{
    return encodeImages(bookmarkManager, memoryBudget, urls, onProgress, WorkOnItem::cleaning, "Cleaning failed",
                        [&](const Path& source, EncodedItem& item, MediaMemoryBudget& budget) {
                            encodeCleaned(source, overwriteOriginal, maxImagePixels, budget, item);
                        });
}

MediaBatchResult MediaPrivacyService::convertImages(const std::vector<Path>& urls,
                                                    const ImageConversionOptions& options,
                                                    const Progress& onProgress) const
{
    return encodeImages(bookmarkManager, memoryBudget, urls, onProgress, WorkOnItem::conversion, "Conversion failed",
                        [&](const Path& source, EncodedItem& item, MediaMemoryBudget& budget) {
                            encodeConverted(source, options, maxImagePixels, budget, item);
                        });
}

PDFMergeResult MediaPrivacyService::mergeToPDF(const std::vector<Path>& urls, const std::string& defaultBaseName,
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

    if (inputs.empty()) throwError(QuorvexError::nothingToMerge());
    const std::string fileName = defaultBaseName + ".pdf";
    // The name must stay a name inside the output folder.
    if (defaultBaseName.empty()) throwError(QuorvexError::invalidName(defaultBaseName));
    NameLimits::require(fileName);
    const Path folder =
        FilePath::standardized(outputDirectory ? outputDirectory->string() : FilePath::parent(inputs.front().string()));

    std::vector<Path> scoped = inputs;
    scoped.push_back(folder);
    const auto securityScope = bookmarkManager.access(scoped);
    const auto writeFailure = [&] { return QuorvexError::mergedPDFNotWritten((folder / fileName).string()); };
    if (::access(folder.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(folder.string()));
    const DirectoryHandle outputFolder = DirectoryHandle::open(folder, true);
    if (!outputFolder.isOpen()) throwError(writeFailure());
    PDFMergeResult result;
    try {
        PDFMergeDocument document(outputFolder.descriptor());
        for (const Path& input : inputs) {
            if (CloudFileMaterializer::isDataless(input))
                throwError(QuorvexError::cloudFileUnavailable(input.string(),
                                                              CloudFileMaterializer::diagnoseCloudReason(input)));
            const std::string name = input.filename().string();
            std::optional<QuorvexError> leftOut;
            try {
                const RegularFile file = openSource(input);
                if (MediaFileTypes::lowerCasedExtension(input) == "pdf") {
                    leftOut = document.appendPagesOf(file, input.string());
                } else {
                    (void)checkedHeader(file, input, maxImagePixels);
                    leftOut = document.appendImage(file, input.string());
                }
            } catch (const ItemFailure& failure) {
                leftOut = failure.error;
            }
            if (leftOut) {
                Log::error("media", "Left out of the PDF: " + name + ": " + QuorvexException(*leftOut).what());
                result.leftOut.push_back({input.string(), std::move(*leftOut)});
            }
        }
        if (document.pageCount() == 0) {
            // Why nothing could be used: the first input's reason, as no list of them is shown.
            std::vector<QuorvexError> first;
            if (!result.leftOut.empty()) first.push_back(result.leftOut.front().error);
            throwError(QuorvexError::noPagesMerged(std::move(first)));
        }

        StagedFile output(outputFolder, 0666);
        if (!output.isOpen()) throwError(writeFailure());
        document.write(output.descriptor());
        std::string committedName;
        if (const int error = output.commitToFirstFree(fileName, committedName)) {
            Log::error("media", "Naming the merged PDF failed: " + std::generic_category().message(error));
            // A numbered name (" (2)") past the limit says so.
            if (error == ENAMETOOLONG) throwError(QuorvexError::nameTooLong(fileName));
            throwError(writeFailure());
        }
        result.outputURL = folder / committedName;
    } catch (const QuorvexException&) {
        throw;
    } catch (const std::exception& error) {
        Log::error("media", std::string("Writing the merged PDF failed: ") + error.what());
        throwError(writeFailure());
    }
    return result;
}

}  // namespace quorvex
