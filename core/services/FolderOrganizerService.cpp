#include "core/services/FolderOrganizerService.hpp"
#include "core/services/PathGuards.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/services/ItemRelocation.hpp"
#include "core/services/MoveJournal.hpp"
#include "core/services/NameLimits.hpp"
#include "core/services/RenameText.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

struct CategoryExtensions {
    OrganizeFileCategory category;
    std::unordered_set<std::string_view> extensions;
};

// In the order classify tests them: "ts" is both a video and code, and a video wins.
const std::vector<CategoryExtensions>& categoryExtensions()
{
    using enum OrganizeFileCategory;
    static const std::vector<CategoryExtensions> table{
        {images,
         {"jpg", "jpeg", "png", "heic", "heif", "webp", "gif", "tiff", "tif", "bmp", "svg", "psd", "ai", "raw", "cr2",
          "nef", "dng", "avif", "ico"}},
        {pdfs, {"pdf"}},
        {text,
         {"txt", "md", "markdown", "rtf", "log", "csv", "tsv", "json", "xml", "yaml", "yml", "ini", "toml", "conf"}},
        {documents, {"doc", "docx", "pages", "odt", "epub", "key", "ppt", "pptx", "xls", "xlsx", "numbers", "ods"}},
        {archives, {"zip", "rar", "7z", "tar", "gz", "tgz", "bz2", "xz", "zst", "cab"}},
        {videos, {"mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv", "flv", "ts", "3gp"}},
        {audio, {"mp3", "wav", "m4a", "flac", "aac", "ogg", "opus", "aiff", "wma"}},
        {code, {"swift", "php", "py", "js",  "ts", "tsx", "jsx", "html", "htm",  "css", "scss", "vue",  "go",   "rs",
                "java",  "kt",  "c",  "cpp", "h",  "hpp", "sh",  "zsh",  "bash", "sql", "rb",   "dart", "blade"}},
        {installers, {"dmg", "pkg", "ipa", "apk", "iso", "exe", "msi"}},
    };
    return table;
}

// The names screenshot tools give in the languages they ship in, lower case.
constexpr std::array<std::string_view, 9> screenshotPrefixes{
    "screenshot",     "screen shot",     "ekran resmi",     "ekran görüntüsü",     "ekran goruntusu",
    "bildschirmfoto", "capture d’écran", "capture d'écran", "captura de pantalla",
};

constexpr std::string_view plainFolderSymbol = "folder.fill";

