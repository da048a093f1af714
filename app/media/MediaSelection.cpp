/*
 * Keeps a list of image summaries and the path of the selected one, and computes the counts,
 * totals and selected summary from those two on demand. The selection is a path and not an index,
 * so it survives a reordered list but can also name an image that is no longer there.
 * setSummaries() leaves the selection as it is; selectKeepingCurrent() called afterwards brings it
 * back in line with the list. Both setters emit their own signal and then derivedChanged, which
 * makes the view read the computed values again.
 */
#include "app/media/MediaSelection.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

MediaSelection::MediaSelection(QObject* parent) : QObject(parent) {}

void MediaSelection::setSummaries(std::vector<ImageMetadataSummary> summaries)
{
    metadataSummaries_ = std::move(summaries);
    emit metadataSummariesChanged();
    emit derivedChanged();
}

void MediaSelection::setSelectedFilePath(std::optional<std::string> path)
{
    // The path is not checked against the list; selectedSummary() copes with one that has no
    // entry.
    selectedFilePath_ = std::move(path);
    emit selectedFilePathChanged();
    emit derivedChanged();
}

void MediaSelection::selectKeepingCurrent()
{
    // Paths are compared as plain text, so the selection must be spelt exactly as in the summary.
    if (selectedFilePath_ && std::ranges::any_of(metadataSummaries_, [&](const ImageMetadataSummary& summary) {
            return summary.filePath == *selectedFilePath_;
        })) {
        // Setting the same path again makes both signals fire. Passing the member to its own
        // setter works because the parameter is a copy, made before the member is assigned.
        setSelectedFilePath(selectedFilePath_);
        return;
    }
    // Wrapping the path in std::optional gives both branches a common type.
    setSelectedFilePath(metadataSummaries_.empty() ? std::nullopt : std::optional(metadataSummaries_.front().filePath));
}

void MediaSelection::remove(const std::string& path)
{
    // The erasing is done on a copy that setSummaries() then swaps in, so the list changes in one
    // step and its signals follow. They fire even when the path was not listed.
    auto summaries = metadataSummaries_;
    std::erase_if(summaries, [&](const ImageMetadataSummary& summary) { return summary.filePath == path; });
    setSummaries(std::move(summaries));
    // Runs after the list has changed, so front() is an image that remains. With a, b and c
    // listed, removing a selected c moves the selection to a, not to its neighbour b.
    if (selectedFilePath_ && *selectedFilePath_ == path)
        setSelectedFilePath(metadataSummaries_.empty() ? std::nullopt
                                                       : std::optional(metadataSummaries_.front().filePath));
}

// --- derived ---

std::optional<ImageMetadataSummary> MediaSelection::selectedSummary() const
{
    if (metadataSummaries_.empty()) return std::nullopt;
    // A selected path without an entry falls through to the first summary, so the result is empty
    // only when the list is.
    if (selectedFilePath_) {
        for (const auto& summary : metadataSummaries_)
            if (summary.filePath == *selectedFilePath_) return summary;
    }
    return metadataSummaries_.front();
}

int MediaSelection::gpsCount() const
{
    // The data member itself serves as the predicate: count_if reads it from each summary and
    // counts the true ones.
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasGPS));
}

int MediaSelection::cameraCount() const
{
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasCameraInfo));
}

int MediaSelection::authorCount() const
{
    return static_cast<int>(std::ranges::count_if(metadataSummaries_, &ImageMetadataSummary::hasAuthorOrIPTC));
}

int MediaSelection::totalSensitiveTags() const
{
    int total = 0;
    for (const auto& summary : metadataSummaries_) total += summary.sensitiveTagCount;
    return total;
}

std::int64_t MediaSelection::totalBytes() const
{
    // Summed in 64 bits: three files of 1,000,000,000 bytes already exceed the 2,147,483,647 an
    // int can hold.
    std::int64_t total = 0;
    for (const auto& summary : metadataSummaries_) total += summary.fileSize;
    return total;
}

std::optional<ImageMetadataSummary> MediaSelection::summaryNamed(const QVariant& summary) const
{
    // Only the path is taken from a map. QML may hold one from an earlier list, and the lookup
    // below answers with the record as it is now, or with none.
    const QString path = summary.typeId() == QMetaType::QVariantMap
                             ? summary.toMap().value(QStringLiteral("filePath")).toString()
                             : summary.toString();
    const std::string wanted = path.toStdString();
    for (const auto& candidate : metadataSummaries_)
        if (candidate.filePath == wanted) return candidate;
    return std::nullopt;
}

// --- for QML ---

void MediaSelection::selectImage(const QString& path) { setSelectedFilePath(path.toStdString()); }

QVariantList MediaSelection::metadataSummariesForView() const
{
    QVariantList summaries;
    for (const auto& summary : metadataSummaries_) summaries.append(summaryForView(summary));
    return summaries;
}

QString MediaSelection::selectedFilePathForView() const
{
    return selectedFilePath_ ? qt(*selectedFilePath_) : QString();
}

QVariantMap MediaSelection::selectedSummaryForView() const
{
    // Looked up once for both the test and the conversion, since each call searches the list and
    // copies a whole record with its entries.
    const auto summary = selectedSummary();
    return summary ? summaryForView(*summary) : QVariantMap();
}

QVariantMap MediaSelection::summaryForView(const ImageMetadataSummary& summary)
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
    // These tests ask whether a value is present, not whether it is nonzero: a latitude of 0 on
    // the equator still gets its key. In QML an absent key reads as undefined.
    if (summary.gpsSummary) map.insert(QStringLiteral("gpsSummary"), qt(*summary.gpsSummary));
    if (summary.gpsLatitude) map.insert(QStringLiteral("gpsLatitude"), *summary.gpsLatitude);
    if (summary.gpsLongitude) map.insert(QStringLiteral("gpsLongitude"), *summary.gpsLongitude);
    if (summary.cameraDescription) map.insert(QStringLiteral("cameraDescription"), qt(*summary.cameraDescription));
    return map;
}

QVariantMap MediaSelection::entryForView(const ImageMetadataEntry& entry)
{
    // The category goes out as its raw value, without passing through localization.
    return {{QStringLiteral("id"), qt(entry.id)},
            {QStringLiteral("category"), qt(std::string(rawValue(entry.category)))},
            {QStringLiteral("key"), qt(entry.key)},
            {QStringLiteral("value"), qt(entry.value)},
            {QStringLiteral("isSensitive"), entry.isSensitive}};
}

}  // namespace quorvex
