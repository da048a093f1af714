#include "core/localization/LocalizationEngine.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/base/CountFormatter.hpp"
#include "core/base/UnicodeText.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"

#include <unicode/coll.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <variant>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// The text filled, its counts grouped as the language groups them ("Umbenennen (10.000)"):
// a whole number from a thousand on is handed over as its grouped text, and the placeholders
// that read it ("%d", "%2$lld") read it as text.
std::optional<std::string> withCounts(const std::string& text, const std::vector<FormatArgument>& given,
                                      const std::string& language)
{
    auto arguments = given;
    std::vector<bool> grouped(arguments.size(), false);
    for (std::size_t index = 0; index < arguments.size(); ++index)
        if (const auto* count = std::get_if<std::int64_t>(&arguments[index].value);
            count != nullptr && (*count >= 1000 || *count <= -1000)) {
            arguments[index] = FormatArgument(CountFormatter::string(*count, language));
            grouped[index] = true;
        }
    if (std::find(grouped.begin(), grouped.end(), true) == grouped.end()) return FormatString::format(text, given);
    // "%[n$][l[l]]d" reading a grouped count becomes "%[n$]@"; everything else stays.
    std::string rewritten;
    int nextPlain = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        rewritten.push_back(text[i]);
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            rewritten.push_back(text[++i]);
            continue;
        }
        std::size_t j = i + 1;
        int argument = 0;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9' && argument < 1000)
            argument = argument * 10 + (text[j++] - '0');
        const bool positional = argument > 0 && j < text.size() && text[j] == '$';
        std::size_t k = positional ? j + 1 : i + 1;
        const std::size_t specifier = k;
        while (k < text.size() && (text[k] == 'l' || text[k] == '.' || (text[k] >= '0' && text[k] <= '9'))) ++k;
        if (k >= text.size()) continue;
        const int reads = positional ? argument : nextPlain++;
        if (text[k] == 'd' && reads >= 1 && static_cast<std::size_t>(reads) <= grouped.size() &&
            grouped[static_cast<std::size_t>(reads) - 1]) {
            rewritten.append(text, i + 1, specifier - (i + 1));
            rewritten.push_back('@');
            i = k;
        }
    }
    // A count a fraction reads ("%.1f") is written as it was.
    if (auto formatted = FormatString::format(rewritten, arguments)) return formatted;
    return FormatString::format(text, given);
}

constexpr std::string_view logCategory = "localization";
constexpr std::string_view localizationsFolderName = "Localizations";
constexpr std::string_view infoPlistIdentifierKey = "CFBundleIdentifier";

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    const auto left = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    const auto right = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

