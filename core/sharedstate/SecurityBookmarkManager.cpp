#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include "core/base/FilePath.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/SecurityBookmarks.hpp"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "sharedstate";

// Display names in the user's language order, letter case ignored (accents still count).
class DisplayNameOrder {
public:
    DisplayNameOrder()
    {
        // The C locale's collation is plain code-point order, upper case first; the root
        // order is what a user without a language setting expects.
        auto locale = icu::Locale::getDefault();
        if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) collator_.reset();
        if (collator_) collator_->setStrength(icu::Collator::SECONDARY);
    }

    bool operator()(const AuthorizedFolder& a, const AuthorizedFolder& b) const
    {
        if (!collator_) return a.displayName < b.displayName;
        UErrorCode status = U_ZERO_ERROR;
        const auto order = collator_->compare(icu::UnicodeString::fromUTF8(a.displayName),
                                              icu::UnicodeString::fromUTF8(b.displayName), status);
        return U_SUCCESS(status) && order == UCOL_LESS;
    }

private:
    std::shared_ptr<icu::Collator> collator_;
};

std::optional<fs::path> resolveForAccess(const AuthorizedFolder& folder)
{
    if (auto scoped = SecurityBookmarks::resolve(folder.bookmarkData, true)) return scoped->path;
    if (auto plain = SecurityBookmarks::resolve(folder.bookmarkData, false)) return plain->path;
    return std::nullopt;
}

