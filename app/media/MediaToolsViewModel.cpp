#include "app/media/MediaToolsViewModel.hpp"

#include "app/media/MapAddresses.hpp"
#include "app/media/MediaThumbnails.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "platform/Log.hpp"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <set>
#include <utility>

namespace quorvex {

namespace {

using Path = std::filesystem::path;

constexpr std::string_view logCategory = "media";

std::string standardizedPath(const Path& path)
{
    return FilePath::standardized(path.string());
}

// Standardized supported images in the order given, the first of each path kept.
std::vector<Path> deduplicateImages(const std::vector<Path>& urls)
{
    std::vector<Path> kept;
    std::set<std::string> taken;
    for (const auto& url : urls) {
        std::string path = standardizedPath(url);
        if (!MediaPrivacyService::isSupportedImage(path)) continue;
        if (!taken.insert(path).second) continue;
        kept.emplace_back(std::move(path));
    }
    return kept;
}

std::set<std::string> pathsOf(const std::vector<Path>& urls)
{
    std::set<std::string> paths;
    for (const auto& url : urls) paths.insert(standardizedPath(url));
    return paths;
}

// The cleaned output of each target that succeeded. The service writes outputs in the order of
// the targets it did not name among its failures; a result that does not fit that pairing maps
// nothing, so no image is swapped for the wrong file.
std::map<std::string, Path> outputsByTarget(const std::vector<Path>& targets, const MediaBatchResult& result)
{
    std::set<std::string> failed;
    for (const auto& failure : result.failures) failed.insert(failure.sourcePath);
    std::vector<std::string> succeeded;
    for (const auto& target : deduplicateImages(targets))
        if (!failed.contains(target.string())) succeeded.push_back(target.string());
    std::map<std::string, Path> outputs;
    if (succeeded.size() != result.outputURLs.size()) {
        if (!result.outputURLs.empty())
            Log::error(logCategory, "Cleaned files do not match their images; the list is kept as it is");
        return outputs;
    }
    for (std::size_t index = 0; index < succeeded.size(); ++index)
        outputs.emplace(succeeded[index], standardizedPath(result.outputURLs[index]));
    return outputs;
}

// The list with each cleaned image replaced in place by its output; images that failed, were
// added meanwhile or were never targets stay, and removed ones are not brought back.
std::vector<Path> withOutputsApplied(const std::vector<Path>& list, const std::map<std::string, Path>& outputs)
{
    std::vector<Path> replaced;
    replaced.reserve(list.size());
    for (const auto& url : list) {
        const auto found = outputs.find(standardizedPath(url));
        replaced.push_back(found == outputs.end() ? url : found->second);
    }
    // A cleaned copy may already be listed: it keeps its first place.
    std::vector<Path> unique;
    std::set<std::string> taken;
    for (auto& url : replaced)
        if (taken.insert(standardizedPath(url)).second) unique.push_back(std::move(url));
    return unique;
}

std::vector<ImageMetadataSummary> summariesOf(const std::vector<ImageMetadataSummary>& summaries,
                                              const std::vector<Path>& sources)
{
    const auto paths = pathsOf(sources);
    std::vector<ImageMetadataSummary> kept;
    for (const auto& summary : summaries)
        if (paths.contains(summary.filePath)) kept.push_back(summary);
    return kept;
}

std::vector<std::string> distinctParents(const std::vector<std::string>& paths)
{
    std::vector<std::string> parents;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        std::string parent = FilePath::parent(FilePath::standardized(path));
        if (seen.insert(parent).second) parents.push_back(std::move(parent));
    }
    return parents;
}

class ServiceWork final : public MediaToolsWork {
public:
    explicit ServiceWork(MediaPrivacyService service) : service_(std::move(service)) {}

