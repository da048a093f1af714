#pragma once

#include "core/localization/FormatString.hpp"
#include "core/localization/LanguagePack.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Bundle.hpp"
#include "platform/SystemLanguages.hpp"

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// A language pack file as it was last read, and what it gave.
struct ParsedPack {
    std::string text;
    std::optional<LanguagePack> pack;
    // Why the file gave no pack, as last logged; empty when it gave one.
    std::string failure;
};
using ParsedPacks = std::map<std::filesystem::path, ParsedPack>;

// A pack file as read: its text, or why it could not be read.
struct PackFileText {
    std::filesystem::path file;
    std::string text;
    std::optional<std::string> failure;
};

// The text catalogue of one process: loads the built-in and the user's language packs,
// chooses the active language and answers every text by key, falling back to English and
// then to the raw key. Safe to call from any thread; the lock is held only for in-memory
// steps, never while files are read or texts are formatted.
class LocalizationEngine {
public:
    // Built-in packs are searched in the "Localizations" folder of the extra bundles, then of
    // the main bundle, then of the main application's bundle when the main bundle lies inside
    // it (the extension); the user's packs in the shared folder's "custom_languages".
    explicit LocalizationEngine(
        SharedContainerStore container = SharedContainerStore::live(),
        std::string_view preferredLanguageCode = AppSettings::systemLanguageCode,
        const std::vector<std::string>& systemPreferredLanguages = SystemLanguages::preferredLanguages(),
        std::vector<Bundle> extraBundles = {});
    LocalizationEngine(const LocalizationEngine&) = delete;
    LocalizationEngine& operator=(const LocalizationEngine&) = delete;

    static constexpr std::string_view englishCode = "en";
    static constexpr std::string_view templatePackCode = "custom-lang";
    static constexpr std::string_view templatePackName = "Custom Language";

    // Reads every pack anew. The active code stays as it was, even when its pack is gone.
    void reloadCatalogs();
    // The same with the user's packs as read before, off the main loop: they lie in the state
    // folder, whose volume may not answer.
    void reloadCatalogs(const std::vector<PackFileText>& customPacks);
    // The user's pack files, in file-name order, each read.
    [[nodiscard]] static std::vector<PackFileText> readCustomPacks(const SharedContainerStore& container);

    // Resolves a code or "system" against the loaded packs and makes the result active.
    void setPreferredLanguage(std::string_view preferredCode, const std::vector<std::string>& systemPreferredLanguages =
                                                                  SystemLanguages::preferredLanguages());
    // The code setPreferredLanguage would make active, without making it so.
    [[nodiscard]] std::string resolveLanguageCode(
        std::string_view preferredCode,
        const std::vector<std::string>& systemPreferredLanguages = SystemLanguages::preferredLanguages()) const;

    [[nodiscard]] std::string currentLanguageCode() const;
    // A byte count in the active language's words ("52 KB", "52 كيلوبايت").
    [[nodiscard]] std::string byteCount(std::int64_t bytes) const;
    // The active pack's right-to-left flag; false when no pack has the active code.
    [[nodiscard]] bool isRTL() const;
    // One entry per loaded pack, by English name (case ignored).
    [[nodiscard]] std::vector<LanguageDescriptor> availableLanguages() const;

    // The key's text in the active language. Without arguments the text comes back as it is
    // (a "%" in it untouched); with arguments its placeholders are filled.
    template <typename... Arguments>
    requires(std::constructible_from<FormatArgument, Arguments>&&...) [[nodiscard]] std::string
        string(LocalizationKey key, Arguments&&... arguments) const
    {
        return string(key, std::vector<FormatArgument>{FormatArgument(std::forward<Arguments>(arguments))...});
    }
    [[nodiscard]] std::string string(LocalizationKey key, const std::vector<FormatArgument>& arguments) const;

    // Copies a pack file chosen by the user into the custom-languages folder (under its code),
    // reloads and posts "settingsChanged". Throws QuorvexException (invalidLanguagePack) for a
    // file that is no usable pack and std::system_error when it cannot be read or written;
    // nothing is written, reloaded or posted then. The active language is left to the caller.
    LanguagePack importCustomLanguagePack(const std::filesystem::path& file);
    // Its two file steps, for a caller that writes the state on a thread of its own: the chosen
    // file read and checked (the code trimmed), then stored in the container's custom-languages
    // folder. Each throws as the import does.
    [[nodiscard]] static LanguagePack readCustomLanguagePack(const std::filesystem::path& file);
    static void storeCustomLanguagePack(const LanguagePack& pack, const SharedContainerStore& container);
    // The folder the user's packs are read from.
    [[nodiscard]] const SharedContainerStore& container() const { return container_; }

    // A pack document for translators: the base pack's texts (else English's, else every raw
    // key as its own text) under the code "custom-lang".
    [[nodiscard]] std::string exportTemplatePackData(std::string_view baseLanguageCode = englishCode) const;

private:
    // The key's text from the active pack, else English, else the raw key (under the lock).
    [[nodiscard]] std::string rawString(LocalizationKey key) const;
    // Unbranded English text, when the English pack has a non-empty one (under the lock).
    [[nodiscard]] std::optional<std::string> englishString(LocalizationKey key) const;

    mutable std::mutex lock_;
    std::mutex parsingLock_;   // reloads may run on several threads
    ParsedPacks parsedPacks_;  // the packs read so far, by file
    // The pack files the catalogue was built from, in order, and whether each is the user's.
    using LoadedPackFiles = std::vector<std::pair<std::filesystem::path, bool>>;
    LoadedPackFiles loadedPackFiles_;  // guarded by parsingLock_
    SharedContainerStore container_;
    std::vector<Bundle> resourceBundles_;
    std::map<std::string, LanguagePack> cachedPacks_;
    std::set<std::string> customLanguageCodes_;
    std::string activeLanguageCode_{englishCode};
};

}  // namespace quorvex
