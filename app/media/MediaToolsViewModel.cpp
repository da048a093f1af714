/*
 * Keeps the list of images and runs the file work for it on a background executor, while the
 * model's own state changes on the main thread. A scan works on a copy of the list, and its result
 * counts only while its generation number is still the newest. A cleaning run predicts the list it
 * will leave behind and reads the metadata for that; if the list was edited meanwhile, the
 * prediction fails and a new scan follows. Each background closure carries copies or shared
 * pointers of what it needs and reaches the model only through a QPointer. Thumbnails are held as
 * images and as provider addresses, in two maps that change together.
 */
#include "app/media/MediaToolsViewModel.hpp"

#include "app/media/MediaSourceLists.hpp"
#include "app/media/MediaThumbnails.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/ValueText.hpp"
#include "core/localization/LocalizationEngine.hpp"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

using Path = std::filesystem::path;

// Passes each call straight on to a service it owns. A scan and a run can overlap on the executor,
// so one object may be used by two workers at once; its methods are const and it keeps no state of
// its own between calls.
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
    // An empty address or one with another scheme, such as https, gives no path, and the caller
    // skips it.
    if (!url.isLocalFile()) return std::nullopt;
    return Path(url.toLocalFile().toStdString());
}

}  // namespace

std::shared_ptr<const MediaToolsWork> mediaToolsWork(MediaPrivacyService service)
{
    return std::make_shared<ServiceWork>(std::move(service));
}

struct MediaToolsViewModel::Private {
    // Shared with the closures, so a worker still busy when the window closes keeps the object
    // alive.
    std::shared_ptr<const MediaToolsWork> work;
    SecurityBookmarkManager bookmarkManager;
    MediaToolsPlatform platform;
    Executor background;
    // Only the newest scan is applied; a finished cleaning run also outdates every scan before it.
    std::uint64_t scanGeneration = 0;
    // The provider's address of each stored thumbnail.
    std::map<std::string, QString> thumbnailAddresses;
};

// The parts are built in the order the members are declared: the selection and the run status must
// exist before the inspector, which takes references to both. The platform is copied into the
// private state, not moved, because later initializers still read its workspace and pasteboard.
MediaToolsViewModel::MediaToolsViewModel(const std::vector<Path>& urls, MediaToolsTab initialTab,
                                         std::shared_ptr<const MediaToolsWork> work,
                                         SecurityBookmarkManager bookmarkManager, LocalizationEngine& localization,
                                         Completion onCompleteFeedback, MediaToolsPlatform platform,
                                         Executor background, QObject* parent)
    : ToolViewModel(localization, parent),
      d_(std::make_unique<Private>(
          Private{std::move(work), std::move(bookmarkManager), platform, std::move(background)})),
      selection_(new MediaSelection(this)),
      runStatus_(new MediaRunStatus(localization, std::move(onCompleteFeedback), platform.workspace, this)),
      inspector_(new MediaMetadataInspector(localization, *selection_, *runStatus_, platform.pasteboard, this)),
      mapLinks_(new MediaMapLinks(*selection_, platform.workspace, this)),
      converter_(new MediaConverterSettings(localization, this)), activeTab_(initialTab),
      sourceURLs_(MediaSourceLists::deduplicateImages(urls))
{
    // Must be settled before the first scan, which uses the executor at once.
    if (!d_->background) d_->background = ThreadPool::shared();
    scanMetadata();
}

// The provider holds the published images outside the model, so they have to be given back here or
// they would outlast the window. Defined in this file because the private struct is complete only
// here.
MediaToolsViewModel::~MediaToolsViewModel()
{
    for (const auto& [path, address] : d_->thumbnailAddresses) MediaThumbnails::discard(address);
}

// --- published state ---

void MediaToolsViewModel::setActiveTab(MediaToolsTab tab)
{
    // An unchanged value emits nothing, so a binding that writes back what it has just read does
    // not start another round. The two setters below keep the same rule.
    if (activeTab_ == tab) return;
    activeTab_ = tab;
    emit activeTabChanged();
}

void MediaToolsViewModel::setDropTargeted(bool targeted)
{
    if (isDropTargeted_ == targeted) return;
    isDropTargeted_ = targeted;
    emit isDropTargetedChanged();
}

void MediaToolsViewModel::setOverwriteOriginal(bool overwrite)
{
    if (overwriteOriginal_ == overwrite) return;
    overwriteOriginal_ = overwrite;
    emit overwriteOriginalChanged();
}

// --- private writes ---

void MediaToolsViewModel::writeSourceURLs(std::vector<Path> urls)
{
    sourceURLs_ = std::move(urls);
    emit sourceURLsChanged();
}

