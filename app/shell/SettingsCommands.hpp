#pragma once

#include "core/localization/LanguagePack.hpp"
#include "core/model/AuthorizedFolder.hpp"
#include "platform/Uuid.hpp"

#include <QObject>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

class AuthorizedFoldersStore;
struct AppSettings;
class LocalizationEngine;
class UserFeedback;
class UserPrompts;

// What the settings offer besides their plain values: authorized folders, favourite destinations,
// exclusion patterns, custom templates and language packs. Main thread only; every change of the
// settings goes through the owner's `updateSettings`. The settings views call it directly.
class SettingsCommands : public QObject {
    Q_OBJECT

public:
    // Not owned: everything outlives the commands.
    struct Collaborators {
        AuthorizedFoldersStore& folders;
        LocalizationEngine& localization;
        UserFeedback& feedback;
        UserPrompts& prompts;
        // Read at each command, so a change of the settings counts from the next one.
        const AppSettings& settings;
        // Changes, saves and applies the settings; whether they were saved (a failure is told).
        std::function<bool(const std::function<void(AppSettings&)>&)> updateSettings;
        // The exclusion text field shows this text.
        std::function<void(const QString&)> showExcludedPatternsText;
        // The language engine's list changed.
        std::function<void()> languagesChanged;
        // The status banner goes.
        std::function<void()> dismissBanner;
        // A change that did not reach the shared folder; true when the folder was locked (the
        // user was told, and the state shown stays).
        std::function<bool(std::string_view what, const std::exception& error)> reportUnsavedChange;
    };

    // The file name proposed for an exported language template.
    static constexpr const char* languageTemplateFileName = "quorvex-language-template.json";

    explicit SettingsCommands(Collaborators collaborators);

    // The patterns as the text field shows them: joined with ", ".
    [[nodiscard]] static QString patternsText(const std::vector<std::string>& patterns);
    // The patterns of a typed text: split at commas, trimmed, empty pieces left out.
    [[nodiscard]] static std::vector<std::string> patterns(std::string_view text);
    // The five preset patterns the settings offer, in their order.
    [[nodiscard]] static const std::vector<std::string>& exclusionPresets();

    // Asks for folders (several at once) and authorizes each; true when one was. The banner is
    // cleared after a success, else shows the last failure.
    bool promptAndAuthorizeFolder(const std::optional<std::filesystem::path>& initialDirectory = std::nullopt,
                                  const std::optional<std::string>& message = std::nullopt);
    void removeAuthorizedFolder(const AuthorizedFolder& folder);
    // Asks for folders and adds each as a favourite (authorized as well); the start-up volume's
    // root and folders already there are left out.
    Q_INVOKABLE void promptAddFavoriteDestination();
    void removeFavoriteDestination(const Uuid& id);
    void toggleFavoriteDestination(const std::filesystem::path& url);

    Q_INVOKABLE void updateExcludedPatternsText(const QString& text);
    // Removes the first occurrence of the pattern, or adds it at the end.
    Q_INVOKABLE void toggleExclusionPreset(const QString& pattern);

    // Imports the chosen pack and switches to it.
    Q_INVOKABLE void promptImportCustomLanguagePack();
    // The active language's texts as a pack to translate, where the user chooses.
    Q_INVOKABLE void promptExportLanguageTemplate();
    // Both texts trimmed; nothing without a name or with an extension that is empty or holds a slash.
    Q_INVOKABLE void addCustomTemplate(const QString& displayName, const QString& fileExtension,
                                       const QString& initialContent);
    Q_INVOKABLE void toggleTemplate(const QString& id, bool enabled);
    // Built-in templates stay.
    Q_INVOKABLE void deleteCustomTemplate(const QString& id);

private:
    // The text a person reads for a failure: our own errors worded, others as they describe themselves.
    [[nodiscard]] std::string describe(const std::exception& error) const;
    // What follows a pack stored in the shared folder: the catalogue read again, the extension
    // told, the language switched to it.
    void finishImport(const LanguagePack& pack);

    Collaborators c_;
};

}  // namespace quorvex