// The text after the name's last dot; none for a name without one, ending in one, or whose only
// dot starts it (a hidden file's).
std::string_view pathExtension(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// A name as the screenshot prefixes are written: composed (NFC) and lower case. Names copied from
// some file systems and tools arrive decomposed.
std::string comparableName(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    auto text = RenameText::decode(name);
    if (U_SUCCESS(status)) {
        auto composed = nfc->normalize(text, status);
        if (U_SUCCESS(status)) text = std::move(composed);
    }
    return RenameText::encode(text.toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text)
{
    return RenameText::encode(RenameText::decode(text).toUpper(icu::Locale::getRoot()));
}

std::string yearMonth(const std::optional<timespec>& modified)
{
    const std::time_t seconds = modified ? modified->tv_sec : std::time(nullptr);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d", local.tm_year + 1900, local.tm_mon + 1);
    return text;
}

// The modification time of an open folder, nanoseconds since 1970, when it is settled: old enough
// that any change of its entries from now on gives it another time, even on a file system that keeps
// whole or even seconds. Absent otherwise.
std::optional<std::int64_t> settledModification(const DirectoryHandle& folder)
{
    struct statx status {};
    if (!folder.isOpen() || ::statx(folder.descriptor(), "", AT_EMPTY_PATH, STATX_MTIME, &status) != 0 ||
        (status.stx_mask & STATX_MTIME) == 0)
        return std::nullopt;
    constexpr std::int64_t perSecond = 1'000'000'000;
    const auto modified = static_cast<std::int64_t>(status.stx_mtime.tv_sec) * perSecond + status.stx_mtime.tv_nsec;
    // Times in whole seconds may be kept in steps of two (FAT); finer ones are taken from a clock
    // that moves in ticks of a few milliseconds.
    const std::int64_t step = status.stx_mtime.tv_nsec == 0 ? 3 * perSecond : perSecond / 20;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (static_cast<std::int64_t>(now.tv_sec) * perSecond + now.tv_nsec - modified < step) return std::nullopt;
    return modified;
}

// One entry of the folder that may be planned, with what the listing learnt of it.
struct ListedFile {
    std::string name;
    std::int64_t size = 0;
    std::optional<timespec> modified;
    std::string orderKey;
    std::uint64_t inode = 0;  // as the listing gave it
    std::optional<RecordedIdentity> identity;
};

// The folder's own files, one listing with each entry's status read beside it. Hidden items,
// links and folders stay out: no folder here is shown as a file (there are no packages).
std::vector<ListedFile> listFiles(const DirectoryHandle& opened, const std::string& folder)
{
    const auto failed = [&](int error) {
        return fs::filesystem_error("cannot list the folder", folder, std::error_code(error, std::generic_category()));
    };
    if (!opened.isOpen()) throw failed(opened.error());
    const int copy = ::fcntl(opened.descriptor(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        throw failed(error);
    }
    const int descriptor = ::dirfd(listing.get());
    std::vector<ListedFile> files;
    // Room for about as many entries as the folder's size can hold, so that the list is not copied
    // as it grows: room never touched costs nothing, a fresh page a fault.
    constexpr std::size_t bytesPerEntry = 24;
    constexpr std::size_t mostReserved = 1 << 18;
    if (struct stat status{}; ::fstat(descriptor, &status) == 0 && status.st_size > 0)
        files.reserve(std::min(static_cast<std::size_t>(status.st_size) / bytesPerEntry, mostReserved));
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name.starts_with('.')) continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_LNK) continue;
        ListedFile file{std::string(name), 0, std::nullopt, {}, entry->d_ino, std::nullopt};
        struct statx status {};
        if (::statx(descriptor, entry->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    ItemRelocation::identityMask | STATX_MTIME, &status) == 0) {
            if (S_ISDIR(status.stx_mode) || S_ISLNK(status.stx_mode)) continue;
            file.size = static_cast<std::int64_t>(status.stx_size);
            file.modified = timespec{static_cast<time_t>(status.stx_mtime.tv_sec), status.stx_mtime.tv_nsec};
            file.identity = ItemRelocation::identityOf(status, descriptor, file.name);
        }
        files.push_back(std::move(file));
        errno = 0;
    }
    if (errno != 0)
        throw fs::filesystem_error("cannot list the folder", folder, std::error_code(errno, std::generic_category()));
    return files;
}

// The mount an open folder lies on; 0 when the system does not tell.
std::uint64_t mountOf(int folder)
{
    struct statx status {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 || (status.stx_mask & STATX_MNT_ID) == 0)
        return 0;
    return status.stx_mnt_id;
}

// What the folder's listing shows at one planned item's name now.
struct ListedNow {
    std::uint64_t inode = 0;
    unsigned char type = DT_UNKNOWN;  // also where the name is gone or the listing tells no kind
};

// The folder listed once more at the run, for each item of the plan in its order: one listing
// instead of a status query an item, to tell that each is still the file the plan's listing saw.
std::vector<ListedNow> listedNow(const DirectoryHandle& folder, const FolderOrganizePlan& plan, const std::string& root)
{
    std::vector<ListedNow> listed(static_cast<std::size_t>(plan.totalFileCount()));
    std::unordered_map<std::string_view, std::size_t> byName;
    byName.reserve(listed.size());
    std::size_t index = 0;
    for (const auto& group : plan.groups)
        for (const auto& item : group.items) {
            const std::string_view path = item.sourceURL;
            const auto slash = path.rfind('/');
            if (slash != std::string_view::npos && path.substr(0, std::max<std::size_t>(slash, 1)) == root)
                byName.emplace(path.substr(slash + 1), index);
            ++index;
        }
    const int copy = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        if (copy >= 0) ::close(copy);
        return listed;
    }
    while (const dirent* entry = ::readdir(listing.get()))
        if (const auto found = byName.find(entry->d_name); found != byName.end())
            listed[found->second] = {entry->d_ino, entry->d_type};
    return listed;
}

struct GroupUnderway {
    std::string folderName;
    OrganizeFileCategory category;
    std::vector<FolderOrganizePlanItem> items;
};

// A group's folder, held open for the run.
struct GroupFolder {
    DirectoryHandle pinned;
    // On the organized folder's own mount, so that files go in by a rename that keeps their identity.
    bool renamesInto = false;
};

