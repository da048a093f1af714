#include "core/services/BatchRenameService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/MediaFileTypes.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/Date.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/RegularFile.hpp"
#include "platform/Uuid.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
    // False when the type came from a folder listing: the identity is then asked for only when
    // a conflict rule needs it.
    bool identityKnown = true;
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

// `folder` is standardized; only the names "." and ".." need resolving. Into `path`, whose
// buffer is reused.
void assignChildPath(std::string& path, std::string_view folder, std::string_view name)
{
    path.clear();
    if (folder != "/") path.append(folder);
    path.append(1, '/').append(name);
    if (name == "." || name == "..") path = FilePath::standardized(path);
}

std::string childPath(std::string_view folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    assignChildPath(path, folder, name);
    return path;
}

// The text in lower case, appended to `lower`.
void appendLowercased(std::string& lower, std::string_view text)
{
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Appended whole, then lowered in place: one growth check rather than one a character.
        const std::size_t start = lower.size();
        lower.append(text);
        for (auto c = lower.begin() + static_cast<std::ptrdiff_t>(start); c != lower.end(); ++c)
            if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        return;
    }
    lower.append(RenameText::encode(RenameText::decode(text).toLower(icu::Locale::getRoot())));
}

std::string lowercased(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    appendLowercased(lower, text);
    return lower;
}

std::string errorText(int error)
{
    return std::generic_category().message(error);
}

// One item of the sorted list, viewing the given URL's text (or its standardized copy).
struct RenameSource {
    std::string_view path;  // standardized
    std::string_view name;
    std::string_view parent;
    bool namedAsFolder = false;  // given with a trailing slash
};

// The folder part of a standardized path, as FilePath::parent gives it.
std::string_view parentOf(std::string_view path)
{
    const auto slash = path.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
}

// The last component of a standardized path, as FilePath::lastComponent gives it.
std::string_view nameOf(std::string_view path)
{
    if (path == "/") return path;
    return path.substr(path.rfind('/') + 1);
}

struct SortedSources {
    std::vector<RenameSource> items;
    // The standardized copies of URLs that were not standard; a deque keeps the views valid.
    std::deque<std::string> standardizedCopies;
};

