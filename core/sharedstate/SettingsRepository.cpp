/*
 * Keeps the settings in two places, a JSON file in the shared folder and a time-stamped mirror,
 * and decides on loading which copy wins. A save goes to the file first, then to the mirror, then
 * posts the notification, so whoever reloads on it finds the file already written. Loading turns a
 * read error into a log entry and falls back to the mirror or the defaults.
 */
#include "core/sharedstate/SettingsRepository.hpp"

#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <sys/stat.h>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "sharedstate";

// The file's modification time with its fraction of a second; the distant past when unknown.
Date modificationDate(const std::filesystem::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return Date::min();
    const auto since1970 =
        std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return Date(std::chrono::duration_cast<Date::duration>(since1970));
}

}  // namespace

AppSettings SettingsRepository::load(bool readFromMirror) const
{
    ++reads;
    std::optional<AppSettings> fromFile;
    try {
        fromFile = jsonStore.readSettingAsideDamage<AppSettings>(container.settingsFileURL(), logCategory);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the settings file cannot be read: ") + error.what());
    }
    if (!readFromMirror || !container.usesCrossProcessPasteboardMirror) return fromFile.value_or(AppSettings{});
    const auto mirrored = SharedStateBridge::readSettings();
    if (!mirrored) return fromFile.value_or(AppSettings{});
    if (!fromFile) return mirrored->settings;
    // On a tie the mirror wins, because save() stamps it after writing the file. With a file
    // modified at 10.2 s, a mirror stamped 10.3 s is taken; once the file is changed at 12 s, the
    // file is.
    return mirrored->updatedAt >= modificationDate(container.settingsFileURL()) ? mirrored->settings : *fromFile;
}

void SettingsRepository::save(const AppSettings& settings) const
{
    jsonStore.write(settings, container.settingsFileURL());
    if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishSettings(settings, Dates::now());
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::settingsChanged());
}

}  // namespace quorvex