void MediaToolsViewModel::writeThumbnail(const std::string& path, const QImage& image)
{
    thumbnailsByPath_[path] = image;
    // A path seen for the first time gets an empty address here, and then there is nothing to
    // discard. Otherwise the old image goes before the new one is published, so this model keeps
    // one published image per path.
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

// --- operations ---

void MediaToolsViewModel::scanMetadata()
{
    // Raised before the check for an empty list, so that emptying the list also outdates a running
    // scan. With scan 3 under way, the call for the empty list makes the number 4, and the result
    // marked 3 is dropped when it arrives.
    const auto generation = ++d_->scanGeneration;
    // Nothing to read, so the state is cleared at once. The scanning flag must be cleared here
    // too, since an outdated scan returns without touching it.
    if (sourceURLs_.empty()) {
        selection_->setSummaries({});
        selection_->setSelectedFilePath(std::nullopt);
        writeScanning(false);
        return;
    }
    writeScanning(true);
    // The list is copied because the main thread may change it while the worker reads.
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
    // An outdated result must leave the scanning flag alone as well: it now belongs to whatever
    // raised the number.
    if (generation != d_->scanGeneration) return;
    // Images removed while the scan ran stay removed.
    selection_->setSummaries(MediaSourceLists::summariesOf(summaries, sourceURLs_));
    const auto sources = MediaSourceLists::pathsOf(sourceURLs_);
    // Failures are gathered only for images still listed, so nobody is told about a file they have
    // already removed.
    std::vector<QuorvexError> unread;
    for (const auto& summary : summaries)
        if (summary.failure && sources.contains(summary.filePath)) unread.push_back(*summary.failure);
    runStatus_->announceUnreadImages(unread);
    for (const auto& [path, image] : thumbnails)
        if (sources.contains(path)) writeThumbnail(path, image);
    selection_->selectKeepingCurrent();
    // Cleared last, so a view that waits for the flag finds summaries, thumbnails and selection in
    // place.
    writeScanning(false);
}

void MediaToolsViewModel::addDroppedFiles(const std::vector<Path>& urls)
{
    auto combined = sourceURLs_;
    combined.insert(combined.end(), urls.begin(), urls.end());
    auto deduplicated = MediaSourceLists::deduplicateImages(combined);
    // Dropping files that add nothing to the list keeps the last result on show and starts no
    // scan.
    if (deduplicated == sourceURLs_) return;
    writeSourceURLs(std::move(deduplicated));
    runStatus_->clearResult();
    scanMetadata();
}

void MediaToolsViewModel::removeSource(const QString& path)
{
    const std::string removed = path.toStdString();
    auto sources = sourceURLs_;
    // The list entries are standardized for the comparison but the argument is not, so it has to
    // arrive in standardized form, as the thumbnail keys are. No rescan is needed: a scan under
    // way is filtered against the shorter list when it is applied.
    std::erase_if(sources, [&](const Path& url) { return MediaSourceLists::standardized(url) == removed; });
    writeSourceURLs(std::move(sources));
    selection_->remove(removed);
    if (thumbnailsByPath_.erase(removed) > 0) {
        if (const auto found = d_->thumbnailAddresses.find(removed); found != d_->thumbnailAddresses.end()) {
            MediaThumbnails::discard(found->second);
            d_->thumbnailAddresses.erase(found);
        }
        emit thumbnailsByPathChanged();
    }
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

// --- runs ---

void MediaToolsViewModel::runExifCleaner() { executeExifClean(sourceURLs_); }

void MediaToolsViewModel::runExifCleanerForSelected()
{
    const auto summary = selection_->selectedSummary();
    if (!summary) return;
    executeExifClean({Path(summary->filePath)});
}

void MediaToolsViewModel::executeExifClean(const std::vector<Path>& targets)
{
    // Asked before any work is handed over; an empty target list is passed on as false.
    if (!runStatus_->begin(!targets.empty())) return;
    // The overwrite choice is fixed at the start, so switching it during the run has no effect on
    // it. The start list is the whole list even when only the selected image is cleaned.
    d_->background([model = QPointer(this), targets, overwrite = overwriteOriginal_, startList = sourceURLs_,
                    work = d_->work, bookmarkManager = d_->bookmarkManager, progress = runStatus_->progressHandler()] {
        auto result = work->stripMetadata(targets, overwrite, progress);
        // The list as it will look if nobody edits it during the run: with a, b, c listed and b
        // cleaned into b2, that is a, b2, c. Reading its metadata here spares a second scan
        // afterwards.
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
    runStatus_->finish(result);

    // The outputs replace their images in the list as it is now, not as it was at the start.
    const auto outputs = MediaSourceLists::outputsByTarget(targets, result);
    auto sources = MediaSourceLists::withOutputsApplied(sourceURLs_, outputs);
    // Whatever a scan still running would bring is older than this.
    ++d_->scanGeneration;
    // If c was dropped in while b of a, b became b2, the list is now a, b2, c but the prediction
    // was a, b2. The summaries already held then serve until the scan at the end.
    const bool summariesFit = sources == predicted;
    // Stored before the summaries are picked, because the next statement reads the member.
    writeSourceURLs(std::move(sources));
    selection_->setSummaries(
        MediaSourceLists::summariesOf(summariesFit ? summaries : selection_->metadataSummaries(), sourceURLs_));
    // The raised generation silences a running scan, so no one else would clear the flag. In the
    // other case the new scan takes it over.
    if (summariesFit) writeScanning(false);

    const auto listed = MediaSourceLists::pathsOf(sourceURLs_);
    for (const auto& [path, image] : thumbnails)
        if (listed.contains(path)) writeThumbnail(path, image);

    // Selects the first output that is still listed. Outputs are standardized first to match the
    // list's keys; if none is listed, the selection stays.
    const auto firstListed = std::ranges::find_if(
        result.outputURLs, [&](const std::string& output) { return listed.contains(FilePath::standardized(output)); });
    if (firstListed != result.outputURLs.end()) selection_->setSelectedFilePath(FilePath::standardized(*firstListed));
    runStatus_->announceOutcome(result, true);
    if (!summariesFit) scanMetadata();
}

void MediaToolsViewModel::runImageConverter()
{
    if (!runStatus_->begin(!sourceURLs_.empty())) return;
    // Settings are copied at the start, so later changes affect only the next run. The outputs do
    // not enter the list, hence no new generation and no scan.
    d_->background([model = QPointer(this), sources = sourceURLs_, options = converter_->options(), work = d_->work,
                    progress = runStatus_->progressHandler()] {
        auto result = work->convertImages(sources, options, progress);
        MainThread::postTo(model, [result = std::move(result)](MediaToolsViewModel& self) mutable {
            self.runStatus_->finish(result);
            self.runStatus_->announceOutcome(result, false);
        });
    });
}

// --- for QML ---

QString MediaToolsViewModel::thumbnail(const QString& path) const
{
    const auto found = d_->thumbnailAddresses.find(path.toStdString());
    return found != d_->thumbnailAddresses.end() ? found->second : MediaThumbnails::iconAddress(path.toStdString());
}

QString MediaToolsViewModel::formatBytes(double byteCount) const
{
    // QML hands numbers over as doubles; the cast cuts any fraction, so 1536.7 counts as 1536
    // bytes.
    return QString::fromStdString(
        ValueText::byteCount(static_cast<std::int64_t>(byteCount), localization().currentLanguageCode()));
}

QString MediaToolsViewModel::imageLine(int pixelWidth, int pixelHeight, double byteCount) const
{
    // Both sides must be positive: 640 by 0 counts as unknown and gives an empty part.
    const auto pixels =
        pixelWidth > 0 && pixelHeight > 0 ? ValueText::pixelSize(pixelWidth, pixelHeight) : std::string();
    return QString::fromStdString(ValueText::line(
        {pixels, ValueText::byteCount(static_cast<std::int64_t>(byteCount), localization().currentLanguageCode())}));
}

void MediaToolsViewModel::addDroppedFiles(const QVariantList& urls)
{
    std::vector<Path> paths;
    for (const auto& url : urls)
        if (auto path = localPath(url)) paths.push_back(std::move(*path));
    addDroppedFiles(paths);
}

// --- QML adaptors ---

QString MediaToolsViewModel::activeTabForView() const
{
    const std::string_view raw = rawValue(activeTab_);
    // A string view need not end in a null character, so its length is passed along.
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

void MediaToolsViewModel::setActiveTabForView(const QString& tab)
{
    // Text that names no tab is ignored and the current tab stays.
    if (const auto found = fromRawValue<MediaToolsTab>(tab.toStdString())) setActiveTab(*found);
}

QStringList MediaToolsViewModel::sourceURLsForView() const
{
    QStringList paths;
    for (const auto& url : sourceURLs_) paths.append(QString::fromStdString(url.string()));
    return paths;
}

QVariantMap MediaToolsViewModel::thumbnailsByPathForView() const
{
    QVariantMap addresses;
    for (const auto& [path, address] : d_->thumbnailAddresses) addresses.insert(QString::fromStdString(path), address);
    return addresses;
}

}  // namespace quorvex