SortedSources sortedSources(const std::vector<fs::path>& urls)
{
    SortedSources sources;
    std::vector<RenameSource> given;
    given.reserve(urls.size());
    for (const auto& url : urls) {
        const std::string& text = url.native();
        RenameSource source;
        source.path = text;
        if (auto standard = FilePath::standardized(text); standard != text)
            source.path = sources.standardizedCopies.emplace_back(std::move(standard));
        source.name = nameOf(source.path);
        source.parent = parentOf(source.path);
        source.namedAsFolder = text.size() > 1 && text.back() == '/';
        given.push_back(source);
    }

    // All sort keys in one buffer: no allocation per name. The room each key is first given (four
    // bytes a character and a little) is reserved at once: a buffer that outgrows it is copied whole.
    const RenameText::NameOrder order;
    std::string keys;
    std::size_t keyRoom = 0;
    for (const auto& source : given) keyRoom += source.name.size() * 4 + 16;
    keys.reserve(keyRoom);
    std::vector<std::size_t> keyEnds;
    keyEnds.reserve(given.size());
    for (const auto& source : given) {
        order.appendSortKey(source.name, keys);
        keyEnds.push_back(keys.size());
    }
    // Each key beside its item's index, so that a comparison reads no more than the two keys.
    std::vector<std::pair<std::string_view, std::size_t>> sortedKeys;
    sortedKeys.reserve(given.size());
    for (std::size_t index = 0, begin = 0; index < given.size(); begin = keyEnds[index++])
        sortedKeys.emplace_back(std::string_view(keys).substr(begin, keyEnds[index] - begin), index);
    std::stable_sort(sortedKeys.begin(), sortedKeys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    sources.items.reserve(given.size());
    for (const auto& key : sortedKeys) sources.items.push_back(given[key.second]);
    return sources;
}

// The folders holding the items, in order of first appearance.
std::vector<std::string> distinctParents(const std::vector<std::string_view>& paths)
{
    std::vector<std::string> folders;
    std::unordered_set<std::string_view> seen;
    for (const auto path : paths) {
        const auto folder = parentOf(path);
        if (seen.insert(folder).second) folders.emplace_back(folder);
    }
    return folders;
}

// The URLs to open the security scope over for the items and their folders. An authorized folder
// that covers an item covers the item's folder too, unless it is the item itself; so the folders,
// plus the items that are authorized folders themselves, open exactly the scopes the whole list
// would, for one reading of the authorized folders instead of one per item.
std::vector<fs::path> accessScope(const SecurityBookmarkManager& manager, const std::vector<std::string_view>& paths,
                                  const std::vector<std::string>& folders)
{
    const auto authorizedFolders = manager.loadFolders();
    std::unordered_set<std::string_view> authorized;
    for (const auto& folder : authorizedFolders) authorized.insert(folder.path);
    std::vector<fs::path> scope;
    if (!authorized.empty())
        for (const auto path : paths)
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
std::optional<Date> photoDate(const std::string& path, BatchRenameService::CaptureDateReader readCaptureDate)
{
    const RegularFile file = RegularFile::open(path);
    if (!file.isOpen()) return std::nullopt;
    const auto text = readCaptureDate(file);
    if (!text) return std::nullopt;
    const auto first = text->find_first_not_of(" \t\r\n");
    const auto last = text->find_last_not_of(" \t\r\n");
    // An original date that does not parse means the file's dates, not the digitized one.
    return parseMetadataDate(first == std::string::npos ? std::string_view()
                                                        : std::string_view(*text).substr(first, last - first + 1));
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

std::optional<Date> resolveDate(const std::string& path, const ItemStatus& status,
                                BatchRenameService::CaptureDateReader readCaptureDate)
{
    // Only a regular file is opened: a pipe named like a photo would block the preview forever.
    if (readCaptureDate != nullptr && status.isRegularFile &&
        MediaFileTypes::isSupportedExtension(MediaFileTypes::lowerCasedExtension(path)) &&
        !CloudFileMaterializer::isDataless(path)) {
        if (auto taken = photoDate(path, readCaptureDate)) return taken;
    }
    return fileDate(path);
}

std::optional<std::string> formattedDatePrefix(const std::string& path, const ItemStatus& status,
                                               BatchRenameDateSource mode,
                                               BatchRenameService::CaptureDateReader readCaptureDate)
{
    if (mode == BatchRenameDateSource::none) return std::nullopt;
    const auto date = resolveDate(path, status, readCaptureDate);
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
    RuleContext(const BatchRenameOptions& options, BatchRenameService::CaptureDateReader readCaptureDate)
        : options(options), readCaptureDate(readCaptureDate),
          replacement(RenameText::Replacement::make(options.findText, options.replaceText, options.useRegex,
                                                    options.caseSensitive)),
          prefix(RenameText::decode(options.prefix)), suffix(RenameText::decode(options.suffix)),
          separator(RenameText::decode(options.numberSeparator)),
          overrideExtension(RenameText::trimmed(RenameText::decode(options.overrideExtension), u". \t\n\r"))
    {
    }

    const BatchRenameOptions& options;
    BatchRenameService::CaptureDateReader readCaptureDate;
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
    // A rule that is too complex leaves the name; the preview then marks every item.
    if (context.options.includeExtensionInFindReplace && !parts.extension.isEmpty()) {
        icu::UnicodeString joined = parts.base;
        joined.append(u'.').append(parts.extension);
        if (auto replaced = context.replacement->apply(joined)) parts = splitAtExtension(*replaced);
    } else if (auto replaced = context.replacement->apply(parts.base)) {
        parts.base = std::move(*replaced);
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
    // As printf's "%0*lld" writes it (the sign within the width), without parsing a format.
    char digits[20];
    const auto magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const auto length = std::to_chars(digits, std::end(digits), magnitude).ptr - digits;
    char text[32];
    char* out = text;
    if (value < 0) *out++ = '-';
    for (auto zeros = std::clamp(padding, 1, 6) - (out - text) - length; zeros > 0; --zeros) *out++ = '0';
    out = std::copy_n(digits, length, out);
    return icu::UnicodeString(text, static_cast<int32_t>(out - text), icu::UnicodeString::kInvariant);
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
    if (options.datePrefix != BatchRenameDateSource::none)
        if (const auto date =
                formattedDatePrefix(std::string(source.path), status, options.datePrefix, context.readCaptureDate))
            parts.base.insert(0, RenameText::decode(*date));
    if (options.numberingPosition != BatchRenameNumberingPosition::none) {
        const auto numbered = number(static_cast<std::int64_t>(index) + options.startNumber, options.numberPadding);
        if (options.numberingPosition == BatchRenameNumberingPosition::suffix)
            parts.base.append(context.separator).append(numbered);
        else parts.base.insert(0, icu::UnicodeString(numbered).append(context.separator));
    }
    if (!isDirectory && !context.overrideExtension.isEmpty()) parts.extension = context.overrideExtension;

    auto base = RenameText::sanitizedComponent(std::move(parts.base));
    const auto extension = RenameText::sanitizedComponent(std::move(parts.extension));
    if (base.isEmpty()) return std::string(source.name);
    if (extension.isEmpty()) return RenameText::encode(base);
    return RenameText::encode(base.append(u'.').append(extension));
}

// ---- the preview ---------------------------------------------------------------------------

bool isInvalidName(std::string_view name)
{
    return name.empty() || name == "." || name == "..";
}

// Texts side by side in one buffer, each known by its number: no allocation per text.
class TextPool {
public:
    explicit TextPool(std::size_t expectedSize) { texts_.reserve(expectedSize); }

    // The buffer the next text is written into; `finish` makes what was appended one text.
    std::string& buffer() { return texts_; }
    std::size_t finish()
    {
        ends_.push_back(texts_.size());
        return ends_.size() - 1;
    }

    [[nodiscard]] std::string_view operator[](std::size_t number) const
    {
        const std::size_t begin = number == 0 ? 0 : ends_[number - 1];
        return std::string_view(texts_).substr(begin, ends_[number] - begin);
    }

private:
    std::string texts_;
    std::vector<std::size_t> ends_;
};

// One item on its way through the preview.
struct PlannedItem {
    ItemStatus status;
    bool isDirectory = false;
    bool willChange = false;
    std::string proposedName;
    // Numbers in the plan's pool of lower-case paths.
    std::size_t lowerSource = 0;
    std::size_t lowerDestination = 0;
    std::optional<std::string_view> reason;
    // Whether the new name, in lower case, is a name an item of the list leaves (its own
    // included): only such an item has to pass through a temporary name.
    bool takesListedName = false;
};

// The entries of the folders that hold many items of the list, read once: the type of each
// entry spares its item a status query, and the lower-case names tell which new names need no
// query of their own (even a case-insensitive volume finds something at a name only when an
// entry equals it in lower case). Of the lower-case names only hashes are kept: one that matches
// by chance costs a query, nothing more.
class FolderEntries {
public:
    explicit FolderEntries(const std::vector<RenameSource>& sorted)
    {
        std::unordered_map<std::string_view, Items> items;
        for (const auto& source : sorted) {
            auto& folder = items[source.parent];
            ++folder.count;
            folder.nameBytes += source.name.size();
        }
        for (const auto& [folder, held] : items)
            if (held.count >= minimumItems && isSmallEnough(std::string(folder), held.count)) read(folder, held);
    }

    // False only when nothing can stand at `lowerName` in `folder`.
    [[nodiscard]] bool mayHold(std::string_view folder, std::string_view lowerName) const
    {
        const auto listing = listings_.find(folder);
        return listing == listings_.end() || std::binary_search(listing->second.lowerHashes.begin(),
                                                                listing->second.lowerHashes.end(), hashOf(lowerName));
    }

    // The status of the entry `name` of `folder` when the listing tells it (a folder or a regular
    // file listed under exactly that name), with the identity of a regular file where the
    // folder's file system lists true inode numbers.
    [[nodiscard]] std::optional<ItemStatus> listedStatus(std::string_view folder, std::string_view name) const
    {
        const auto listing = listings_.find(folder);
        if (listing == listings_.end()) return std::nullopt;
        const auto& entries = listing->second.entries;
        const std::size_t hash = hashOf(name);
        auto entry = std::lower_bound(entries.begin(), entries.end(), hash,
                                      [](const Entry& e, std::size_t h) { return e.hash < h; });
        for (; entry != entries.end() && entry->hash == hash; ++entry) {
            if (std::string_view(listing->second.names).substr(entry->nameStart, entry->nameLength) != name) continue;
            if (entry->type != DT_DIR && entry->type != DT_REG) return std::nullopt;
            ItemStatus status;
            status.exists = true;
            status.isDirectory = entry->type == DT_DIR;
            status.isRegularFile = entry->type == DT_REG;
            status.identityKnown = status.isRegularFile && listing->second.inodesAreTrue;
            if (status.identityKnown) status.identity = {listing->second.device, entry->inode};
            return status;
        }
        return std::nullopt;
    }

private:
    static constexpr std::size_t minimumItems = 64;

    // What the list holds of one folder: the least its listing holds.
    struct Items {
        std::size_t count = 0;
        std::size_t nameBytes = 0;
    };

    struct Entry {
        std::size_t hash = 0;
        std::size_t nameStart = 0;
        std::size_t nameLength = 0;
        ino_t inode = 0;
        unsigned char type = DT_UNKNOWN;
    };
    struct Listing {
        dev_t device = 0;
        // Whether an entry's listed inode is the one its own status gives. Overlay and network
        // file systems may list another number, and a folder's listed inode is that of the folder
        // beneath when something is mounted on it: only regular files of the local file systems
        // below are taken at their word.
        bool inodesAreTrue = false;
        std::string names;
        std::vector<Entry> entries;  // by hash of the exact name
        std::vector<std::size_t> lowerHashes;
    };

    static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }

    static bool listsTrueInodes(decltype(statfs::f_type) type)
    {
        constexpr decltype(type) ext = 0xEF53, xfs = 0x58465342, btrfs = 0x9123683E, tmpfs = 0x01021994;
        return type == ext || type == xfs || type == btrfs || type == tmpfs;
    }

    // A listing far longer than the items it serves costs more than querying each name.
    static bool isSmallEnough(const std::string& folder, std::size_t items)
    {
        struct stat status {};
        if (::stat(folder.c_str(), &status) != 0) return false;
        return static_cast<std::size_t>(status.st_size) / 16 <= items * 8;
    }

    void read(std::string_view folder, const Items& items)
    {
        DIR* directory = ::opendir(std::string(folder).c_str());
        if (directory == nullptr) return;
        Listing listing;
        // Room for the items' own entries and "." and ".." at once: growing copies each buffer
        // into fresh pages.
        listing.names.reserve(items.nameBytes + 3);
        listing.entries.reserve(items.count + 2);
        listing.lowerHashes.reserve(items.count + 2);
        struct stat folderStatus {};
        struct statfs volume {};
        if (::fstat(::dirfd(directory), &folderStatus) == 0 && ::fstatfs(::dirfd(directory), &volume) == 0) {
            listing.device = folderStatus.st_dev;
            listing.inodesAreTrue = listsTrueInodes(volume.f_type);
        }
        std::string lower;
        errno = 0;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name = entry->d_name;
            listing.entries.push_back({hashOf(name), listing.names.size(), name.size(), entry->d_ino, entry->d_type});
            listing.names.append(name);
            lower.clear();
            appendLowercased(lower, name);
            listing.lowerHashes.push_back(hashOf(lower));
        }
        const bool complete = errno == 0;
        ::closedir(directory);
        if (!complete) return;
        std::sort(listing.entries.begin(), listing.entries.end(),
                  [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
        std::sort(listing.lowerHashes.begin(), listing.lowerHashes.end());
        listings_.emplace(folder, std::move(listing));
    }

    std::unordered_map<std::string_view, Listing> listings_;
};

// The preview of every item, with the lower-case paths the conflict rules compare.
struct Plan {
    std::vector<PlannedItem> items;
    TextPool lowerPaths;
    bool findRuleTooComplex = false;
};

// How often each lower-case path of a plan is an item's destination, and whether it is an item's
// source. Slots of their own in one table rather than a node for each of twice as many paths as
// items: that spares a batch of thousands an allocation a path and the fresh pages they take.
class PathUses {
public:
    struct Use {
        std::int32_t targets = 0;
        bool isSource = false;
    };

    // Room for `count` paths, the table at most two thirds full.
    PathUses(const TextPool& paths, std::size_t count) : paths_(paths), slots_(std::bit_ceil(count + count / 2 + 1)) {}

    // The use of the path of that number in the pool, counted as one path with every equal text.
    Use& operator[](std::size_t number)
    {
        const std::string_view path = paths_[number];
        const std::size_t hash = std::hash<std::string_view>()(path);
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.numberAfter == 0) {
                slot = {tag, static_cast<std::uint32_t>(number + 1), {}};
                return slot.use;
            }
            if (slot.tag == tag && paths_[slot.numberAfter - 1] == path) return slot.use;
        }
    }

private:
    struct Slot {
        std::uint32_t tag = 0;          // high bits of the path's hash
        std::uint32_t numberAfter = 0;  // the path's number + 1; 0 while free
        Use use;
    };

    const TextPool& paths_;
    std::vector<Slot> slots_;
};

// Each item's status, new name and the lower-case forms of its paths.
Plan planItems(const std::vector<RenameSource>& sorted, const FolderEntries& entries, const RuleContext& context)
{
    std::unordered_map<std::string_view, std::string> lowerFolders;
    // Two lower-case paths an item, the new one a little longer than the old as a rule.
    std::size_t pathBytes = 0;
    for (const auto& source : sorted) pathBytes += 2 * source.path.size() + 32;
    Plan plan{std::vector<PlannedItem>(sorted.size()), TextPool(pathBytes)};
    std::string path;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        auto& item = plan.items[index];
        path.assign(source.path);
        const auto listed = entries.listedStatus(source.parent, source.name);
        item.status = listed ? *listed : statusOf(path);
        item.isDirectory = item.status.exists ? item.status.isDirectory : source.namedAsFolder;
        item.proposedName = computeProposedName(source, item.status, item.isDirectory, index, context);
        item.willChange = item.proposedName != source.name;

        auto lowerFolder = lowerFolders.find(source.parent);
        if (lowerFolder == lowerFolders.end())
            lowerFolder = lowerFolders.emplace(source.parent, lowercased(source.parent)).first;
        // As childPath writes them; names of the list hold no slash, "." or "..".
        const auto appendLowerChild = [&](std::string_view name) {
            auto& lower = plan.lowerPaths.buffer();
            if (lowerFolder->second != "/") lower.append(lowerFolder->second);
            lower.push_back('/');
            appendLowercased(lower, name);
            return plan.lowerPaths.finish();
        };
        item.lowerSource = appendLowerChild(source.name);
        if (isInvalidName(item.proposedName)) {
            assignChildPath(path, source.parent, item.proposedName);
            appendLowercased(plan.lowerPaths.buffer(), path);
            item.lowerDestination = plan.lowerPaths.finish();
        } else {
            item.lowerDestination = appendLowerChild(item.proposedName);
        }
    }
    plan.findRuleTooComplex = context.replacement && context.replacement->isTooComplex();
    return plan;
}

// The conflict rules, the first that applies deciding.
void classify(const std::vector<RenameSource>& sorted, const FolderEntries& entries, Plan& plan)
{
    auto& planned = plan.items;
    if (plan.findRuleTooComplex) {
        for (auto& item : planned) item.reason = BatchRenameService::tooComplexReason;
        return;
    }
    PathUses uses(plan.lowerPaths, planned.size() * 2);
    for (const auto& item : planned) {
        uses[item.lowerSource].isSource = true;
        ++uses[item.lowerDestination].targets;
    }

    // An item whose type came from a listing is asked for its identity now.
    std::string path;
    const auto knowIdentity = [&](std::size_t index) {
        auto& status = planned[index].status;
        if (status.identityKnown) return;
        path.assign(sorted[index].path);
        struct stat identity {};
        status.identityKnown = true;
        if (::lstat(path.c_str(), &identity) != 0) status.exists = false;
        else status.identity = {identity.st_dev, identity.st_ino};
    };

    // The first item of each file, made only when something stands at a new name.
    std::optional<std::unordered_map<FileIdentity, std::size_t, FileIdentityHash>> listedItems;
    const auto firstListed = [&](const FileIdentity& identity) {
        if (!listedItems) {
            listedItems.emplace(planned.size());
            for (std::size_t index = 0; index < planned.size(); ++index) {
                knowIdentity(index);
                if (planned[index].status.exists) listedItems->try_emplace(planned[index].status.identity, index);
            }
        }
        const auto found = listedItems->find(identity);
        return found == listedItems->end() ? std::optional<std::size_t>() : found->second;
    };

    // The items whose new name is held by another item of the list until that one leaves it.
    std::vector<std::vector<std::size_t>> waitingFor(planned.size());
    std::string destination;
    for (std::size_t index = 0; index < planned.size(); ++index) {
        auto& item = planned[index];
        const std::string_view lowerDestination = plan.lowerPaths[item.lowerDestination];
        const PathUses::Use& use = uses[item.lowerDestination];
        item.takesListedName = use.isSource;
        if (isInvalidName(item.proposedName)) {
            item.reason = BatchRenameService::invalidFilenameReason;
        } else if (use.targets > 1) {
            item.reason = BatchRenameService::duplicateTargetReason;
        } else if (item.willChange) {
            const auto& parent = sorted[index].parent;
            if (!entries.mayHold(parent, nameOf(lowerDestination))) continue;
            // Something at the new name is no conflict only when it is this very item reached by
            // another letter case (a case-insensitive volume), or an item of the list that leaves
            // its name. A different file whose name differs only in letter case is a conflict: on
            // a case-sensitive volume the rename would meet it.
            assignChildPath(destination, parent, item.proposedName);
            const ItemStatus occupant = statusOf(destination);
            if (!occupant.exists) continue;
            knowIdentity(index);
            if (lowerDestination == plan.lowerPaths[item.lowerSource] && item.status.exists &&
                occupant.identity == item.status.identity)
                continue;
            const auto listed = firstListed(occupant.identity);
            if (use.isSource && listed && *listed != index) waitingFor[*listed].push_back(index);
            else item.reason = BatchRenameService::alreadyExistsReason;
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
            planned[waiting].reason = BatchRenameService::alreadyExistsReason;
            staying.push_back(waiting);
        }
    }
}

// What the preview learnt of an item that its execution uses.
struct ItemFacts {
    // Whether its new name is one an item of the list leaves.
    bool takesListedName = false;
    // Where the listing or a status query told it already.
    std::optional<RecordedIdentity> identity;
};

ItemFacts factsOf(const PlannedItem& item)
{
    ItemFacts facts;
    facts.takesListedName = item.takesListedName;
    if (item.status.exists && item.status.identityKnown)
        facts.identity = RecordedIdentity{item.status.identity.device, item.status.identity.inode};
    return facts;
}

// Every item's new name and conflict.
Plan plannedPreview(const std::vector<RenameSource>& sorted, const RuleContext& context)
{
    const FolderEntries entries(sorted);
    auto plan = planItems(sorted, entries, context);
    classify(sorted, entries, plan);
    return plan;
}

std::vector<BatchRenamePreviewItem> previewRecords(const std::vector<RenameSource>& sorted, Plan& plan)
{
    std::vector<BatchRenamePreviewItem> records;
    records.reserve(sorted.size());
    std::string sourcePath;
    std::string destination;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        auto& item = plan.items[index];
        sourcePath.assign(source.path);
        assignChildPath(destination, source.parent, item.proposedName);
        const bool conflict = item.reason.has_value();
        records.emplace_back(sourcePath, std::string(source.name), std::move(item.proposedName), destination,
                             item.isDirectory, item.willChange, conflict,
                             conflict ? std::optional<std::string>(*item.reason) : std::nullopt);
    }
    return records;
}

