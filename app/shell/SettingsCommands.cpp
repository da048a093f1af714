/*
 * Turns a choice made in a panel or a text field into a change of folders, settings or language
 * packs, then tells the user how it went. Each change of the settings is a small function handed
 * to `updateSettings`, which applies and saves it; where its result is used, false means the
 * failure has been told, so the success banner is left out. Language files are written on the
 * state folder's thread with a deadline, and a pack that is stored late rejoins the normal path in
 * finishImport.
 */
#include "app/shell/SettingsCommands.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/UserFeedback.hpp"
#include "app/state/AuthorizedFoldersStore.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/services/PathGuards.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/UserDirectories.hpp"

#include <algorithm>

namespace quorvex {

namespace {

// Dots and spaces are cut from both ends while inner dots stay: "..md " has its first kept
// character at 2 and its last at 3, which leaves "md", and "tar.gz" comes through whole. An empty
// result means unusable, and addCustomTemplate then adds nothing.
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

OpenPanelRequest folderPanel()
{
    OpenPanelRequest request;
    request.chooseFolders = true;
    request.multiple = true;
    request.initialDirectory = UserDirectories::home();
    return request;
}

}  // namespace

SettingsCommands::SettingsCommands(Collaborators collaborators) : c_(std::move(collaborators)) {}

QString SettingsCommands::patternsText(const std::vector<std::string>& patterns)
{
    std::string text;
    // The separator is empty while the text is, so no comma leads: ".git" and ".build" give ".git,
    // .build".
    for (const auto& pattern : patterns) text += (text.empty() ? "" : ", ") + pattern;
    return QString::fromStdString(text);
}

std::vector<std::string> SettingsCommands::patterns(std::string_view text)
{
    std::vector<std::string> patterns;
    // The bound is <= so that the piece after the last comma is still visited; substr at the very
    // end is valid. In "a, ,b" (five characters) the commas are at 1 and 3: "a" is kept, the blank
    // piece dropped, and "b" runs to the end because min turns npos into 5. Then start becomes 6
    // and the loop ends.
    for (std::size_t start = 0; start <= text.size();) {
        const auto comma = std::min(text.find(',', start), text.size());
        auto piece = UnicodeText::trimmedWhiteSpace(text.substr(start, comma - start));
        if (!piece.empty()) patterns.push_back(std::move(piece));
        start = comma + 1;
    }
    return patterns;
}

const std::vector<std::string>& SettingsCommands::exclusionPresets()
{
    static const std::vector<std::string> presets{".DS_Store", "node_modules", ".git", "Thumbs.db", ".build"};
    return presets;
}

std::string SettingsCommands::describe(const std::exception& error) const
{
    // The pointer form of dynamic_cast gives null for a foreign exception instead of throwing,
    // which leads to the plain what() below.
    if (const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error))
        return c_.feedback.describeDenial(quorvexError->error(), {});
    return error.what();
}

bool SettingsCommands::promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory,
                                                const std::optional<std::string>& message)
{
    auto request = folderPanel();
    if (initialDirectory) request.initialDirectory = *initialDirectory;
    if (message && !message->empty()) request.message = *message;
    const auto chosen = c_.prompts.runOpenPanel(request);
    if (chosen.empty()) return false;

    int authorized = 0;
    std::optional<std::string> lastError;
    // A folder that fails does not stop the rest: of three chosen with the second refused, two are
    // authorized, the banner is dismissed and the result is true.
    for (const auto& folder : chosen) {
        try {
            (void)c_.folders.authorize(folder);
            ++authorized;
        } catch (const std::exception& error) {
            lastError = describe(error);
        }
    }
    if (authorized > 0) {
        c_.dismissBanner();
    } else if (lastError) {
        c_.feedback.showBanner(*lastError, true);
    }
    return authorized > 0;
}

void SettingsCommands::removeAuthorizedFolder(const AuthorizedFolder& folder)
{
    try {
        c_.folders.remove(folder.id);
    } catch (const std::exception& error) {
        (void)c_.reportUnsavedChange("authorized folder not removed", error);
    }
}

