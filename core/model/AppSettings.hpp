#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/FavoritesAndTemplates.hpp"
#include "core/model/KeyboardShortcuts.hpp"
#include "core/model/TransferPreferences.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// The user's whole configuration. Decoding is lenient: every key may be missing or null and then
// takes the default below; a present value that does not decode fails the whole record. Decoded
// values are kept as stored (nothing clamped); the effective...() accessors give the values safe
// to use as sizes.
struct AppSettings {
    // Follow the system's preferred languages.
    static constexpr std::string_view systemLanguageCode = "system";
    // ".DS_Store", "Thumbs.db", "node_modules", ".git".
    static const std::vector<std::string>& defaultExcludedPatterns();

    std::string preferredLanguageCode{systemLanguageCode};
    ConflictResolutionStrategy conflictStrategy = ConflictResolutionStrategy::ask;
    bool showCutBadgeInFinder = true;
    bool dimCutIcons = true;
    bool showUndoInContextMenu = true;
    bool showNewFileMenu = true;
    bool showCopyPathMenu = true;
    bool showQuickUtilitiesMenu = true;
    bool showQuickSendMenu = true;
    bool showPermanentDeleteMenu = true;
    bool playSoundOnComplete = true;
    bool showNotifications = true;
    bool autoClearCutAfterPaste = true;
    bool launchAtLogin = true;
    TransferSpeedProfile speedProfile = TransferSpeedProfile::turbo;
    // 0 (or less) means automatic.
    std::int64_t maxConcurrentFileWorkers = 0;
    bool useInstantAPFSClone = true;
    bool verifyTransfersWithChecksum = false;
    bool showTransferProgressHUD = true;
    bool autoCloseTransferHUD = true;
    // Mebibytes from which the progress window opens at once.
    std::int64_t progressHUDThresholdMB = 5;
    bool queueConcurrentTransfers = true;
    bool preventSleepDuringTransfers = true;
    bool ejectExternalVolumeOnComplete = false;
    bool enableSmartExclusions = false;
    std::vector<std::string> excludedPatterns = defaultExcludedPatterns();
    std::vector<FavoriteDestination> favoriteDestinations;
    ShortcutPreferences shortcuts;
    std::vector<NewFileTemplate> templates = NewFileTemplate::builtInDefaults();
    std::int64_t maxHistoryEntries = 50;

    // What transfers exclude: the patterns only while smart exclusions are on.
    [[nodiscard]] std::vector<std::string> activeExcludedPatterns() const;
    [[nodiscard]] std::vector<NewFileTemplate> enabledTemplates() const;

    // The history limit to trim the history with: a negative stored value counts as 0.
    [[nodiscard]] std::int64_t effectiveMaxHistoryEntries() const;
    // The progress window's threshold in bytes: values below 1 MiB count as 1 MiB, and a value too
    // large for a byte count saturates instead of overflowing.
    [[nodiscard]] std::int64_t effectiveProgressHUDThresholdBytes() const;

    bool operator==(const AppSettings&) const = default;
};

void to_json(Json& json, const AppSettings& settings);
void from_json(const Json& json, AppSettings& settings);

}  // namespace quorvex