// An item of the preview as the execution takes it: the record's paths (standardized already)
// without the record's copies of them.
struct ExecutionItem {
    std::string sourceURL;
    std::string proposedName;
    std::string destinationURL;
    bool isActionable = false;  // changes, without a conflict
    ItemFacts facts;

    // Its name: the end of `sourceURL`, so it is terminated and the renames need no copy of it.
    [[nodiscard]] std::string_view originalName() const { return nameOf(sourceURL); }
};

std::vector<ExecutionItem> executionItems(const std::vector<RenameSource>& sorted, Plan& plan)
{
    std::vector<ExecutionItem> items(sorted.size());
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        auto& planned = plan.items[index];
        auto& item = items[index];
        item.isActionable = planned.willChange && !planned.reason;
        if (!item.isActionable) continue;
        item.sourceURL.assign(source.path);
        item.proposedName = std::move(planned.proposedName);
        assignChildPath(item.destinationURL, source.parent, item.proposedName);
        item.facts = factsOf(planned);
    }
    return items;
}

// The preview of the URLs under security-scoped access, made into rows by `rows(sorted, plan)`.
template <typename Rows>
auto previewed(const BatchRenameService& service, const std::vector<fs::path>& urls, const BatchRenameOptions& options,
               Rows&& rows)
{
    const auto& bookmarkManager = service.bookmarkManager;
    const auto sorted = sortedSources(urls);
    std::vector<std::string_view> paths;
    paths.reserve(sorted.items.size());
    for (const auto& source : sorted.items) paths.push_back(source.path);
    const auto securityScope = bookmarkManager.access(accessScope(bookmarkManager, paths, distinctParents(paths)));
    const RuleContext context(options, service.captureDateReader);
    auto plan = plannedPreview(sorted.items, context);
    return rows(sorted.items, plan);
}

