// What the media tools' views read: the derived counts and metadata groups, and the QML forms
// of the published state.

#include "app/media/MediaToolsViewModel.hpp"

#include "app/media/MapAddresses.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/localization/LocalizationEngine.hpp"

#include <QUrl>

namespace quorvex {

namespace {

using Path = std::filesystem::path;

// Reads the bytes as UTF-8, the form in which the core keeps its text.
QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// The general category leaves the switch and meets the return below it, so every path yields a
// key. There is no default label, which lets a compiler that checks enum switches point out a
// category added later.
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

// The category travels as its raw text, the same form that the QML overloads of categoryTitle and
// categorySymbol take back.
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
    // Address values are recognized by type, so the text tests below apply only to other values.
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

// --- derived ---

std::optional<ImageMetadataSummary> MediaToolsViewModel::selectedSummary() const
{
    // Nothing is returned only when there are no summaries at all. Otherwise the first one stands
    // in, both when no path is selected and when the selected path has no summary. The caller gets
    // a copy, which stays valid when the list is replaced.
    if (metadataSummaries_.empty()) return std::nullopt;
    if (selectedFilePath_) {
        for (const auto& summary : metadataSummaries_)
            if (summary.filePath == *selectedFilePath_) return summary;
    }
    return metadataSummaries_.front();
}

int MediaToolsViewModel::gpsCount() const
{
    // The member itself serves as the test, so an image counts once however many location entries
    // it has. The two counts below work the same way.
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
    // Adds up tags, not images: two images with 3 and 5 sensitive tags give 8.
    int total = 0;
    for (const auto& summary : metadataSummaries_) total += summary.sensitiveTagCount;
    return total;
}

std::int64_t MediaToolsViewModel::totalBytes() const
{
    // Summed in 64 bits, since a few large images can pass the 32-bit limit: three files of
    // 1,000,000,000 bytes already exceed 2,147,483,647.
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
    // Any filter other than the two named here shows all entries. The result is a copy, so the
    // summary stays as it was.
    const auto picked = metadataFilter_ == MetadataFilterMode::sensitive ? summary.sensitiveEntries()
                        : metadataFilter_ == MetadataFilterMode::general ? summary.generalEntries()
                                                                         : summary.entries;
    std::vector<EntryGroup> groups;
    // Going through the categories, not the entries, fixes the order of the groups, while entries
    // keep their own order inside a group. Entries A (camera), B (gps) and C (camera) give a
    // camera group with A, C and a gps group with B, placed as allCases lists the two categories.
    for (const auto category : allCases<ImageMetadataCategory>()) {
        EntryGroup group{category, {}};
        for (const auto& entry : picked)
            if (entry.category == category) group.entries.push_back(entry);
        // A category without entries makes no group, so the views get no title with nothing under
        // it.
        if (!group.entries.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

std::string MediaToolsViewModel::categoryTitle(ImageMetadataCategory category) const
{
    return t(categoryTitleKey(category));
}

// The general category shares the final return, so a value without a case of its own also gets
// "photo".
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
    // The last, empty element puts a blank line between the head and the first category.
    std::vector<std::string> lines{"=== " + summary.fileName + " ===", "Path: " + summary.filePath,
                                   "Sensitive EXIF Tags: " + std::to_string(summary.sensitiveTagCount), ""};
    // Reads all entries of the summary, so the filter chosen in the window does not shorten the
    // report.
    for (const auto category : allCases<ImageMetadataCategory>()) {
        std::vector<std::string> entryLines;
        for (const auto& entry : summary.entries)
            if (entry.category == category) entryLines.push_back("  " + entry.key + ": " + entry.value);
        // Skipped before the title is added, or the report would show headings with nothing below
        // them.
        if (entryLines.empty()) continue;
        lines.push_back("[" + categoryTitle(category) + "]");
        lines.insert(lines.end(), entryLines.begin(), entryLines.end());
        // Closes each block with a blank line. As the last element is then empty, the joined text
        // ends with a line break.
        lines.emplace_back();
    }
    std::string report;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The break goes before every line but the first, so none stands at the start of the
        // report.
        if (index > 0) report += '\n';
        report += lines[index];
    }
    return report;
}

// --- for QML ---

void MediaToolsViewModel::addDroppedFiles(const QVariantList& urls)
{
    std::vector<Path> paths;
    // Values that give no path are passed over, and the rest still go in.
    for (const auto& url : urls)
        if (auto path = localPath(url)) paths.push_back(std::move(*path));
    // The argument is a vector of paths, so this picks the other overload and does not call
    // itself.
    addDroppedFiles(paths);
}

std::optional<ImageMetadataSummary> MediaToolsViewModel::summaryNamed(const QVariant& summary) const
{
    // QML may pass a whole summary map or just its path. Of a map only "filePath" is read, and the
    // stored summary is looked up by it, so a map kept since an earlier scan still leads to the
    // present data. A map without that key gives an empty path.
    const QString path = summary.typeId() == QMetaType::QVariantMap
                             ? summary.toMap().value(QStringLiteral("filePath")).toString()
                             : summary.toString();
    const std::string wanted = path.toStdString();
    for (const auto& candidate : metadataSummaries_)
        if (candidate.filePath == wanted) return candidate;
    return std::nullopt;
}

QVariantList MediaToolsViewModel::filteredGroupedEntries(const QVariant& summary) const
{
    QVariantList groups;
    const auto found = summaryNamed(summary);
    // A summary that is no longer held gives an empty list, not an error.
    if (!found) return groups;
    for (const auto& group : filteredGroupedEntries(*found)) {
        QVariantList entries;
        for (const auto& entry : group.entries) entries.append(entryForView(entry));
        // The title is asked for with a QString on purpose: that picks the overload for the views,
        // not the one that returns the report's plain title.
        groups.append(QVariantMap{{QStringLiteral("category"), qt(std::string(rawValue(group.category)))},
                                  {QStringLiteral("title"), categoryTitle(qt(std::string(rawValue(group.category))))},
                                  {QStringLiteral("symbol"), qt(categorySymbol(group.category))},
                                  {QStringLiteral("entries"), entries}});
    }
    return groups;
}

QString MediaToolsViewModel::categorySymbol(const QString& category) const
{
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    // Unknown text gives an empty name here, unlike the enum overload, which ends in "photo".
    return found ? qt(categorySymbol(*found)) : QString();
}

QString MediaToolsViewModel::formatBytes(double byteCount) const
{
    // The cast drops any fraction of the number QML passes.
    return qt(ByteCountFormatter::string(static_cast<std::int64_t>(byteCount)));
}

void MediaToolsViewModel::copyEXIFReport(const QVariant& summary)
{
    // The path is resolved to a stored summary first, and the overload for summaries does the
    // rest. If nothing matches, nothing is copied; opening the map below follows the same pattern.
    if (const auto found = summaryNamed(summary)) copyEXIFReport(*found);
}

void MediaToolsViewModel::openLocationInMaps(const QVariant& summary)
{
    if (const auto found = summaryNamed(summary)) openLocationInMaps(*found);
}

QString MediaToolsViewModel::embedURL(double latitude, double longitude, int zoom) const
{
    // When no address can be made, the view receives an empty string, so it has to test for that
    // before loading. The same holds for the external address below.
    return qt(MapAddresses::embedURL(latitude, longitude, zoom).value_or(std::string()));
}

QString MediaToolsViewModel::externalGoogleMapsURL(double latitude, double longitude, int zoom) const
{
    return qt(MapAddresses::externalGoogleMapsURL(latitude, longitude, zoom).value_or(std::string()));
}

QString MediaToolsViewModel::categoryTitle(const QString& category) const
{
    const auto found = fromRawValue<ImageMetadataCategory>(category.toStdString());
    // Laid out as every other text of the views (ViewTexts), unlike the report's plain titles.
    if (!found) return {};
    const std::string_view key = rawValue(categoryTitleKey(*found));
    // The key is handed over as text with its length, which selects the QString form of the
    // translation call.
    return t(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

// --- QML adaptors ---

QString MediaToolsViewModel::activeTabForView() const
{
    return qt(std::string(rawValue(activeTab_)));
}

void MediaToolsViewModel::setActiveTabForView(const QString& tab)
{
    // Text that matches no tab changes nothing. The setters for the filter, the output format and
    // the resize preset treat unknown values the same way.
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
    // Each call builds every map again with all its entries, so a script that needs several
    // summaries should read the list once and keep it.
    for (const auto& summary : metadataSummaries_) summaries.append(summaryForView(summary));
    return summaries;
}

QString MediaToolsViewModel::selectedFilePathForView() const
{
    // No selection is shown to QML as an empty string.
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
    // The preset crosses to QML as its number, which is also the "id" in resizePresetsForView and
    // what the setter below accepts.
    return ImageResizePresets::rawValue(resizePreset_);
}

void MediaToolsViewModel::setResizePresetForView(int pixels)
{
    if (const auto found = ImageResizePresets::fromRawValue(pixels)) setResizePreset(*found);
}

QVariantMap MediaToolsViewModel::lastResultForView() const
{
    // Before there is a result the map is empty, so each key reads as undefined in QML.
    if (!lastResult_) return {};
    QStringList outputs;
    for (const auto& output : lastResult_->outputURLs) outputs.append(qt(output));
    QVariantList failures;
    for (const auto& failure : lastResult_->failures)
        failures.append(QVariantMap{{QStringLiteral("sourcePath"), qt(failure.sourcePath)},
                                    {QStringLiteral("reason"), qt(failure.reason)}});
    // The byte totals are passed as doubles, the number type of QML, which holds whole numbers
    // exactly up to 9,007,199,254,740,992.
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
    // With no summaries the view gets an empty map, so it should check a key such as "filePath"
    // before using the rest.
    return summary ? summaryForView(*summary) : QVariantMap();
}

QVariantList MediaToolsViewModel::outputFormatsForView() const
{
    QVariantList formats;
    // The "id" is the raw value that setOutputFormatForView turns back into a format, so a picker
    // can hand it over unchanged.
    for (const auto format : allCases<ImageOutputFormat>())
        formats.append(
            QVariantMap{{QStringLiteral("id"), qt(std::string(rawValue(format)))},
                        {QStringLiteral("displayName"), qt(std::string(ImageOutputFormats::displayName(format)))},
                        {QStringLiteral("supportsLossyQuality"), ImageOutputFormats::supportsLossyQuality(format)}});
    return formats;
}

QVariantList MediaToolsViewModel::resizePresetsForView() const
{
    QVariantList presets;
    for (const auto preset : ImageResizePresets::allCases()) {
        const int pixels = ImageResizePresets::rawValue(preset);
        // Only the original size has a translated title. Any other preset shows its number, so
        // 1920 becomes "1920 px".
        const QString title = preset == ImageResizePreset::original ? t(QStringLiteral("convert.resize.original"))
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
    // Optional fields are added only when they are present, so a missing one reads as undefined in
    // QML. The test is for presence, not for the value: a latitude of 0, on the equator, is still
    // passed on.
    if (summary.gpsSummary) map.insert(QStringLiteral("gpsSummary"), qt(*summary.gpsSummary));
    if (summary.gpsLatitude) map.insert(QStringLiteral("gpsLatitude"), *summary.gpsLatitude);
    if (summary.gpsLongitude) map.insert(QStringLiteral("gpsLongitude"), *summary.gpsLongitude);
    if (summary.cameraDescription) map.insert(QStringLiteral("cameraDescription"), qt(*summary.cameraDescription));
    return map;
}

}  // namespace quorvex
