#include "core/services/BatchRenameService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/ImageMetadataInspection.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/Date.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/Uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "services";

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& identity) const noexcept
    {
        return std::hash<dev_t>()(identity.device) * 31 + std::hash<ino_t>()(identity.inode);
    }
};

// What one status query tells about an item (the item itself, a link not followed).
struct ItemStatus {
    bool exists = false;
    // A link counts as what it leads to, as the file manager shows it.
    bool isDirectory = false;
    bool isRegularFile = false;
    FileIdentity identity;
};

ItemStatus statusOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    ItemStatus item{true, S_ISDIR(status.st_mode), S_ISREG(status.st_mode), {status.st_dev, status.st_ino}};
    if (S_ISLNK(status.st_mode)) {
        struct stat target {};
        if (::stat(path.c_str(), &target) == 0) {
            item.isDirectory = S_ISDIR(target.st_mode);
            item.isRegularFile = S_ISREG(target.st_mode);
        }
    }
    return item;
}

// `folder` is standardized; only the names "." and ".." need resolving.
std::string childPath(std::string_view folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    if (folder != "/") path.append(folder);
    path.append(1, '/').append(name);
    return name == "." || name == ".." ? FilePath::standardized(path) : path;
}

std::string lowercased(std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    return RenameText::encode(RenameText::decode(text).toLower(icu::Locale::getRoot()));
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// One item of the sorted list.
struct RenameSource {
    std::string path;  // standardized
    std::string name;
    std::string parent;
    bool namedAsFolder = false;  // given with a trailing slash
    std::string sortKey;
};

// FilePath::standardized, without its cost for a path that is standard already (absolute, no
// empty, "." or ".." component, no trailing slash).
std::string standardizedPath(const std::string& given)
{
    bool standard = given.size() > 1 && given.front() == '/' && given.back() != '/';
    for (std::size_t at = 0; standard && at < given.size(); ++at) {
        if (given[at] != '/') continue;
        const std::string_view rest = std::string_view(given).substr(at + 1);
        standard = !rest.starts_with('/') && rest != "." && rest != ".." && !rest.starts_with("./") &&
                   !rest.starts_with("../");
    }
    return standard ? given : FilePath::standardized(given);
}

std::vector<RenameSource> sortedSources(const std::vector<fs::path>& urls)
{
    const RenameText::NameOrder order;
    std::vector<RenameSource> sources;
    sources.reserve(urls.size());
    for (const auto& url : urls) {
        const std::string& given = url.native();
        RenameSource source;
        source.path = standardizedPath(given);
        source.name = FilePath::lastComponent(source.path);
        source.parent = FilePath::parent(source.path);
        source.namedAsFolder = given.size() > 1 && given.back() == '/';
        source.sortKey = order.sortKey(source.name);
        sources.push_back(std::move(source));
    }
    std::stable_sort(sources.begin(), sources.end(),
                     [](const RenameSource& a, const RenameSource& b) { return a.sortKey < b.sortKey; });
    return sources;
}

// The folders holding the items, in order of first appearance.
std::vector<std::string> distinctParents(const std::vector<std::string>& paths)
{
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const auto& path : paths) {
        auto folder = FilePath::parent(path);
        if (seen.insert(folder).second) folders.push_back(std::move(folder));
    }
    return folders;
}

// The URLs to open the security scope over for the items and their folders. An authorized folder
// that covers an item covers the item's folder too, unless it is the item itself; so the folders,
// plus the items that are authorized folders themselves, open exactly the scopes the whole list
// would, for one reading of the authorized folders instead of one per item.
std::vector<fs::path> accessScope(const SecurityBookmarkManager& manager, const std::vector<std::string>& paths,
                                  const std::vector<std::string>& folders)
{
    std::unordered_set<std::string> authorized;
    for (const auto& folder : manager.loadFolders()) authorized.insert(folder.path);
    std::vector<fs::path> scope;
    for (const auto& path : paths)
        if (authorized.contains(path)) scope.emplace_back(path);
    scope.insert(scope.end(), folders.begin(), folders.end());
    return scope;
}

// ---- dates ---------------------------------------------------------------------------------