// ---- the execution -------------------------------------------------------------------------

// A folder items are renamed in. Pinned by a descriptor where it can be opened, so that both
// phases act in the folder as it was when the batch began even if a link is put in place of its
// path; reached by path where it cannot be read (a write-only drop folder).
struct RenameFolder {
    std::string path;
    DirectoryHandle handle;

    // Each name ends where a string of its own ends: its data is taken as a C string.
    [[nodiscard]] int move(std::string_view from, std::string_view to) const
    {
        if (handle.isOpen())
            return FileMove::moveNoReplaceAt(handle.descriptor(), from.data(), handle.descriptor(), to.data());
        const auto source = childPath(path, from);
        const auto destination = childPath(path, to);
        return FileMove::moveNoReplaceAt(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str());
    }
};

// Folders by path, looked up by the parent part of an item's path without a copy of it.
using RenameFolders = std::map<std::string, RenameFolder, std::less<>>;

// An item to rename, the hidden name it may wait under between the phases, and what it is.
struct PlannedRename {
    ExecutionItem* item = nullptr;
    bool takesListedName = false;
    const RenameFolder* folder = nullptr;
    std::string temporaryName;
    std::optional<RecordedIdentity> identity;
    // Whether it went to the hidden name in phase 1 (else it took its new name at once).
    bool waits = false;
};