// Whether the record an organize leaves can be told ahead, for when every file moves as planned:
// each group has its folder on the organized folder's mount, and each item lies in the folder and
// has a handle or a birth time, so that a rename keeps the identity the plan's listing read.
bool isToldAhead(const FolderOrganizePlan& plan, const std::string& root,
                 const std::vector<std::optional<GroupFolder>>& folders)
{
    if (plan.totalFileCount() == 0) return false;
    for (std::size_t at = 0; at < plan.groups.size(); ++at) {
        if (!folders[at] || !folders[at]->renamesInto) return false;
        for (const auto& item : plan.groups[at].items)
            if (!ItemRelocation::holdsThroughMove(item.identity) || FilePath::parentPart(item.sourceURL) != root)
                return false;
    }
    return true;
}

// The identity a planned file keeps when it moves as planned.
std::optional<RecordedIdentity> plannedIdentity(const FolderOrganizePlanItem& item)
{
    return ItemRelocation::identityAfterMove(item.identity, AT_FDCWD, {});
}

// The pair of a file that moved as planned, into `folder` (the group's, with its slash).
MovedItemPair plannedPair(const std::string& folder, const FolderOrganizePlanItem& item)
{
    MovedItemPair pair(item.sourceURL, folder + item.fileName);
    pair.identity = plannedIdentity(item);
    return pair;
}

std::string folderOf(const std::string& root, const FolderOrganizeCategoryGroup& group)
{
    return (fs::path(root) / group.folderName).native() + "/";
}

// The record of a run told ahead in which every file moves as planned, the folders it made first.
FileOperationRecord plannedRecord(const FolderOrganizePlan& plan, const std::string& root,
                                  const std::vector<MovedItemPair>& madeFolders, const Uuid& id, Date startedAt)
{
    std::vector<MovedItemPair> pairs;
    pairs.reserve(madeFolders.size() + static_cast<std::size_t>(plan.totalFileCount()));
    pairs.insert(pairs.end(), madeFolders.begin(), madeFolders.end());
    for (const auto& group : plan.groups) {
        const auto folder = folderOf(root, group);
        for (const auto& item : group.items) pairs.push_back(plannedPair(folder, item));
    }
    return {FileOperationKind::organizeFolder, std::move(pairs), root, startedAt, false, 0, id};
}

}  // namespace

OrganizeFileCategory FolderOrganizerService::classify(const fs::path& url, bool separateScreenshots)
{
    const auto name = FilePath::lastComponent(url.native());
    const auto extension = RenameText::lowercased(pathExtension(name));
    const auto& table = categoryExtensions();
    if (separateScreenshots && table.front().extensions.contains(extension)) {
        const auto lowerName = comparableName(name);
        for (const auto prefix : screenshotPrefixes)
            if (lowerName.starts_with(prefix)) return OrganizeFileCategory::screenshots;
    }
    for (const auto& set : table)
        if (set.extensions.contains(extension)) return set.category;
    return OrganizeFileCategory::other;
}