std::optional<Date> localDate(std::tm fields)
{
    const std::tm asGiven = fields;
    fields.tm_isdst = -1;
    const std::time_t time = std::mktime(&fields);
    if (time == static_cast<std::time_t>(-1)) return std::nullopt;
    // mktime moves days a month lacks into the next one; such a text is no date.
    if (fields.tm_year != asGiven.tm_year || fields.tm_mon != asGiven.tm_mon || fields.tm_mday != asGiven.tm_mday)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(time);
}

// "yyyy:MM:dd HH:mm:ss" in the current time zone.
std::optional<Date> parseMetadataDate(std::string_view text)
{
    constexpr std::string_view shape = "dddd:dd:dd dd:dd:dd";
    if (text.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    std::tm fields{};
    fields.tm_year = number(0, 4) - 1900;
    fields.tm_mon = number(5, 2) - 1;
    fields.tm_mday = number(8, 2);
    fields.tm_hour = number(11, 2);
    fields.tm_min = number(14, 2);
    fields.tm_sec = number(17, 2);
    if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_hour > 23 || fields.tm_min > 59 ||
        fields.tm_sec > 59)
        return std::nullopt;
    return localDate(fields);
}

// When the photo was taken (else digitized), from the EXIF data of image 0.
std::optional<Date> photoDate(const std::string& path)
{
    const auto properties = ImageMetadataInspection::readProperties(path);
    if (!properties || !properties->exif) return std::nullopt;
    for (const char* key : {"DateTimeOriginal", "DateTimeDigitized"}) {
        const auto found = properties->exif->find(key);
        if (found == properties->exif->end() ||
            found->second.kind != ImageMetadataInspection::PropertyValue::Kind::text)
            continue;
        const std::string& text = found->second.text;
        const auto first = text.find_first_not_of(" \t\r\n");
        const auto last = text.find_last_not_of(" \t\r\n");
        // An original date that does not parse means the file's dates, not the digitized one.
        return parseMetadataDate(first == std::string::npos ? std::string_view()
                                                            : std::string_view(text).substr(first, last - first + 1));
    }
    return std::nullopt;
}

// The content modification date, else the creation date.
std::optional<Date> fileDate(const std::string& path)
{
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MTIME | STATX_BTIME, &status) != 0) return std::nullopt;
    const auto toDate = [](const statx_timestamp& stamp) {
        return Date(std::chrono::seconds(stamp.tv_sec)) +
               std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(stamp.tv_nsec));
    };
    if (status.stx_mask & STATX_MTIME) return toDate(status.stx_mtime);
    if (status.stx_mask & STATX_BTIME) return toDate(status.stx_btime);
    return std::nullopt;
}

std::optional<Date> resolveDate(const std::string& path, const ItemStatus& status)
{
    // Only a regular file is opened: a pipe named like a photo would block the preview forever.
    if (status.isRegularFile && MediaPrivacyService::isSupportedImage(path) &&
        !CloudFileMaterializer::isDataless(path)) {
        if (auto taken = photoDate(path)) return taken;
    }
    return fileDate(path);
}

std::optional<std::string> formattedDatePrefix(const std::string& path, const ItemStatus& status,
                                               BatchRenameDateSource mode)
{
    if (mode == BatchRenameDateSource::none) return std::nullopt;
    const auto date = resolveDate(path, status);
    if (!date) return std::nullopt;
    const std::time_t time = std::chrono::system_clock::to_time_t(*date);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) return std::nullopt;
    const int year = local.tm_year + 1900;
    const int month = local.tm_mon + 1;
    char text[64];
    switch (mode) {
    case BatchRenameDateSource::exifOrModifiedDate:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d_", year, month, local.tm_mday);
        break;
    case BatchRenameDateSource::exifOrModifiedDateTime:
        std::snprintf(text, sizeof text, "%04d-%02d-%02d_%02d-%02d_", year, month, local.tm_mday, local.tm_hour,
                      local.tm_min);
        break;
    case BatchRenameDateSource::yearMonth: std::snprintf(text, sizeof text, "%04d-%02d_", year, month); break;
    case BatchRenameDateSource::none: return std::nullopt;
    }
    return std::string(text);
}

// ---- the proposed name ---------------------------------------------------------------------

struct NameParts {
    icu::UnicodeString base;
    icu::UnicodeString extension;
};

