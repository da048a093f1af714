#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/localization/FormatString.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Executor.hpp"

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

class GeneralPasteboard;
class LocalizationEngine;
class UserPrompts;
class Workspace;

// The filter of the metadata detail list.
enum class MetadataFilterMode { all, sensitive, general };

template <>
struct RawValues<MetadataFilterMode> {
    static constexpr std::array<std::pair<MetadataFilterMode, std::string_view>, 3> table{{
        {MetadataFilterMode::all, "all"},
        {MetadataFilterMode::sensitive, "sensitive"},
        {MetadataFilterMode::general, "general"},
    }};
};

// The file work of the window, called from worker threads. The real one is MediaPrivacyService;
// tests give their own.
class MediaToolsWork {
public:
    virtual ~MediaToolsWork() = default;
    [[nodiscard]] virtual std::vector<ImageMetadataSummary> inspectMetadata(
        const std::vector<std::filesystem::path>& urls) const = 0;
    [[nodiscard]] virtual MediaBatchResult stripMetadata(const std::vector<std::filesystem::path>& urls,
                                                         bool overwriteOriginal,
                                                         const MediaPrivacyService::Progress& onProgress) const = 0;
    [[nodiscard]] virtual MediaBatchResult convertImages(const std::vector<std::filesystem::path>& urls,
                                                         const ImageConversionOptions& options,
                                                         const MediaPrivacyService::Progress& onProgress) const = 0;
};

// The work done by the core service itself.
[[nodiscard]] std::shared_ptr<const MediaToolsWork> mediaToolsWork(MediaPrivacyService service);

// The desktop layers the window's commands reach, kept by the model; an absent one makes its
// command do nothing.
struct MediaToolsPlatform {
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<GeneralPasteboard> pasteboard;
    std::shared_ptr<UserPrompts> prompts;
};