std::string temporaryName()
{
    const std::string uuid = Uuid::random().uuidString();
    std::string name;
    name.reserve(1 + uuid.size() + BatchRenameService::temporaryNameSuffix.size());
    name.append(1, '.').append(uuid).append(BatchRenameService::temporaryNameSuffix);
    return name;
}

// Every hidden name is chosen before the first rename, so that the journal knows them all.
std::vector<PlannedRename> planRenames(const std::vector<ExecutionItem*>& actionable, const RenameFolders& folders)
{
    std::vector<PlannedRename> planned;
    planned.reserve(actionable.size());
    for (auto* item : actionable) {
        const auto& folder = folders.find(parentOf(item->sourceURL))->second;
        auto identity = item->facts.identity;
        if (!identity)
            identity = folder.handle.isOpen()
                           ? RenameJournal::identityAt(folder.handle.descriptor(), std::string(item->originalName()))
                           : RenameJournal::identityAt(AT_FDCWD, item->sourceURL);
        planned.push_back({item, item->facts.takesListedName, &folder, temporaryName(), std::move(identity)});
    }
    return planned;
}

std::vector<RenameJournal::EntryView> journalEntries(const std::vector<PlannedRename>& planned)
{
    std::vector<RenameJournal::EntryView> entries;
    entries.reserve(planned.size());
    for (const auto& rename : planned)
        entries.push_back({rename.item->sourceURL, rename.folder->path, rename.temporaryName,
                           rename.item->destinationURL, rename.identity});
    return entries;
}

