#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The summaries of the media tools window's images, the one the detail area shows and the counts
// of the strip above the list. Main thread only.
//
// For QML, a summary is a map with the record's fields (fileSize as a number; gpsSummary,
// gpsLatitude, gpsLongitude and cameraDescription absent when the record has none) plus
// "hasSensitiveMetadata", and "entries" as maps {id, category, key, value, isSensitive}.
// Operations that take a summary accept either such a map or its file path.
class MediaSelection : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QVariantList metadataSummaries READ metadataSummariesForView NOTIFY metadataSummariesChanged)
    // Empty while nothing is selected.
    Q_PROPERTY(QString selectedFilePath READ selectedFilePathForView NOTIFY selectedFilePathChanged)

    // Derived, recomputed on every read.
    // Empty map when there is none.
    Q_PROPERTY(QVariantMap selectedSummary READ selectedSummaryForView NOTIFY derivedChanged)
    Q_PROPERTY(bool hasSelectedSummary READ hasSelectedSummary NOTIFY derivedChanged)
    Q_PROPERTY(int gpsCount READ gpsCount NOTIFY derivedChanged)
    Q_PROPERTY(int cameraCount READ cameraCount NOTIFY derivedChanged)
    Q_PROPERTY(int authorCount READ authorCount NOTIFY derivedChanged)
    Q_PROPERTY(int totalSensitiveTags READ totalSensitiveTags NOTIFY derivedChanged)
    Q_PROPERTY(double totalBytes READ totalBytesForView NOTIFY derivedChanged)

public:
    explicit MediaSelection(QObject* parent = nullptr);

    [[nodiscard]] const std::vector<ImageMetadataSummary>& metadataSummaries() const { return metadataSummaries_; }
    [[nodiscard]] const std::optional<std::string>& selectedFilePath() const { return selectedFilePath_; }
    // Each write notifies, also when the value stays the same.
    void setSummaries(std::vector<ImageMetadataSummary> summaries);
    void setSelectedFilePath(std::optional<std::string> path);
    // The current selection while it has a summary, else the first summary, else none.
    void selectKeepingCurrent();
    // Drops the summary of a path; its selection moves to the first summary left.
    void remove(const std::string& path);

    // --- derived ---
    // The selected summary, else the first one.
    [[nodiscard]] std::optional<ImageMetadataSummary> selectedSummary() const;
    [[nodiscard]] int gpsCount() const;
    [[nodiscard]] int cameraCount() const;
    [[nodiscard]] int authorCount() const;
    [[nodiscard]] int totalSensitiveTags() const;
    [[nodiscard]] std::int64_t totalBytes() const;
    // The summary QML names by its map or its file path, while it is listed.
    [[nodiscard]] std::optional<ImageMetadataSummary> summaryNamed(const QVariant& summary) const;

    // --- for QML ---
    Q_INVOKABLE void selectImage(const QString& path);
    [[nodiscard]] QVariantList metadataSummariesForView() const;
    [[nodiscard]] QString selectedFilePathForView() const;
    [[nodiscard]] QVariantMap selectedSummaryForView() const;
    [[nodiscard]] bool hasSelectedSummary() const { return selectedSummary().has_value(); }
    [[nodiscard]] double totalBytesForView() const { return static_cast<double>(totalBytes()); }

    // The records as QML sees them.
    [[nodiscard]] static QVariantMap summaryForView(const ImageMetadataSummary& summary);
    [[nodiscard]] static QVariantMap entryForView(const ImageMetadataEntry& entry);

signals:
    void metadataSummariesChanged();
    void selectedFilePathChanged();
    // The summaries or the selection changed: the derived values may have too.
    void derivedChanged();

private:
    std::vector<ImageMetadataSummary> metadataSummaries_;
    std::optional<std::string> selectedFilePath_;
};

}  // namespace quorvex
