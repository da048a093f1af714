/*
 * Supplies the defaults, derived values and JSON form of the user's settings. Stored values pass
 * through to_json() and from_json() unchanged, and the effective and active accessors interpret
 * them on each call, so an odd stored number survives a load and save. A new setting needs its
 * member, a line in to_json() and a line in from_json() under the same key.
 */
#include "core/model/AppSettings.hpp"

#include "core/base/JsonIntegers.hpp"

#include <algorithm>
#include <limits>

namespace quorvex {

const std::vector<std::string>& AppSettings::defaultExcludedPatterns()
{
    // Built on the first call and then shared. Being local to the function, it is ready even when
    // an AppSettings is created during static initialization, since the excludedPatterns member
    // takes its default from here.
    static const std::vector<std::string> patterns{".DS_Store", "Thumbs.db", "node_modules", ".git"};
    return patterns;
}

std::vector<std::string> AppSettings::activeExcludedPatterns() const
{
    // The list itself stays stored while the switch is off, so turning exclusions back on brings
    // the user's patterns back. With default settings the result is empty although
    // excludedPatterns holds four entries.
    return enableSmartExclusions ? excludedPatterns : std::vector<std::string>{};
}

std::vector<NewFileTemplate> AppSettings::enabledTemplates() const
{
    std::vector<NewFileTemplate> enabled;
    // Copies the enabled templates in their stored order; later changes to the result do not reach
    // the settings.
    std::copy_if(templates.begin(), templates.end(), std::back_inserter(enabled),
                 [](const NewFileTemplate& candidate) { return candidate.isEnabled; });
    return enabled;
}

// A stored -5 gives 0, while 50 stays 50. The template argument is spelled out because the literal
// 0 is an int and would not deduce to the same type as the member.
std::int64_t AppSettings::effectiveMaxHistoryEntries() const { return std::max<std::int64_t>(maxHistoryEntries, 0); }

// The default of 5 gives 5 * 1,048,576 = 5,242,880 bytes; a stored 0 or -3 is raised to 1 and
// gives 1,048,576.
std::int64_t AppSettings::effectiveProgressHUDThresholdBytes() const
{
    constexpr std::int64_t mebibyte = 1024 * 1024;
    const auto megabytes = std::max<std::int64_t>(progressHUDThresholdMB, 1);
    // The test divides the limit instead of multiplying the value, because signed overflow is
    // undefined and could not be detected afterwards. The largest value that passes is
    // 8,796,093,022,207; one more would be 2^63 bytes, one beyond the type's maximum.
    if (megabytes > std::numeric_limits<std::int64_t>::max() / mebibyte)
        return std::numeric_limits<std::int64_t>::max();
    return megabytes * mebibyte;
}

void to_json(Json& json, const AppSettings& settings)
{
    // Starts from an empty object, so whatever the caller's value held before is dropped.
    json = Json::object();
    json["preferredLanguageCode"] = settings.preferredLanguageCode;
    json["conflictStrategy"] = settings.conflictStrategy;
    json["showCutBadgeInFinder"] = settings.showCutBadgeInFinder;
    json["dimCutIcons"] = settings.dimCutIcons;
    json["showUndoInContextMenu"] = settings.showUndoInContextMenu;
    json["showNewFileMenu"] = settings.showNewFileMenu;
    json["showCopyPathMenu"] = settings.showCopyPathMenu;
    json["showQuickUtilitiesMenu"] = settings.showQuickUtilitiesMenu;
    json["showQuickSendMenu"] = settings.showQuickSendMenu;
    json["showPermanentDeleteMenu"] = settings.showPermanentDeleteMenu;
    json["playSoundOnComplete"] = settings.playSoundOnComplete;
    json["showNotifications"] = settings.showNotifications;
    json["autoClearCutAfterPaste"] = settings.autoClearCutAfterPaste;
    json["launchAtLogin"] = settings.launchAtLogin;
    json["speedProfile"] = settings.speedProfile;
    // Written as stored, here and for the two other integers; writing an effective value instead
    // would overwrite what the user entered.
    json["maxConcurrentFileWorkers"] = settings.maxConcurrentFileWorkers;
    json["useInstantAPFSClone"] = settings.useInstantAPFSClone;
    json["verifyTransfersWithChecksum"] = settings.verifyTransfersWithChecksum;
    json["showTransferProgressHUD"] = settings.showTransferProgressHUD;
    json["autoCloseTransferHUD"] = settings.autoCloseTransferHUD;
    json["progressHUDThresholdMB"] = settings.progressHUDThresholdMB;
    json["queueConcurrentTransfers"] = settings.queueConcurrentTransfers;
    json["preventSleepDuringTransfers"] = settings.preventSleepDuringTransfers;
    json["ejectExternalVolumeOnComplete"] = settings.ejectExternalVolumeOnComplete;
    json["enableSmartExclusions"] = settings.enableSmartExclusions;
    json["excludedPatterns"] = settings.excludedPatterns;
    json["favoriteDestinations"] = settings.favoriteDestinations;
    json["shortcuts"] = settings.shortcuts;
    json["templates"] = settings.templates;
    json["maxHistoryEntries"] = settings.maxHistoryEntries;
}

void from_json(const Json& json, AppSettings& settings)
{
    using JsonCoding::integerOr;
    using JsonCoding::valueOr;
    // Leniency applies to the keys, not to the record itself, which has to be an object.
    JsonCoding::requireObject(json);
    // Each field starts at its default, so a missing or null key keeps it.
    AppSettings d;
    // The key texts must match those in to_json() exactly. A misspelled one raises no error: it
    // looks like a missing key, and the setting falls back to its default on each load.
    d.preferredLanguageCode = valueOr(json, "preferredLanguageCode", d.preferredLanguageCode);
    d.conflictStrategy = valueOr(json, "conflictStrategy", d.conflictStrategy);
    d.showCutBadgeInFinder = valueOr(json, "showCutBadgeInFinder", d.showCutBadgeInFinder);
    d.dimCutIcons = valueOr(json, "dimCutIcons", d.dimCutIcons);
    d.showUndoInContextMenu = valueOr(json, "showUndoInContextMenu", d.showUndoInContextMenu);
    d.showNewFileMenu = valueOr(json, "showNewFileMenu", d.showNewFileMenu);
    d.showCopyPathMenu = valueOr(json, "showCopyPathMenu", d.showCopyPathMenu);
    d.showQuickUtilitiesMenu = valueOr(json, "showQuickUtilitiesMenu", d.showQuickUtilitiesMenu);
    d.showQuickSendMenu = valueOr(json, "showQuickSendMenu", d.showQuickSendMenu);
    d.showPermanentDeleteMenu = valueOr(json, "showPermanentDeleteMenu", d.showPermanentDeleteMenu);
    d.playSoundOnComplete = valueOr(json, "playSoundOnComplete", d.playSoundOnComplete);
    d.showNotifications = valueOr(json, "showNotifications", d.showNotifications);
    d.autoClearCutAfterPaste = valueOr(json, "autoClearCutAfterPaste", d.autoClearCutAfterPaste);
    d.launchAtLogin = valueOr(json, "launchAtLogin", d.launchAtLogin);
    d.speedProfile = valueOr(json, "speedProfile", d.speedProfile);
    // The integer fields go through integerOr() rather than valueOr(); a new integer setting
    // should follow them.
    d.maxConcurrentFileWorkers = integerOr(json, "maxConcurrentFileWorkers", d.maxConcurrentFileWorkers);
    d.useInstantAPFSClone = valueOr(json, "useInstantAPFSClone", d.useInstantAPFSClone);
    d.verifyTransfersWithChecksum = valueOr(json, "verifyTransfersWithChecksum", d.verifyTransfersWithChecksum);
    d.showTransferProgressHUD = valueOr(json, "showTransferProgressHUD", d.showTransferProgressHUD);
    d.autoCloseTransferHUD = valueOr(json, "autoCloseTransferHUD", d.autoCloseTransferHUD);
    d.progressHUDThresholdMB = integerOr(json, "progressHUDThresholdMB", d.progressHUDThresholdMB);
    d.queueConcurrentTransfers = valueOr(json, "queueConcurrentTransfers", d.queueConcurrentTransfers);
    d.preventSleepDuringTransfers = valueOr(json, "preventSleepDuringTransfers", d.preventSleepDuringTransfers);
    d.ejectExternalVolumeOnComplete = valueOr(json, "ejectExternalVolumeOnComplete", d.ejectExternalVolumeOnComplete);
    d.enableSmartExclusions = valueOr(json, "enableSmartExclusions", d.enableSmartExclusions);
    d.excludedPatterns = valueOr(json, "excludedPatterns", d.excludedPatterns);
    d.favoriteDestinations = valueOr(json, "favoriteDestinations", d.favoriteDestinations);
    d.shortcuts = valueOr(json, "shortcuts", d.shortcuts);
    d.templates = valueOr(json, "templates", d.templates);
    d.maxHistoryEntries = integerOr(json, "maxHistoryEntries", d.maxHistoryEntries);
    // The caller's object is assigned only after all fields have decoded, so an exception from a
    // bad value leaves the previous settings whole.
    settings = std::move(d);
}

}  // namespace quorvex