    std::vector<ImageMetadataSummary> inspectMetadata(const std::vector<Path>& urls) const override
    {
        return service_.inspectMetadata(urls);
    }
    MediaBatchResult stripMetadata(const std::vector<Path>& urls, bool overwriteOriginal,
                                   const MediaPrivacyService::Progress& onProgress) const override
    {
        return service_.stripMetadata(urls, overwriteOriginal, onProgress);
    }
    MediaBatchResult convertImages(const std::vector<Path>& urls, const ImageConversionOptions& options,
                                   const MediaPrivacyService::Progress& onProgress) const override
    {
        return service_.convertImages(urls, options, onProgress);
    }

private:
    MediaPrivacyService service_;
};

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

constexpr LocalizationKey categoryTitleKey(ImageMetadataCategory category)
{
    switch (category) {
    case ImageMetadataCategory::gps: return LocalizationKey::exifCategoryGPS;
    case ImageMetadataCategory::camera: return LocalizationKey::exifCategoryCamera;
    case ImageMetadataCategory::device: return LocalizationKey::exifCategoryDevice;
    case ImageMetadataCategory::author: return LocalizationKey::exifCategoryAuthor;
    case ImageMetadataCategory::makerNotes: return LocalizationKey::exifCategoryMakerNotes;
    case ImageMetadataCategory::general: break;
    }
    return LocalizationKey::exifCategoryGeneral;
}

QVariantMap entryForView(const ImageMetadataEntry& entry)
{
    return {{QStringLiteral("id"), qt(entry.id)},
            {QStringLiteral("category"), qt(std::string(rawValue(entry.category)))},
            {QStringLiteral("key"), qt(entry.key)},
            {QStringLiteral("value"), qt(entry.value)},
            {QStringLiteral("isSensitive"), entry.isSensitive}};
}

// A path given by QML: a plain path or a local file address.
std::optional<Path> localPath(const QVariant& value)
{
    QUrl url;
    if (value.typeId() == QMetaType::QUrl) {
        url = value.toUrl();
    } else {
        const QString text = value.toString();
        if (text.isEmpty()) return std::nullopt;
        if (!text.startsWith(QStringLiteral("file:"))) return Path(text.toStdString());
        url = QUrl(text);
    }
    if (!url.isLocalFile()) return std::nullopt;
    return Path(url.toLocalFile().toStdString());
}

}  // namespace

std::shared_ptr<const MediaToolsWork> mediaToolsWork(MediaPrivacyService service)
{
    return std::make_shared<ServiceWork>(std::move(service));
}

struct MediaToolsViewModel::Private {
    std::shared_ptr<const MediaToolsWork> work;
    SecurityBookmarkManager bookmarkManager;
    Completion onCompleteFeedback;
    MediaToolsPlatform platform;
    Executor background;
    // Only the newest scan is applied; a finished cleaning run also outdates every scan before it.
    std::uint64_t scanGeneration = 0;
    // The provider's address of each stored thumbnail.
    std::map<std::string, QString> thumbnailAddresses;
};

MediaToolsViewModel::MediaToolsViewModel(const std::vector<Path>& urls, MediaToolsTab initialTab,
                                         std::shared_ptr<const MediaToolsWork> work,
                                         SecurityBookmarkManager bookmarkManager, LocalizationEngine& localization,
                                         Completion onCompleteFeedback, MediaToolsPlatform platform,
                                         Executor background, QObject* parent)
    : ToolViewModel(localization, parent),
      d_(std::make_unique<Private>(Private{std::move(work), std::move(bookmarkManager), std::move(onCompleteFeedback),
                                           platform, std::move(background)})),
      activeTab_(initialTab),
      sourceURLs_(deduplicateImages(urls))
{
    if (!d_->background)
        d_->background = ThreadPool::shared();
    scanMetadata();
}

MediaToolsViewModel::~MediaToolsViewModel()
{
    for (const auto& [path, address] : d_->thumbnailAddresses) MediaThumbnails::discard(address);
}

// --- published state ---

void MediaToolsViewModel::setActiveTab(MediaToolsTab tab)
{
    activeTab_ = tab;
    emit activeTabChanged();
}

void MediaToolsViewModel::setMetadataFilter(MetadataFilterMode filter)
{
    metadataFilter_ = filter;
    emit metadataFilterChanged();
}

void MediaToolsViewModel::setMapLoading(bool loading)
{
    isMapLoading_ = loading;
    emit isMapLoadingChanged();
}

void MediaToolsViewModel::setDropTargeted(bool targeted)
{
    isDropTargeted_ = targeted;
    emit isDropTargetedChanged();
}

void MediaToolsViewModel::setOverwriteOriginal(bool overwrite)
{
    overwriteOriginal_ = overwrite;
    emit overwriteOriginalChanged();
}

void MediaToolsViewModel::setOutputFormat(ImageOutputFormat format)
{
    outputFormat_ = format;
    emit outputFormatChanged();
}

void MediaToolsViewModel::setLossyQuality(double quality)
{
    lossyQuality_ = quality;
    emit lossyQualityChanged();
}

