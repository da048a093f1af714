/*
 * Keeps the gathered files in one list that is not edited in place: adding, removing and pruning
 * work on a copy, and publishItems swaps it in and sends the signals. New paths enter through
 * addURLs, which standardizes them; that standardized string is the item's id, used to refuse
 * duplicates, to remove an item and to find the one a view's URI names. The list for each action
 * is filtered from the items whenever it is asked for, and the trigger methods pass it on through
 * signals of notifier. File-system questions about the items are asked while an access object from
 * the bookmark manager is alive.
 */
#include "app/tools/DropShelfModel.hpp"

#include "app/controls/DistinctNames.hpp"
#include "app/platform/Workspace.hpp"
#include "core/base/ByteCountFormatter.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"
#include "platform/MountRoots.hpp"

#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr auto logCategory = "drop-shelf";

// What a path names now: a definite "nothing there" is told apart from a question the file
// system would not answer.
fs::file_type typeAt(const fs::path& path)
{
    // The overload with an error code does not throw. Only a definite absence yields not_found; a
    // refused permission, for instance, yields another type, so isMissing is then false and
    // pruning keeps the item.
    std::error_code error;
    return fs::status(path, error).type();
}

// The status follows links, so a link whose target is gone counts as missing too.
bool isMissing(const fs::path& path) { return typeAt(path) == fs::file_type::not_found; }

// A path given with a trailing slash names a folder even before it exists.
bool namesFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }

// The status of each item (links followed), asked relative to its folder, held open while the
// next item shares it: the items of a drop mostly do, and the kernel then looks up one name
// instead of the whole path.
class ItemStatus {
public:
    // 0 or the errno; `path` is standardized.
    int of(const std::string& path, struct stat& status)
    {
        // For "/home/a/b.txt" the last slash is at 7: the folder is "/home/a" and the name asked
        // for is "b.txt".
        const auto slash = path.rfind('/');
        // Paths that do not split into a folder and a name take the plain call: "/name" would
        // leave an empty folder, a path without a slash has none, and one ending in a slash has an
        // empty name.
        if (slash == 0 || slash == std::string::npos || slash + 1 == path.size())
            return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
        const std::string_view folder(path.data(), slash);
        // The folder's name is stored even when opening it fails, so later items of the same
        // folder do not try to open it again and go straight to the full path below.
        if (!folder_ || folder != *folder_) {
            folder_ = std::string(folder);
            handle_ = DirectoryHandle::open(*folder_, true);
        }
        // An item whose folder could not be opened can still be asked about by its full path.
        if (!handle_.isOpen()) return ::stat(path.c_str(), &status) == 0 ? 0 : errno;
        // The name is the tail of the path's own buffer, so it is null-terminated without a copy.
        // The flags are 0, which follows links just as stat does.
        return ::fstatat(handle_.descriptor(), path.c_str() + slash + 1, &status, 0) == 0 ? 0 : errno;
    }

private:
    // Holds its own copy, because the view it is compared with points into the caller's path and
    // does not outlive the call. Unset until the first folder is tried.
    std::optional<std::string> folder_;
    DirectoryHandle handle_;
};

// One status call tells the kind and the size (of a regular file only). `url` is standardized.
DropShelfItem itemFor(fs::path url, bool slashed, ItemStatus& statuses)
{
    struct stat status {};
    // Without a status the item is still made: whether it is a folder then rests on the trailing
    // slash alone, and it has no size.
    if (statuses.of(url.native(), status) != 0)
        return DropShelfItem::standardized(std::move(url), slashed, std::nullopt);
    std::optional<std::int64_t> size;
    // Only a regular file's st_size is taken, so folders, devices and pipes stay without one.
    if (S_ISREG(status.st_mode)) size = static_cast<std::int64_t>(status.st_size);
    return DropShelfItem::standardized(std::move(url), S_ISDIR(status.st_mode), size);
}

QString uriOf(const fs::path& path) { return QString::fromStdString(FileURIs::fromPath(path)); }

}  // namespace

// Delegates to the implicit move constructor with what the static function returns. That function
// starts from the default constructor, so the two do not call each other in a circle.
DropShelfItem::DropShelfItem(const fs::path& given, bool isDirectory, std::optional<std::int64_t> fileSize)
    : DropShelfItem(standardized(fs::path(FilePath::standardized(given.native())), isDirectory, fileSize))
{
}

DropShelfItem DropShelfItem::standardized(fs::path url, bool isDirectory, std::optional<std::int64_t> fileSize)
{
    DropShelfItem item;
    // The id is copied from the path before the path is moved into the item below; after that move
    // the parameter no longer holds it.
    item.id = url.native();
    item.fileName = FilePath::lastComponent(item.id);
    if (item.fileName.empty()) item.fileName = item.id;
    item.url = std::move(url);
    item.isDirectory = isDirectory;
    item.fileSize = fileSize;
    return item;
}