// Phase 1: every item leaves its name for a hidden one of its own, so that any name of the batch
// is free before phase 2 hands them out.
//
// An item whose new name no item of the list leaves needs no such wait: nothing the batch moves
// can stand there, and the no-replace rename meets whatever else does just as phase 2 would. In
// a pinned folder it takes the name at once, which halves the renames of a plain batch; if that
// fails, it goes the two phases, and they fail or succeed as they would have.
std::vector<PlannedRename*> moveToTemporaryNames(std::vector<PlannedRename>& planned,
                                                 std::vector<BatchRenameFailure>& failures)
{
    std::vector<PlannedRename*> staged;
    staged.reserve(planned.size());
    for (auto& rename : planned) {
        const auto& item = *rename.item;
        const auto& folder = *rename.folder;
        if (!rename.takesListedName && folder.handle.isOpen() &&
            folder.move(item.originalName(), item.proposedName) == 0) {
            RenameJournal::noteRename();
            staged.push_back(&rename);
            continue;
        }
        if (const int error = folder.move(item.originalName(), rename.temporaryName)) {
            failures.push_back({item.sourceURL, errorText(error)});
            continue;
        }
        RenameJournal::noteRename();
        rename.waits = true;
        staged.push_back(&rename);
    }
    return staged;
}