void MediaToolsViewModel::setResizePreset(ImageResizePreset preset)
{
    resizePreset_ = preset;
    emit resizePresetChanged();
}

void MediaToolsViewModel::setStripMetadataOnConvert(bool strip)
{
    stripMetadataOnConvert_ = strip;
    emit stripMetadataOnConvertChanged();
}

void MediaToolsViewModel::setSaveIntoSubfolder(bool intoSubfolder)
{
    saveIntoSubfolder_ = intoSubfolder;
    emit saveIntoSubfolderChanged();
}

// --- private writes ---

void MediaToolsViewModel::writeSourceURLs(std::vector<Path> urls)
{
    sourceURLs_ = std::move(urls);
    emit sourceURLsChanged();
}

void MediaToolsViewModel::writeSummaries(std::vector<ImageMetadataSummary> summaries)
{
    metadataSummaries_ = std::move(summaries);
    emit metadataSummariesChanged();
    emit derivedChanged();
}

void MediaToolsViewModel::writeSelectedFilePath(std::optional<std::string> path)
{
    selectedFilePath_ = std::move(path);
    emit selectedFilePathChanged();
    emit derivedChanged();
}

void MediaToolsViewModel::writeThumbnail(const std::string& path, const QImage& image)
{
    thumbnailsByPath_[path] = image;
    auto& address = d_->thumbnailAddresses[path];
    if (!address.isEmpty()) MediaThumbnails::discard(address);
    address = MediaThumbnails::publish(image);
    emit thumbnailsByPathChanged();
}

void MediaToolsViewModel::writeScanning(bool scanning)
{
    isScanning_ = scanning;
    emit isScanningChanged();
}

void MediaToolsViewModel::writeProcessing(bool processing)
{
    isProcessing_ = processing;
    emit isProcessingChanged();
}

void MediaToolsViewModel::writeProgress(double fraction)
{
    progressFraction_ = fraction;
    emit progressFractionChanged();
}

void MediaToolsViewModel::writeProgressText(std::string text)
{
    progressText_ = std::move(text);
    emit progressTextChanged();
}

void MediaToolsViewModel::writeLastResult(std::optional<MediaBatchResult> result)
{
    lastResult_ = std::move(result);
    emit lastResultChanged();
}

void MediaToolsViewModel::writeResultMessage(std::optional<std::string> message)
{
    resultMessage_ = std::move(message);
    emit resultMessageChanged();
}

void MediaToolsViewModel::writeResultIsError(bool isError)
{
    resultIsError_ = isError;
    emit resultIsErrorChanged();
}

// --- derived ---

std::optional<ImageMetadataSummary> MediaToolsViewModel::selectedSummary() const
{
    if (metadataSummaries_.empty()) return std::nullopt;
    if (selectedFilePath_) {
        for (const auto& summary : metadataSummaries_)
            if (summary.filePath == *selectedFilePath_) return summary;
    }
    return metadataSummaries_.front();
}

int MediaToolsViewModel::gpsCount() const
{
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasGPS));
}

int MediaToolsViewModel::cameraCount() const
{
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasCameraInfo));
}

int MediaToolsViewModel::authorCount() const
{
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasAuthorOrIPTC));
}

int MediaToolsViewModel::totalSensitiveTags() const
{
    int total = 0;
    for (const auto& summary : metadataSummaries_) total += summary.sensitiveTagCount;
    return total;
}

std::int64_t MediaToolsViewModel::totalBytes() const
{
    std::int64_t total = 0;
    for (const auto& summary : metadataSummaries_) total += summary.fileSize;
    return total;
}

bool MediaToolsViewModel::supportsLossyQuality() const
{
    return ImageOutputFormats::supportsLossyQuality(outputFormat_);
}