// The text after the last full stop is the extension, unless that stop begins or ends the name.
NameParts splitAtExtension(const icu::UnicodeString& name)
{
    const int32_t dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.length() - 1) return {name, {}};
    return {icu::UnicodeString(name, 0, dot), icu::UnicodeString(name, dot + 1)};
}

NameParts splitName(const icu::UnicodeString& name, bool isDirectory)
{
    if (isDirectory) return {name, {}};
    return splitAtExtension(name);
}

// What the rules need once per preview rather than once per item.
struct RuleContext {
    explicit RuleContext(const BatchRenameOptions& options)
        : options(options), replacement(RenameText::Replacement::make(options.findText, options.replaceText,
                                                                      options.useRegex, options.caseSensitive)),
          prefix(RenameText::decode(options.prefix)), suffix(RenameText::decode(options.suffix)),
          separator(RenameText::decode(options.numberSeparator)),
          overrideExtension(RenameText::trimmed(RenameText::decode(options.overrideExtension), u". \t\n\r"))
    {
    }

    const BatchRenameOptions& options;
    std::optional<RenameText::Replacement> replacement;
    RenameText::CaseMapper caseMapper;
    icu::UnicodeString prefix;
    icu::UnicodeString suffix;
    icu::UnicodeString separator;
    icu::UnicodeString overrideExtension;
};

void findAndReplace(NameParts& parts, const RuleContext& context)
{
    if (!context.replacement) return;
    if (context.options.includeExtensionInFindReplace && !parts.extension.isEmpty()) {
        icu::UnicodeString joined = parts.base;
        joined.append(u'.').append(parts.extension);
        parts = splitAtExtension(context.replacement->apply(joined));
    } else {
        parts.base = context.replacement->apply(parts.base);
    }
}

void transformCase(NameParts& parts, const RuleContext& context)
{
    const auto& mapper = context.caseMapper;
    switch (context.options.caseTransform) {
    case BatchRenameCaseTransform::none: break;
    case BatchRenameCaseTransform::lowercase:
        parts.base = mapper.lowercased(parts.base);
        parts.extension = mapper.lowercased(parts.extension);
        break;
    case BatchRenameCaseTransform::uppercase:
        parts.base = mapper.uppercased(parts.base);
        parts.extension = mapper.uppercased(parts.extension);
        break;
    case BatchRenameCaseTransform::titleCase: parts.base = mapper.capitalized(parts.base); break;
    case BatchRenameCaseTransform::seoSlug:
        parts.base = RenameText::decode(RenameText::seoSlug(parts.base));
        parts.extension = mapper.lowercased(parts.extension);
        break;
    }
}

// The options' own bounds on the padding hold here too for a field set after they were built.
icu::UnicodeString number(std::int64_t value, int padding)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", std::clamp(padding, 1, 6), static_cast<long long>(value));
    return icu::UnicodeString(text, -1, icu::UnicodeString::kInvariant);
}

std::string computeProposedName(const RenameSource& source, const ItemStatus& status, bool isDirectory,
                                std::size_t index, const RuleContext& context)
{
    const auto& options = context.options;
    NameParts parts = splitName(RenameText::decode(source.name), isDirectory);
    findAndReplace(parts, context);
    transformCase(parts, context);
    if (!context.prefix.isEmpty()) parts.base.insert(0, context.prefix);
    if (!context.suffix.isEmpty()) parts.base.append(context.suffix);
    if (const auto date = formattedDatePrefix(source.path, status, options.datePrefix))
        parts.base.insert(0, RenameText::decode(*date));
    if (options.numberingPosition != BatchRenameNumberingPosition::none) {
        const auto numbered = number(static_cast<std::int64_t>(index) + options.startNumber, options.numberPadding);
        if (options.numberingPosition == BatchRenameNumberingPosition::suffix)
            parts.base.append(context.separator).append(numbered);
        else parts.base.insert(0, icu::UnicodeString(numbered).append(context.separator));
    }
    if (!isDirectory && !context.overrideExtension.isEmpty()) parts.extension = context.overrideExtension;

    const auto base = RenameText::sanitizedComponent(parts.base);
    const auto extension = RenameText::sanitizedComponent(parts.extension);
    if (base.isEmpty()) return source.name;
    if (extension.isEmpty()) return RenameText::encode(base);
    return RenameText::encode(icu::UnicodeString(base).append(u'.').append(extension));
}