std::string asciiLowercased(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The main application's bundle: the main bundle itself, or the nearest ".app" folder holding
// it (the extension lies in the application's "PlugIns" folder); it must carry the main
// application's bundle identifier.
std::optional<Bundle> applicationBundle()
{
    const std::string identifier = QuorvexIdentifiers::appBundleIdentifier();
    const Bundle main = Bundle::main();
    if (main.infoString(infoPlistIdentifierKey) == identifier) return main;
    for (fs::path folder = main.bundlePath().parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (folder.extension() != ".app") continue;
        const Bundle candidate(folder);
        if (candidate.infoString(infoPlistIdentifierKey) == identifier) return candidate;
    }
    return std::nullopt;
}

// A pack holds a few hundred short texts; a larger file is no pack.
constexpr std::size_t maximumPackBytes = 1024 * 1024;

// The pack files of one folder, in file-name order; a folder that cannot be listed gives none.
std::vector<fs::path> packFilesIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (asciiLowercased(it->path().extension().string()) != ".json") continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Logs that `file` gives no pack, once for each reason (every reload reads the folders again).
void noteDamage(const fs::path& file, ParsedPack& entry, std::string why)
{
    if (entry.failure == why) return;
    Log::error(logCategory, "the language pack " + file.string() + " is left out: " + why);
    entry.failure = std::move(why);
}

PackFileText readPackFile(fs::path file)
{
    PackFileText read{std::move(file), {}, std::nullopt};
    try {
        read.text = AtomicFile::read(read.file, maximumPackBytes);
    } catch (const std::exception& error) {
        read.failure = error.what();
    }
    return read;
}

std::vector<PackFileText> readPackFiles(const fs::path& folder)
{
    std::vector<PackFileText> read;
    for (auto& file : packFilesIn(folder)) read.push_back(readPackFile(std::move(file)));
    return read;
}

// Takes the pack file as read into `parsed`, parsing it again only when its bytes changed (then
// `changed` is set); false when it could not be read.
bool takePack(const PackFileText& read, ParsedPacks& parsed, bool& changed)
{
    if (read.failure) {
        noteDamage(read.file, parsed[read.file], *read.failure);
        return false;
    }
    const auto known = parsed.find(read.file);
    if (known != parsed.end() && known->second.text == read.text) {
        if (known->second.pack) known->second.failure.clear();
        return true;
    }
    ParsedPack entry{read.text, std::nullopt, known != parsed.end() ? known->second.failure : std::string()};
    try {
        entry.pack = JsonCoding::decode<LanguagePack>(std::string_view(entry.text));
        entry.failure.clear();
    } catch (const std::exception& error) {
        noteDamage(read.file, entry, error.what());
    }
    parsed.insert_or_assign(read.file, std::move(entry));
    changed = true;
    return true;
}

// One candidate (a preferred code or a system language) against the loaded codes.
std::optional<std::string> match(std::string candidate, const std::set<std::string>& codes)
{
    std::replace(candidate.begin(), candidate.end(), '_', '-');
    for (const auto& code : codes)
        if (equalIgnoringCase(code, candidate)) return code;

    const std::string lowered = asciiLowercased(candidate);
    const auto contains = [&lowered](std::string_view part) { return lowered.find(part) != std::string::npos; };
    if (lowered.starts_with("zh")) {
        if ((contains("hant") || contains("tw") || contains("hk") || contains("mo")) && codes.count("zh-Hant"))
            return "zh-Hant";
        if (codes.count("zh-Hans")) return "zh-Hans";
    }
    if (lowered.starts_with("pt")) {
        if (contains("pt-pt") && codes.count("pt-PT")) return "pt-PT";
        if (codes.count("pt-BR")) return "pt-BR";
    }
    if ((lowered.starts_with("no") || lowered.starts_with("nb")) && codes.count("nb")) return "nb";

    std::string_view rest = candidate;
    while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    const std::string_view first = rest.substr(0, rest.find('-'));
    if (!first.empty())
        for (const auto& code : codes)
            if (equalIgnoringCase(code, first)) return code;
    return std::nullopt;
}

std::string applyEditionBranding(std::string text)
{
    constexpr std::string_view suiteName = "Halvetto";
    if (text.find(suiteName) == std::string::npos || !QuorvexIdentifiers::isFocusedZelbrin()) return text;
    // Turkish suffixes follow the name's last vowel, so each suffixed form is replaced before
    // the bare name, longer suffixes before their prefixes.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> replacements{{
        {"Halvetto'in", "Zelbrin Pro'nun"},
        {"Halvetto'i", "Zelbrin Pro'yu"},
        {"Halvetto'ten", "Zelbrin Pro'dan"},
        {"Halvetto'e", "Zelbrin Pro'ya"},
        {"Halvetto'te", "Zelbrin Pro'da"},
        {"Halvetto", "Zelbrin Pro"},
    }};
    for (const auto& [from, to] : replacements) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

bool holdsControlCharacter(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_charType(c) == U_CONTROL_CHAR) return true;
    }
    return false;
}

// The trimmed code names the pack's file in the custom-languages folder, so it must stay a
// plain, visible file name there.
bool isUsableFileCode(std::string_view code)
{
    return !code.empty() && code.find('/') == std::string_view::npos && code.find("..") == std::string_view::npos &&
           code.front() != '.' && !holdsControlCharacter(code);
}

}  // namespace

LocalizationEngine::LocalizationEngine(SharedContainerStore container, std::string_view preferredLanguageCode,
                                       const std::vector<std::string>& systemPreferredLanguages,
                                       std::vector<Bundle> extraBundles)
    : container_(std::move(container)), resourceBundles_(std::move(extraBundles))
{
    resourceBundles_.push_back(Bundle::main());
    if (auto application = applicationBundle()) resourceBundles_.push_back(std::move(*application));
    reloadCatalogs();
    setPreferredLanguage(preferredLanguageCode, systemPreferredLanguages);
}

void LocalizationEngine::reloadCatalogs() { reloadCatalogs(readCustomPacks(container_)); }