std::vector<MediaToolsViewModel::EntryGroup> MediaToolsViewModel::filteredGroupedEntries(
    const ImageMetadataSummary& summary) const
{
    const auto picked = metadataFilter_ == MetadataFilterMode::sensitive ? summary.sensitiveEntries()
                        : metadataFilter_ == MetadataFilterMode::general ? summary.generalEntries()
                                                                         : summary.entries;
    std::vector<EntryGroup> groups;
    for (const auto category : allCases<ImageMetadataCategory>()) {
        EntryGroup group{category, {}};
        for (const auto& entry : picked)
            if (entry.category == category) group.entries.push_back(entry);
        if (!group.entries.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::string MediaToolsViewModel::categoryTitle(ImageMetadataCategory category) const
{
    return t(categoryTitleKey(category));
}

std::string MediaToolsViewModel::categorySymbol(ImageMetadataCategory category)
{
    switch (category) {
    case ImageMetadataCategory::gps: return "location.fill";
    case ImageMetadataCategory::camera: return "camera.fill";
    case ImageMetadataCategory::device: return "iphone.gen3";
    case ImageMetadataCategory::author: return "person.text.rectangle";
    case ImageMetadataCategory::makerNotes: return "cpu";
    case ImageMetadataCategory::general: break;
    }
    return "photo";
}

std::string MediaToolsViewModel::exifReport(const ImageMetadataSummary& summary) const
{
    std::vector<std::string> lines{"=== " + summary.fileName + " ===", "Path: " + summary.filePath,
                                   "Sensitive EXIF Tags: " + std::to_string(summary.sensitiveTagCount), ""};
    for (const auto category : allCases<ImageMetadataCategory>()) {
        std::vector<std::string> entryLines;
        for (const auto& entry : summary.entries)
            if (entry.category == category) entryLines.push_back("  " + entry.key + ": " + entry.value);
        if (entryLines.empty()) continue;
        lines.push_back("[" + categoryTitle(category) + "]");
        lines.insert(lines.end(), entryLines.begin(), entryLines.end());
        lines.emplace_back();
    }
    std::string report;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) report += '\n';
        report += lines[index];
    }
    return report;
}

// --- operations ---

void MediaToolsViewModel::scanMetadata()
{
    const auto generation = ++d_->scanGeneration;
    if (sourceURLs_.empty()) {
        writeSummaries({});
        writeSelectedFilePath(std::nullopt);
        writeScanning(false);
        return;
    }
    writeScanning(true);
    d_->background([model = QPointer(this), generation, urls = sourceURLs_, work = d_->work,
                    bookmarkManager = d_->bookmarkManager] {
        auto summaries = work->inspectMetadata(urls);
        auto thumbnails = MediaThumbnails::load(urls, bookmarkManager);
        MainThread::postTo(model, [generation, summaries = std::move(summaries),
                                   thumbnails = std::move(thumbnails)](MediaToolsViewModel& self) mutable {
            self.applyScan(generation, std::move(summaries), std::move(thumbnails));
        });
    });
}

void MediaToolsViewModel::applyScan(std::uint64_t generation, std::vector<ImageMetadataSummary> summaries,
                                    std::map<std::string, QImage> thumbnails)
{
    if (generation != d_->scanGeneration) return;
    // Images removed while the scan ran stay removed.
    writeSummaries(summariesOf(summaries, sourceURLs_));
    const auto sources = pathsOf(sourceURLs_);
    for (const auto& [path, image] : thumbnails)
        if (sources.contains(path)) writeThumbnail(path, image);
    selectKeepingCurrent();
    writeScanning(false);
}

// The current selection while it has a summary, else the first summary, else none.
void MediaToolsViewModel::selectKeepingCurrent()
{
    if (selectedFilePath_ && std::ranges::any_of(metadataSummaries_, [&](const ImageMetadataSummary& summary) {
            return summary.filePath == *selectedFilePath_;
        })) {
        writeSelectedFilePath(selectedFilePath_);
        return;
    }
    writeSelectedFilePath(metadataSummaries_.empty() ? std::nullopt
                                                     : std::optional(metadataSummaries_.front().filePath));
}

void MediaToolsViewModel::selectImage(const QString& path)
{
    writeSelectedFilePath(path.toStdString());
}

void MediaToolsViewModel::addDroppedFiles(const std::vector<Path>& urls)
{
    auto combined = sourceURLs_;
    combined.insert(combined.end(), urls.begin(), urls.end());
    auto deduplicated = deduplicateImages(combined);
    if (deduplicated == sourceURLs_) return;
    writeSourceURLs(std::move(deduplicated));
    writeLastResult(std::nullopt);
    writeResultMessage(std::nullopt);
    scanMetadata();
}

void MediaToolsViewModel::addDroppedFiles(const QVariantList& urls)
{
    std::vector<Path> paths;
    for (const auto& url : urls)
        if (auto path = localPath(url)) paths.push_back(std::move(*path));
    addDroppedFiles(paths);
}

void MediaToolsViewModel::removeSource(const QString& path)
{
    const std::string removed = path.toStdString();
    auto sources = sourceURLs_;
    std::erase_if(sources, [&](const Path& url) { return standardizedPath(url) == removed; });
    writeSourceURLs(std::move(sources));
    auto summaries = metadataSummaries_;
    std::erase_if(summaries, [&](const ImageMetadataSummary& summary) { return summary.filePath == removed; });
    writeSummaries(std::move(summaries));
    if (thumbnailsByPath_.erase(removed) > 0) {
        if (const auto found = d_->thumbnailAddresses.find(removed); found != d_->thumbnailAddresses.end()) {
            MediaThumbnails::discard(found->second);
            d_->thumbnailAddresses.erase(found);
        }
        emit thumbnailsByPathChanged();
    }
    if (selectedFilePath_ && *selectedFilePath_ == removed)
        writeSelectedFilePath(metadataSummaries_.empty() ? std::nullopt
                                                         : std::optional(metadataSummaries_.front().filePath));
}

void MediaToolsViewModel::promptAddImages()
{
    if (d_->platform.prompts == nullptr) return;
    OpenPanelRequest request;
    request.message = t(LocalizationKey::exifActionAddImages);
    request.chooseFolders = false;
    request.multiple = true;
    const auto chosen = d_->platform.prompts->runOpenPanel(request);
    if (!chosen.empty()) addDroppedFiles(chosen);
}

void MediaToolsViewModel::copyEXIFReport(const ImageMetadataSummary& summary)
{
    if (d_->platform.pasteboard == nullptr) {
        Log::error(logCategory, "No pasteboard for the metadata report");
        return;
    }
    d_->platform.pasteboard->setText(exifReport(summary));
    writeResultMessage(t(LocalizationKey::exifReportCopied));
    writeResultIsError(false);
}

void MediaToolsViewModel::openLocationInMaps(const ImageMetadataSummary& summary)
{
    if (!summary.gpsLatitude || !summary.gpsLongitude) return;
    const auto url = MapAddresses::externalGoogleMapsURL(*summary.gpsLatitude, *summary.gpsLongitude);
    if (url && d_->platform.workspace != nullptr) d_->platform.workspace->openURL(*url);
}

void MediaToolsViewModel::openExternalLink(const QString& url)
{
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        if (!url.isEmpty()) Log::info(logCategory, "A map link that is no web address was not opened");
        return;
    }
    if (d_->platform.workspace != nullptr) d_->platform.workspace->openURL(address.toString(QUrl::FullyEncoded).toStdString());
}