// ---- the preview ---------------------------------------------------------------------------

bool isInvalidName(const std::string& name)
{
    return name.empty() || name == "." || name == "..";
}

// One item on its way through the preview.
struct PlannedItem {
    ItemStatus status;
    bool isDirectory = false;
    std::string proposedName;
    std::string destination;
    std::string lowerSource;
    std::string lowerDestination;
    bool willChange = false;
    std::optional<std::string> reason;
};

// The lower-cased entry names of the folders that hold many items of the list, read once, so
// that a new name none of them resembles needs no query of its own: even a case-insensitive
// volume finds something at a name only when an entry equals it in lower case.
class FolderEntries {
public:
    explicit FolderEntries(const std::vector<RenameSource>& sorted)
    {
        std::unordered_map<std::string, std::size_t> counts;
        for (const auto& source : sorted) ++counts[source.parent];
        for (const auto& [folder, count] : counts)
            if (count >= minimumItems && isSmallEnough(folder, count)) read(folder);
    }

    // False only when nothing can stand at `lowerName` in `folder`.
    [[nodiscard]] bool mayHold(const std::string& folder, const std::string& lowerName) const
    {
        const auto entries = names_.find(folder);
        return entries == names_.end() || entries->second.contains(lowerName);
    }

private:
    static constexpr std::size_t minimumItems = 64;

    // A listing far longer than the items it serves costs more than querying each name.
    static bool isSmallEnough(const std::string& folder, std::size_t items)
    {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) return false;
        return static_cast<std::size_t>(status.st_size) / 16 <= items * 8;
    }

    void read(const std::string& folder)
    {
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) return;
        std::unordered_set<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) names.insert(lowercased(entry->d_name));
        const bool complete = errno == 0;
        ::closedir(directory);
        if (complete) names_.emplace(folder, std::move(names));
    }

    std::unordered_map<std::string, std::unordered_set<std::string>> names_;
};

// Each item's status, new name and destination, with the lower-case forms the rules compare.
std::vector<PlannedItem> planItems(const std::vector<RenameSource>& sorted, const BatchRenameOptions& options)
{
    const RuleContext context(options);
    std::unordered_map<std::string, std::string> lowerFolders;
    std::vector<PlannedItem> planned(sorted.size());
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        auto& item = planned[index];
        item.status = statusOf(source.path);
        item.isDirectory = item.status.exists ? item.status.isDirectory : source.namedAsFolder;
        item.proposedName = computeProposedName(source, item.status, item.isDirectory, index, context);
        item.destination = childPath(source.parent, item.proposedName);
        item.willChange = item.proposedName != source.name;

        auto lowerFolder = lowerFolders.find(source.parent);
        if (lowerFolder == lowerFolders.end())
            lowerFolder = lowerFolders.emplace(source.parent, lowercased(source.parent)).first;
        item.lowerSource = childPath(lowerFolder->second, lowercased(source.name));
        item.lowerDestination = isInvalidName(item.proposedName)
                                    ? lowercased(item.destination)
                                    : childPath(lowerFolder->second, lowercased(item.proposedName));
    }
    return planned;
}

