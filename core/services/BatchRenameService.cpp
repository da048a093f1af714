#include "core/services/BatchRenameService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/IdentitiesReadAhead.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/JournalRecovery.hpp"
#include "core/services/MediaFileTypes.hpp"
#include "core/services/NameLimits.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/HistoryWrite.hpp"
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
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <limits>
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
// Recovery knows the hidden names by their end.
static_assert(BatchRenameService::temporaryNameSuffix == RenameJournal::hiddenNameSuffixes[0]);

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
    FileIdentity identity;
    bool exists = false;
    // A link counts as what it leads to, as the file manager shows it.
    bool isDirectory = false;
    bool isRegularFile = false;
    // False when the type came from a folder listing: the identity is then asked for only when
    // a conflict rule needs it.
    bool identityKnown = true;
};

ItemStatus statusOf(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return {};
    ItemStatus item{{status.st_dev, status.st_ino}, true, S_ISDIR(status.st_mode), S_ISREG(status.st_mode)};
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
    RenameText::appendEncoded(lower, RenameText::decode(text).toLower(icu::Locale::getRoot()));
}

std::string lowercased(std::string_view text)
{
    std::string lower;
    lower.reserve(text.size());
    appendLowercased(lower, text);
    return lower;
}

std::string errorText(int error) { return std::generic_category().message(error); }

// Where the last component of a standardized path begins (0 for "/" itself).
std::size_t nameStart(std::string_view path)
{
    if (path.size() <= 1) return 0;
    const void* slash = ::memrchr(path.data(), '/', path.size());
    return slash == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(slash) - path.data()) + 1;
}

// The folder of a standardized path whose name begins at `start`, as FilePath::parent gives it.
std::string_view parentBefore(std::string_view path, std::size_t start)
{
    return start <= 1 ? std::string_view("/") : path.substr(0, start - 1);
}

// The folder part of a standardized path, as FilePath::parent gives it.
std::string_view parentOf(std::string_view path) { return parentBefore(path, nameStart(path)); }

// The last component of a standardized path, as FilePath::lastComponent gives it.
std::string_view nameOf(std::string_view path) { return path.substr(nameStart(path)); }

// One item of the sorted list, viewing the given URL's text (or its standardized copy). A batch
// of thousands keeps a small list: its name and folder are the parts of its path.
struct RenameSource {
    std::string_view path;  // standardized
    std::uint32_t nameStart = 0;
    bool namedAsFolder = false;  // given with a trailing slash

    RenameSource(std::string_view path, bool namedAsFolder)
        : path(path), nameStart(static_cast<std::uint32_t>(quorvex::nameStart(path))), namedAsFolder(namedAsFolder)
    {
    }