// --- runs ---

bool MediaToolsViewModel::beginRun(bool hasWork)
{
    if (isProcessing_ || !hasWork) return false;
    writeProcessing(true);
    writeProgress(0);
    writeProgressText({});
    writeLastResult(std::nullopt);
    writeResultMessage(std::nullopt);
    return true;
}

MediaPrivacyService::Progress MediaToolsViewModel::progressHandler()
{
    return [model = QPointer(this)](int index, int total, const std::string& fileName) {
        MainThread::postTo(model, [index, total, fileName](MediaToolsViewModel& self) {
            self.writeProgress(total >= 1 ? static_cast<double>(index) / total : 1.0);
            if (!fileName.empty())
                self.writeProgressText(self.t(LocalizationKey::mediaActionProcessing,
                                              {std::min(index + 1, total), total, fileName}));
        });
    };
}

void MediaToolsViewModel::runExifCleaner()
{
    executeExifClean(sourceURLs_);
}

void MediaToolsViewModel::runExifCleanerForSelected()
{
    const auto summary = selectedSummary();
    if (!summary) return;
    executeExifClean({Path(summary->filePath)});
}

void MediaToolsViewModel::executeExifClean(const std::vector<Path>& targets)
{
    if (!beginRun(!targets.empty())) return;
    d_->background([model = QPointer(this), targets, overwrite = overwriteOriginal_, startList = sourceURLs_,
                    work = d_->work, bookmarkManager = d_->bookmarkManager, progress = progressHandler()] {
        auto result = work->stripMetadata(targets, overwrite, progress);
        auto predicted = withOutputsApplied(startList, outputsByTarget(targets, result));
        auto summaries = work->inspectMetadata(predicted);
        std::vector<Path> outputs(result.outputURLs.begin(), result.outputURLs.end());
        auto thumbnails = MediaThumbnails::load(outputs, bookmarkManager);
        MainThread::postTo(model, [targets, result = std::move(result), predicted = std::move(predicted),
                                   summaries = std::move(summaries),
                                   thumbnails = std::move(thumbnails)](MediaToolsViewModel& self) mutable {
            self.finishExifClean(targets, std::move(result), predicted, std::move(summaries), std::move(thumbnails));
        });
    });
}

