/*
 * Changes the settings and connects the settings commands to the coordinator. updateSettings edits
 * a copy, puts it in place, announces it, saves it and then brings the dependent parts in line:
 * drop shelf, dimmed icons, global shortcuts and language. makeSettingsCommands hands that same
 * function to SettingsCommands, so edits the commands make with it are saved and announced in the
 * same way. The short methods after it only forward to settingsCommands_, which must have been
 * made before any of them is called.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/UserDirectories.hpp"

namespace quorvex {

std::filesystem::path AppCoordinatorViewModel::realUserHomeURL() const
{
    return UserDirectories::home();
}

void AppCoordinatorViewModel::updateSettings(const std::function<void(AppSettings&)>& mutation)
{
    // The mutation is not run at all in this state. The CoordinationTimeout is not thrown; it is
    // built to carry the settings file's path into the report.
    if (isStartStateUnread_) {
        // Defaults stand in for the settings start-up could not read: changing them would end
        // in writing them over the user's.
        reportUnsavedChange("settings not saved", CoordinationTimeout(container_.settingsFileURL()));
        // A control that changed itself shows the settings as they are again.
        emit settingsChanged();
        return;
    }
    // Read before settings_ is replaced, because the check after the save needs the old value.
    const bool wasDimming = settings_.dimCutIcons;
    // The mutation works on a copy, so one that throws leaves settings_ as it was and nothing is
    // announced or saved.
    AppSettings updated = settings_;
    mutation(updated);
    settings_ = std::move(updated);
    // Sent before the save, so listeners read the new values even when writing the file then
    // fails.
    emit settingsChanged();
    dropShelfViewModel().setFavoriteDestinations(settings_.favoriteDestinations);
    try {
        services_->settingsRepository.save(settings_);
    } catch (const std::exception& error) {
        // The settings stay changed in memory; the next save writes them.
        reportUnsavedChange("settings not saved", error);
    }
    // Only the step from on to off restores icons: true to false does, while false to false or
    // true to true does not. A failed save does not prevent it.
    if (wasDimming && !settings_.dimCutIcons) services_->iconDimmingService.restoreAllDimmedIcons();
    // From here on the steps run after every change, even one that touches neither shortcuts nor
    // language.
    shortcutCommands_->applyGlobalShortcuts();
    // The language is set before the list is published and textsChanged is sent, so that whoever
    // reads texts on that signal gets them in the new language.
    localization_->setPreferredLanguage(settings_.preferredLanguageCode, systemPreferredLanguages());
    setAvailableLanguages(localization_->availableLanguages());
    emit textsChanged();
}

// Needs services_ and localization_ to be set, as both are dereferenced here. The callbacks hold a
// plain pointer to the coordinator.
void AppCoordinatorViewModel::makeSettingsCommands()
{
    // The commands live no longer than the coordinator.
    settingsCommands_ = std::make_unique<SettingsCommands>(SettingsCommands::Collaborators{
        .bookmarkManager = services_->bookmarkManager,
        .localization = *localization_,
        .feedback = *this,
        .prompts = parts_.prompts,
        .settings = settings_,
        .updateSettings = [this](const std::function<void(AppSettings&)>& mutation) { updateSettings(mutation); },
        .publishAuthorizedFolders =
            [this](std::vector<AuthorizedFolder> folders) { setAuthorizedFolders(std::move(folders)); },
        .showExcludedPatternsText = [this](const QString& text) { emit excludedPatternsTextShown(text); },
        .languagesChanged = [this] { setAvailableLanguages(localization_->availableLanguages()); },
        .dismissBanner = [this] { setFeedbackBanner(std::nullopt); },
        .reportUnsavedChange = [this](std::string_view what,
                                      const std::exception& error) { return reportUnsavedChange(what, error); },
    });
}

// The answer is the one the commands give; both optional arguments are handed on as they are,
// empty or not.
bool AppCoordinatorViewModel::promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory,
                                                       const std::optional<std::string>& message)
{
    return settingsCommands_->promptAndAuthorizeFolder(initialDirectory, message);
}

void AppCoordinatorViewModel::removeAuthorizedFolder(const AuthorizedFolder& folder)
{
    settingsCommands_->removeAuthorizedFolder(folder);
}

void AppCoordinatorViewModel::promptAddFavoriteDestination()
{
    settingsCommands_->promptAddFavoriteDestination();
}

void AppCoordinatorViewModel::removeFavoriteDestination(const Uuid& id)
{
    settingsCommands_->removeFavoriteDestination(id);
}

void AppCoordinatorViewModel::toggleFavoriteDestination(const std::filesystem::path& url)
{
    settingsCommands_->toggleFavoriteDestination(url);
}

void AppCoordinatorViewModel::updateExcludedPatternsText(const QString& text)
{
    settingsCommands_->updateExcludedPatternsText(text);
}

void AppCoordinatorViewModel::toggleExclusionPreset(const QString& pattern)
{
    settingsCommands_->toggleExclusionPreset(pattern);
}

void AppCoordinatorViewModel::promptImportCustomLanguagePack()
{
    settingsCommands_->promptImportCustomLanguagePack();
}

void AppCoordinatorViewModel::promptExportLanguageTemplate()
{
    settingsCommands_->promptExportLanguageTemplate();
}

void AppCoordinatorViewModel::addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                                const QString& initialContent)
{
    settingsCommands_->addCustomTemplate(displayName, fileExtension, initialContent);
}

void AppCoordinatorViewModel::toggleTemplate(const QString& id, bool enabled)
{
    settingsCommands_->toggleTemplate(id, enabled);
}

void AppCoordinatorViewModel::deleteCustomTemplate(const QString& id)
{
    settingsCommands_->deleteCustomTemplate(id);
}

}  // namespace quorvex