// The conflict rules, the first that applies deciding.
void classify(const std::vector<RenameSource>& sorted, std::vector<PlannedItem>& planned)
{
    std::unordered_map<FileIdentity, std::size_t, FileIdentityHash> listedItems;  // the first item of each file
    std::unordered_set<std::string_view> lowerSources;
    std::unordered_map<std::string_view, int> destinationCounts;
    listedItems.reserve(planned.size());
    lowerSources.reserve(planned.size());
    destinationCounts.reserve(planned.size());
    for (std::size_t index = 0; index < planned.size(); ++index) {
        const auto& item = planned[index];
        lowerSources.insert(item.lowerSource);
        if (item.status.exists) listedItems.try_emplace(item.status.identity, index);
        ++destinationCounts[item.lowerDestination];
    }
    const FolderEntries entries(sorted);

    // The items whose new name is held by another item of the list until that one leaves it.
    std::vector<std::vector<std::size_t>> waitingFor(planned.size());
    for (std::size_t index = 0; index < planned.size(); ++index) {
        auto& item = planned[index];
        if (isInvalidName(item.proposedName)) {
            item.reason = std::string(BatchRenameService::invalidFilenameReason);
        } else if (destinationCounts[item.lowerDestination] > 1) {
            item.reason = std::string(BatchRenameService::duplicateTargetReason);
        } else if (item.willChange) {
            const auto& parent = sorted[index].parent;
            if (!entries.mayHold(parent, FilePath::lastComponent(item.lowerDestination))) continue;
            // Something at the new name is no conflict only when it is this very item reached by
            // another letter case (a case-insensitive volume), or an item of the list that leaves
            // its name. A different file whose name differs only in letter case is a conflict: on
            // a case-sensitive volume the rename would meet it.
            const ItemStatus occupant = statusOf(item.destination);
            if (!occupant.exists) continue;
            if (item.lowerDestination == item.lowerSource && item.status.exists &&
                occupant.identity == item.status.identity)
                continue;
            const auto listed = listedItems.find(occupant.identity);
            if (lowerSources.contains(item.lowerDestination) && listed != listedItems.end() && listed->second != index)
                waitingFor[listed->second].push_back(index);
            else item.reason = std::string(BatchRenameService::alreadyExistsReason);
        }
    }

    // A name is freed only by an item that is renamed itself; one that stays keeps its name
    // taken, and so on along a chain of shifted names.
    std::vector<std::size_t> staying;
    for (std::size_t index = 0; index < planned.size(); ++index)
        if (!planned[index].willChange || planned[index].reason) staying.push_back(index);
    while (!staying.empty()) {
        const std::size_t occupant = staying.back();
        staying.pop_back();
        for (const std::size_t waiting : waitingFor[occupant]) {
            if (planned[waiting].reason) continue;
            planned[waiting].reason = std::string(BatchRenameService::alreadyExistsReason);
            staying.push_back(waiting);
        }
    }
}

std::vector<BatchRenamePreviewItem> buildPreviewItems(const std::vector<RenameSource>& sorted,
                                                      const BatchRenameOptions& options)
{
    auto planned = planItems(sorted, options);
    classify(sorted, planned);
    std::vector<BatchRenamePreviewItem> items;
    items.reserve(sorted.size());
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        auto& item = planned[index];
        const bool conflict = item.reason.has_value();
        items.emplace_back(source.path, source.name, std::move(item.proposedName), item.destination, item.isDirectory,
                           item.willChange, conflict, std::move(item.reason));
    }
    return items;
}

// ---- the execution -------------------------------------------------------------------------

// A folder items are renamed in. Pinned by a descriptor where it can be opened, so that both
// phases act in the folder as it was when the batch began even if a link is put in place of its
// path; reached by path where it cannot be read (a write-only drop folder).
struct RenameFolder {
    std::string path;
    DirectoryHandle handle;

    [[nodiscard]] int move(const std::string& from, const std::string& to) const
    {
        if (handle.isOpen())
            return FileMove::moveNoReplaceAt(handle.descriptor(), from.c_str(), handle.descriptor(), to.c_str());
        const auto source = childPath(path, from);
        const auto destination = childPath(path, to);
        return FileMove::moveNoReplaceAt(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str());
    }
};

// Folders by path, looked up by the parent part of an item's path without a copy of it.
using RenameFolders = std::map<std::string, RenameFolder, std::less<>>;

// The folder part of a standardized path, as FilePath::parent gives it.
std::string_view parentOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

struct StagedRename {
    const BatchRenamePreviewItem* item = nullptr;
    std::string temporaryName;
    const RenameFolder* folder = nullptr;
};

std::string temporaryName()
{
    const std::string uuid = Uuid::random().uuidString();
    std::string name;
    name.reserve(1 + uuid.size() + BatchRenameService::temporaryNameSuffix.size());
    name.append(1, '.').append(uuid).append(BatchRenameService::temporaryNameSuffix);
    return name;
}

