/*
 * Prepares an image's metadata for the detail view and for a plain-text report. Both walk the
 * categories in their declared order and gather the matching entries, but only the view's list
 * obeys the filter and rewrites some values for display. The QML overloads first resolve their
 * argument through the selection, or a raw value to its enum case, and then use the typed methods.
 * Copying a report ends with a message on the shared run status.
 */
#include "app/media/MediaMetadataInspector.hpp"

#include "app/media/MediaRunStatus.hpp"
#include "app/media/MediaSelection.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "core/base/ValueText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/ImageMetadataInspection.hpp"
#include "platform/Log.hpp"

#include <QVariantMap>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "media";

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr LocalizationKey categoryTitleKey(ImageMetadataCategory category)
{
    // With no default branch, a compiler that checks enum switches can point out a newly added
    // category. Until it gets a case here, it would carry the general title, as it would the
    // general symbol in categorySymbol.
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

}  // namespace

// The selection and the run status are kept as references, so both must outlive this object; the
// pasteboard is shared and may be null.
MediaMetadataInspector::MediaMetadataInspector(const LocalizationEngine& localization, const MediaSelection& selection,
                                               MediaRunStatus& status, std::shared_ptr<GeneralPasteboard> pasteboard,
                                               QObject* parent)
    : LocalizedViewModel(localization, parent), selection_(selection), status_(status),
      pasteboard_(std::move(pasteboard))
{
}

void MediaMetadataInspector::setMetadataFilter(MetadataFilterMode filter)
{
    // The signal is sent only on a real change. The grouped entries are the result of a call, not
    // a property with a signal of their own, so a view has to ask for them again when the filter
    // changes.
    if (metadataFilter_ == filter) return;
    metadataFilter_ = filter;
    emit metadataFilterChanged();
}

std::vector<MediaMetadataInspector::EntryGroup> MediaMetadataInspector::filteredGroupedEntries(
    const ImageMetadataSummary& summary) const
{
    const auto picked = metadataFilter_ == MetadataFilterMode::sensitive ? summary.sensitiveEntries()
                        : metadataFilter_ == MetadataFilterMode::general ? summary.generalEntries()
                                                                         : summary.entries;
    std::vector<EntryGroup> groups;
    for (const auto category : allCases<ImageMetadataCategory>()) {
        EntryGroup group{category, {}};
        // Scanning the picked entries once per category keeps their relative order inside a group:
        // gps, camera, gps gives a gps group with the first and third entry and a camera group
        // with the second. Categories without a match leave no group, so the result can be empty.
        for (const auto& entry : picked)
            if (entry.category == category) group.entries.push_back(entry);
        if (!group.entries.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::string MediaMetadataInspector::categoryTitle(ImageMetadataCategory category) const
{
    return t(categoryTitleKey(category));
}

std::string MediaMetadataInspector::categorySymbol(ImageMetadataCategory category)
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

std::string MediaMetadataInspector::exifReport(const ImageMetadataSummary& summary) const
{
    // The empty fourth line separates the heading from the first section. These labels are fixed
    // English, while the section titles below follow the language in use.
    std::vector<std::string> lines{"=== " + summary.fileName + " ===", "Path: " + summary.filePath,
                                   "Sensitive EXIF Tags: " + std::to_string(summary.sensitiveTagCount), ""};
    for (const auto category : allCases<ImageMetadataCategory>()) {
        std::vector<std::string> entryLines;
        // Reads all entries of the summary whatever the filter says, and takes their values as
        // stored, without the changes shownEntry makes.
        for (const auto& entry : summary.entries)
            if (entry.category == category) entryLines.push_back("  " + entry.key + ": " + entry.value);
        if (entryLines.empty()) continue;
        lines.push_back("[" + categoryTitle(category) + "]");
        lines.insert(lines.end(), entryLines.begin(), entryLines.end());
        lines.emplace_back();
    }
    std::string report;
    // Line breaks go between lines, not after each one. As every section closes with an empty
    // line, one section with one entry makes seven lines and six breaks, and the report ends in a
    // line break.
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) report += '\n';
        report += lines[index];
    }
    return report;
}

void MediaMetadataInspector::copyEXIFReport(const ImageMetadataSummary& summary)
{
    // Returning here also skips the message below, so the user is not told of a copy that did not
    // happen.
    if (pasteboard_ == nullptr) {
        Log::error(logCategory, "No pasteboard for the metadata report");
        return;
    }
    pasteboard_->setText(exifReport(summary));
    status_.showMessage(t(LocalizationKey::exifReportCopied), false);
}

// --- for QML ---

QVariantList MediaMetadataInspector::filteredGroupedEntries(const QVariant& summary) const
{
    QVariantList groups;
    const auto found = selection_.summaryNamed(summary);
    if (!found) return groups;
    for (const auto& group : filteredGroupedEntries(*found)) {
        QVariantList entries;
        for (const auto& entry : group.entries) entries.append(MediaSelection::entryForView(shownEntry(entry, *found)));
        // The title goes through the overload that takes the raw value, because that one returns
        // the text laid out for views; the enum overload gives the plain title used in the report.
        groups.append(QVariantMap{{QStringLiteral("category"), qt(rawValue(group.category))},
                                  {QStringLiteral("title"), categoryTitle(qt(rawValue(group.category)))},
                                  {QStringLiteral("symbol"), qt(categorySymbol(group.category))},
                                  {QStringLiteral("entries"), entries}});
    }
    return groups;
}

ImageMetadataEntry MediaMetadataInspector::shownEntry(ImageMetadataEntry entry,
                                                      const ImageMetadataSummary& summary) const
{
    // The keys below are matched only within the general category, so an entry of the same name in
    // another category keeps its value. The entry is a by-value copy, which leaves the summary
    // untouched.
    if (entry.category != ImageMetadataCategory::general) return entry;
    namespace Keys = ImageMetadataInspection::Keys;
    // The text is rebuilt from the summary's numbers, not parsed from the stored value. If the
    // width or height is 0 or less, the dimensions entry keeps the text it came with.
    if (entry.key == Keys::fileSize)
        entry.value = ValueText::byteCount(summary.fileSize, localization().currentLanguageCode());
    else if (entry.key == Keys::dimensions && summary.pixelWidth > 0 && summary.pixelHeight > 0)
        entry.value = ValueText::pixelSize(summary.pixelWidth, summary.pixelHeight) + " px";
    return entry;
}

QString MediaMetadataInspector::categoryTitle(const QString& category) const
{
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    // Laid out as every other text of the views (ViewTexts), unlike the report's plain titles.
    if (!found) return {};
    return t(qt(rawValue(categoryTitleKey(*found))));
}

QString MediaMetadataInspector::categorySymbol(const QString& category) const
{
    // A name that matches no category gives an empty string, not the general symbol that the enum
    // overload falls back to.
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    return found ? qt(categorySymbol(*found)) : QString();
}

void MediaMetadataInspector::copyEXIFReport(const QVariant& summary)
{
    // A summary the selection cannot resolve copies nothing and shows no message.
    if (const auto found = selection_.summaryNamed(summary)) copyEXIFReport(*found);
}

QString MediaMetadataInspector::metadataFilterForView() const { return qt(rawValue(metadataFilter_)); }

void MediaMetadataInspector::setMetadataFilterForView(const QString& filter)
{
    if (const auto found = fromRawValue<MetadataFilterMode>(filter.toStdString())) setMetadataFilter(*found);
}

}  // namespace quorvex