std::vector<PackFileText> LocalizationEngine::readCustomPacks(const SharedContainerStore& container)
{
    return readPackFiles(container.customLanguagePacksDirectoryURL());
}

void LocalizationEngine::reloadCatalogs(const std::vector<PackFileText>& customPacks)
{
    std::lock_guard parsing(parsingLock_);
    // Built-in folders first, the user's last: a later pack of a code takes the place of an
    // earlier one. The application is its own main bundle: its folder is read once.
    std::vector<fs::path> builtInFolders;
    for (const auto& bundle : resourceBundles_) {
        auto folder = bundle.resourcesPath() / localizationsFolderName;
        if (std::find(builtInFolders.begin(), builtInFolders.end(), folder) == builtInFolders.end())
            builtInFolders.push_back(std::move(folder));
    }
    LoadedPackFiles loaded;
    bool changed = false;
    const auto take = [&](const std::vector<PackFileText>& files, bool custom) {
        for (const auto& read : files)
            if (takePack(read, parsedPacks_, changed)) loaded.emplace_back(read.file, custom);
    };
    for (const auto& folder : builtInFolders) take(readPackFiles(folder), false);
    take(customPacks, true);
    // Every change of the shared state reloads: the same files with the same bytes leave the
    // catalogue as it is, without copying every pack's texts again.
    if (!changed && loaded == loadedPackFiles_) return;

    std::map<std::string, LanguagePack> packs;
    std::set<std::string> customCodes;
    for (const auto& [file, custom] : loaded) {
        const auto& pack = parsedPacks_.at(file).pack;
        if (!pack) continue;
        if (custom) customCodes.insert(pack->code);
        packs.insert_or_assign(pack->code, *pack);
    }
    loadedPackFiles_ = std::move(loaded);

    std::lock_guard guard(lock_);
    cachedPacks_ = std::move(packs);
    customLanguageCodes_ = std::move(customCodes);
}

void LocalizationEngine::setPreferredLanguage(std::string_view preferredCode,
                                              const std::vector<std::string>& systemPreferredLanguages)
{
    auto resolved = resolveLanguageCode(preferredCode, systemPreferredLanguages);
    std::lock_guard guard(lock_);
    activeLanguageCode_ = std::move(resolved);
}

std::string LocalizationEngine::resolveLanguageCode(std::string_view preferredCode,
                                                    const std::vector<std::string>& systemPreferredLanguages) const
{
    std::set<std::string> codes;
    {
        std::lock_guard guard(lock_);
        for (const auto& [code, pack] : cachedPacks_) codes.insert(code);
    }
    if (preferredCode != AppSettings::systemLanguageCode)
        if (auto found = match(std::string(preferredCode), codes)) return *found;
    for (const auto& language : systemPreferredLanguages)
        if (auto found = match(language, codes)) return *found;
    if (codes.count(std::string(englishCode))) return std::string(englishCode);
    if (!codes.empty()) return *codes.begin();
    return std::string(englishCode);
}

std::string LocalizationEngine::currentLanguageCode() const
{
    std::lock_guard guard(lock_);
    return activeLanguageCode_;
}

std::string LocalizationEngine::byteCount(std::int64_t bytes) const
{
    return ByteCountFormatter::string(bytes, currentLanguageCode());
}

bool LocalizationEngine::isRTL() const
{
    std::lock_guard guard(lock_);
    const auto found = cachedPacks_.find(activeLanguageCode_);
    return found != cachedPacks_.end() && found->second.isRTL;
}

std::vector<LanguageDescriptor> LocalizationEngine::availableLanguages() const
{
    std::vector<LanguageDescriptor> languages;
    {
        std::lock_guard guard(lock_);
        for (const auto& [code, pack] : cachedPacks_)
            languages.push_back(
                {pack.code, pack.nativeName, pack.englishName, pack.isRTL, customLanguageCodes_.count(code) > 0});
    }

    // Names compare as the user's language sorts them, case ignored. The "C" locale's collation
    // orders by code point (every capital first), so it gives way to the root collation.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status) && collator) collator->setStrength(icu::Collator::SECONDARY);
    else collator.reset();
    std::stable_sort(languages.begin(), languages.end(), [&](const auto& a, const auto& b) {
        const auto left = icu::UnicodeString::fromUTF8(a.englishName);
        const auto right = icu::UnicodeString::fromUTF8(b.englishName);
        if (!collator) return left.caseCompare(right, U_FOLD_CASE_DEFAULT) < 0;
        UErrorCode compareStatus = U_ZERO_ERROR;
        return collator->compare(left, right, compareStatus) == UCOL_LESS;
    });
    return languages;
}