// Phase 1: every item leaves its name for a hidden one of its own, so that any name of the batch
// is free before phase 2 hands them out.
std::vector<StagedRename> moveToTemporaryNames(const std::vector<const BatchRenamePreviewItem*>& actionable,
                                               const RenameFolders& folders,
                                               std::vector<BatchRenameFailure>& failures)
{
    std::vector<StagedRename> staged;
    staged.reserve(actionable.size());
    for (const auto* item : actionable) {
        const auto& folder = folders.find(parentOf(item->sourceURL))->second;
        std::string temporary = temporaryName();
        if (const int error = folder.move(item->originalName, temporary)) {
            failures.push_back({item->sourceURL, errorText(error)});
            continue;
        }
        staged.push_back({item, std::move(temporary), &folder});
    }
    return staged;
}

// Phase 2: each staged item takes its new name, or goes back to its old one.
std::vector<MovedItemPair> moveToNewNames(const std::vector<StagedRename>& staged,
                                          std::vector<BatchRenameFailure>& failures)
{
    std::vector<MovedItemPair> pairs;
    pairs.reserve(staged.size());
    for (const auto& rename : staged) {
        const auto& item = *rename.item;
        const int error = rename.folder->move(rename.temporaryName, item.proposedName);
        if (error == 0) {
            // The preview's paths are standardized already.
            auto& pair = pairs.emplace_back();
            pair.id = Uuid::random();
            pair.sourcePath = item.sourceURL;
            pair.destinationPath = item.destinationURL;
            continue;
        }
        if (const int back = rename.folder->move(rename.temporaryName, item.originalName))
            Log::error(logCategory, "batch rename left " + childPath(rename.folder->path, rename.temporaryName) +
                                        " under its temporary name: " + errorText(back));
        failures.push_back({item.sourceURL, errorText(error)});
    }
    return pairs;
}

}  // namespace

std::string BatchRenameService::toSEOSlug(std::string_view text)
{
    return RenameText::seoSlug(RenameText::decode(text));
}

std::vector<BatchRenamePreviewItem> BatchRenameService::preview(const std::vector<fs::path>& urls,
                                                                const BatchRenameOptions& options) const
{
    const auto sorted = sortedSources(urls);
    std::vector<std::string> paths;
    paths.reserve(sorted.size());
    for (const auto& source : sorted) paths.push_back(source.path);
    return bookmarkManager.withSecurityScopedAccess(accessScope(bookmarkManager, paths, distinctParents(paths)),
                                                    [&] { return buildPreviewItems(sorted, options); });
}

BatchRenameExecutionResult BatchRenameService::execute(const std::vector<fs::path>& urls,
                                                       const BatchRenameOptions& options,
                                                       std::int64_t maxHistoryEntries) const
{
    const auto items = preview(urls, options);
    std::vector<const BatchRenamePreviewItem*> actionable;
    for (const auto& item : items)
        if (item.willChange && !item.hasConflict) actionable.push_back(&item);

    BatchRenameExecutionResult result;
    result.skippedCount = static_cast<int>(items.size() - actionable.size());
    if (actionable.empty()) return result;

    std::vector<std::string> sources;
    sources.reserve(actionable.size());
    for (const auto* item : actionable) sources.push_back(item->sourceURL);
    const auto folderPaths = distinctParents(sources);

    return bookmarkManager.withSecurityScopedAccess(accessScope(bookmarkManager, sources, folderPaths), [&] {
        for (const auto& folder : folderPaths)
            if (::access(folder.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(folder));
        RenameFolders folders;
        for (const auto& folder : folderPaths)
            folders.emplace(folder, RenameFolder{folder, DirectoryHandle::open(folder, true)});

        const auto staged = moveToTemporaryNames(actionable, folders, result.failures);
        auto pairs = moveToNewNames(staged, result.failures);
        result.renamedCount = static_cast<int>(pairs.size());
        if (pairs.empty()) return result;

        // The folder of the first item renamed stands for the batch when it spans several.
        const std::string destinationDirectory = FilePath::parent(pairs.front().destinationPath);
        FileOperationRecord record(FileOperationKind::batchRename, std::move(pairs), destinationDirectory, Dates::now(),
                                   false, result.skippedCount);
        try {
            historyRepository.append(record, maxHistoryEntries);
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("batch rename not recorded in the history: ") + error.what());
        }
        result.record = std::move(record);
        return result;
    });
}

}  // namespace quorvex