void SettingsCommands::promptAddFavoriteDestination()
{
    const auto chosen = c_.prompts.runOpenPanel(folderPanel());
    if (chosen.empty()) return;

    std::optional<std::string> firstAdded;
    bool saved = true;
    const PathGuards guards;
    for (const auto& url : chosen) {
        const auto path = FilePath::standardized(url.string());
        if (guards.isBootRootVolume(path)) continue;
        try {
            (void)c_.folders.authorize(path);
        } catch (const std::exception& error) {
            // Still a favourite: access can be granted later. The user learns why it was not
            // kept, in place of the banner of its success.
            (void)c_.reportUnsavedChange("favourite not authorized", error);
            saved = false;
        }
        // Looked up on each pass, so favourites added earlier in this loop count as present too.
        const auto& favorites = c_.settings.favoriteDestinations;
        if (std::any_of(favorites.begin(), favorites.end(), [&](const auto& f) { return f.path == path; })) continue;
        FavoriteDestination favorite(path);
        // updateSettings stands left of && so that it runs even when an earlier folder has already
        // made `saved` false; the other way round, the remaining folders would not be added.
        saved = c_.updateSettings([&](AppSettings& settings) { settings.favoriteDestinations.push_back(favorite); }) &&
                saved;
        if (!firstAdded) firstAdded = favorite.name;
    }
    // A change not saved has been told instead.
    if (firstAdded && saved)
        c_.feedback.showBanner(c_.localization.string(LocalizationKey::feedbackFavoriteAdded, {*firstAdded}), false);
}

void SettingsCommands::removeFavoriteDestination(const Uuid& id)
{
    const auto& favorites = c_.settings.favoriteDestinations;
    const auto found = std::find_if(favorites.begin(), favorites.end(), [&](const auto& f) { return f.id == id; });
    // Copied before the erase below, which invalidates `found`. An unknown id leaves this empty:
    // nothing is erased and no banner shows.
    const auto name = found == favorites.end() ? std::optional<std::string>() : found->name;
    const bool saved = c_.updateSettings([&](AppSettings& settings) {
        std::erase_if(settings.favoriteDestinations, [&](const auto& f) { return f.id == id; });
    });
    if (name && saved)
        c_.feedback.showBanner(c_.localization.string(LocalizationKey::feedbackFavoriteRemoved, {*name}), false);
}

// Unlike promptAddFavoriteDestination, this does not authorize the folder, and its outcome goes
// out through showBannerAndNotify or reportCompletion instead of showBanner.
void SettingsCommands::toggleFavoriteDestination(const std::filesystem::path& url)
{
    const auto path = FilePath::standardized(url.string());
    if (PathGuards().isBootRootVolume(path)) return;
    const auto& favorites = c_.settings.favoriteDestinations;
    const auto found = std::find_if(favorites.begin(), favorites.end(), [&](const auto& f) { return f.path == path; });
    if (found != favorites.end()) {
        const auto name = found->name;
        const bool saved = c_.updateSettings([&](AppSettings& settings) {
            std::erase_if(settings.favoriteDestinations, [&](const auto& f) { return f.path == path; });
        });
        if (!saved) return;
        c_.feedback.showBannerAndNotify(c_.localization.string(LocalizationKey::feedbackFavoriteRemoved, {name}),
                                        false);
        return;
    }
    FavoriteDestination favorite(path);
    if (!c_.updateSettings([&](AppSettings& settings) { settings.favoriteDestinations.push_back(favorite); })) return;
    c_.feedback.reportCompletion(c_.localization.string(LocalizationKey::feedbackFavoriteAdded, {favorite.name}),
                                 false);
}

void SettingsCommands::updateExcludedPatternsText(const QString& text)
{
    // The field gets the text exactly as typed, not the parsed list joined again: after "a, " the
    // stored list is just "a", but the comma and space must stay for the user to go on typing.
    c_.showExcludedPatternsText(text);
    const auto typed = patterns(text.toStdString());
    c_.updateSettings([&](AppSettings& settings) { settings.excludedPatterns = typed; });
}

void SettingsCommands::toggleExclusionPreset(const QString& pattern)
{
    // Works on a copy, as the settings are const here and change only inside updateSettings. The
    // field is then rewritten from the list, so uneven spacing typed earlier becomes ", ".
    auto toggled = c_.settings.excludedPatterns;
    const auto wanted = pattern.toStdString();
    if (const auto found = std::find(toggled.begin(), toggled.end(), wanted); found != toggled.end())
        toggled.erase(found);
    else toggled.push_back(wanted);
    c_.showExcludedPatternsText(patternsText(toggled));
    c_.updateSettings([&](AppSettings& settings) { settings.excludedPatterns = toggled; });
}