DropShelfModel::DropShelfModel(LocalizationEngine& localization, SecurityBookmarkManager bookmarkManager,
                               const std::vector<FavoriteDestination>& favoriteDestinations,
                               std::shared_ptr<Workspace> workspace, QObject* parent)
    : LocalizedViewModel(localization, parent), bookmarkManager_(std::move(bookmarkManager)),
      workspace_(std::move(workspace))
{
    setFavoriteDestinations(favoriteDestinations);
}

DropShelfModel::~DropShelfModel() = default;

void DropShelfModel::setDropTargeted(bool targeted)
{
    // An unchanged value stops here, because the changed signal makes the view read
    // existingFavorites again, and that reads the mount points.
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    emit isDropTargetedChanged();
    emit changed();
}

void DropShelfModel::setPinned(bool pinned)
{
    if (pinned == isPinned_) return;
    isPinned_ = pinned;
    emit isPinnedChanged();
    emit changed();
}

void DropShelfModel::setFavoriteDestinations(const std::vector<FavoriteDestination>& favorites)
{
    favoriteDestinations_ = favorites;
    emit favoriteDestinationsChanged();
    emit changed();
}

std::vector<fs::path> DropShelfModel::urls() const
{
    std::vector<fs::path> all;
    all.reserve(items_.size());
    for (const auto& item : items_) all.push_back(item.url);
    return all;
}

std::vector<fs::path> DropShelfModel::imageURLs() const
{
    auto all = urls();
    std::erase_if(all, [](const fs::path& url) { return !MediaPrivacyService::isSupportedImage(url); });
    return all;
}

std::vector<fs::path> DropShelfModel::pdfMergeableURLs() const
{
    auto all = urls();
    std::erase_if(all, [](const fs::path& url) { return !MediaPrivacyService::isMergeableForPDF(url); });
    return all;
}

std::vector<fs::path> DropShelfModel::deletableURLs() const
{
    auto all = urls();
    // One reading of the volumes and the user's folders for the whole shelf.
    const SelectionGuards selection(all);
    const auto& guards = selection.guards();
    // Being protected or being a mounted volume is each enough to leave an item out; the rest keep
    // their shelf order.
    std::erase_if(all, [&](const fs::path& url) { return guards.isProtectedPath(url) || guards.isMountedVolume(url); });
    return all;
}

bool DropShelfModel::canMergePDF() const
{
    const auto mergeable = pdfMergeableURLs().size();
    // hasImages filters the whole shelf again, so it is asked only when exactly one item is
    // mergeable.
    return mergeable >= 2 || (mergeable == 1 && hasImages());
}

std::vector<FavoriteDestination> DropShelfModel::existingFavorites() const
{
    // The mount points are read once, so every favourite is judged against the same picture.
    const auto mounted = MountRoots::currentMountPoints();
    std::vector<FavoriteDestination> offered;
    for (const auto& favorite : favoriteDestinations_)
        if (MountRoots::isVolumeMounted(favorite.path, mounted)) offered.push_back(favorite);
    return offered;
}

std::string DropShelfModel::windowTitle() const { return t(LocalizationKey::dropShelfTitle); }

void DropShelfModel::addURLs(const std::vector<fs::path>& given)
{
    // Starts with the ids already on the shelf and grows with each accepted path, so one insert
    // refuses both what is held and what the same call names twice.
    std::set<std::string> held;
    for (const auto& item : items_) held.insert(item.id);
    // Each path standardized and taken apart once: 5,000 dropped files must not keep the window
    // waiting.
    std::vector<fs::path> scope;
    // Runs parallel to scope: the entry at an index tells whether that path was given with a
    // trailing slash. Both must be filled, shifted and cut together.
    std::vector<bool> slashed;
    for (const auto& url : given) {
        const auto& raw = url.native();
        // Only absolute paths name files; anything else is not a file URL here.
        if (raw.empty() || raw.front() != '/') continue;
        auto path = FilePath::standardized(raw);
        if (!held.insert(path).second) continue;
        scope.emplace_back(std::move(path));
        // Read from the path as it was given, not from its standardized form.
        slashed.push_back(namesFolder(raw));
    }
    {
        // One reading of the volumes for the whole drop, and of each folder the items share.
        const SelectionGuards selection(scope);
        // Closes gaps in place and keeps the order. With three paths of which the second is
        // refused, the first stays at 0, the third moves from 2 to 1, kept ends at 2 and both
        // lists are cut to 2.
        std::size_t kept = 0;
        for (std::size_t index = 0; index < scope.size(); ++index) {
            if (selection.guards().isBootRootVolume(scope[index])) continue;
            if (kept != index) {
                scope[kept] = std::move(scope[index]);
                slashed[kept] = slashed[index];
            }
            ++kept;
        }
        scope.resize(kept);
        slashed.resize(kept);
    }
    if (scope.empty()) return;
    // Declared outside the try block so that access lasts until every status has been read. If
    // obtaining it throws, it stays empty, and the items below are made from their paths alone
    // without asking the disk.
    std::optional<SecurityBookmarkManager::Access> securityScope;
    try {
        securityScope.emplace(bookmarkManager_.access(scope));
    } catch (const std::exception& error) {
        // Held anyway, as far as the paths tell.
        Log::error(logCategory, std::string("cannot examine the dropped items: ") + error.what());
    }
    auto items = items_;
    items.reserve(items.size() + scope.size());
    // Shared by the whole loop, since the open folder is carried from one item to the next.
    ItemStatus statuses;
    for (std::size_t index = 0; index < scope.size(); ++index)
        items.push_back(securityScope
                            ? itemFor(std::move(scope[index]), slashed[index], statuses)
                            : DropShelfItem::standardized(std::move(scope[index]), slashed[index], std::nullopt));
    publishItems(std::move(items));
}