FolderOrganizePlan FolderOrganizerService::buildPlan(const fs::path& folder, const FolderOrganizeOptions& options,
                                                     const FolderNameResolver& folderNameResolver) const
{
    const std::string root = FilePath::standardized(folder.native());
    if (PathGuards().isBootRootVolume(root)) throwError(QuorvexError::protectedPath(root));

    const auto securityScope = bookmarkManager.access({fs::path(root)});
    if (::access(root.c_str(), R_OK) != 0) throwError(QuorvexError::permissionDenied(root));
    // The folder listed is the one the plan is carried out in, wherever its path leads later.
    const auto opened = DirectoryHandle::open(root, true);
    const auto settled = settledModification(opened);
    auto files = listFiles(opened, root);

    const RenameText::NameOrder order;
    for (auto& file : files) file.orderKey = order.sortKey(file.name);
    std::stable_sort(files.begin(), files.end(),
                     [](const ListedFile& a, const ListedFile& b) { return a.orderKey < b.orderKey; });

    std::vector<GroupUnderway> groups;
    std::unordered_map<std::string, std::size_t> groupIndex;
    const std::string rootPrefix = root == "/" ? root : root + "/";
    for (const auto& file : files) {
        const auto source = rootPrefix + file.name;
        const auto category = classify(source, options.separateScreenshots);
        std::string folderName;
        switch (options.mode) {
        case FolderOrganizeMode::byType:
            if (!options.enabledCategories.contains(category)) continue;
            folderName = folderNameResolver(category);
            break;
        case FolderOrganizeMode::byExtension:
            folderName = uppercased(UnicodeText::trimmedWhiteSpace(pathExtension(file.name)));
            if (folderName.empty()) folderName = folderNameResolver(OrganizeFileCategory::other);
            break;
        case FolderOrganizeMode::byYearMonth: folderName = yearMonth(file.modified); break;
        }
        const auto [found, isNew] = groupIndex.try_emplace(folderName, groups.size());
        if (isNew) groups.push_back({folderName, category, {}});
        auto& item = groups[found->second].items.emplace_back(
            source, file.name, folderName, rootPrefix + folderName + "/" + file.name, category, file.size);
        item.listedInode = file.inode;
        item.identity = file.identity;
    }

    std::vector<std::pair<std::string, FolderOrganizeCategoryGroup>> sorted;
    sorted.reserve(groups.size());
    for (auto& group : groups) {
        std::string symbol(options.mode == FolderOrganizeMode::byType
                               ? OrganizeFileCategories::symbolName(group.category)
                               : plainFolderSymbol);
        sorted.emplace_back(
            order.sortKey(group.folderName),
            FolderOrganizeCategoryGroup(group.folderName, group.category, std::move(symbol), std::move(group.items)));
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.second.itemCount() != b.second.itemCount()) return a.second.itemCount() > b.second.itemCount();
        return a.first < b.first;
    });
    std::vector<FolderOrganizeCategoryGroup> planned;
    planned.reserve(sorted.size());
    for (auto& entry : sorted) planned.push_back(std::move(entry.second));
    FolderOrganizePlan plan(root, std::move(planned));
    plan.directoryIdentity = ItemRelocation::identityOf(opened);
    plan.settledModification = settled;
    return plan;
}