void SettingsCommands::promptImportCustomLanguagePack()
{
    OpenPanelRequest request;
    request.initialDirectory = UserDirectories::home();
    const auto chosen = c_.prompts.runOpenPanel(request);
    if (chosen.empty()) return;
    LanguagePack pack;
    try {
        // Whatever this throws ends in the last handler, before anything has been stored.
        pack = LocalizationEngine::readCustomLanguagePack(chosen.front());
        // Stored on the state's own thread: the loop waits for a stalled disk at most the deadline.
        StateFolderThread::run([pack, container = c_.localization.container()] {
            // Pack and container are captured by value, since after a timeout this job can still
            // be waiting or running when the caller has returned.
            LocalizationEngine::storeCustomLanguagePack(pack, container);
        });
    } catch (const StateFolderTimeout& error) {
        // This handler has to precede the general one, which would otherwise take the timeout and
        // show it as a failed import.
        c_.reportUnsavedChange("language pack not stored yet", error);
        // Once stored, it is taken up as if it had come in time.
        StateFolderThread::worker().post([pack, backOnMain = MainThread::wayBackTo(*this, MainThread::executor())] {
            backOnMain([pack](SettingsCommands& commands) { commands.finishImport(pack); });
        });
        return;
    } catch (const std::exception& error) {
        c_.feedback.showBanner(describe(error), true);
        return;
    }
    finishImport(pack);
}

void SettingsCommands::finishImport(const LanguagePack& pack)
{
    // The catalogues are reloaded first so that the new language is known before the settings
    // switch to it.
    c_.localization.reloadCatalogs();
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::settingsChanged());
    c_.languagesChanged();
    // The pack is filed under its trimmed code, so that is the code the language switches to.
    const auto code = UnicodeText::trimmedWhiteSpace(pack.code);
    if (!c_.updateSettings([&](AppSettings& settings) { settings.preferredLanguageCode = code; })) return;
    c_.feedback.showBanner(c_.localization.string(LocalizationKey::feedbackLanguageImported, {pack.displayLabel()}),
                           false);
}

void SettingsCommands::promptExportLanguageTemplate()
{
    SavePanelRequest request;
    request.initialDirectory = UserDirectories::home();
    request.suggestedName = languageTemplateFileName;
    const auto chosen = c_.prompts.runSavePanel(request);
    if (!chosen) return;
    // The text is built in the capture list, on the calling thread, so the worker receives
    // finished data and does not touch the localization engine.
    try {
        // Written on the state's own thread, as the packs are: the loop waits for a stalled disk
        // at most the deadline. Readable by the translator's tools, unlike our private state files.
        StateFolderThread::run(
            [file = *chosen, text = c_.localization.exportTemplatePackData(c_.localization.currentLanguageCode())] {
                AtomicFile::writeUserFile(file, text);
            });
    } catch (const StateFolderTimeout& error) {
        c_.reportUnsavedChange("language template not written yet", error);
    } catch (const std::exception& error) {
        c_.feedback.showBanner(describe(error), true);
    }
}

void SettingsCommands::addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                         const QString& initialContent)
{
    const auto name = UnicodeText::trimmedWhiteSpace(displayName.toStdString());
    const auto extension = trimmedTemplateExtension(fileExtension.toStdString());
    if (name.empty() || extension.empty()) return;
    // The name "Notes" with extension ".md" gives the label "Notes (.md)" and the stored extension
    // "md". The base name is taken in the language active at this moment. The random id is what
    // toggleTemplate and deleteCustomTemplate look for.
    NewFileTemplate added(name + " (." + extension + ")", extension,
                          c_.localization.string(LocalizationKey::templateDefaultBaseName),
                          initialContent.toStdString(), false, true, "doc.text", Uuid::random().uuidString());
    c_.updateSettings([&](AppSettings& settings) { settings.templates.push_back(added); });
}

void SettingsCommands::toggleTemplate(const QString& id, bool enabled)
{
    const auto wanted = id.toStdString();
    c_.updateSettings([&](AppSettings& settings) {
        // Searched inside the change, in the very settings being edited, so the iterator belongs
        // to the list it modifies; an unknown id changes nothing.
        const auto found = std::find_if(settings.templates.begin(), settings.templates.end(),
                                        [&](const auto& entry) { return entry.id == wanted; });
        if (found != settings.templates.end()) found->isEnabled = enabled;
    });
}

void SettingsCommands::deleteCustomTemplate(const QString& id)
{
    const auto wanted = id.toStdString();
    c_.updateSettings([&](AppSettings& settings) {
        std::erase_if(settings.templates, [&](const auto& entry) { return entry.id == wanted && !entry.isBuiltIn; });
    });
}

}  // namespace quorvex
