#include "app/media/MediaToolsViewModel.hpp"

#include "app/media/MapAddresses.hpp"
#include "app/media/MediaSourceLists.hpp"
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
      sourceURLs_(MediaSourceLists::deduplicateImages(urls))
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
    writeSummaries(MediaSourceLists::summariesOf(summaries, sourceURLs_));
    const auto sources = MediaSourceLists::pathsOf(sourceURLs_);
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
    auto deduplicated = MediaSourceLists::deduplicateImages(combined);
    if (deduplicated == sourceURLs_) return;
    writeSourceURLs(std::move(deduplicated));
    writeLastResult(std::nullopt);
    writeResultMessage(std::nullopt);
    scanMetadata();
}

void MediaToolsViewModel::removeSource(const QString& path)
{
    const std::string removed = path.toStdString();
    auto sources = sourceURLs_;
    std::erase_if(sources, [&](const Path& url) { return MediaSourceLists::standardized(url) == removed; });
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
    if (d_->platform.workspace != nullptr)
        d_->platform.workspace->openURL(address.toString(QUrl::FullyEncoded).toStdString());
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
        auto predicted =
            MediaSourceLists::withOutputsApplied(startList, MediaSourceLists::outputsByTarget(targets, result));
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
    const auto outputs = MediaSourceLists::outputsByTarget(targets, result);
    auto sources = MediaSourceLists::withOutputsApplied(sourceURLs_, outputs);
    // Whatever a scan still running would bring is older than this.
    ++d_->scanGeneration;
    const bool summariesFit = sources == predicted;
    writeSourceURLs(std::move(sources));
    writeSummaries(MediaSourceLists::summariesOf(summariesFit ? summaries : metadataSummaries_, sourceURLs_));
    if (summariesFit) writeScanning(false);

    const auto listed = MediaSourceLists::pathsOf(sourceURLs_);
    for (const auto& [path, image] : thumbnails)
        if (listed.contains(path)) writeThumbnail(path, image);

    if (!result.outputURLs.empty()) {
        const auto firstListed = std::ranges::find_if(result.outputURLs, [&](const std::string& output) {
            return listed.contains(FilePath::standardized(output));
        });
        if (firstListed != result.outputURLs.end()) writeSelectedFilePath(FilePath::standardized(*firstListed));
        if (d_->platform.workspace != nullptr)
            for (const auto& folder : MediaSourceLists::distinctParents(result.outputURLs))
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
                for (const auto& folder : MediaSourceLists::distinctParents(result.outputURLs))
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

QString MediaToolsViewModel::thumbnail(const QString& path) const
{
    const auto found = d_->thumbnailAddresses.find(path.toStdString());
    return found != d_->thumbnailAddresses.end() ? found->second : MediaThumbnails::iconAddress(path.toStdString());
}

QVariantMap MediaToolsViewModel::thumbnailsByPathForView() const
{
    QVariantMap addresses;
    for (const auto& [path, address] : d_->thumbnailAddresses) addresses.insert(QString::fromStdString(path), address);
    return addresses;
}

}  // namespace quorvex