// Phase 2: each waiting item takes its new name, or goes back to its old one; where both are
// taken meanwhile it stays under its hidden name, and the failure says where.
std::vector<MovedItemPair> moveToNewNames(const std::vector<PlannedRename*>& staged,
                                          std::vector<BatchRenameFailure>& failures)
{
    std::vector<MovedItemPair> pairs;
    pairs.reserve(staged.size());
    for (const auto* rename : staged) {
        auto& item = *rename->item;
        const int error = rename->waits ? rename->folder->move(rename->temporaryName, item.proposedName) : 0;
        if (error == 0) {
            if (rename->waits) RenameJournal::noteRename();
            // The preview's paths are standardized already, and the item is done with them.
            auto& pair = pairs.emplace_back();
            pair.id = Uuid::random();
            pair.sourcePath = std::move(item.sourceURL);
            pair.destinationPath = std::move(item.destinationURL);
            pair.identity = rename->identity;
            continue;
        }
        auto reason = errorText(error);
        if (const int back = rename->folder->move(rename->temporaryName, item.originalName())) {
            const auto hidden = childPath(rename->folder->path, rename->temporaryName);
            Log::error(logCategory, "batch rename left " + hidden + " under its temporary name: " + errorText(back));
            reason += "; the item is kept as " + hidden;
        }
        failures.push_back({item.sourceURL, std::move(reason)});
    }
    return pairs;
}

}  // namespace