void MediaToolsViewModel::finishExifClean(const std::vector<Path>& targets, MediaBatchResult result,
                                          const std::vector<Path>& predicted,
                                          std::vector<ImageMetadataSummary> summaries,
                                          std::map<std::string, QImage> thumbnails)
{
    writeProcessing(false);
    writeProgress(1);
    writeProgressText({});
    writeLastResult(result);

    // The outputs replace their images in the list as it is now, not as it was at the start.
    const auto outputs = outputsByTarget(targets, result);
    auto sources = withOutputsApplied(sourceURLs_, outputs);
    // Whatever a scan still running would bring is older than this.
    ++d_->scanGeneration;
    const bool summariesFit = sources == predicted;
    writeSourceURLs(std::move(sources));
    writeSummaries(summariesOf(summariesFit ? summaries : metadataSummaries_, sourceURLs_));
    if (summariesFit) writeScanning(false);

    const auto listed = pathsOf(sourceURLs_);
    for (const auto& [path, image] : thumbnails)
        if (listed.contains(path)) writeThumbnail(path, image);

    if (!result.outputURLs.empty()) {
        const auto firstListed = std::ranges::find_if(result.outputURLs, [&](const std::string& output) {
            return listed.contains(FilePath::standardized(output));
        });
        if (firstListed != result.outputURLs.end()) writeSelectedFilePath(FilePath::standardized(*firstListed));
        if (d_->platform.workspace != nullptr)
            for (const auto& folder : distinctParents(result.outputURLs))
                d_->platform.workspace->noteFileSystemChanged(folder);
    }
    announceOutcome(result, true);
    if (!summariesFit) scanMetadata();
}

void MediaToolsViewModel::runImageConverter()
{
    if (!beginRun(!sourceURLs_.empty())) return;
    const ImageConversionOptions options(outputFormat_, lossyQuality_, resizePreset_, stripMetadataOnConvert_,
                                         saveIntoSubfolder_);
    d_->background([model = QPointer(this), sources = sourceURLs_, options, work = d_->work,
                    progress = progressHandler()] {
        auto result = work->convertImages(sources, options, progress);
        MainThread::postTo(model, [result = std::move(result)](MediaToolsViewModel& self) mutable {
            self.writeProcessing(false);
            self.writeProgress(1);
            self.writeProgressText({});
            self.writeLastResult(result);
            if (self.d_->platform.workspace != nullptr)
                for (const auto& folder : distinctParents(result.outputURLs))
                    self.d_->platform.workspace->noteFileSystemChanged(folder);
            self.announceOutcome(result, false);
        });
    });
}

void MediaToolsViewModel::announceOutcome(const MediaBatchResult& result, bool cleaned)
{
    std::string message;
    bool isError = false;
    if (result.outputURLs.empty() && !result.failures.empty()) {
        message = result.failures.front().reason;
        isError = true;
    } else if (cleaned) {
        message = t(LocalizationKey::exifResultSuccess,
                    {static_cast<std::int64_t>(result.outputURLs.size()), result.totalTagsStripped});
    } else {
        message = t(LocalizationKey::convertResultSuccess,
                    {static_cast<std::int64_t>(result.outputURLs.size()),
                     ByteCountFormatter::string(result.totalBytesBefore),
                     ByteCountFormatter::string(result.totalBytesAfter), result.savingsPercent()});
    }
    writeResultMessage(message);
    writeResultIsError(isError);
    if (d_->onCompleteFeedback) d_->onCompleteFeedback(message, isError);
}

void MediaToolsViewModel::revealOutputs()
{
    if (!lastResult_ || lastResult_->outputURLs.empty() || d_->platform.workspace == nullptr) return;
    std::vector<Path> outputs(lastResult_->outputURLs.begin(), lastResult_->outputURLs.end());
    d_->platform.workspace->activateFileViewerSelecting(outputs);
}

// --- for QML ---

std::optional<ImageMetadataSummary> MediaToolsViewModel::summaryNamed(const QVariant& summary) const
{
    const QString path = summary.typeId() == QMetaType::QVariantMap
                             ? summary.toMap().value(QStringLiteral("filePath")).toString()
                             : summary.toString();
    const std::string wanted = path.toStdString();
    for (const auto& candidate : metadataSummaries_)
        if (candidate.filePath == wanted) return candidate;
    return std::nullopt;
}

