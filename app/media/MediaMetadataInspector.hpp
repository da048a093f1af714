#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "core/localization/FormatString.hpp"
#include "core/model/MediaToolRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

class GeneralPasteboard;
class LocalizationEngine;
class MediaRunStatus;
class MediaSelection;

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

// The detail area of the metadata tab: the filter of its entry list, the entries grouped by
// category, and the report of an image's metadata. Main thread only; the summaries are the
// selection's, the report's banner is the run status's.
class MediaMetadataInspector final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ANONYMOUS
    // "all", "sensitive" or "general".
    Q_PROPERTY(
        QString metadataFilter READ metadataFilterForView WRITE setMetadataFilterForView NOTIFY metadataFilterChanged)

public:
    // An absent pasteboard makes copying a report do nothing.
    MediaMetadataInspector(const LocalizationEngine& localization, const MediaSelection& selection,
                           MediaRunStatus& status, std::shared_ptr<GeneralPasteboard> pasteboard,
                           QObject* parent = nullptr);

    [[nodiscard]] MetadataFilterMode metadataFilter() const { return metadataFilter_; }
    // Notifies, also when the value stays the same.
    void setMetadataFilter(MetadataFilterMode filter);

    struct EntryGroup {
        ImageMetadataCategory category;
        std::vector<ImageMetadataEntry> entries;
        bool operator==(const EntryGroup&) const = default;
    };
    // The summary's entries picked by the filter, grouped by category in the categories' order.
    [[nodiscard]] std::vector<EntryGroup> filteredGroupedEntries(const ImageMetadataSummary& summary) const;
    // The entry as the window shows it: the size and the pixel size it writes itself, in the
    // window's language as its header writes them; every other value as the image gave it.
    [[nodiscard]] ImageMetadataEntry shownEntry(ImageMetadataEntry entry, const ImageMetadataSummary& summary) const;
    [[nodiscard]] std::string categoryTitle(ImageMetadataCategory category) const;
    [[nodiscard]] static std::string categorySymbol(ImageMetadataCategory category);
    // The plain-text report that copyEXIFReport puts on the pasteboard.
    [[nodiscard]] std::string exifReport(const ImageMetadataSummary& summary) const;
    void copyEXIFReport(const ImageMetadataSummary& summary);

    // --- for QML ---
    // [{category, title, symbol, entries: [entry maps]}] for a summary (map or path).
    Q_INVOKABLE QVariantList filteredGroupedEntries(const QVariant& summary) const;
    // By the category's raw value ("gps", "makerNotes" ...).
    Q_INVOKABLE QString categoryTitle(const QString& category) const;
    Q_INVOKABLE QString categorySymbol(const QString& category) const;
    Q_INVOKABLE void copyEXIFReport(const QVariant& summary);
    [[nodiscard]] QString metadataFilterForView() const;
    void setMetadataFilterForView(const QString& filter);

signals:
    void metadataFilterChanged();

private:
    const MediaSelection& selection_;
    MediaRunStatus& status_;
    std::shared_ptr<GeneralPasteboard> pasteboard_;
    MetadataFilterMode metadataFilter_ = MetadataFilterMode::all;
};

}  // namespace quorvex