    [[nodiscard]] std::string_view name() const { return path.substr(nameStart); }
    [[nodiscard]] std::string_view parent() const { return parentBefore(path, nameStart); }
};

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
        const bool namedAsFolder = text.size() > 1 && text.back() == '/';
        if (auto standard = FilePath::standardized(text); standard != text)
            given.emplace_back(sources.standardizedCopies.emplace_back(std::move(standard)), namedAsFolder);
        else given.emplace_back(text, namedAsFolder);
    }

    // All sort keys in one buffer: no allocation per name. The room each key is first given (four
    // bytes a character and a little) is reserved at once: a buffer that outgrows it is copied whole.
    const RenameText::NameOrder order;
    std::string keys;
    std::size_t keyRoom = 0;
    for (const auto& source : given) keyRoom += source.name().size() * 4 + 16;
    keys.reserve(keyRoom);
    // Each key, where it lies in the buffer, beside its item's index, so that a comparison reads
    // no more than the two keys.
    struct SortKey {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t index = 0;
    };
    std::vector<SortKey> sortKeys;
    sortKeys.reserve(given.size());
    for (std::size_t index = 0; index < given.size(); ++index) {
        const auto begin = keys.size();
        order.appendSortKey(given[index].name(), keys);
        sortKeys.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(keys.size()),
                            static_cast<std::uint32_t>(index)});
    }
    const std::string_view allKeys = keys;
    std::stable_sort(sortKeys.begin(), sortKeys.end(), [&](const SortKey& a, const SortKey& b) {
        return allKeys.substr(a.begin, a.end - a.begin) < allKeys.substr(b.begin, b.end - b.begin);
    });
    // The list put in that order where it stands: position `at` takes the item at its key's index,
    // along each cycle of the order, and a key that is done is marked so.
    constexpr auto done = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t start = 0; start < sortKeys.size(); ++start) {
        if (sortKeys[start].index == done) continue;
        const RenameSource first = given[start];
        for (std::size_t at = start;;) {
            const std::size_t from = std::exchange(sortKeys[at].index, done);
            if (from == start) {
                given[at] = first;
                break;
            }
            given[at] = given[from];
            at = from;
        }
    }
    sources.items = std::move(given);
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
std::vector<std::string_view> accessScope(const SecurityBookmarkManager& manager,
                                          const std::vector<std::string_view>& paths,
                                          const std::vector<std::string>& folders)
{
    const auto authorizedFolders = manager.loadFolders();
    std::unordered_set<std::string_view> authorized;
    for (const auto& folder : authorizedFolders) authorized.insert(folder.path);
    std::vector<std::string_view> scope;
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
    RuleContext(const BatchRenameOptions& options, const BatchRenameService& service, std::stop_token stop)
        : options(options), readCaptureDate(service.captureDateReader),
          matchBudget(service.clock, service.previewMatchBudget, std::move(stop)),
          replacement(RenameText::Replacement::make(options.findText, options.replaceText, options.useRegex,
                                                    options.caseSensitive, &matchBudget)),
          prefix(RenameText::decode(options.prefix)), suffix(RenameText::decode(options.suffix)),
          separator(RenameText::decode(options.numberSeparator)),
          overrideExtension(RenameText::trimmed(RenameText::decode(options.overrideExtension), u". \t\n\r"))
    {
    }

    const BatchRenameOptions& options;
    BatchRenameService::CaptureDateReader readCaptureDate;
    // Before the replacement, which holds it.
    RenameText::MatchBudget matchBudget;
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

// Appended to `name`.
void appendProposedName(std::string& name, const RenameSource& source, const ItemStatus& status, bool isDirectory,
                        std::size_t index, const RuleContext& context)
{
    const auto& options = context.options;
    NameParts parts = splitName(RenameText::decode(source.name()), isDirectory);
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
    if (base.isEmpty()) name.append(source.name());
    else if (extension.isEmpty()) RenameText::appendEncoded(name, base);
    else RenameText::appendEncoded(name, base.append(u'.').append(extension));
}

// ---- the preview ---------------------------------------------------------------------------

bool isInvalidName(std::string_view name) { return name.empty() || name == "." || name == ".."; }

// Texts side by side in one buffer, each known by its number: no allocation per text.
class TextPool {
public:
    TextPool(std::size_t expectedSize, std::size_t expectedCount)
    {
        texts_.reserve(expectedSize);
        ends_.reserve(expectedCount);
    }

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
    // Whether the new name, in lower case, is a name an item of the list leaves (its own
    // included): only such an item has to pass through a temporary name.
    bool takesListedName = false;
    // Numbers in the plan's pools: of its new name, and of the lower-case forms of its paths.
    std::uint32_t proposedName = 0;
    std::uint32_t lowerSource = 0;
    std::uint32_t lowerDestination = 0;
    // Absent without a conflict.
    std::optional<BatchRenameConflict> reason;

    [[nodiscard]] bool hasConflict() const { return reason.has_value(); }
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
        // Items of one folder mostly come one after another: the folder is looked up when it changes.
        std::optional<std::string_view> lastParent;
        Items* folder = nullptr;
        for (const auto& source : sorted) {
            const auto parent = source.parent();
            if (parent != lastParent) {
                folder = &items[parent];
                lastParent = parent;
            }
            ++folder->count;
            folder->nameBytes += source.name().size();
        }
        for (const auto& [folder, held] : items)
            if (held.count >= minimumItems && isSmallEnough(std::string(folder), held.count)) read(folder, held);
    }

    // False only when nothing can stand at `lowerName` in `folder`.
    [[nodiscard]] bool mayHold(std::string_view folder, std::string_view lowerName) const
    {
        const auto* listing = listingOf(folder);
        return listing == nullptr ||
               std::binary_search(listing->lowerHashes.begin(), listing->lowerHashes.end(), hashOf(lowerName));
    }

    // The status of the entry `name` of `folder` when the listing tells it (a folder or a regular
    // file listed under exactly that name), with the identity of a regular file where the
    // folder's file system lists true inode numbers.
    [[nodiscard]] std::optional<ItemStatus> listedStatus(std::string_view folder, std::string_view name) const
    {
        const auto* listing = listingOf(folder);
        if (listing == nullptr) return std::nullopt;
        const auto& entries = listing->entries;
        const std::size_t hash = hashOf(name);
        auto entry = std::lower_bound(entries.begin(), entries.end(), hash,
                                      [](const Entry& e, std::size_t h) { return e.hash < h; });
        for (; entry != entries.end() && entry->hash == hash; ++entry) {
            if (std::string_view(listing->names).substr(entry->nameStart, entry->nameLength) != name) continue;
            if (entry->type != DT_DIR && entry->type != DT_REG) return std::nullopt;
            ItemStatus status;
            status.exists = true;
            status.isDirectory = entry->type == DT_DIR;
            status.isRegularFile = entry->type == DT_REG;
            status.identityKnown = status.isRegularFile && listing->inodesAreTrue;
            if (status.identityKnown) status.identity = {listing->device, entry->inode};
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
        ino_t inode = 0;
        std::uint32_t nameStart = 0;
        std::uint16_t nameLength = 0;  // a name has at most 255 bytes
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
            listing.entries.push_back({hashOf(name), entry->d_ino, static_cast<std::uint32_t>(listing.names.size()),
                                       static_cast<std::uint16_t>(name.size()), entry->d_type});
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

    // The listing of `folder`, if it was read. Items of one folder mostly come one after another:
    // the last one asked for is kept.
    [[nodiscard]] const Listing* listingOf(std::string_view folder) const
    {
        if (folder != lastFolder_) {
            const auto found = listings_.find(folder);
            lastFolder_ = folder;
            lastListing_ = found == listings_.end() ? nullptr : &found->second;
        }
        return lastListing_;
    }

    std::unordered_map<std::string_view, Listing> listings_;
    mutable std::optional<std::string_view> lastFolder_;
    mutable const Listing* lastListing_ = nullptr;
};

// The preview of every item, with the lower-case paths the conflict rules compare.
struct Plan {
    std::vector<PlannedItem> items;
    TextPool proposedNames;
    TextPool lowerPaths;  // written by LowerPaths
    bool findRuleTooComplex = false;

    [[nodiscard]] std::string_view proposedName(const PlannedItem& item) const
    {
        return proposedNames[item.proposedName];
    }
};

// How often each lower-case path of a plan is an item's destination, and whether it is an item's
// source. Slots of their own in one table rather than a node for each of twice as many paths as
// items: that spares a batch of thousands an allocation a path and the fresh pages they take.
class PathUses {
public:
    // Four bytes, so that a slot takes twelve.
    struct Use {
        std::uint32_t targets : 31 = 0;
        std::uint32_t isSource : 1 = 0;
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

// Lower-case paths as the conflict rules compare them: each is kept as the number of its folder in
// lower case and its name in lower case, two of which are equal exactly when the whole lower-case
// paths are (a name holds no slash, and letter case maps each side of a slash alone). A batch of
// thousands of items in one folder keeps that folder's text once.
class LowerPaths {
public:
    explicit LowerPaths(TextPool& pool) : pool_(pool) {}

    // The path of `name` in `folder` (the same folder as the last time, as a rule).
    std::size_t add(std::string_view folder, std::string_view name)
    {
        if (folder != lastFolder_) {
            lastFolder_ = folder;
            auto found = numbers_.find(folder);
            if (found == numbers_.end()) found = numbers_.emplace(folder, number(lowercased(folder))).first;
            lastNumber_ = found->second;
        }
        return added(lastNumber_, name);
    }
    // A path as it stands: split at its last slash ("/" is the folder "/" and the name "").
    std::size_t add(std::string_view path)
    {
        const auto slash = path.rfind('/');
        const auto folder =
            slash == 0 || slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash);
        return added(number(lowercased(folder)), path.substr(slash == std::string_view::npos ? 0 : slash + 1));
    }

    // The lower-case name within a path's text in the pool.
    [[nodiscard]] static std::string_view nameOf(std::string_view lowerPath) { return lowerPath.substr(numberSize); }

private:
    static constexpr std::size_t numberSize = sizeof(std::uint32_t);

    std::uint32_t number(std::string lowerFolder)
    {
        return byLowerText_.try_emplace(std::move(lowerFolder), static_cast<std::uint32_t>(byLowerText_.size()))
            .first->second;
    }
    std::size_t added(std::uint32_t folder, std::string_view name)
    {
        auto& text = pool_.buffer();
        char bytes[numberSize];
        std::memcpy(bytes, &folder, numberSize);
        text.append(bytes, numberSize);
        appendLowercased(text, name);
        return pool_.finish();
    }

    TextPool& pool_;
    std::unordered_map<std::string, std::uint32_t> byLowerText_;
    std::unordered_map<std::string_view, std::uint32_t> numbers_;  // by the folder as given
    std::optional<std::string_view> lastFolder_;
    std::uint32_t lastNumber_ = 0;
};

// Each item's status, new name and the lower-case forms of its paths.
Plan planItems(const std::vector<RenameSource>& sorted, const FolderEntries& entries, const RuleContext& context)
{
    // A new name a little longer than the old as a rule; two lower-case names an item.
    std::size_t nameBytes = 0;
    for (const auto& source : sorted) nameBytes += source.name().size() + 16;
    Plan plan{std::vector<PlannedItem>(sorted.size()), TextPool(nameBytes, sorted.size()),
              TextPool(2 * nameBytes, 2 * sorted.size())};
    LowerPaths lowerPaths(plan.lowerPaths);
    std::string path;
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        if (context.matchBudget.isStopRequested()) throw CancellationError();
        const auto& source = sorted[index];
        auto& item = plan.items[index];
        const auto listed = entries.listedStatus(source.parent(), source.name());
        if (listed) {
            item.status = *listed;
        } else {
            path.assign(source.path);
            item.status = statusOf(path);
        }
        item.isDirectory = item.status.exists ? item.status.isDirectory : source.namedAsFolder;
        appendProposedName(plan.proposedNames.buffer(), source, item.status, item.isDirectory, index, context);
        item.proposedName = static_cast<std::uint32_t>(plan.proposedNames.finish());
        const auto proposedName = plan.proposedName(item);
        item.willChange = proposedName != source.name();

        item.lowerSource = static_cast<std::uint32_t>(lowerPaths.add(source.parent(), source.name()));
        if (isInvalidName(proposedName)) {
            // Where childPath puts it.
            assignChildPath(path, source.parent(), proposedName);
            item.lowerDestination = static_cast<std::uint32_t>(lowerPaths.add(path));
        } else {
            item.lowerDestination = static_cast<std::uint32_t>(lowerPaths.add(source.parent(), proposedName));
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
        for (auto& item : planned) item.reason = BatchRenameConflict::tooComplex;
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

    // The items whose new name is held by another item of the list until that one leaves it, as
    // (the holder, the one waiting): few of a batch, if any.
    std::vector<std::pair<std::size_t, std::size_t>> waitingFor;
    std::string destination;
    for (std::size_t index = 0; index < planned.size(); ++index) {
        auto& item = planned[index];
        const std::string_view proposedName = plan.proposedName(item);
        const std::string_view lowerDestination = plan.lowerPaths[item.lowerDestination];
        const PathUses::Use& use = uses[item.lowerDestination];
        item.takesListedName = use.isSource;
        if (isInvalidName(proposedName)) {
            item.reason = BatchRenameConflict::invalidFilename;
        } else if (NameLimits::isTooLong(proposedName)) {
            item.reason = BatchRenameConflict::nameTooLong;
        } else if (use.targets > 1) {
            item.reason = BatchRenameConflict::duplicateTarget;
        } else if (item.willChange) {
            const auto parent = sorted[index].parent();
            if (!entries.mayHold(parent, LowerPaths::nameOf(lowerDestination))) continue;
            // Something at the new name is no conflict only when it is this very item reached by
            // another letter case (a case-insensitive volume), or an item of the list that leaves
            // its name. A different file whose name differs only in letter case is a conflict: on
            // a case-sensitive volume the rename would meet it.
            assignChildPath(destination, parent, proposedName);
            const ItemStatus occupant = statusOf(destination);
            if (!occupant.exists) continue;
            knowIdentity(index);
            if (lowerDestination == plan.lowerPaths[item.lowerSource] && item.status.exists &&
                occupant.identity == item.status.identity)
                continue;
            const auto listed = firstListed(occupant.identity);
            if (use.isSource && listed && *listed != index) waitingFor.emplace_back(*listed, index);
            else item.reason = BatchRenameConflict::alreadyExists;
        }
    }
    if (waitingFor.empty()) return;

    // A name is freed only by an item that is renamed itself; one that stays keeps its name
    // taken, and so on along a chain of shifted names.
    std::sort(waitingFor.begin(), waitingFor.end());
    std::vector<std::size_t> staying;
    for (std::size_t index = 0; index < planned.size(); ++index)
        if (!planned[index].willChange || planned[index].hasConflict()) staying.push_back(index);
    while (!staying.empty()) {
        const std::size_t occupant = staying.back();
        staying.pop_back();
        auto waiting =
            std::lower_bound(waitingFor.begin(), waitingFor.end(), std::pair<std::size_t, std::size_t>(occupant, 0));
        for (; waiting != waitingFor.end() && waiting->first == occupant; ++waiting) {
            auto& item = planned[waiting->second];
            if (item.hasConflict()) continue;
            item.reason = BatchRenameConflict::alreadyExists;
            staying.push_back(waiting->second);
        }
    }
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
        const auto proposedName = plan.proposedName(item);
        sourcePath.assign(source.path);
        assignChildPath(destination, source.parent(), proposedName);
        const bool conflict = item.hasConflict();
        records.emplace_back(sourcePath, std::string(source.name()), std::string(proposedName), destination,
                             item.isDirectory, item.willChange, conflict, item.reason);
    }
    return records;
}

// The preview of the URLs under security-scoped access, made into rows by `rows(sorted, plan,
// identities)`; with `readIdentities`, the items' identities are read meanwhile, on two threads,
// as the rules run.
template <typename Rows>
auto previewed(const BatchRenameService& service, const std::vector<fs::path>& urls, const BatchRenameOptions& options,
               std::stop_token stop, Rows&& rows, bool readIdentities = false)
{
    const auto& bookmarkManager = service.bookmarkManager;
    const auto sorted = sortedSources(urls);
    std::vector<std::string_view> paths;
    paths.reserve(sorted.items.size());
    for (const auto& source : sorted.items) paths.push_back(source.path);
    const auto securityScope = bookmarkManager.access(accessScope(bookmarkManager, paths, distinctParents(paths)));
    std::optional<IdentitiesReadAhead> identities;
    if (readIdentities)
        identities.emplace(
            sorted.items.size(), [&items = sorted.items](std::size_t index) { return items[index].path; },
            service.executor, 2);
    const RuleContext context(options, service, std::move(stop));
    auto plan = plannedPreview(sorted.items, context);
    return rows(sorted.items, plan, identities ? &*identities : nullptr);
}

// ---- the execution -------------------------------------------------------------------------

// A folder items are renamed in. Pinned by a descriptor where it can be opened, so that both
// phases act in the folder as it was when the batch began even if a link is put in place of its
// path; reached by path where it cannot be read (a write-only drop folder).
struct RenameFolder {
    std::string path;
    DirectoryHandle handle;
    // Its own, as it was opened.
    std::optional<RecordedIdentity> identity;
    // Whether an item's identity is read whole before its rename: where its file system keeps
    // birth times or handles it holds after the rename too, and is read once; where it numbers its
    // items anew at every mount, its size and mount tell the item once the volume came back.
    bool readsWholeIdentity = false;

    RenameFolder(std::string folderPath, DirectoryHandle folderHandle)
        : path(std::move(folderPath)), handle(std::move(folderHandle)),
          identity(handle.isOpen() ? ItemRelocation::identityOf(handle) : ItemRelocation::identityAt(AT_FDCWD, path)),
          readsWholeIdentity(identity && (identity->handle || identity->birthTime || identity->mount))
    {
    }

    // The identity of the item `name` in it, a link itself.
    [[nodiscard]] std::optional<RecordedIdentity> identityAt(std::string_view name) const
    {
        if (handle.isOpen()) return ItemRelocation::identityAt(handle.descriptor(), std::string(name));
        return ItemRelocation::identityAt(AT_FDCWD, childPath(path, name));
    }

    // The same once an item read as `before` was renamed to `name` (ItemRelocation::identityAfterMove).
    [[nodiscard]] std::optional<RecordedIdentity> identityAfterMove(const std::optional<RecordedIdentity>& before,
                                                                    std::string_view name) const
    {
        if (handle.isOpen()) return ItemRelocation::identityAfterMove(before, handle.descriptor(), std::string(name));
        return ItemRelocation::identityAfterMove(before, AT_FDCWD, childPath(path, name));
    }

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

// What an item of the execution needs besides its pair of the record.
struct PlannedRename {
    // Set once the folders are open.
    const RenameFolder* folder = nullptr;
    // Names the hidden name it may wait under between the phases (hiddenName).
    Uuid hidden;
    // Whether its new name is one an item of the list leaves.
    bool takesListedName = false;
    // Whether it left its old name in phase 1, and whether for the hidden name (else it took its
    // new name at once).
    bool staged = false;
    bool waits = false;
    // Where its pair's identity is the whole one read while the rules ran: the folder it was read in.
    std::optional<RecordedIdentity> identityReadIn;
};

// The items an execution renames: the record's pairs, with the standardized paths and the
// identities the preview learnt, and beside each pair what its renames need. The names an item
// goes between are the ends of its pair's paths, so they are terminated and the renames need no
// copy of them.
struct RenameBatch {
    std::vector<MovedItemPair> pairs;
    std::vector<PlannedRename> renames;
    std::size_t skippedCount = 0;

    [[nodiscard]] static std::string_view oldName(const MovedItemPair& pair) { return nameOf(pair.sourcePath); }
    [[nodiscard]] static std::string_view newName(const MovedItemPair& pair) { return nameOf(pair.destinationPath); }
};

// Of the items that change without a conflict. Every hidden name is chosen here, before the first
// rename, so that the journal knows them all.
RenameBatch renameBatch(const std::vector<RenameSource>& sorted, Plan& plan, IdentitiesReadAhead* identities)
{
    const auto isActionable = [](const PlannedItem& item) { return item.willChange && !item.hasConflict(); };
    const auto actionable = static_cast<std::size_t>(std::count_if(plan.items.begin(), plan.items.end(), isActionable));
    RenameBatch batch;
    batch.skippedCount = sorted.size() - actionable;
    batch.pairs.reserve(actionable);
    batch.renames.reserve(actionable);
    for (std::size_t index = 0; index < sorted.size(); ++index) {
        const auto& source = sorted[index];
        const auto& item = plan.items[index];
        if (!isActionable(item)) continue;
        auto& pair = batch.pairs.emplace_back();
        pair.id = Uuid::random();
        pair.sourcePath.assign(source.path);
        pair.destinationPath = childPath(source.parent(), plan.proposedName(item));
        // Where the listing or a status query told it already.
        if (item.status.exists && item.status.identityKnown)
            pair.identity = RecordedIdentity{item.status.identity.device, item.status.identity.inode};
        auto& rename = batch.renames.emplace_back(nullptr, Uuid::random(), item.takesListedName);
        // The whole identity read meanwhile, when it is that of the item the plan saw and holds
        // through the rename (a handle or a birth time does; a change time does not).
        const auto read = identities != nullptr ? identities->of(index) : std::nullopt;
        if (read && read->identity && (read->identity->handle || read->identity->birthTime) &&
            (!pair.identity || pair.identity->placeOnly() == read->identity->placeOnly())) {
            pair.identity = read->identity;
            rename.identityReadIn = read->folder;
        }
    }
    return batch;
}

// The same from a preview the caller made with the same rules: its names are taken as they are,
// its rules are not run again. Only what may have changed on disk since is looked at again: an
// item whose new name something outside the list took meanwhile is skipped, as the preview would
// now say. An item whose new path does not lie beside its old one, or whose name is none, is
// skipped too.
RenameBatch renameBatch(const std::vector<BatchRenamePreviewItem>& preview)
{
    std::unordered_set<std::string> lowerSources;
    for (const auto& item : preview) lowerSources.insert(lowercased(item.id));
    RenameBatch batch;
    for (const auto& item : preview) {
        const bool beside = parentOf(item.destinationURL) == parentOf(item.id) &&
                            nameOf(item.destinationURL) == item.proposedName && !isInvalidName(item.proposedName) &&
                            nameOf(item.id) != item.proposedName;
        if (!item.willChange || item.hasConflict || !beside) continue;
        const bool takesListedName = lowerSources.contains(lowercased(item.destinationURL));
        if (!takesListedName && statusOf(item.destinationURL).exists) continue;
        auto& pair = batch.pairs.emplace_back();
        pair.id = Uuid::random();
        pair.sourcePath = item.id;
        pair.destinationPath = item.destinationURL;
        batch.renames.push_back({nullptr, Uuid::random(), takesListedName});
    }
    batch.skippedCount = preview.size() - batch.pairs.size();
    return batch;
}

// ".<UUID>.quorvex-rename.tmp", into `name`, whose buffer is reused.
void assignHiddenName(std::string& name, const Uuid& id)
{
    name.assign(1, '.').append(id.uuidString()).append(BatchRenameService::temporaryNameSuffix);
}

std::string hiddenName(const Uuid& id)
{
    std::string name;
    assignHiddenName(name, id);
    return name;
}

// Each item's folder, and its identity before the rename: whole (with its birth time) where the
// folder's file system keeps birth times, as the journal and the record then take it; else the
// volume and inode the preview learnt, or one status query.
//
// An identity read while the rules ran is kept when the folder opened now is the
// one it was read in (the same volume, inode and birth time): it was read after the listing, and
// of the item the listing saw, before any rename. An item put in another's place since then is
// recorded as the one it replaced, just as when it is replaced between a query here and its
// rename: its undo finds another item and leaves it alone as changed since, and recovery does not
// count it renamed. A birth time names one item, so no other is ever taken for it.
void placeInFolders(RenameBatch& batch, const RenameFolders& folders)
{
    for (std::size_t index = 0; index < batch.pairs.size(); ++index) {
        auto& pair = batch.pairs[index];
        auto& rename = batch.renames[index];
        const auto parent = parentOf(pair.sourcePath);
        const auto& folder = folders.find(parent)->second;
        rename.folder = &folder;
        if (rename.identityReadIn) {
            if (folder.identity && rename.identityReadIn->isSameItem(*folder.identity)) continue;
            pair.identity.reset();
        }
        // One status query an item, on this thread: shared out over others, the queries took a
        // little less time and the renames after them much more.
        if (!pair.identity || folder.readsWholeIdentity) pair.identity = folder.identityAt(RenameBatch::oldName(pair));
    }
}

// Phase 1: every item leaves its name for a hidden one of its own, so that any name of the batch
// is free before phase 2 hands them out.
//
// An item whose new name no item of the list leaves needs no such wait: nothing the batch moves
// can stand there, and the no-replace rename meets whatever else does just as phase 2 would. In
// a pinned folder it takes the name at once, which halves the renames of a plain batch; if that
// fails, it goes the two phases, and they fail or succeed as they would have.
void moveToTemporaryNames(const std::vector<MovedItemPair>& pairs, std::vector<PlannedRename>& renames,
                          std::vector<BatchRenameFailure>& failures)
{
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        const auto& pair = pairs[index];
        auto& rename = renames[index];
        const auto& folder = *rename.folder;
        const auto oldName = RenameBatch::oldName(pair);
        if (!rename.takesListedName && folder.handle.isOpen() &&
            folder.move(oldName, RenameBatch::newName(pair)) == 0) {
            RenameJournal::noteRename();
            rename.staged = true;
            continue;
        }
        if (const int error = folder.move(oldName, hiddenName(rename.hidden))) {
            failures.push_back({pair.sourcePath, NameLimits::errorFor(error, pair.sourcePath)});
            continue;
        }
        RenameJournal::noteRename();
        rename.staged = rename.waits = true;
    }
}

// Where a waiting item goes when its new name is taken: back to its old name, else to the first
// free numbered name beside that ("1 (2)"), so that nothing stays hidden. Empty when it is back
// under its old name, else the path it took; absent when it could not leave its hidden name.
std::optional<std::string> returnFromHiddenName(const RenameFolder& folder, const std::string& hidden,
                                                const MovedItemPair& pair, ItemRelocation::NumberMemory& numbers)
{
    const int back = folder.move(hidden, RenameBatch::oldName(pair));
    if (back == 0) return std::string();
    if (back == EEXIST) {
        const auto hiddenPath = childPath(folder.path, hidden);
        const DirectoryHandle* pinned = folder.handle.isOpen() ? &folder.handle : nullptr;
        const auto placed = ItemRelocation::placeUnderFreeName(
            pinned ? fs::path(hidden) : fs::path(hiddenPath), folder.path, std::string(RenameBatch::oldName(pair)),
            statusOf(hiddenPath).isDirectory, numbers, true, pinned, pinned ? pinned->descriptor() : AT_FDCWD);
        if (placed.error == 0) {
            RenameJournal::noteRename();
            return placed.target.native();
        }
        Log::error(logCategory,
                   "batch rename left " + hiddenPath + " under its temporary name: " + errorText(placed.error));
        return std::nullopt;
    }
    Log::error(logCategory,
               "batch rename left " + childPath(folder.path, hidden) + " under its temporary name: " + errorText(back));
    return std::nullopt;
}

// The whole identity of an item that carries its new name, for its undo to tell it from a later
// item on the recycled inode: the one read before the rename where it holds a birth time, else
// the change time and size the rename left it. Kept as the volume and inode read before the
// rename unless the item there now is the same.
void recordIdentityUnderNewName(MovedItemPair& pair, const RenameFolder& folder)
{
    const auto now = folder.identityAfterMove(pair.identity, RenameBatch::newName(pair));
    if (now && pair.identity && now->placeOnly() == pair.identity->placeOnly()) pair.identity = now;
}

// Phase 2: each waiting item takes its new name, or goes back to its old one (else to a free name
// beside it). The pairs left are those of the items that carry their new names. False when an
// item could not leave its hidden name: the journal then stays for the next start.
bool moveToNewNames(std::vector<MovedItemPair>& pairs, const std::vector<PlannedRename>& renames,
                    std::vector<BatchRenameFailure>& failures)
{
    std::size_t kept = 0;
    bool nothingHidden = true;
    ItemRelocation::NumberMemory numbers;
    for (std::size_t index = 0; index < pairs.size(); ++index) {
        auto& pair = pairs[index];
        const auto& rename = renames[index];
        if (!rename.staged) continue;
        const auto hidden = rename.waits ? hiddenName(rename.hidden) : std::string();
        const int error = rename.waits ? rename.folder->move(hidden, RenameBatch::newName(pair)) : 0;
        if (error == 0) {
            if (rename.waits) RenameJournal::noteRename();
            recordIdentityUnderNewName(pair, *rename.folder);
            if (kept != index) pairs[kept] = std::move(pair);
            ++kept;
            continue;
        }
        const auto newName = std::string(RenameBatch::newName(pair));
        auto reason = error == EEXIST ? QuorvexError::nameTaken(pair.sourcePath, newName)
                                      : NameLimits::errorFor(error, childPath(rename.folder->path, newName));
        if (const auto placed = returnFromHiddenName(*rename.folder, hidden, pair, numbers)) {
            if (placed->empty()) RenameJournal::noteRename();
            else reason = QuorvexError::itemKeptAs(pair.sourcePath, *placed);
            // The message names where the item is; why it could not take its new name is logged.
            if (!placed->empty())
                Log::error(logCategory, pair.sourcePath + " could not be renamed: " + errorText(error));
        } else {
            nothingHidden = false;
            reason = QuorvexError::itemKeptAs(pair.sourcePath, childPath(rename.folder->path, hidden));
        }
        failures.push_back({pair.sourcePath, std::move(reason)});
    }
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(kept), pairs.end());
    return nothingHidden;
}

// Whether the record's text can be made before the renames: when every identity holds a birth
// time, it holds after the rename as it is (identityAfterMove reads nothing), and the record is
// the one the renames leave unless an item fails.
bool identitiesHoldThroughRenames(std::vector<MovedItemPair>& pairs)
{
    if (!std::all_of(pairs.begin(), pairs.end(),
                     [](const MovedItemPair& pair) { return ItemRelocation::holdsThroughMove(pair.identity); }))
        return false;
    for (auto& pair : pairs) pair.identity = ItemRelocation::identityAfterMove(pair.identity, AT_FDCWD, {});
    return true;
}

// Renames the batch's items in their two phases, journalled, and records what was renamed.
BatchRenameExecutionResult run(const BatchRenameService& service, RenameBatch batch, std::int64_t maxHistoryEntries)
{
    BatchRenameExecutionResult result;
    result.skippedCount = static_cast<int>(batch.skippedCount);
    if (batch.pairs.empty()) return result;

    std::vector<std::string_view> sources;
    sources.reserve(batch.pairs.size());
    for (const auto& pair : batch.pairs) sources.push_back(pair.sourcePath);
    const auto folderPaths = distinctParents(sources);

    const auto& bookmarkManager = service.bookmarkManager;
    const auto& historyRepository = service.historyRepository;
    const auto securityScope = bookmarkManager.access(accessScope(bookmarkManager, sources, folderPaths));
    for (const auto& folder : folderPaths)
        if (::access(folder.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(folder));
    RenameFolders folders;
    for (const auto& folder : folderPaths) folders.try_emplace(folder, folder, DirectoryHandle::open(folder, true));
    placeInFolders(batch, folders);

    const Uuid recordId = Uuid::random();
    std::string hidden;
    std::vector<JournalFile::Folder> journalled;
    journalled.reserve(folders.size());
    for (const auto& [path, folder] : folders) journalled.push_back({path, folder.identity});
    RenameJournal journal(
        historyRepository, RenameJournal::Kind::batchRename, recordId, std::move(journalled), batch.pairs.size(),
        [&](std::size_t index) {
            const auto& pair = batch.pairs[index];
            const auto& rename = batch.renames[index];
            assignHiddenName(hidden, rename.hidden);
            return RenameJournal::EntryView{pair.sourcePath, rename.folder->path, hidden, pair.destinationPath,
                                            pair.identity ? &*pair.identity : nullptr};
        },
        result.skippedCount, maxHistoryEntries);

    // The record of every item, its time that of the renames' start; its text is made meanwhile
    // on another thread where it can be, and used when no item fails. The first phase only reads
    // the pairs; the thread is done before the second changes them.
    const bool renderAhead = identitiesHoldThroughRenames(batch.pairs);
    // The folder of the first item renamed stands for the batch when it spans several.
    const std::string firstFolder = FilePath::parent(batch.pairs.front().destinationPath);
    FileOperationRecord record(FileOperationKind::batchRename, std::move(batch.pairs), firstFolder, Dates::now(), false,
                               result.skippedCount, recordId);
    auto& pairs = record.pairs;
    HistoryWrite::RenderingAhead rendering;
    if (renderAhead) rendering.start(service.executor, [&] { return historyRepository.render(record); });

    moveToTemporaryNames(pairs, batch.renames, result.failures);
    // The phases differ only for items under hidden names: a batch that hid none (most take
    // their new names at once) goes without the mark and its wait for the disk.
    if (std::any_of(batch.renames.begin(), batch.renames.end(), [](const PlannedRename& r) { return r.waits; }))
        journal.enterSecondPhase();
    auto rendered = rendering.take();
    const bool nothingHidden = moveToNewNames(pairs, batch.renames, result.failures);
    result.renamedCount = static_cast<int>(pairs.size());
    if (pairs.empty()) {
        if (nothingHidden) journal.finish();
        return result;
    }

    if (!result.failures.empty() || !rendered) {
        const std::string folder = FilePath::parent(pairs.front().destinationPath);
        const Date startedAt = record.timestamp;
        auto renamed = std::move(pairs);
        record = FileOperationRecord(FileOperationKind::batchRename, std::move(renamed), folder, startedAt, false,
                                     result.skippedCount, recordId);
        rendered.emplace(historyRepository.render(record));
    }
    result.historyError = HistoryWrite::append(historyRepository, std::move(*rendered), maxHistoryEntries, logCategory,
                                               "batch rename not recorded in the history");
    // A record the history could not take is written from the journal at the next start.
    if (nothingHidden && !result.historyError) journal.finish();
    result.record = std::move(record);
    return result;
}

}  // namespace

BatchRenameService::BatchRenameService(SecurityBookmarkManager bookmarkManager,
                                       OperationHistoryRepository historyRepository,
                                       CaptureDateReader captureDateReader)
    : bookmarkManager(std::move(bookmarkManager)), historyRepository(std::move(historyRepository)),
      captureDateReader(captureDateReader)
{
    JournalRecovery::recoverInterrupted(this->historyRepository);
}

std::string BatchRenameService::toSEOSlug(std::string_view text)
{
    return RenameText::seoSlug(RenameText::decode(text));
}

std::vector<BatchRenamePreviewItem> BatchRenameService::preview(const std::vector<fs::path>& urls,
                                                                const BatchRenameOptions& options,
                                                                std::stop_token stop) const
{
    return previewed(*this, urls, options, std::move(stop),
                     [](const std::vector<RenameSource>& sorted, Plan& plan, IdentitiesReadAhead*) {
                         return previewRecords(sorted, plan);
                     });
}

BatchRenameExecutionResult BatchRenameService::execute(const std::vector<fs::path>& urls,
                                                       const BatchRenameOptions& options,
                                                       std::int64_t maxHistoryEntries) const
{
    return run(*this,
               previewed(
                   *this, urls, options, {},
                   [](const std::vector<RenameSource>& sorted, Plan& plan, IdentitiesReadAhead* identities) {
                       return renameBatch(sorted, plan, identities);
                   },
                   true),
               maxHistoryEntries);
}

BatchRenameExecutionResult BatchRenameService::execute(const std::vector<BatchRenamePreviewItem>& preview,
                                                       std::int64_t maxHistoryEntries) const
{
    return run(*this, renameBatch(preview), maxHistoryEntries);
}

}  // namespace quorvex