void DropShelfModel::removeItem(const std::string& path)
{
    auto items = items_;
    // The comparison is exact, so the path must be in the standardized form that ids have.
    std::erase_if(items, [&](const DropShelfItem& item) { return item.id == path; });
    publishItems(std::move(items));
}

void DropShelfModel::removeItems(const std::set<std::string>& matchingPaths)
{
    auto items = items_;
    std::erase_if(items, [&](const DropShelfItem& item) { return matchingPaths.contains(item.id); });
    publishItems(std::move(items));
}

void DropShelfModel::clear() { publishItems({}); }

void DropShelfModel::pruneMissingFiles()
{
    if (items_.empty()) return;
    auto items = items_;
    try {
        // Must stay alive while the items are checked below.
        const auto securityScope = bookmarkManager_.access(urls());
        std::erase_if(items, [&](const DropShelfItem& item) {
            // Coverage is asked first: outside the authorized folders a file that seems absent
            // proves nothing, so such an item is not even looked up.
            return bookmarkManager_.isPathCovered(item.url) && isMissing(item.url);
        });
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot check the shelf's items: ") + error.what());
    }
    publishItems(std::move(items));
}

void DropShelfModel::revealItem(const DropShelfItem& item)
{
    if (workspace_ == nullptr) {
        Log::info(logCategory, "no file manager to reveal the item in");
        return;
    }
    workspace_->activateFileViewerSelecting({item.url});
}

void DropShelfModel::handleDragCompleted(int action)
{
    // A move took files away: they leave the shelf before anything else.
    pruneMissingFiles();
    // A cancelled drag has already pruned the shelf above, but does not ask for the window to be
    // hidden.
    if (action == Qt::IgnoreAction) return;
    if (isPinned_) return;
    emit notifier.hideRequested();
}

bool DropShelfModel::handleDrop(const QList<QUrl>& dropped)
{
    bool accepted = false;
    for (const auto& url : dropped) {
        // The fully encoded form keeps percent escapes, so a name holding a "%" or a space reaches
        // the parser still escaped.
        const auto path = FileURIs::toPath(url.toString(QUrl::FullyEncoded).toStdString());
        if (!path) continue;
        // Set for any file URL, even if addURLs then leaves the path out as already held.
        accepted = true;
        // Each call publishes by itself: three new files change the list three times, and a
        // repeated URL finds its first copy already held.
        addURLs({*path});
    }
    return accepted;
}

void DropShelfModel::removeItemWithURI(const QString& uri)
{
    // The decoded path must equal an id, which holds for URIs the view got from this model.
    // Anything else removes nothing.
    if (const auto path = FileURIs::toPath(uri.toStdString())) removeItem(path->native());
}

void DropShelfModel::revealItemWithURI(const QString& uri)
{
    const auto path = FileURIs::toPath(uri.toStdString());
    if (!path) return;
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [&](const DropShelfItem& item) { return item.id == path->native(); });
    if (found != items_.end()) revealItem(*found);
}

namespace {

using ItemsSignal = void (DropShelfSignals::*)(const std::vector<fs::path>&);

// Nothing is handed over when none of the items fits.
void handOver(DropShelfSignals& notifier, ItemsSignal signal, const std::vector<fs::path>& urls)
{
    // A signal is an ordinary member function, so it can be called through a pointer and one
    // helper serves every signal that takes just the paths.
    if (!urls.empty()) emit(notifier.*signal)(urls);
}

}  // namespace

void DropShelfModel::triggerCut() { handOver(notifier, &DropShelfSignals::cutRequested, urls()); }
void DropShelfModel::triggerCopy() { handOver(notifier, &DropShelfSignals::copyRequested, urls()); }