// The deepest of `folders` holding `url` (or being it).
std::optional<AuthorizedFolder> deepestHolding(const std::vector<AuthorizedFolder>& folders, std::string_view url)
{
    const auto target = FilePath::standardized(url);
    const AuthorizedFolder* best = nullptr;
    for (const auto& folder : folders) {
        if (!LexicalPath::isAtOrBelow(target, folder.path)) continue;
        if (best == nullptr || folder.path.size() > best->path.size()) best = &folder;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

// The authorized folders as this process last read them, one list per file for the whole
// process: every operation on user files opens its scope, while the list changes only when the
// user authorizes or removes a folder. It is read again after the change notice, after a write of
// this process, and when the process's notification center was put in another's place.
class KnownFolders {
public:
    static KnownFolders& of(const fs::path& file)
    {
        static std::mutex registryLock;
        // Never destroyed: its observations must not end after the notification center did.
        static auto* registry = new std::map<fs::path, std::unique_ptr<KnownFolders>>();
        const std::lock_guard guard(registryLock);
        auto& known = (*registry)[file];
        if (!known) known = std::make_unique<KnownFolders>();
        return *known;
    }

    std::vector<AuthorizedFolder> folders(const std::function<std::vector<AuthorizedFolder>()>& load)
    {
        const std::lock_guard guard(lock_);
        if (auto center = NamedNotificationCenter::current(); center != observed_) {
            // Observed before the read, so that a change during the read is noticed.
            token_ = NamedNotifier::observe(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged(),
                                            [changes = changes_] { ++*changes; });
            observed_ = std::move(center);
            folders_.reset();
        }
        const auto changes = changes_->load();
        if (!folders_ || readAtChange_ != changes) {
            folders_ = load();
            readAtChange_ = changes;
        }
        return *folders_;
    }

    void forget()
    {
        const std::lock_guard guard(lock_);
        folders_.reset();
    }

private:
    std::mutex lock_;
    std::shared_ptr<NamedNotificationCenter> observed_;     // guarded by lock_
    std::unique_ptr<NamedNotificationToken> token_;         // guarded by lock_
    std::optional<std::vector<AuthorizedFolder>> folders_;  // guarded by lock_
    std::uint64_t readAtChange_ = 0;                        // guarded by lock_
    // Counted by the notification's handler on any thread.
    std::shared_ptr<std::atomic<std::uint64_t>> changes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace

std::vector<AuthorizedFolder> SecurityBookmarkManager::knownFolders() const
{
    return KnownFolders::of(container.authorizedFoldersFileURL()).folders([this] { return loadFolders(); });
}

std::vector<AuthorizedFolder> SecurityBookmarkManager::loadFolders() const
{
    ++reads;
    try {
        return jsonStore
            .readSettingAsideDamage<std::vector<AuthorizedFolder>>(container.authorizedFoldersFileURL(), logCategory)
            .value_or(std::vector<AuthorizedFolder>{});
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> SecurityBookmarkManager::loadMonitoredPaths() const
{
    try {
        auto paths = jsonStore.read<std::vector<std::string>>(container.monitoredPathsFileURL());
        if (paths && !paths->empty()) return *paths;
    } catch (const std::exception& error) {
        Log::error(logCategory,
                   std::string("the monitored paths cannot be read, the authorized folders stand in: ") + error.what());
    }
    std::vector<std::string> paths;
    for (const auto& folder : loadFolders()) paths.push_back(folder.path);
    return paths;
}

AuthorizedFolder SecurityBookmarkManager::authorizeFolder(const fs::path& folder) const
{
    return authorize(folder).folder;
}

SecurityBookmarkManager::Written SecurityBookmarkManager::authorize(const fs::path& folder) const
{
    const auto path = FilePath::standardized(folder.native());
    std::string bookmark;
    try {
        bookmark = SecurityBookmarks::create(path, true);
    } catch (const std::system_error&) {
        bookmark = SecurityBookmarks::create(path, false);  // its error is the one reported
    }

    auto folders = loadFolders();
    std::erase_if(folders, [&](const AuthorizedFolder& entry) { return entry.path == path; });
    // Dated as the file keeps it (whole seconds): what is held of the write reads back the same.
    AuthorizedFolder entry(path, FilePath::lastComponent(path), std::move(bookmark),
                           std::chrono::floor<std::chrono::seconds>(Dates::now()));
    folders.push_back(entry);
    std::stable_sort(folders.begin(), folders.end(), DisplayNameOrder());
    persist(folders);
    return {std::move(entry), std::move(folders)};
}

std::vector<AuthorizedFolder> SecurityBookmarkManager::removeFolder(const Uuid& id) const
{
    auto folders = loadFolders();
    std::erase_if(folders, [&](const AuthorizedFolder& entry) { return entry.id == id; });
    persist(folders);
    return folders;
}

bool SecurityBookmarkManager::isPathCovered(const fs::path& url) const { return bestMatchingFolder(url).has_value(); }

std::optional<AuthorizedFolder> SecurityBookmarkManager::bestMatchingFolder(const fs::path& url) const
{
    return deepestHolding(knownFolders(), url.native());
}

std::optional<fs::path> SecurityBookmarkManager::resolveBookmark(const AuthorizedFolder& folder) const
{
    return resolveForAccess(folder);
}

SecurityBookmarkManager::Access SecurityBookmarkManager::access(const std::vector<fs::path>& urls) const
{
    std::vector<std::string_view> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.emplace_back(url.native());
    return access(paths);
}

SecurityBookmarkManager::Access SecurityBookmarkManager::access(std::span<const std::string_view> paths) const
{
    std::set<Uuid> handled;
    std::vector<fs::path> opened;
    // Read once: an undo or a delete asks for tens of thousands of items.
    const auto folders = paths.empty() ? std::vector<AuthorizedFolder>{} : knownFolders();
    for (const auto url : paths) {
        const auto folder = folders.empty() ? std::nullopt : deepestHolding(folders, url);
        if (!folder || !handled.insert(folder->id).second) continue;
        const auto resolved = resolveForAccess(*folder);
        if (resolved && SecurityBookmarks::startAccessing(*resolved)) opened.push_back(*resolved);
    }
    return Access(std::move(opened));
}

SecurityBookmarkManager::Access& SecurityBookmarkManager::Access::operator=(Access&& other) noexcept
{
    if (this != &other) {
        close();
        opened_ = std::exchange(other.opened_, {});
    }
    return *this;
}

SecurityBookmarkManager::Access::~Access() { close(); }

void SecurityBookmarkManager::Access::close() noexcept
{
    for (const auto& url : opened_) SecurityBookmarks::stopAccessing(url);
    opened_.clear();
}

void SecurityBookmarkManager::persist(const std::vector<AuthorizedFolder>& folders) const
{
    jsonStore.write(folders, container.authorizedFoldersFileURL());
    KnownFolders::of(container.authorizedFoldersFileURL()).forget();
    std::vector<std::string> paths;
    paths.reserve(folders.size());
    for (const auto& folder : folders) paths.push_back(folder.path);
    jsonStore.write(paths, container.monitoredPathsFileURL());
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged());
}

}  // namespace quorvex