std::string LocalizationEngine::rawString(LocalizationKey key) const
{
    const std::string rawKey(rawValue(key));
    std::lock_guard guard(lock_);
    for (const std::string_view code : {std::string_view(activeLanguageCode_), englishCode}) {
        const auto pack = cachedPacks_.find(std::string(code));
        if (pack == cachedPacks_.end()) continue;
        const auto text = pack->second.strings.find(rawKey);
        if (text != pack->second.strings.end() && !text->second.empty()) return text->second;
    }
    return rawKey;
}

std::optional<std::string> LocalizationEngine::englishString(LocalizationKey key) const
{
    std::lock_guard guard(lock_);
    const auto pack = cachedPacks_.find(std::string(englishCode));
    if (pack == cachedPacks_.end()) return std::nullopt;
    const auto text = pack->second.strings.find(std::string(rawValue(key)));
    if (text == pack->second.strings.end() || text->second.empty()) return std::nullopt;
    return text->second;
}

std::string LocalizationEngine::string(LocalizationKey key, const std::vector<FormatArgument>& arguments) const
{
    std::string text = applyEditionBranding(rawString(key));
    if (arguments.empty()) return text;
    const auto language = currentLanguageCode();
    if (auto formatted = withCounts(text, arguments, language)) return std::move(*formatted);
    // A translation whose placeholders do not fit what its callers pass must not lose the
    // message: English next, then the bare key.
    if (auto english = englishString(key))
        if (auto formatted = withCounts(applyEditionBranding(std::move(*english)), arguments, language))
            return std::move(*formatted);
    return std::string(rawValue(key));
}

LanguagePack LocalizationEngine::importCustomLanguagePack(const fs::path& file)
{
    auto pack = readCustomLanguagePack(file);
    storeCustomLanguagePack(pack, container_);
    reloadCatalogs();
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::settingsChanged());
    return pack;
}

LanguagePack LocalizationEngine::readCustomLanguagePack(const fs::path& file)
{
    const std::string contents = AtomicFile::read(file, maximumPackBytes);
    LanguagePack pack;
    try {
        pack = JsonCoding::decode<LanguagePack>(std::string_view(contents));
    } catch (const DecodingError& error) {
        throwError(QuorvexError::invalidLanguagePack(error.what()));
    }

    const std::string code = UnicodeText::trimmedWhiteSpace(pack.code);
    if (!isUsableFileCode(code)) throwError(QuorvexError::invalidLanguagePack("Invalid language code."));
    if (pack.strings.empty()) throwError(QuorvexError::invalidLanguagePack("Language pack contains no strings."));

    // Filed and listed under the trimmed code, so a choice of that code finds it.
    pack.code = code;
    return pack;
}

void LocalizationEngine::storeCustomLanguagePack(const LanguagePack& pack, const SharedContainerStore& container)
{
    // Stored pretty-printed, it must still read back under the limit it was read with. It gives
    // up on a folder another program keeps locked rather than wait without end.
    try {
        CoordinatedJSONStore{.lockPatience = CoordinationLock::defaultPatience}.write(
            pack, container.customLanguagePacksDirectoryURL() / (pack.code + ".json"), maximumPackBytes);
    } catch (const StoredTextTooLarge&) {
        throwError(QuorvexError::invalidLanguagePack("Language pack is too large."));
    }
}

std::string LocalizationEngine::exportTemplatePackData(std::string_view baseLanguageCode) const
{
    LanguagePack templatePack{
        std::string(templatePackCode), std::string(templatePackName), std::string(templatePackName), false, {}};
    bool foundBase = false;
    {
        std::lock_guard guard(lock_);
        auto base = cachedPacks_.find(std::string(baseLanguageCode));
        if (base == cachedPacks_.end()) base = cachedPacks_.find(std::string(englishCode));
        if (base != cachedPacks_.end()) {
            templatePack.strings = base->second.strings;
            foundBase = true;
        }
    }
    if (!foundBase)
        for (const auto key : allCases<LocalizationKey>()) templatePack.strings.emplace(rawValue(key), rawValue(key));
    return JsonCoding::pretty(Json(templatePack));
}

}  // namespace quorvex