void DropShelfModel::triggerQuickSend(const FavoriteDestination& destination, TransferOperationMode mode)
{
    // This signal carries more than the paths, so it cannot go through handOver and repeats its
    // check for an empty shelf.
    const auto all = urls();
    if (!all.empty()) emit notifier.quickSendRequested(all, destination, mode);
}

void DropShelfModel::triggerQuickSend(const QString& favoriteId, bool move)
{
    const auto id = favoriteId.toStdString();
    const auto found =
        std::find_if(favoriteDestinations_.begin(), favoriteDestinations_.end(),
                     [&](const FavoriteDestination& favorite) { return favorite.id.uuidString() == id; });
    // An id that no longer names a favourite, such as one replaced since the view read its list,
    // sends nothing.
    if (found == favoriteDestinations_.end()) return;
    triggerQuickSend(*found, move ? TransferOperationMode::cut : TransferOperationMode::copy);
}

void DropShelfModel::triggerExifCleaner() { handOver(notifier, &DropShelfSignals::exifCleanerRequested, imageURLs()); }
void DropShelfModel::triggerImageConverter()
{
    handOver(notifier, &DropShelfSignals::imageConverterRequested, imageURLs());
}
void DropShelfModel::triggerBatchRename() { handOver(notifier, &DropShelfSignals::batchRenameRequested, urls()); }
void DropShelfModel::triggerMergePDF() { handOver(notifier, &DropShelfSignals::mergePDFRequested, pdfMergeableURLs()); }
void DropShelfModel::triggerPermanentDelete()
{
    // Filtered at the moment of the call, not from a stored list, so a volume mounted since the
    // view last asked is judged by its present state.
    handOver(notifier, &DropShelfSignals::permanentDeleteRequested, deletableURLs());
}

QVariantList DropShelfModel::itemsForView() const
{
    QVariantList list;
    list.reserve(static_cast<qsizetype>(items_.size()));
    const std::string language = localization().currentLanguageCode();
    QStringList names;
    for (const auto& item : items_) names.append(QString::fromStdString(item.fileName));
    // Computed from all names together, in item order, so the loop below can pair names and items
    // by index.
    const auto distinct = DistinctNames::of(names);
    for (std::size_t index = 0; index < items_.size(); ++index) {
        const auto& item = items_[index];
        QVariantMap map;
        map.insert(QStringLiteral("distinctStart"), distinct[index].start);
        map.insert(QStringLiteral("distinctEnd"), distinct[index].end);
        map.insert(QStringLiteral("id"), QString::fromStdString(item.id));
        map.insert(QStringLiteral("uri"), uriOf(item.url));
        map.insert(QStringLiteral("fileName"), QString::fromStdString(item.fileName));
        // For "/home/a/b.txt" the parent is "/home/a" and the text shown is "a".
        map.insert(QStringLiteral("folderName"),
                   QString::fromStdString(FilePath::lastComponent(FilePath::parent(item.id))));
        map.insert(QStringLiteral("isDirectory"), item.isDirectory);
        // Tells an empty file, whose size is 0, from an item without a size, for which sizeText is
        // empty.
        map.insert(QStringLiteral("hasSize"), item.fileSize.has_value());
        map.insert(
            QStringLiteral("sizeText"),
            item.fileSize ? QString::fromStdString(ByteCountFormatter::string(*item.fileSize, language)) : QString());
        list.append(map);
    }
    return list;
}

QList<QUrl> DropShelfModel::urlsForView() const
{
    QList<QUrl> list;
    // The text is already percent-encoded, so it is parsed as such; treating it as a plain path
    // would escape its "%" signs again.
    for (const auto& item : items_) list.append(QUrl::fromEncoded(uriOf(item.url).toLatin1()));
    return list;
}

QVariantList DropShelfModel::existingFavoritesForView() const
{
    QVariantList list;
    for (const auto& favorite : existingFavorites()) {
        QVariantMap map;
        map.insert(QStringLiteral("id"), QString::fromStdString(favorite.id.uuidString()));
        map.insert(QStringLiteral("name"), QString::fromStdString(favorite.name));
        map.insert(QStringLiteral("symbolName"), QString::fromStdString(favorite.symbolName));
        list.append(map);
    }
    return list;
}

void DropShelfModel::publishItems(std::vector<DropShelfItem> items)
{
    // Compared before the old list is overwritten. Replacing items by the same number of others
    // sends the first two signals but not itemCountChanged.
    const bool countChanged = items.size() != items_.size();
    // The new list is in place before any signal goes out, because receivers read it back from
    // here.
    items_ = std::move(items);
    emit itemsChanged();
    emit changed();
    if (countChanged) emit notifier.itemCountChanged();
}

}  // namespace quorvex