QString MediaToolsViewModel::thumbnail(const QString& path) const
{
    const auto found = d_->thumbnailAddresses.find(path.toStdString());
    return found != d_->thumbnailAddresses.end() ? found->second : MediaThumbnails::iconAddress(path.toStdString());
}

QVariantList MediaToolsViewModel::filteredGroupedEntries(const QVariant& summary) const
{
    QVariantList groups;
    const auto found = summaryNamed(summary);
    if (!found) return groups;
    for (const auto& group : filteredGroupedEntries(*found)) {
        QVariantList entries;
        for (const auto& entry : group.entries) entries.append(entryForView(entry));
        groups.append(QVariantMap{{QStringLiteral("category"), qt(std::string(rawValue(group.category)))},
                                  {QStringLiteral("title"), categoryTitle(qt(std::string(rawValue(group.category))))},
                                  {QStringLiteral("symbol"), qt(categorySymbol(group.category))},
                                  {QStringLiteral("entries"), entries}});
    }
    return groups;
}

QString MediaToolsViewModel::categoryTitle(const QString& category) const
{
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    // Laid out as every other text of the views (ViewTexts), unlike the report's plain titles.
    if (!found) return {};
    const std::string_view key = rawValue(categoryTitleKey(*found));
    return t(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

QString MediaToolsViewModel::categorySymbol(const QString& category) const
{
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    return found ? qt(categorySymbol(*found)) : QString();
}

QString MediaToolsViewModel::formatBytes(double byteCount) const
{
    return qt(ByteCountFormatter::string(static_cast<std::int64_t>(byteCount)));
}

void MediaToolsViewModel::copyEXIFReport(const QVariant& summary)
{
    if (const auto found = summaryNamed(summary)) copyEXIFReport(*found);
}

void MediaToolsViewModel::openLocationInMaps(const QVariant& summary)
{
    if (const auto found = summaryNamed(summary)) openLocationInMaps(*found);
}

QString MediaToolsViewModel::embedURL(double latitude, double longitude, int zoom) const
{
    return qt(MapAddresses::embedURL(latitude, longitude, zoom).value_or(std::string()));
}

QString MediaToolsViewModel::externalGoogleMapsURL(double latitude, double longitude, int zoom) const
{
    return qt(MapAddresses::externalGoogleMapsURL(latitude, longitude, zoom).value_or(std::string()));
}

// --- QML adaptors ---

QString MediaToolsViewModel::activeTabForView() const
{
    return qt(std::string(rawValue(activeTab_)));
}

void MediaToolsViewModel::setActiveTabForView(const QString& tab)
{
    if (const auto found = fromRawValue<MediaToolsTab>(tab.toStdString())) setActiveTab(*found);
}

QStringList MediaToolsViewModel::sourceURLsForView() const
{
    QStringList paths;
    for (const auto& url : sourceURLs_) paths.append(qt(url.string()));
    return paths;
}

QVariantList MediaToolsViewModel::metadataSummariesForView() const
{
    QVariantList summaries;
    for (const auto& summary : metadataSummaries_) summaries.append(summaryForView(summary));
    return summaries;
}

QString MediaToolsViewModel::selectedFilePathForView() const
{
    return selectedFilePath_ ? qt(*selectedFilePath_) : QString();
}

QString MediaToolsViewModel::metadataFilterForView() const
{
    return qt(std::string(rawValue(metadataFilter_)));
}

void MediaToolsViewModel::setMetadataFilterForView(const QString& filter)
{
    if (const auto found = fromRawValue<MetadataFilterMode>(filter.toStdString())) setMetadataFilter(*found);
}

QVariantMap MediaToolsViewModel::thumbnailsByPathForView() const
{
    QVariantMap addresses;
    for (const auto& [path, address] : d_->thumbnailAddresses) addresses.insert(qt(path), address);
    return addresses;
}

QString MediaToolsViewModel::progressTextForView() const
{
    return qt(progressText_);
}

QString MediaToolsViewModel::outputFormatForView() const
{
    return qt(std::string(rawValue(outputFormat_)));
}

void MediaToolsViewModel::setOutputFormatForView(const QString& format)
{
    if (const auto found = fromRawValue<ImageOutputFormat>(format.toStdString())) setOutputFormat(*found);
}

int MediaToolsViewModel::resizePresetForView() const
{
    return ImageResizePresets::rawValue(resizePreset_);
}

void MediaToolsViewModel::setResizePresetForView(int pixels)
{
    if (const auto found = ImageResizePresets::fromRawValue(pixels)) setResizePreset(*found);
}

QVariantMap MediaToolsViewModel::lastResultForView() const
{
    if (!lastResult_) return {};
    QStringList outputs;
    for (const auto& output : lastResult_->outputURLs) outputs.append(qt(output));
    QVariantList failures;
    for (const auto& failure : lastResult_->failures)
        failures.append(QVariantMap{{QStringLiteral("sourcePath"), qt(failure.sourcePath)},
                                    {QStringLiteral("reason"), qt(failure.reason)}});
    return {{QStringLiteral("outputURLs"), outputs},
            {QStringLiteral("failures"), failures},
            {QStringLiteral("totalBytesBefore"), static_cast<double>(lastResult_->totalBytesBefore)},
            {QStringLiteral("totalBytesAfter"), static_cast<double>(lastResult_->totalBytesAfter)},
            {QStringLiteral("totalTagsStripped"), lastResult_->totalTagsStripped},
            {QStringLiteral("savingsPercent"), lastResult_->savingsPercent()}};
}

QString MediaToolsViewModel::resultMessageForView() const
{
    return resultMessage_ ? qt(*resultMessage_) : QString();
}

QVariantMap MediaToolsViewModel::selectedSummaryForView() const
{
    const auto summary = selectedSummary();
    return summary ? summaryForView(*summary) : QVariantMap();
}

QVariantList MediaToolsViewModel::outputFormatsForView() const
{
    QVariantList formats;
    for (const auto format : allCases<ImageOutputFormat>())
        formats.append(QVariantMap{
            {QStringLiteral("id"), qt(std::string(rawValue(format)))},
            {QStringLiteral("displayName"), qt(std::string(ImageOutputFormats::displayName(format)))},
            {QStringLiteral("supportsLossyQuality"), ImageOutputFormats::supportsLossyQuality(format)}});
    return formats;
}

QVariantList MediaToolsViewModel::resizePresetsForView() const
{
    QVariantList presets;
    for (const auto preset : ImageResizePresets::allCases()) {
        const int pixels = ImageResizePresets::rawValue(preset);
        const QString title = preset == ImageResizePreset::original
                                  ? t(QStringLiteral("convert.resize.original"))
                                  : QString::number(pixels) + QStringLiteral(" px");
        presets.append(QVariantMap{{QStringLiteral("id"), pixels}, {QStringLiteral("title"), title}});
    }
    return presets;
}

QVariantMap MediaToolsViewModel::summaryForView(const ImageMetadataSummary& summary)
{
    QVariantList entries;
    for (const auto& entry : summary.entries) entries.append(entryForView(entry));
    QVariantMap map{{QStringLiteral("id"), qt(summary.id)},
                    {QStringLiteral("filePath"), qt(summary.filePath)},
                    {QStringLiteral("fileName"), qt(summary.fileName)},
                    {QStringLiteral("fileSize"), static_cast<double>(summary.fileSize)},
                    {QStringLiteral("pixelWidth"), summary.pixelWidth},
                    {QStringLiteral("pixelHeight"), summary.pixelHeight},
                    {QStringLiteral("hasGPS"), summary.hasGPS},
                    {QStringLiteral("hasCameraInfo"), summary.hasCameraInfo},
                    {QStringLiteral("hasAuthorOrIPTC"), summary.hasAuthorOrIPTC},
                    {QStringLiteral("hasMakerNotes"), summary.hasMakerNotes},
                    {QStringLiteral("sensitiveTagCount"), summary.sensitiveTagCount},
                    {QStringLiteral("hasSensitiveMetadata"), summary.hasSensitiveMetadata()},
                    {QStringLiteral("entries"), entries}};
    if (summary.gpsSummary) map.insert(QStringLiteral("gpsSummary"), qt(*summary.gpsSummary));
    if (summary.gpsLatitude) map.insert(QStringLiteral("gpsLatitude"), *summary.gpsLatitude);
    if (summary.gpsLongitude) map.insert(QStringLiteral("gpsLongitude"), *summary.gpsLongitude);
    if (summary.cameraDescription) map.insert(QStringLiteral("cameraDescription"), qt(*summary.cameraDescription));
    return map;
}

}  // namespace quorvex