// The model of the media tools window: the listed images, their metadata and thumbnails, the
// converter settings and the cleaning and conversion runs. Main thread only; background work
// holds it weakly and hands its results back through the main loop.
//
// For QML, a summary is a map with the record's fields (fileSize as a number; gpsSummary,
// gpsLatitude, gpsLongitude and cameraDescription absent when the record has none) plus
// "hasSensitiveMetadata", and "entries" as maps {id, category, key, value, isSensitive}.
// Operations that take a summary accept either such a map or its file path.
class MediaToolsViewModel final : public ToolViewModel {
    Q_OBJECT
    // "exifCleaner" or "imageConverter".
    Q_PROPERTY(QString activeTab READ activeTabForView WRITE setActiveTabForView NOTIFY activeTabChanged)
    // Paths, in order.
    Q_PROPERTY(QStringList sourceURLs READ sourceURLsForView NOTIFY sourceURLsChanged)
    Q_PROPERTY(QVariantList metadataSummaries READ metadataSummariesForView NOTIFY metadataSummariesChanged)
    // Empty while nothing is selected.
    Q_PROPERTY(QString selectedFilePath READ selectedFilePathForView NOTIFY selectedFilePathChanged)
    // "all", "sensitive" or "general".
    Q_PROPERTY(QString metadataFilter READ metadataFilterForView WRITE setMetadataFilterForView NOTIFY
                   metadataFilterChanged)
    // Path -> image address of each stored thumbnail; the address changes with every new thumbnail.
    Q_PROPERTY(QVariantMap thumbnailsByPath READ thumbnailsByPathForView NOTIFY thumbnailsByPathChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(bool isMapLoading READ isMapLoading WRITE setMapLoading NOTIFY isMapLoadingChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY progressFractionChanged)
    Q_PROPERTY(QString progressText READ progressTextForView NOTIFY progressTextChanged)
    Q_PROPERTY(bool overwriteOriginal READ overwriteOriginal WRITE setOverwriteOriginal NOTIFY overwriteOriginalChanged)
    // "jpeg", "png", "heic" or "tiff".
    Q_PROPERTY(QString outputFormat READ outputFormatForView WRITE setOutputFormatForView NOTIFY outputFormatChanged)
    Q_PROPERTY(double lossyQuality READ lossyQuality WRITE setLossyQuality NOTIFY lossyQualityChanged)
    // The preset's pixel limit: 0 (original), 2560, 1920, 1280 or 800.
    Q_PROPERTY(int resizePreset READ resizePresetForView WRITE setResizePresetForView NOTIFY resizePresetChanged)
    Q_PROPERTY(bool stripMetadataOnConvert READ stripMetadataOnConvert WRITE setStripMetadataOnConvert NOTIFY
                   stripMetadataOnConvertChanged)
    Q_PROPERTY(bool saveIntoSubfolder READ saveIntoSubfolder WRITE setSaveIntoSubfolder NOTIFY saveIntoSubfolderChanged)
    // Empty map while there is none; else {outputURLs, failures: [{sourcePath, reason}],
    // totalBytesBefore, totalBytesAfter, totalTagsStripped, savingsPercent}.
    Q_PROPERTY(QVariantMap lastResult READ lastResultForView NOTIFY lastResultChanged)
    Q_PROPERTY(bool hasLastResult READ hasLastResult NOTIFY lastResultChanged)
    // Empty while there is no banner.
    Q_PROPERTY(QString resultMessage READ resultMessageForView NOTIFY resultMessageChanged)
    Q_PROPERTY(bool hasResultMessage READ hasResultMessage NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsError READ resultIsError NOTIFY resultIsErrorChanged)

    // Derived, recomputed on every read.
    // Empty map when there is none.
    Q_PROPERTY(QVariantMap selectedSummary READ selectedSummaryForView NOTIFY derivedChanged)
    Q_PROPERTY(bool hasSelectedSummary READ hasSelectedSummary NOTIFY derivedChanged)
    Q_PROPERTY(int gpsCount READ gpsCount NOTIFY derivedChanged)
    Q_PROPERTY(int cameraCount READ cameraCount NOTIFY derivedChanged)
    Q_PROPERTY(int authorCount READ authorCount NOTIFY derivedChanged)
    Q_PROPERTY(int totalSensitiveTags READ totalSensitiveTags NOTIFY derivedChanged)
    Q_PROPERTY(double totalBytes READ totalBytesForView NOTIFY derivedChanged)
    // Whether the quality row applies to `outputFormat`.
    Q_PROPERTY(bool supportsLossyQuality READ supportsLossyQuality NOTIFY outputFormatChanged)
    // The pickers' options, in order: [{id, displayName, supportsLossyQuality}] and [{id, title}]
    // (title: the "convert.resize.original" text, or "2560 px" ...).
    Q_PROPERTY(QVariantList outputFormats READ outputFormatsForView CONSTANT)
    Q_PROPERTY(QVariantList resizePresets READ resizePresetsForView CONSTANT)

public:
    using Completion = ToolModels::Completion;

    // Keeps the supported images of `urls` (standardized, duplicates dropped) and starts a scan.
    // `background` runs the file work (a worker thread when empty); results come back through
    // the main loop of the thread that made the model.
    MediaToolsViewModel(const std::vector<std::filesystem::path>& urls, MediaToolsTab initialTab,
                        std::shared_ptr<const MediaToolsWork> work, SecurityBookmarkManager bookmarkManager,
                        LocalizationEngine& localization, Completion onCompleteFeedback,
                        MediaToolsPlatform platform = {}, Executor background = {}, QObject* parent = nullptr);
    ~MediaToolsViewModel() override;

    // --- published state ---
    [[nodiscard]] MediaToolsTab activeTab() const { return activeTab_; }
    void setActiveTab(MediaToolsTab tab);
    [[nodiscard]] const std::vector<std::filesystem::path>& sourceURLs() const { return sourceURLs_; }
    [[nodiscard]] const std::vector<ImageMetadataSummary>& metadataSummaries() const { return metadataSummaries_; }
    [[nodiscard]] const std::optional<std::string>& selectedFilePath() const { return selectedFilePath_; }
    [[nodiscard]] MetadataFilterMode metadataFilter() const { return metadataFilter_; }
    void setMetadataFilter(MetadataFilterMode filter);
    [[nodiscard]] const std::map<std::string, QImage>& thumbnailsByPath() const { return thumbnailsByPath_; }
    [[nodiscard]] bool isScanning() const { return isScanning_; }
    [[nodiscard]] bool isProcessing() const { return isProcessing_; }
    [[nodiscard]] bool isMapLoading() const { return isMapLoading_; }
    void setMapLoading(bool loading);
    [[nodiscard]] bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    [[nodiscard]] double progressFraction() const { return progressFraction_; }
    [[nodiscard]] const std::string& progressText() const { return progressText_; }
    [[nodiscard]] bool overwriteOriginal() const { return overwriteOriginal_; }
    void setOverwriteOriginal(bool overwrite);
    [[nodiscard]] ImageOutputFormat outputFormat() const { return outputFormat_; }
    void setOutputFormat(ImageOutputFormat format);
    [[nodiscard]] double lossyQuality() const { return lossyQuality_; }
    void setLossyQuality(double quality);
    [[nodiscard]] ImageResizePreset resizePreset() const { return resizePreset_; }
    void setResizePreset(ImageResizePreset preset);
    [[nodiscard]] bool stripMetadataOnConvert() const { return stripMetadataOnConvert_; }
    void setStripMetadataOnConvert(bool strip);
    [[nodiscard]] bool saveIntoSubfolder() const { return saveIntoSubfolder_; }
    void setSaveIntoSubfolder(bool intoSubfolder);
    [[nodiscard]] const std::optional<MediaBatchResult>& lastResult() const { return lastResult_; }
    [[nodiscard]] const std::optional<std::string>& resultMessage() const { return resultMessage_; }
    [[nodiscard]] bool resultIsError() const { return resultIsError_; }

    // --- derived ---
    [[nodiscard]] std::optional<ImageMetadataSummary> selectedSummary() const;
    [[nodiscard]] int gpsCount() const;
    [[nodiscard]] int cameraCount() const;
    [[nodiscard]] int authorCount() const;
    [[nodiscard]] int totalSensitiveTags() const;
    [[nodiscard]] std::int64_t totalBytes() const;
    [[nodiscard]] bool supportsLossyQuality() const;

    struct EntryGroup {
        ImageMetadataCategory category;
        std::vector<ImageMetadataEntry> entries;
        bool operator==(const EntryGroup&) const = default;
    };
    // The summary's entries picked by the filter, grouped by category in the categories' order.
    [[nodiscard]] std::vector<EntryGroup> filteredGroupedEntries(const ImageMetadataSummary& summary) const;
    [[nodiscard]] std::string categoryTitle(ImageMetadataCategory category) const;
    [[nodiscard]] static std::string categorySymbol(ImageMetadataCategory category);
    // The plain-text report that copyEXIFReport puts on the pasteboard.
    [[nodiscard]] std::string exifReport(const ImageMetadataSummary& summary) const;

    // --- operations ---
    void addDroppedFiles(const std::vector<std::filesystem::path>& urls);
    void copyEXIFReport(const ImageMetadataSummary& summary);
    void openLocationInMaps(const ImageMetadataSummary& summary);

    // --- for QML ---
    Q_INVOKABLE void scanMetadata();
    Q_INVOKABLE void selectImage(const QString& path);
    // The address of the image to show for a path: its thumbnail, else the file's icon.
    Q_INVOKABLE QString thumbnail(const QString& path) const;
    // [{category, title, symbol, entries: [entry maps]}] for a summary (map or path).
    Q_INVOKABLE QVariantList filteredGroupedEntries(const QVariant& summary) const;
    // By the category's raw value ("gps", "makerNotes" ...).
    Q_INVOKABLE QString categoryTitle(const QString& category) const;
    Q_INVOKABLE QString categorySymbol(const QString& category) const;
    // A byte count in file style ("52 KB").
    Q_INVOKABLE QString formatBytes(double byteCount) const;
    Q_INVOKABLE void promptAddImages();
    // Paths or file URLs ("file:///..."), as strings or QUrls.
    Q_INVOKABLE void addDroppedFiles(const QVariantList& urls);
    Q_INVOKABLE void removeSource(const QString& path);
    Q_INVOKABLE void copyEXIFReport(const QVariant& summary);
    Q_INVOKABLE void openLocationInMaps(const QVariant& summary);
    // The map page addresses of a position (empty when none can be made).
    Q_INVOKABLE QString embedURL(double latitude, double longitude, int zoom = 13) const;
    Q_INVOKABLE QString externalGoogleMapsURL(double latitude, double longitude, int zoom = 15) const;
    // A link followed inside the map, opened in the browser; only web addresses (http, https) are
    // handed on, so page content cannot start other programs or open local files.
    Q_INVOKABLE void openExternalLink(const QString& url);
    Q_INVOKABLE void runExifCleaner();
    Q_INVOKABLE void runExifCleanerForSelected();
    Q_INVOKABLE void runImageConverter();
    Q_INVOKABLE void revealOutputs();

    // --- QML adaptors ---
    [[nodiscard]] QString activeTabForView() const;
    void setActiveTabForView(const QString& tab);
    [[nodiscard]] QStringList sourceURLsForView() const;
    [[nodiscard]] QVariantList metadataSummariesForView() const;
    [[nodiscard]] QString selectedFilePathForView() const;
    [[nodiscard]] QString metadataFilterForView() const;
    void setMetadataFilterForView(const QString& filter);
    [[nodiscard]] QVariantMap thumbnailsByPathForView() const;
    [[nodiscard]] QString progressTextForView() const;
    [[nodiscard]] QString outputFormatForView() const;
    void setOutputFormatForView(const QString& format);
    [[nodiscard]] int resizePresetForView() const;
    void setResizePresetForView(int pixels);
    [[nodiscard]] QVariantMap lastResultForView() const;
    [[nodiscard]] bool hasLastResult() const { return lastResult_.has_value(); }
    [[nodiscard]] QString resultMessageForView() const;
    [[nodiscard]] bool hasResultMessage() const { return resultMessage_.has_value(); }
    [[nodiscard]] QVariantMap selectedSummaryForView() const;
    [[nodiscard]] bool hasSelectedSummary() const { return selectedSummary().has_value(); }
    [[nodiscard]] double totalBytesForView() const { return static_cast<double>(totalBytes()); }
    [[nodiscard]] QVariantList outputFormatsForView() const;
    [[nodiscard]] QVariantList resizePresetsForView() const;

    // The summary as QML sees it.
    [[nodiscard]] static QVariantMap summaryForView(const ImageMetadataSummary& summary);

signals:
    void activeTabChanged();
    void sourceURLsChanged();
    void metadataSummariesChanged();
    void selectedFilePathChanged();
    void metadataFilterChanged();
    void thumbnailsByPathChanged();
    void isScanningChanged();
    void isProcessingChanged();
    void isMapLoadingChanged();
    void isDropTargetedChanged();
    void progressFractionChanged();
    void progressTextChanged();
    void overwriteOriginalChanged();
    void outputFormatChanged();
    void lossyQualityChanged();
    void resizePresetChanged();
    void stripMetadataOnConvertChanged();
    void saveIntoSubfolderChanged();
    void lastResultChanged();
    void resultMessageChanged();
    void resultIsErrorChanged();
    // The summaries or the selection changed: the derived values may have too.
    void derivedChanged();

private:
    // Each write notifies, also when the value stays the same.
    void writeSourceURLs(std::vector<std::filesystem::path> urls);
    void writeSummaries(std::vector<ImageMetadataSummary> summaries);
    void writeSelectedFilePath(std::optional<std::string> path);
    void writeThumbnail(const std::string& path, const QImage& image);
    void writeScanning(bool scanning);
    void writeProcessing(bool processing);
    void writeProgress(double fraction);
    void writeProgressText(std::string text);
    void writeLastResult(std::optional<MediaBatchResult> result);
    void writeResultMessage(std::optional<std::string> message);
    void writeResultIsError(bool isError);

    void applyScan(std::uint64_t generation, std::vector<ImageMetadataSummary> summaries,
                   std::map<std::string, QImage> thumbnails);
    void selectKeepingCurrent();
    // Starts a run unless one runs or there is nothing to do; false when it did not start.
    bool beginRun(bool hasWork);
    [[nodiscard]] MediaPrivacyService::Progress progressHandler();
    void executeExifClean(const std::vector<std::filesystem::path>& targets);
    void finishExifClean(const std::vector<std::filesystem::path>& targets, MediaBatchResult result,
                         const std::vector<std::filesystem::path>& predicted,
                         std::vector<ImageMetadataSummary> summaries, std::map<std::string, QImage> thumbnails);
    void announceOutcome(const MediaBatchResult& result, bool cleaned);
    [[nodiscard]] std::optional<ImageMetadataSummary> summaryNamed(const QVariant& summary) const;

    struct Private;
    std::unique_ptr<Private> d_;

    MediaToolsTab activeTab_;
    std::vector<std::filesystem::path> sourceURLs_;
    std::vector<ImageMetadataSummary> metadataSummaries_;
    std::optional<std::string> selectedFilePath_;
    MetadataFilterMode metadataFilter_ = MetadataFilterMode::all;
    std::map<std::string, QImage> thumbnailsByPath_;
    bool isScanning_ = false;
    bool isProcessing_ = false;
    bool isMapLoading_ = false;
    bool isDropTargeted_ = false;
    double progressFraction_ = 0;
    std::string progressText_;
    bool overwriteOriginal_ = false;
    ImageOutputFormat outputFormat_ = ImageOutputFormat::jpeg;
    double lossyQuality_ = ImageConversionOptions::defaultQuality;
    ImageResizePreset resizePreset_ = ImageResizePreset::original;
    bool stripMetadataOnConvert_ = true;
    bool saveIntoSubfolder_ = false;
    std::optional<MediaBatchResult> lastResult_;
    std::optional<std::string> resultMessage_;
    bool resultIsError_ = false;

};

}  // namespace quorvex