FolderOrganizeExecutionResult FolderOrganizerService::execute(const FolderOrganizePlan& plan,
                                                              std::int64_t maxHistoryEntries) const
{
    FolderOrganizeExecutionResult result;
    if (plan.groups.empty()) return result;
    const std::string root = FilePath::standardized(plan.directoryURL);

    const auto securityScope = bookmarkManager.access({fs::path(root)});
    if (::access(root.c_str(), W_OK) != 0) throwError(QuorvexError::permissionDenied(root));
    // Everything below happens in the folder opened here, wherever its path leads later.
    const auto pinnedRoot = DirectoryHandle::open(root, true);
    if (!pinnedRoot.isOpen()) throwError(QuorvexError::permissionDenied(root));
    const auto reached = ItemRelocation::realPathOf(pinnedRoot);
    if (!reached || PathGuards().isBootRootVolume(*reached)) throwError(QuorvexError::protectedPath(root));
    // Another folder at the planned path (a link to elsewhere swapped in, or one made anew) is
    // not the folder whose files were planned.
    const auto rootIdentity = ItemRelocation::identityOf(pinnedRoot);
    if (plan.directoryIdentity && (!rootIdentity || !plan.directoryIdentity->isSameItem(*rootIdentity)))
        throwError(QuorvexError::folderChanged(root));
    // No entry of a folder whose modification time stayed was replaced since its listing: each file
    // the listing showed is still the one read then. Read before this run makes its folders there.
    const bool unchanged = plan.settledModification && settledModification(pinnedRoot) == plan.settledModification;

    const auto rootMount = mountOf(pinnedRoot.descriptor());
    const auto id = Uuid::random();
    // The journal names every file the plan moves and every group's folder not there yet (the run
    // makes it), so that recovery finds them whatever becomes of the steps.
    std::vector<const FolderOrganizePlanItem*> plannedMoves;
    plannedMoves.reserve(static_cast<std::size_t>(plan.totalFileCount()));
    std::vector<JournalFile::Folder> foldersToMake;
    for (const auto& group : plan.groups) {
        if (struct stat status{}; pinnedRoot.statusOf(group.folderName, status) != 0)
            foldersToMake.push_back({(fs::path(root) / group.folderName).native(), std::nullopt});
        for (const auto& item : group.items)
            if (item.identity) plannedMoves.push_back(&item);
    }
    MoveJournal journal(
        historyRepository, FileOperationRecord(FileOperationKind::organizeFolder, {}, root, Dates::now(), false, 0, id),
        maxHistoryEntries, {{root, rootIdentity}}, plannedMoves.size(),
        [&](std::size_t index) {
            const auto& item = *plannedMoves[index];
            return JournalFile::MoveView{item.sourceURL, item.destinationURL, &*item.identity, false};
        },
        std::move(foldersToMake));
    const auto fail = [&](const std::string& path, QuorvexError why) {
        result.failures.push_back({path, std::move(why), std::nullopt});
    };

    // Every group's folder first: the folders this run makes lead its record.
    std::vector<std::optional<GroupFolder>> folders;
    folders.reserve(plan.groups.size());
    std::vector<MovedItemPair> madeFolders;
    for (const auto& group : plan.groups) {
        auto& folder = folders.emplace_back();
        // A language pack names the folders: a name must stay one folder inside this one.
        const auto folderPath = (fs::path(root) / group.folderName).native();
        if (auto problem = NameLimits::problemWith(group.folderName)) {
            fail(folderPath, std::move(*problem));
            continue;
        }
        struct stat status {};
        const bool isNew = pinnedRoot.statusOf(group.folderName, status) != 0;
        if (isNew) {
            if (const int error = pinnedRoot.makeDirectory(group.folderName, 0777); error != 0) {
                fail(folderPath, NameLimits::errorFor(error, folderPath));
                continue;
            }
            ++result.createdFoldersCount;
        }
        // Pinned, so that a link standing at the folder's name never sends the files elsewhere.
        auto pinned = pinnedRoot.openBeneath(group.folderName);
        if (!pinned.isOpen()) {
            fail(folderPath, NameLimits::errorFor(pinned.error(), folderPath));
            continue;
        }
        // Only a folder this run made may go again on undo, and only while it is this one.
        if (isNew) {
            const auto target = (fs::path(root) / group.folderName).native();
            madeFolders.emplace_back(target, target).identity = ItemRelocation::identityOf(pinned);
            journal.noteMadeFolder(target, madeFolders.back().identity);
            MoveJournal::noteStep();
        }
        // A folder on the organized folder's own mount takes its files by rename, which keeps their
        // identity (a mount there would take copies).
        const bool renamesInto = mountOf(pinned.descriptor()) == rootMount && rootMount != 0;
        folder.emplace(GroupFolder{std::move(pinned), renamesInto});
    }

    // The record as it will be when every file moves as planned, its time that of the moves'
    // start: it is made and its text rendered on another thread meanwhile, and used if so.
    bool asPlanned = isToldAhead(plan, root, folders);
    std::optional<FileOperationRecord> planned;
    HistoryWrite::RenderingAhead rendering;
    if (asPlanned)
        rendering.start(executor, [&, startedAt = Dates::now()] {
            planned.emplace(plannedRecord(plan, root, madeFolders, id, startedAt));
            return historyRepository.render(*planned);
        });
    // The files moved, in the plan's order, once one went otherwise than planned; until then the
    // planned record tells them.
    std::vector<MovedItemPair> moved;
    // The files before the `done`-th all moved as planned.
    const auto leavePlan = [&](std::size_t done) {
        if (!asPlanned) return;
        asPlanned = false;
        moved.reserve(static_cast<std::size_t>(plan.totalFileCount()) + madeFolders.size());
        for (const auto& group : plan.groups) {
            const auto folder = folderOf(root, group);
            for (const auto& item : group.items) {
                if (moved.size() == done) return;
                moved.push_back(plannedPair(folder, item));
            }
        }
    };
    if (!asPlanned) moved.reserve(static_cast<std::size_t>(plan.totalFileCount()) + madeFolders.size());

    ItemRelocation::NumberMemory numbers;
    const auto listed = plan.directoryIdentity ? listedNow(pinnedRoot, plan, root) : std::vector<ListedNow>();
    std::size_t index = 0;
    for (std::size_t groupIndex = 0; groupIndex < plan.groups.size(); ++groupIndex) {
        const auto& group = plan.groups[groupIndex];
        const auto& folder = folders[groupIndex];
        if (!folder) {
            leavePlan(index);
            index += group.items.size();
            continue;
        }
        const fs::path target = fs::path(root) / group.folderName;
        for (const auto& item : group.items) {
            const std::size_t at = index++;
            const bool inRoot = FilePath::parentPart(item.sourceURL) == root;
            const std::string source = inRoot ? FilePath::lastComponent(item.sourceURL) : item.sourceURL;
            const int sourceFolder = inRoot ? pinnedRoot.descriptor() : AT_FDCWD;
            // The file the plan's listing showed, still a file on the same inode as the listing
            // shows it now in a folder none of whose entries changed, keeps the identity read then
            // (the folder is the one listed, checked above). Any other is looked at now: a folder
            // or a link that took a file's name since stays, and so does a new file on the freed
            // inode.
            std::optional<RecordedIdentity> identity;
            if (unchanged && inRoot && item.identity && item.listedInode != 0 && !listed.empty() &&
                listed[at].type == DT_REG && listed[at].inode == item.listedInode) {
                identity = item.identity;
            } else if (struct statx found{}; ::statx(sourceFolder, source.c_str(), AT_SYMLINK_NOFOLLOW,
                                                     ItemRelocation::identityMask, &found) == 0) {
                if (S_ISDIR(found.stx_mode) || S_ISLNK(found.stx_mode)) {
                    leavePlan(at);
                    fail(item.sourceURL, QuorvexError::changedSincePlanned(item.sourceURL));
                    continue;
                }
                identity = ItemRelocation::identityOf(found, sourceFolder, source);
                // Another file on the planned file's inode would be recorded as the planned one.
                if (item.identity && item.identity->placeOnly() == identity->placeOnly() &&
                    !item.identity->isSameItem(*identity)) {
                    leavePlan(at);
                    fail(item.sourceURL, QuorvexError::changedSincePlanned(item.sourceURL));
                    continue;
                }
            }
            // Noted before it moves: a kill right after the move still leaves it in the journal.
            if (identity) journal.noteMoving(item.sourceURL, item.destinationURL, identity);
            ItemRelocation::Placement placed;
            try {
                placed = ItemRelocation::placeUnderFreeName(source, target, item.fileName, false, numbers, false,
                                                            &folder->pinned, sourceFolder);
            } catch (const QuorvexException& error) {
                leavePlan(at);
                fail(item.sourceURL, error.error());
                continue;
            } catch (const std::exception& error) {
                leavePlan(at);
                fail(item.sourceURL, FileErrors::fromException(error, item.sourceURL));
                continue;
            }
            if (placed.error == 0) {
                const auto name = placed.target.filename().native();
                auto identityNow = identity && inRoot && folder->renamesInto
                                       ? ItemRelocation::identityAfterMove(identity, folder->pinned.descriptor(), name)
                                       : ItemRelocation::identityAt(folder->pinned.descriptor(), name);
                // Under its own name, the target is the group's folder and the file's name.
                if (asPlanned && (placed.wasNumbered || identityNow != plannedIdentity(item))) leavePlan(at);
                MoveJournal::noteStep();
                if (asPlanned) continue;
                moved.emplace_back(item.sourceURL, placed.target.native(), placed.wasNumbered).identity =
                    std::move(identityNow);
                continue;
            }
            leavePlan(at);
            struct stat left {};
            // A file gone since the plan was made is no failure: there is nothing left to sort.
            if (placed.error == ENOENT && ::fstatat(sourceFolder, source.c_str(), &left, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            fail(item.sourceURL, NameLimits::errorFor(placed.error, (target / item.fileName).native()));
        }
    }
    auto rendered = rendering.take();
    // A folder this run made that none of its files reached goes again (while it is that folder).
    if (!asPlanned)
        std::erase_if(madeFolders, [&](const MovedItemPair& made) {
            if (!ItemRelocation::removeFolderIfEffectivelyEmpty(pinnedRoot, made.fileName(), made.identity))
                return false;
            --result.createdFoldersCount;
            return true;
        });

    if (asPlanned) {
        result.movedCount = plan.totalFileCount();
        if (!planned) planned.emplace(plannedRecord(plan, root, madeFolders, id, Dates::now()));
        if (!rendered) rendered.emplace(historyRepository.render(*planned));
        result.record = std::move(*planned);
    } else if (!moved.empty()) {
        result.movedCount = static_cast<int>(moved.size());
        moved.insert(moved.begin(), std::make_move_iterator(madeFolders.begin()),
                     std::make_move_iterator(madeFolders.end()));
        result.record =
            FileOperationRecord(FileOperationKind::organizeFolder, std::move(moved), root, Dates::now(), false, 0, id);
        rendered.emplace(historyRepository.render(*result.record));
    }
    if (result.record)
        result.historyError = HistoryWrite::append(historyRepository, std::move(*rendered), maxHistoryEntries,
                                                   "services", "cannot record the organized files in the history");
    // A record the history could not take is written from the journal at the next start.
    if (!result.historyError) journal.finish();
    return result;
}

}  // namespace quorvex
