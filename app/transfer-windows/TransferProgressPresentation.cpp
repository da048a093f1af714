/*
 * Derives the texts, accent and progress values of the transfer window from a snapshot. The
 * functions are stateless, and those that give words or sizes take the language or localization
 * engine as an argument. Snapshot flags such as cancelled and finished can be set whatever the
 * phase is, so several functions test them before the phase. cleanupFraction is the shared base:
 * the indeterminate test and the counter text both follow from whether it has a value.
 */
#include "app/transfer-windows/TransferProgressPresentation.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/localization/LocalizationEngine.hpp"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

namespace quorvex::TransferProgressPresentation {

namespace {

std::string printed(const char* format, double value)
{
    // snprintf cuts longer output to 63 characters and always ends it with a zero.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string bytes(std::int64_t count, std::string_view languageCode)
{
    return ByteCountFormatter::string(count, languageCode);
}

bool isEnglish(std::string_view languageCode)
{
    // An empty code counts as English. The separator is part of the test, so "en-GB" and "en_US"
    // match but a longer code that merely begins with "en" does not.
    return languageCode.empty() || languageCode == "en" || languageCode.starts_with("en-") ||
           languageCode.starts_with("en_");
}

// "1.16 GB/s" in English; in another language its own decimal mark and short unit through ICU,
// in digits 0-9 as every number of the interface.
std::string localizedSpeed(double value, int decimals, const char* unit, std::string_view languageCode)
{
    // Keyed by ICU unit identifiers. at() below throws for an identifier not listed, so a new unit
    // needs an entry here first.
    static const std::map<std::string_view, const char*> english{
        {"gigabyte-per-second", "GB/s"}, {"megabyte-per-second", "MB/s"}, {"kilobyte-per-second", "KB/s"}};
    // Built before anything else because each failure below falls back to it.
    const auto plain = printed(decimals == 2 ? "%.2f " : "%.0f ", value) + english.at(unit);
    if (isEnglish(languageCode)) return plain;
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(
        icu::StringPiece(languageCode.data(), static_cast<std::int32_t>(languageCode.size())), status);
    // A tag can parse without error and still name no language, as "und" does; the English form is
    // used then.
    if (U_FAILURE(status) || locale.isBogus() || locale.getLanguage()[0] == '\0') return plain;
    // status is not checked between these two calls: ICU functions do nothing once it holds a
    // failure, so the single check afterwards covers both.
    locale.setKeywordValue("numbers", "latn", status);
    const auto measure = icu::MeasureUnit::forIdentifier(unit, status);
    if (U_FAILURE(status)) return plain;
    const auto formatted = icu::number::NumberFormatter::withLocale(locale)
                               .unit(measure)
                               .unitWidth(UNUM_UNIT_WIDTH_SHORT)
                               .grouping(UNUM_GROUPING_OFF)
                               .precision(icu::number::Precision::fixedFraction(decimals))
                               .formatDouble(value, status);
    std::string text;
    formatted.toString(status).toUTF8String(text);
    // status also carries a failure from formatting, so text is used only if every step worked.
    return U_FAILURE(status) ? plain : text;
}

}  // namespace

Accent accent(const TransferProgressSnapshot& snapshot, int failedCount)
{
    // Cancelled is tested before finished, so a snapshot with both flags shows as cancelled.
    if (snapshot.isCancelled) return Accent::cancelled;
    if (snapshot.isFinished) return failedCount < 1 ? Accent::succeeded : Accent::failed;
    return snapshot.mode == TransferOperationMode::copy ? Accent::copying : Accent::moving;
}

std::string speedText(double bytesPerSecond, std::string_view languageCode)
{
    // Units step by 1024: 1,610,612,736 bytes per second is 1536 MB, shown as "1.50 GB/s", and
    // 52,428,800 is "50 MB/s". Below 1024 bytes per second the dash is returned, also for negative
    // values and NaN, which fail every comparison.
    const double megabytes = bytesPerSecond / 1'048'576.0;
    if (megabytes >= 1024) return localizedSpeed(megabytes / 1024, 2, "gigabyte-per-second", languageCode);
    if (megabytes >= 1) return localizedSpeed(megabytes, 0, "megabyte-per-second", languageCode);
    if (bytesPerSecond >= 1024) return localizedSpeed(bytesPerSecond / 1024, 0, "kilobyte-per-second", languageCode);
    return "\u2014";
}

std::optional<std::string> remainingTimeText(double seconds)
{
    if (!std::isfinite(seconds)) return std::nullopt;
    // Far beyond any real estimate; keeps the conversion defined.
    const double rounded = std::min(std::round(seconds), 1.0e12);
    // At least one second is shown: 0.3 rounds to 0 and becomes "1s", as do negative values.
    const auto whole = std::max<std::int64_t>(static_cast<std::int64_t>(rounded), 1);
    if (whole <= 59) return std::to_string(whole) + "s";
    char buffer[48];
    // Minutes are not split into hours: 3725 seconds give "62:05". As rounding comes first, 59.6
    // becomes 60 and reads "1:00".
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
    return buffer;
}

std::string destinationName(const std::string& destinationDirectory)
{
    const auto last = std::filesystem::path(destinationDirectory).filename().string();
    // filename() is empty for a path ending in a slash, such as "/" or "/a/b/"; the full text is
    // returned then.
    return last.empty() ? destinationDirectory : last;
}

std::string statusSubtitle(const TransferProgressSnapshot& snapshot, const LocalizationEngine& localization)
{
    const auto& name = snapshot.currentFileName;
    const int discovered = snapshot.discoveredItemsCount;
    const int prepared = snapshot.preparedItemsCount;
    const auto withName = [&](std::string text) {
        if (!name.empty()) text += " \u2014 " + name;
        return text;
    };
    // The order sets the priority: an ended or paused transfer says so whatever else is set, and
    // the phase counts only when none of these flags is.
    if (snapshot.isCancelled) return localization.string(LocalizationKey::transferStatusCancelled);
    if (snapshot.isFinished) return localization.string(LocalizationKey::transferStatusCompleted);
    if (snapshot.isPaused) return localization.string(LocalizationKey::transferStatusPaused);
    if (snapshot.isDownloadingFromCloud) return localization.string(LocalizationKey::transferStatusCloudDownload, name);
    if (snapshot.isVerifying) return localization.string(LocalizationKey::transferStatusVerifying);
    switch (snapshot.phase) {
    case TransferPhase::scanning:
        return withName(localization.string(LocalizationKey::transferStatusScanning, discovered));
    case TransferPhase::preparingFolders:
        return withName(localization.string(LocalizationKey::transferStatusPreparingFolders, prepared));
    case TransferPhase::cleaningUp: {
        const auto text = localization.string(LocalizationKey::transferStatusCleaningUp);
        if (discovered < 2) return name.empty() ? text : text + " (" + name + ")";
        return text + " (" + (name.empty() ? std::string() : name + " \u2022 ") + std::to_string(prepared) + "/" +
               std::to_string(discovered) + ")";
    }
    default:
        // The counter waits for the first prepared item, so the text goes from "a.txt" to "a.txt
        // (1/10)" and never shows 0/10.
        if (discovered >= 2 && prepared >= 1)
            return name + " (" + std::to_string(prepared) + "/" + std::to_string(discovered) + ")";
        return name;
    }
}

std::optional<double> cleanupFraction(const TransferProgressSnapshot& snapshot)
{
    // Besides hiding a bar for a single item, the count test keeps the division below from meeting
    // a zero.
    if (snapshot.phase != TransferPhase::cleaningUp || snapshot.isFinished || snapshot.isCancelled ||
        snapshot.discoveredItemsCount <= 1)
        return std::nullopt;
    const double fraction = static_cast<double>(snapshot.preparedItemsCount) / snapshot.discoveredItemsCount;
    // Keeps the bar in range if more items are prepared than were discovered.
    return std::clamp(fraction, 0.0, 1.0);
}

bool isIndeterminatePhase(const TransferProgressSnapshot& snapshot)
{
    if (snapshot.isFinished || snapshot.isCancelled || snapshot.isPaused) return false;
    switch (snapshot.phase) {
    case TransferPhase::scanning:
    case TransferPhase::preparingFolders: return true;
    // Cleaning up one item has no fraction, so it counts as indeterminate; from two items on there
    // is a value to show.
    case TransferPhase::cleaningUp: return !cleanupFraction(snapshot).has_value();
    default: return false;
    }
}

std::optional<std::string> firstFailureSummary(
    int failedCount, const std::optional<std::string>& cloudBannerText, const std::vector<TransferFileProgress>& files,
    const std::function<std::optional<std::string>(const TransferFileProgress&)>& describe)
{
    if (failedCount <= 0) return std::nullopt;
    // The cloud banner takes precedence over the text of any single file.
    if (cloudBannerText) return cloudBannerText;
    for (const auto& file : files) {
        if (file.state != TransferFileState::failed) continue;
        auto text = describe ? describe(file) : file.errorMessage;
        // A failed file without a text is passed over, so the result is the first failure in list
        // order that can be described.
        if (text) return text;
    }
    return std::nullopt;
}

std::string phaseCounterText(const TransferProgressSnapshot& snapshot, std::string_view languageCode)
{
    const auto countAndSize = [&](int count) {
        auto text = std::to_string(count);
        // The size is left out while the total is still 0.
        if (snapshot.totalBytes >= 1) text += " \u2022 " + bytes(snapshot.totalBytes, languageCode);
        return text;
    };
    if (snapshot.phase == TransferPhase::scanning) return countAndSize(snapshot.discoveredItemsCount);
    if (snapshot.phase == TransferPhase::preparingFolders) return countAndSize(snapshot.preparedItemsCount);
    // 3 of 12 items give "3 / 12 (25%)". Without a fraction, as when cleaning up one item or once
    // finished, the byte text below is used.
    if (const auto fraction = cleanupFraction(snapshot)) {
        return std::to_string(snapshot.preparedItemsCount) + " / " + std::to_string(snapshot.discoveredItemsCount) +
               " (" + std::to_string(static_cast<long long>(std::round(*fraction * 100))) + "%)";
    }
    return bytesProgressText(snapshot, languageCode);
}

std::string bytesProgressText(const TransferProgressSnapshot& snapshot, std::string_view languageCode)
{
    return bytes(snapshot.transferredBytes, languageCode) + " / " + bytes(snapshot.totalBytes, languageCode);
}

}  // namespace quorvex::TransferProgressPresentation
