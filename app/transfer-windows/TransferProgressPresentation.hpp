#pragma once

#include "core/model/TransferRecords.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

class LocalizationEngine;

// What the progress window shows, derived from a snapshot on every redraw; nothing is kept.
namespace TransferProgressPresentation {

// The job's signal colour, first matching rule: cancelled, finished clean, finished with
// failures, then copy or move.
enum class Accent { cancelled, succeeded, failed, copying, moving };

[[nodiscard]] Accent accent(const TransferProgressSnapshot& snapshot, int failedCount);

// "—" below 1 KB/s, whole KB/s or MB/s, GB/s with two decimals. In another language (a code such
// as "fr") the same figure with that language's decimal mark and unit ("1,16 Go/s"), digits 0-9.
[[nodiscard]] std::string speedText(double bytesPerSecond, std::string_view languageCode = "en");

// Seconds rounded (halves away from zero), at least 1: "42s" up to 59, then "m:ss" without an
// hours field ("62:05"). Absent for an estimate that is not a finite number.
[[nodiscard]] std::optional<std::string> remainingTimeText(double seconds);

// The folder's last path component, or the whole text when that is empty.
[[nodiscard]] std::string destinationName(const std::string& destinationDirectory);

// The one-line status under the title.
[[nodiscard]] std::string statusSubtitle(const TransferProgressSnapshot& snapshot,
                                         const LocalizationEngine& localization);

// prepared / discovered, clamped to 0...1, while cleaning up a running job of more than one item.
[[nodiscard]] std::optional<double> cleanupFraction(const TransferProgressSnapshot& snapshot);

// Scanning, preparing folders, or cleaning up without a measurable fraction; never while
// finished, cancelled or paused.
[[nodiscard]] bool isIndeterminatePhase(const TransferProgressSnapshot& snapshot);

// The finished job's banner: the cloud text, else the first failed file's message as `describe`
// words it (by default its fixed text).
[[nodiscard]] std::optional<std::string> firstFailureSummary(
    int failedCount, const std::optional<std::string>& cloudBannerText, const std::vector<TransferFileProgress>& files,
    const std::function<std::optional<std::string>(const TransferFileProgress&)>& describe = {});

// The counter of the phase layout (scanning, preparing folders, cleaning up).
[[nodiscard]] std::string phaseCounterText(const TransferProgressSnapshot& snapshot, std::string_view languageCode);

// "<transferred> / <total>" in file-style byte counts.
[[nodiscard]] std::string bytesProgressText(const TransferProgressSnapshot& snapshot, std::string_view languageCode);

}  // namespace TransferProgressPresentation

}  // namespace quorvex
