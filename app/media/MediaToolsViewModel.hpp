#pragma once

#include "app/media/MediaConverterSettings.hpp"
#include "app/media/MediaMapLinks.hpp"
#include "app/media/MediaMetadataInspector.hpp"
#include "app/media/MediaRunStatus.hpp"
#include "app/media/MediaSelection.hpp"
#include "app/ports/ToolModels.hpp"
#include "core/model/MediaToolRecords.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Executor.hpp"

#include <QtQml/qqmlregistration.h>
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

// The model of the media tools window: the listed images, their thumbnails and scans, and the
// cleaning and conversion runs, with the parts the views bind to: the summaries and selection,
// the metadata inspector, the map, the converter settings and the run status. Main thread only;
// background work holds it weakly and hands its results back through the main loop.
class MediaToolsViewModel final : public quorvex::ToolViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool models")
    // "exifCleaner" or "imageConverter".
    Q_PROPERTY(QString activeTab READ activeTabForView WRITE setActiveTabForView NOTIFY activeTabChanged)
    // Paths, in order.
    Q_PROPERTY(QStringList sourceURLs READ sourceURLsForView NOTIFY sourceURLsChanged)
    // Path -> image address of each stored thumbnail; the address changes with every new thumbnail.
    Q_PROPERTY(QVariantMap thumbnailsByPath READ thumbnailsByPathForView NOTIFY thumbnailsByPathChanged)
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool overwriteOriginal READ overwriteOriginal WRITE setOverwriteOriginal NOTIFY overwriteOriginalChanged)
    Q_PROPERTY(quorvex::MediaSelection* selection READ selection CONSTANT)
    Q_PROPERTY(quorvex::MediaMetadataInspector* inspector READ inspector CONSTANT)
    Q_PROPERTY(quorvex::MediaMapLinks* mapLinks READ mapLinks CONSTANT)
    Q_PROPERTY(quorvex::MediaConverterSettings* converter READ converter CONSTANT)
    Q_PROPERTY(quorvex::MediaRunStatus* runStatus READ runStatus CONSTANT)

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
    [[nodiscard]] const std::map<std::string, QImage>& thumbnailsByPath() const { return thumbnailsByPath_; }
    [[nodiscard]] bool isScanning() const { return isScanning_; }
    [[nodiscard]] bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);
    [[nodiscard]] bool overwriteOriginal() const { return overwriteOriginal_; }
    void setOverwriteOriginal(bool overwrite);

    // --- the parts, owned by the model ---
    [[nodiscard]] MediaSelection* selection() const { return selection_; }
    [[nodiscard]] MediaMetadataInspector* inspector() const { return inspector_; }
    [[nodiscard]] MediaMapLinks* mapLinks() const { return mapLinks_; }
    [[nodiscard]] MediaConverterSettings* converter() const { return converter_; }
    [[nodiscard]] MediaRunStatus* runStatus() const { return runStatus_; }

    // --- operations ---
    void addDroppedFiles(const std::vector<std::filesystem::path>& urls);

    // --- for QML ---
    Q_INVOKABLE void scanMetadata();
    // The address of the image to show for a path: its thumbnail, else the file's icon.
    Q_INVOKABLE QString thumbnail(const QString& path) const;
    // A byte count in file style ("52 KB").
    Q_INVOKABLE QString formatBytes(double byteCount) const;
    // An image's pixel size and byte count in one line ("640 × 480 • 52 KB"), the same order in
    // every tab; without the pixel size when the image does not state it.
    Q_INVOKABLE QString imageLine(int pixelWidth, int pixelHeight, double byteCount) const;
    Q_INVOKABLE void promptAddImages();
    // Paths or file URLs ("file:///..."), as strings or QUrls.
    Q_INVOKABLE void addDroppedFiles(const QVariantList& urls);
    Q_INVOKABLE void removeSource(const QString& path);
    Q_INVOKABLE void runExifCleaner();
    Q_INVOKABLE void runExifCleanerForSelected();
    Q_INVOKABLE void runImageConverter();

    // --- QML adaptors ---
    [[nodiscard]] QString activeTabForView() const;
    void setActiveTabForView(const QString& tab);
    [[nodiscard]] QStringList sourceURLsForView() const;
    [[nodiscard]] QVariantMap thumbnailsByPathForView() const;

signals:
    void activeTabChanged();
    void sourceURLsChanged();
    void thumbnailsByPathChanged();
    void isScanningChanged();
    void isDropTargetedChanged();
    void overwriteOriginalChanged();

private:
    // Each write notifies, also when the value stays the same.
    void writeSourceURLs(std::vector<std::filesystem::path> urls);
    void writeThumbnail(const std::string& path, const QImage& image);
    void writeScanning(bool scanning);

    void applyScan(std::uint64_t generation, std::vector<ImageMetadataSummary> summaries,
                   std::map<std::string, QImage> thumbnails);
    void executeExifClean(const std::vector<std::filesystem::path>& targets);
    void finishExifClean(const std::vector<std::filesystem::path>& targets, MediaBatchResult result,
                         const std::vector<std::filesystem::path>& predicted,
                         std::vector<ImageMetadataSummary> summaries, std::map<std::string, QImage> thumbnails);

    struct Private;
    std::unique_ptr<Private> d_;

    // Children of the model: they go with it.
    MediaSelection* selection_;
    MediaRunStatus* runStatus_;
    MediaMetadataInspector* inspector_;
    MediaMapLinks* mapLinks_;
    MediaConverterSettings* converter_;

    MediaToolsTab activeTab_;
    std::vector<std::filesystem::path> sourceURLs_;
    std::map<std::string, QImage> thumbnailsByPath_;
    bool isScanning_ = false;
    bool isDropTargeted_ = false;
    bool overwriteOriginal_ = false;
};

}  // namespace quorvex
