#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/UserPrompts.hpp"
#include "app/ports/FeedbackNotifier.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <algorithm>

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

// The text a person reads for a failure: our own errors worded, others as they describe themselves.
std::string describe(const AppCoordinatorViewModel& coordinator, const std::exception& error)
{
    if (const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error))
        return coordinator.describeError(quorvexError->error());
    return error.what();
}

std::string trimmedTemplateExtension(std::string_view typed)
{
    const auto first = typed.find_first_not_of(". ");
    if (first == std::string_view::npos) return {};
    const auto last = typed.find_last_not_of(". ");
    auto extension = UnicodeText::trimmedWhiteSpace(typed.substr(first, last - first + 1));
    // A new file is named base + "." + extension inside its folder; a slash would lead it out.
    if (extension.find('/') != std::string::npos) return {};
    return extension;
}

}  // namespace

const std::vector<std::string>& AppCoordinatorViewModel::exclusionPresets()
{
    static const std::vector<std::string> presets{".DS_Store", "node_modules", ".git", "Thumbs.db", ".build"};
    return presets;
}

std::filesystem::path AppCoordinatorViewModel::realUserHomeURL() const
{
    return UserDirectories::home();
}

void AppCoordinatorViewModel::updateSettings(const std::function<void(AppSettings&)>& mutation)
{
    if (isStartStateUnread_) {
        // Defaults stand in for the settings start-up could not read: changing them would end
        // in writing them over the user's.
        reportUnsavedChange("settings not saved", CoordinationTimeout(container_.settingsFileURL()));
        // A control that changed itself shows the settings as they are again.
        emit settingsChanged();
        return;
    }
    const bool wasDimming = settings_.dimCutIcons;
    AppSettings updated = settings_;
    mutation(updated);
    settings_ = std::move(updated);
    emit settingsChanged();
    dropShelfViewModel().setFavoriteDestinations(settings_.favoriteDestinations);
    try {
        services_->settingsRepository.save(settings_);
    } catch (const std::exception& error) {
        // The settings stay changed in memory; the next save writes them.
        reportUnsavedChange("settings not saved", error);
    }
    if (wasDimming && !settings_.dimCutIcons) services_->iconDimmingService.restoreAllDimmedIcons();
    applyGlobalShortcuts();
    localization_->setPreferredLanguage(settings_.preferredLanguageCode, systemPreferredLanguages());
    setAvailableLanguages(localization_->availableLanguages());
    emit textsChanged();
}

bool AppCoordinatorViewModel::promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory,
                                                       const std::optional<std::string>& message)
{
    OpenPanelRequest request;
    request.chooseFolders = true;
    request.multiple = true;
    request.initialDirectory = initialDirectory.value_or(realUserHomeURL());
    if (message && !message->empty()) request.message = *message;
    const auto chosen = parts_.prompts.runOpenPanel(request);
    if (chosen.empty()) return false;

    int authorized = 0;
    std::optional<std::string> lastError;
    for (const auto& folder : chosen) {
        try {
            (void)services_->bookmarkManager.authorizeFolder(folder);
            ++authorized;
        } catch (const std::exception& error) {
            lastError = describe(*this, error);
        }
    }
    // Read back only after a change: a folder kept locked elsewhere would read as no folders.
    if (authorized > 0) setAuthorizedFolders(services_->bookmarkManager.loadFolders());
    if (authorized > 0) setFeedbackBanner(std::nullopt);
    else if (lastError) showBanner(*lastError, true);
    return authorized > 0;
}

void AppCoordinatorViewModel::removeAuthorizedFolder(const AuthorizedFolder& folder)
{
    try {
        services_->bookmarkManager.removeFolder(folder.id);
    } catch (const std::exception& error) {
        if (reportUnsavedChange("authorized folder not removed", error)) return;
    }
    setAuthorizedFolders(services_->bookmarkManager.loadFolders());
}

void AppCoordinatorViewModel::promptAddFavoriteDestination()
{
    OpenPanelRequest request;
    request.chooseFolders = true;
    request.multiple = true;
    request.initialDirectory = realUserHomeURL();
    const auto chosen = parts_.prompts.runOpenPanel(request);
    if (chosen.empty()) return;

    std::optional<std::string> firstAdded;
    for (const auto& url : chosen) {
        const auto path = FilePath::standardized(url.string());
        if (PermanentDeleteService::isBootRootVolume(path)) continue;
        try {
            (void)services_->bookmarkManager.authorizeFolder(path);
        } catch (const std::exception& error) {
            // Still a favourite: access can be granted later.
            Log::error(logCategory, std::string("favourite not authorized: ") + error.what());
        }
        const auto& favorites = settings_.favoriteDestinations;
        if (std::any_of(favorites.begin(), favorites.end(), [&](const auto& f) { return f.path == path; })) continue;
        FavoriteDestination favorite(path);
        updateSettings([&](AppSettings& settings) { settings.favoriteDestinations.push_back(favorite); });
        if (!firstAdded) firstAdded = favorite.name;
    }
    setAuthorizedFolders(services_->bookmarkManager.loadFolders());
    if (firstAdded) showBanner(t(LocalizationKey::feedbackFavoriteAdded, {*firstAdded}), false);
}