BatchRenameService::BatchRenameService(SecurityBookmarkManager bookmarkManager,
                                       OperationHistoryRepository historyRepository,
                                       CaptureDateReader captureDateReader)
    : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository)),
      captureDateReader(captureDateReader)
{
    RenameJournal::recoverInterrupted(this->historyRepository);
}

std::string BatchRenameService::toSEOSlug(std::string_view text)
{
    return RenameText::seoSlug(RenameText::decode(text));
}

std::vector<BatchRenamePreviewItem> BatchRenameService::preview(const std::vector<fs::path>& urls,
                                                                const BatchRenameOptions& options) const
{
    return previewed(*this, urls, options, previewRecords);
}

BatchRenameExecutionResult BatchRenameService::execute(const std::vector<fs::path>& urls,
                                                       const BatchRenameOptions& options,
                                                       std::int64_t maxHistoryEntries) const
{
    auto items = previewed(*this, urls, options, executionItems);
    std::vector<ExecutionItem*> actionable;
    for (auto& item : items)
        if (item.isActionable) actionable.push_back(&item);

    BatchRenameExecutionResult result;
    result.skippedCount = static_cast<int>(items.size() - actionable.size());
    if (actionable.empty()) return result;

    std::vector<std::string_view> sources;
    sources.reserve(actionable.size());
    for (const auto* item : actionable) sources.push_back(item->sourceURL);
    const auto folderPaths = distinctParents(sources);

    const auto securityScope = bookmarkManager.access(accessScope(bookmarkManager, sources, folderPaths));
    for (const auto& folder : folderPaths)
        if (::access(folder.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(folder));
    RenameFolders folders;
    for (const auto& folder : folderPaths)
        folders.emplace(folder, RenameFolder{folder, DirectoryHandle::open(folder, true)});

    auto planned = planRenames(actionable, folders);
    const Uuid recordId = Uuid::random();
    RenameJournal journal(historyRepository, RenameJournal::Kind::batchRename, recordId, journalEntries(planned),
                          result.skippedCount, maxHistoryEntries);
    const auto staged = moveToTemporaryNames(planned, result.failures);
    journal.enterSecondPhase();
    auto pairs = moveToNewNames(staged, result.failures);
    result.renamedCount = static_cast<int>(pairs.size());
    if (pairs.empty()) {
        journal.finish();
        return result;
    }

    // The folder of the first item renamed stands for the batch when it spans several.
    const std::string destinationDirectory = FilePath::parent(pairs.front().destinationPath);
    FileOperationRecord record(FileOperationKind::batchRename, std::move(pairs), destinationDirectory, Dates::now(),
                               false, result.skippedCount, recordId);
    try {
        historyRepository.append(record, maxHistoryEntries);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("batch rename not recorded in the history: ") + error.what());
    }
    journal.finish();
    result.record = std::move(record);
    return result;
}

}  // namespace quorvex