void AppCoordinatorViewModel::removeFavoriteDestination(const Uuid& id)
{
    const auto& favorites = settings_.favoriteDestinations;
    const auto found = std::find_if(favorites.begin(), favorites.end(), [&](const auto& f) { return f.id == id; });
    const auto name = found == favorites.end() ? std::optional<std::string>() : found->name;
    updateSettings([&](AppSettings& settings) {
        std::erase_if(settings.favoriteDestinations, [&](const auto& f) { return f.id == id; });
    });
    if (name) showBanner(t(LocalizationKey::feedbackFavoriteRemoved, {*name}), false);
}

void AppCoordinatorViewModel::toggleFavoriteDestination(const std::filesystem::path& url)
{
    const auto path = FilePath::standardized(url.string());
    if (PermanentDeleteService::isBootRootVolume(path)) return;
    const auto& favorites = settings_.favoriteDestinations;
    const auto found = std::find_if(favorites.begin(), favorites.end(), [&](const auto& f) { return f.path == path; });
    if (found != favorites.end()) {
        const auto name = found->name;
        updateSettings([&](AppSettings& settings) {
            std::erase_if(settings.favoriteDestinations, [&](const auto& f) { return f.path == path; });
        });
        showBanner(t(LocalizationKey::feedbackFavoriteRemoved, {name}), false);
        postNotification(feedbackBanner_->message);
        return;
    }
    FavoriteDestination favorite(path);
    updateSettings([&](AppSettings& settings) { settings.favoriteDestinations.push_back(favorite); });
    showBanner(t(LocalizationKey::feedbackFavoriteAdded, {favorite.name}), false);
    parts_.feedbackNotifier.playCompletionSound(settings_.playSoundOnComplete);
    postNotification(feedbackBanner_->message);
}

void AppCoordinatorViewModel::updateExcludedPatternsText(const QString& text)
{
    setExcludedPatternsText(text);
    std::vector<std::string> patterns;
    const auto typed = text.toStdString();
    for (std::size_t start = 0; start <= typed.size();) {
        const auto comma = std::min(typed.find(',', start), typed.size());
        auto piece = UnicodeText::trimmedWhiteSpace(std::string_view(typed).substr(start, comma - start));
        if (!piece.empty()) patterns.push_back(std::move(piece));
        start = comma + 1;
    }
    updateSettings([&](AppSettings& settings) { settings.excludedPatterns = patterns; });
}

void AppCoordinatorViewModel::toggleExclusionPreset(const QString& pattern)
{
    auto patterns = settings_.excludedPatterns;
    const auto wanted = pattern.toStdString();
    if (const auto found = std::find(patterns.begin(), patterns.end(), wanted); found != patterns.end())
        patterns.erase(found);
    else patterns.push_back(wanted);
    setExcludedPatternsText(patternsText(patterns));
    updateSettings([&](AppSettings& settings) { settings.excludedPatterns = patterns; });
}

void AppCoordinatorViewModel::promptImportCustomLanguagePack()
{
    OpenPanelRequest request;
    request.initialDirectory = realUserHomeURL();
    const auto chosen = parts_.prompts.runOpenPanel(request);
    if (chosen.empty()) return;
    LanguagePack pack;
    try {
        pack = localization_->importCustomLanguagePack(chosen.front());
    } catch (const std::exception& error) {
        showBanner(describe(*this, error), true);
        return;
    }
    setAvailableLanguages(localization_->availableLanguages());
    // The pack is filed under its trimmed code, so that is the code the language switches to.
    const auto code = UnicodeText::trimmedWhiteSpace(pack.code);
    updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; });
    showBanner(t(LocalizationKey::feedbackLanguageImported, {pack.displayLabel()}), false);
}

void AppCoordinatorViewModel::promptExportLanguageTemplate()
{
    SavePanelRequest request;
    request.initialDirectory = realUserHomeURL();
    request.suggestedName = languageTemplateFileName;
    const auto chosen = parts_.prompts.runSavePanel(request);
    if (!chosen) return;
    try {
        // Readable by the translator's tools, unlike our private state files.
        AtomicFile::write(*chosen, localization_->exportTemplatePackData(localization_->currentLanguageCode()), 0644);
    } catch (const std::exception& error) {
        showBanner(describe(*this, error), true);
    }
}

void AppCoordinatorViewModel::addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                                const QString& initialContent)
{
    const auto name = UnicodeText::trimmedWhiteSpace(displayName.toStdString());
    const auto extension = trimmedTemplateExtension(fileExtension.toStdString());
    if (name.empty() || extension.empty()) return;
    NewFileTemplate added(name + " (." + extension + ")", extension, t(LocalizationKey::templateDefaultBaseName),
                          initialContent.toStdString(), false, true, "doc.text", Uuid::random().uuidString());
    updateSettings([&](AppSettings& settings) { settings.templates.push_back(added); });
}

void AppCoordinatorViewModel::toggleTemplate(const QString& id, bool enabled)
{
    const auto wanted = id.toStdString();
    updateSettings([&](AppSettings& settings) {
        const auto found = std::find_if(settings.templates.begin(), settings.templates.end(),
                                        [&](const auto& entry) { return entry.id == wanted; });
        if (found != settings.templates.end()) found->isEnabled = enabled;
    });
}

void AppCoordinatorViewModel::deleteCustomTemplate(const QString& id)
{
    const auto wanted = id.toStdString();
    updateSettings([&](AppSettings& settings) {
        std::erase_if(settings.templates, [&](const auto& entry) { return entry.id == wanted && !entry.isBuiltIn; });
    });
}

}  // namespace quorvex
