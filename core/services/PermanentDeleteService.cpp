#include "core/services/PermanentDeleteService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "core/transfer/ConcurrentPerform.hpp"
#include "core/transfer/HistoryWrite.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/LockFlags.hpp"
#include "platform/Log.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quorvex {

namespace {

// An owned descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    [[nodiscard]] int get() const { return fd_; }
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

constexpr unsigned statusFields = STATX_TYPE | STATX_MODE | STATX_SIZE;
constexpr mode_t ownerAll = S_IRUSR | S_IWUSR | S_IXUSR;

int openAt(int folder, const char* name, int flags)
{
    int descriptor;
    do {
        descriptor = ::openat(folder, name, flags | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// The folder `name` in `folder`, never through a link standing at `name`.
int openFolderAt(int folder, const char* name)
{
    return openAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NOCTTY);
}

// statx of the item itself (links not followed); 0 or the errno.
int statusAt(int folder, const char* name, struct statx& status)
{
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
    return ::statx(folder, name, flags, statusFields, &status) == 0 ? 0 : errno;
}

bool isLocked(const struct statx& status)
{
    return (status.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) != 0;
}
bool isFolder(const struct statx& status) { return S_ISDIR(status.stx_mode); }
bool isLink(const struct statx& status) { return S_ISLNK(status.stx_mode); }
bool isMountRoot(const struct statx& status)
{
    return (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}
std::int64_t sizeOf(const struct statx& status) { return static_cast<std::int64_t>(status.stx_size); }

std::string childPath(const std::string& folder, std::string_view name)
{
    std::string path = folder;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

QuorvexError mapPOSIXError(int error, const std::string& path)
{
    switch (error) {
    case EPERM:
    case EACCES: return QuorvexError::permissionDenied(path);
    case EROFS: return QuorvexError::readOnlyVolume(path);
    default: return QuorvexError::notDeleted(path, error);
    }
}

// A failure caught as an exception: the core's own as it is, a system error by its errno as above;
// anything else keeps its text after the item's name.
QuorvexError failureOf(const std::exception& error, const std::string& path)
{
    if (const auto* own = dynamic_cast<const QuorvexException*>(&error)) return own->error();
    if (const auto* system = dynamic_cast<const std::system_error*>(&error);
        system &&
        (system->code().category() == std::generic_category() || system->code().category() == std::system_category()))
        return mapPOSIXError(system->code().value(), path);
    return QuorvexError::underlyingFailure(FilePath::lastComponent(path) + ": " + error.what());
}

// The names of a folder's entries with the kinds readdir tells (DT_UNKNOWN where it does not).
struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// Reads the entries but "." and ".." of the folder open at `folder`, at most `limit` of them;
// 0 or the errno.
int readEntries(int folder, std::vector<FolderEntry>& entries, std::size_t limit = SIZE_MAX)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return errno;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        ::close(copy);
        return error;
    }
    ::rewinddir(dir);
    errno = 0;
    while (entries.size() < limit) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// Which folder a descriptor holds, to know it again when it is opened anew.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identityOf(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return std::nullopt;
    return FolderIdentity{status.st_dev, status.st_ino};
}

// The folder above the one open at `child`, if it is still `expected`. ".." is never a link, and
// a folder that was moved since has another parent, which the identity tells apart; 0 or errno.
int reopenParent(int child, const FolderIdentity& expected, Descriptor& parent)
{
    Descriptor opened(openAt(child, "..", O_RDONLY | O_DIRECTORY | O_NOCTTY));
    if (!opened.isOpen()) return errno;
    if (identityOf(opened.get()) != expected) return ESTALE;
    parent = std::move(opened);
    return 0;
}

// The folder `name` in the folder open at `folder` (never through a link), if it is still `expected`.
int reopenChild(int folder, const std::string& name, const FolderIdentity& expected, Descriptor& child)
{
    Descriptor opened(openFolderAt(folder, name.c_str()));
    if (!opened.isOpen()) return errno;
    if (identityOf(opened.get()) != expected) return ESTALE;
    child = std::move(opened);
    return 0;
}

// Walks keep the descriptors of this many levels above their current folder; a level further up
// is opened again when the walk comes back to it. A tree thousands of levels deep then costs a
// bounded number of descriptors, an ordinary one not a single extra open.
constexpr std::size_t heldLevels = 16;

struct Metadata {
    std::int64_t bytes = 0;
    bool hasLocked = false;
    bool hasCloudOnly = false;
};

// Sizes and flags below one folder, pre-order, at most `walkLimit` entries in all. Folders that
// cannot be opened and entries that cannot be examined add nothing; other volumes mounted inside
// are not entered (the delete leaves them alone too).
Metadata inspectDirectoryMetadata(int parent, const char* name, const std::string& path)
{
    struct Level {
        Descriptor folder;  // closed while the walk is more than `heldLevels` below
        FolderIdentity identity;
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
        std::size_t pathLength = 0;
    };
    Metadata metadata;
    int counter = 0;
    std::vector<Level> levels;
    // Only the cloud query needs an entry's path; one buffer grows and shrinks with the walk.
    const bool asksCloud = CloudFiles::hasProvider();
    std::string entryPath = path;

    const auto enter = [&](int from, const char* folderName) {
        Descriptor folder(openFolderAt(from, folderName));
        if (!folder.isOpen()) return false;
        const auto identity = identityOf(folder.get());
        if (!identity) return false;
        Level level{std::move(folder), *identity, {}, 0, entryPath.size()};
        // Entries beyond the limit would never be looked at.
        (void)readEntries(level.folder.get(), level.entries,
                          static_cast<std::size_t>(PermanentDeleteService::walkLimit - counter));
        levels.push_back(std::move(level));
        if (levels.size() > heldLevels) levels[levels.size() - 1 - heldLevels].folder.reset();
        return true;
    };

    if (!enter(parent, name)) return metadata;
    while (!levels.empty()) {
        Level& level = levels.back();
        if (counter >= PermanentDeleteService::walkLimit || level.next == level.entries.size()) {
            const Descriptor left = std::move(level.folder);
            levels.pop_back();
            if (levels.empty()) break;
            Level& above = levels.back();
            entryPath.resize(above.pathLength);
            // A folder moved away meanwhile leaves the rest of the walk out of reach.
            if (!above.folder.isOpen() && reopenParent(left.get(), above.identity, above.folder) != 0) break;
            continue;
        }
        const auto& entry = level.entries[level.next++];
        ++counter;
        struct statx status {};
        if (statusAt(level.folder.get(), entry.name.c_str(), status) != 0) continue;
        if (isLocked(status)) metadata.hasLocked = true;
        if (asksCloud && CloudFiles::isDataless(childPath(entryPath, entry.name))) metadata.hasCloudOnly = true;
        if (!isFolder(status)) {
            metadata.bytes += sizeOf(status);
            continue;
        }
        if (isMountRoot(status)) continue;
        if (entryPath.empty() || entryPath.back() != '/') entryPath.push_back('/');
        entryPath.append(entry.name);
        if (!enter(level.folder.get(), entry.name.c_str())) entryPath.resize(level.pathLength);
    }
    return metadata;
}

// Removes one folder tree through folder descriptors, files on several threads. Each folder is
// opened relative to its parent's descriptor without following a link, so a link put in place
// of a folder at any time is removed as a link and nothing outside the tree is entered. Other
// volumes mounted inside the tree are not entered either: their folder fails as protected.
//
// A folder keeps its descriptor until it is removed, except deep in the tree: there a folder
// gives it up once its subfolders are open, and opens itself again from a subfolder (its "..",
// checked to be the same folder) or from its parent when it is needed, so the descriptors held
// stay bounded however deep the tree goes.
//
// Plain mode only unlinks and removes folders. Forced mode first unlocks each folder and gives
// it the owner's read, write and search rights, and unlocks files whose unlink is refused; a
// folder that remains in the end gets its mode and flags back.
class TreeRemoval {
public:
    TreeRemoval(bool forced, int workerCount) : forced_(forced), workerCount_(std::max(1, workerCount)) {}

    // Removes `name` in the folder open at `parent`; the first error in entry order, if any.
    std::optional<QuorvexError> run(int parent, const std::string& name, const std::string& path)
    {
        topFolder_ = parent;
        topPath_ = path;
        Node root;
        root.name = name;
        process(&root);
        bool needsWorkers;
        {
            std::lock_guard lock(lock_);
            needsWorkers = !finished_;
        }
        if (needsWorkers) concurrentPerform(static_cast<std::size_t>(workerCount_), [this](std::size_t) { work(); });
        return rootError_;
    }

    [[nodiscard]] std::int64_t unlockedCount() const { return unlocked_.load(); }
    // Files, links and folders removed so far, the tree's root included once it went.
    [[nodiscard]] std::int64_t removedCount() const { return removed_.load(); }

private:
    // Folders less deep than this keep their descriptor until they are removed.
    static constexpr int keptDepth = static_cast<int>(heldLevels);
    // Deeper folders still waiting for subfolders to be opened hold at most about this many.
    static constexpr int deepHeldLimit = 64;

    struct Node {
        Node* parent = nullptr;  // null for the tree's root
        std::size_t index = 0;   // entry order in the parent
        int depth = 0;
        std::string name;
        bool opened = false;      // its folder was opened (and is to be removed in the end)
        FolderIdentity identity;  // of the folder opened
        std::mutex folderLock;
        std::shared_ptr<Descriptor> folder;  // guarded by folderLock; absent while given up
        std::atomic<int> unopened{1};        // its own listing plus every child folder not yet opened
        std::atomic<int> pending{1};         // its own listing plus every child folder not yet done
        std::mutex errorLock;
        std::optional<std::pair<std::size_t, QuorvexError>> firstError;  // guarded by errorLock
        std::optional<mode_t> modeToRestore;
        std::optional<unsigned> flagsToRestore;

        void record(std::size_t entryIndex, QuorvexError error)
        {
            std::lock_guard lock(errorLock);
            if (!firstError || entryIndex < firstError->first) firstError.emplace(entryIndex, std::move(error));
        }
    };

    // A descriptor in use: the folder's own, kept open by `keep` while in use even if the folder
    // gives it up meanwhile; the caller's for the tree's parent.
    struct Lease {
        std::shared_ptr<Descriptor> keep;
        int fd = -1;
        int error = 0;
    };

    void work()
    {
        for (;;) {
            Node* node;
            {
                std::unique_lock lock(lock_);
                ready_.wait(lock, [this] { return !queue_.empty() || finished_; });
                if (queue_.empty()) return;
                node = queue_.back();
                queue_.pop_back();
            }
            process(node);
        }
    }

    void schedule(Node* node)
    {
        {
            std::lock_guard lock(lock_);
            queue_.push_back(node);
        }
        ready_.notify_one();
    }

    // The node's path, for error texts only (built on demand, so a deep tree holds no long paths).
    std::string pathOf(const Node* node) const
    {
        std::vector<const std::string*> names;
        for (; node->parent != nullptr; node = node->parent) names.push_back(&node->name);
        std::string path = topPath_;
        for (auto it = names.rbegin(); it != names.rend(); ++it) path = childPath(path, **it);
        return path;
    }

    void hold(Node* node, Descriptor folder)
    {
        node->folder = std::make_shared<Descriptor>(std::move(folder));
        if (node->depth >= keptDepth) ++deepHeld_;
    }

    // The node's folder, opened again when it was given up: through `child`'s ".." when a child
    // folder is open, else from its own parent.
    Lease folderOf(Node* node, int child = -1)
    {
        std::lock_guard lock(node->folderLock);
        if (!node->folder) {
            Descriptor reopened;
            int error = child >= 0 ? reopenParent(child, node->identity, reopened) : ENOENT;
            if (error != 0) {
                const auto parent = passingFolderOf(node->parent);
                error = parent.fd < 0 ? parent.error : reopenChild(parent.fd, node->name, node->identity, reopened);
            }
            if (error != 0) return {nullptr, -1, error};
            hold(node, std::move(reopened));
        }
        return {node->folder, node->folder->get(), 0};
    }

    // The folder of `node` (the caller's folder for none) for a moment: held by nobody when it was
    // given up, so the folders on the way down from the nearest one held cost two descriptors at a
    // time however deep the tree is, never one each.
    Lease passingFolderOf(Node* node)
    {
        if (node == nullptr) return {nullptr, topFolder_, 0};
        {
            std::lock_guard lock(node->folderLock);
            if (node->folder) return {node->folder, node->folder->get(), 0};
        }
        const auto parent = passingFolderOf(node->parent);
        if (parent.fd < 0) return parent;
        Descriptor reopened;
        if (const int error = reopenChild(parent.fd, node->name, node->identity, reopened); error != 0)
            return {nullptr, -1, error};
        auto folder = std::make_shared<Descriptor>(std::move(reopened));
        const int fd = folder->get();
        return {std::move(folder), fd, 0};
    }

    Lease parentFolderOf(Node* node, int self = -1)
    {
        if (node->parent == nullptr) return {nullptr, topFolder_, 0};
        return folderOf(node->parent, self);
    }

    // Deep in the tree, a folder gives up its descriptor while nothing needs it.
    void giveUp(Node* node)
    {
        if (node->depth < keptDepth) return;
        std::lock_guard lock(node->folderLock);
        if (!node->folder) return;
        node->folder.reset();
        --deepHeld_;
    }

    // One child folder was opened: once they all are and the listing ended, the folder gives up
    // its descriptor.
    void oneOpened(Node* node)
    {
        if (node != nullptr && node->unopened.fetch_sub(1) == 1) giveUp(node);
    }

    std::nullopt_t removedOne()
    {
        removed_.fetch_add(1, std::memory_order_relaxed);
        return std::nullopt;
    }

    // The item at a name was not (or no longer) a folder: remove it as a file or link.
    std::optional<QuorvexError> removeNonFolder(int folder, const char* name, const std::string& path)
    {
        if (::unlinkat(folder, name, 0) == 0) return removedOne();
        int error = errno;
        if (error == ENOENT) return std::nullopt;
        if (forced_ && (error == EPERM || error == EACCES)) {
            bool wasLocked = false;
            if (LockFlags::unlockAt(folder, name, wasLocked) == 0 && wasLocked) {
                ++unlocked_;
                if (::unlinkat(folder, name, 0) == 0) return removedOne();
                error = errno;
                if (error == ENOENT) return std::nullopt;
            }
        }
        return mapPOSIXError(error, path);
    }

    // Opens the node's folder (forced: unlocked and opened up first); false when the node is
    // done already, its outcome recorded.
    bool open(Node* node)
    {
        const auto parent = parentFolderOf(node);
        const bool opened = parent.fd >= 0 ? openIn(parent.fd, node) : false;
        if (parent.fd < 0) node->record(0, mapPOSIXError(parent.error, pathOf(node)));
        oneOpened(node->parent);
        return opened;
    }

    bool openIn(int parentFolder, Node* node)
    {
        const char* name = node->name.c_str();
        struct statx status {};
        if (const int error = statusAt(parentFolder, name, status); error != 0) {
            if (error != ENOENT) node->record(0, mapPOSIXError(error, pathOf(node)));
            return false;
        }
        if (!isFolder(status)) {
            if (auto error = removeNonFolder(parentFolder, name, pathOf(node))) node->record(0, *error);
            return false;
        }
        if (isMountRoot(status)) {
            node->record(0, QuorvexError::protectedPath(pathOf(node)));
            return false;
        }
        if (forced_) {
            if (isLocked(status)) {
                unsigned flags = 0;
                if (LockFlags::flagsAt(parentFolder, name, flags) == 0 &&
                    LockFlags::setFlagsAt(parentFolder, name, flags & ~LockFlags::lockMask) == 0) {
                    node->flagsToRestore = flags;
                    ++unlocked_;
                }
            }
            const auto mode = static_cast<mode_t>(status.stx_mode & 07777);
            if ((mode & ownerAll) != ownerAll &&
                ::fchmodat(parentFolder, name, mode | ownerAll, AT_SYMLINK_NOFOLLOW) == 0)
                node->modeToRestore = mode;
        }
        Descriptor folder(openFolderAt(parentFolder, name));
        if (folder.isOpen()) {
            // Whatever stands there now is what gets emptied: check it is no other volume.
            struct statx opened {};
            const auto identity = identityOf(folder.get());
            if (statusAt(folder.get(), "", opened) == 0 && isMountRoot(opened)) {
                node->record(0, QuorvexError::protectedPath(pathOf(node)));
                restore(node, folder.get(), parentFolder);
                return false;
            }
            if (!identity) {
                node->record(0, mapPOSIXError(errno, pathOf(node)));
                restore(node, folder.get(), parentFolder);
                return false;
            }
            node->identity = *identity;
            node->opened = true;
            std::lock_guard lock(node->folderLock);
            hold(node, std::move(folder));
            return true;
        }
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            // Swapped for a link or a file since: that is what goes.
            if (auto failure = removeNonFolder(parentFolder, name, pathOf(node))) node->record(0, *failure);
            return false;
        }
        if (error != ENOENT) node->record(0, mapPOSIXError(error, pathOf(node)));
        restore(node, -1, parentFolder);
        return false;
    }

    // Puts back the mode and flags the forced mode changed on a folder that stays: through its own
    // descriptor when it has one, else by name in its parent.
    static void restore(Node* node, int folder, int parentFolder)
    {
        const char* name = node->name.c_str();
        if (node->modeToRestore) {
            if (folder >= 0) (void)::fchmod(folder, *node->modeToRestore);
            else if (parentFolder >= 0) (void)::fchmodat(parentFolder, name, *node->modeToRestore, AT_SYMLINK_NOFOLLOW);
        }
        if (node->flagsToRestore) {
            if (folder >= 0) (void)LockFlags::setFlagsAt(folder, "", *node->flagsToRestore);
            else if (parentFolder >= 0) (void)LockFlags::setFlagsAt(parentFolder, name, *node->flagsToRestore);
        }
    }

    void process(Node* node)
    {
        Lease own;
        try {
            if (open(node)) own = list(node);
        } catch (const std::exception& error) {
            node->record(0, failureOf(error, pathOf(node)));
        }
        finish(node, std::move(own));
    }

    // Lists the node's folder; the descriptor it used, which stays open for the finish.
    Lease list(Node* node)
    {
        auto own = folderOf(node);
        // A folder without subfolders is removed next and keeps its descriptor for that.
        const bool hasSubfolders = listIn(own.fd, node) > 0;
        if (node->unopened.fetch_sub(1) == 1 && hasSubfolders) giveUp(node);
        // Waiting for many subfolders deep down, a folder lets go of its descriptor all the same.
        if (hasSubfolders && deepHeld_.load() > deepHeldLimit) giveUp(node);
        return own;
    }

    // Removes the files and links, schedules the folders; how many folders were scheduled.
    std::size_t listIn(int folder, Node* node)
    {
        std::size_t scheduled = 0;
        std::vector<FolderEntry> entries;
        if (const int error = readEntries(folder, entries); error != 0) {
            node->record(0, mapPOSIXError(error, pathOf(node)));
            return scheduled;
        }
        for (std::size_t index = 0; index < entries.size(); ++index) {
            auto& entry = entries[index];
            bool asFolder = entry.type == DT_DIR;
            if (entry.type == DT_UNKNOWN) {
                struct statx status {};
                if (statusAt(folder, entry.name.c_str(), status) != 0) continue;
                asFolder = isFolder(status);
            }
            if (!asFolder) {
                if (::unlinkat(folder, entry.name.c_str(), 0) == 0) {
                    removedOne();
                    continue;
                }
                const int error = errno;
                if (error == ENOENT) continue;
                if (error == EISDIR || (error == EPERM && isFolderNow(folder, entry.name))) {
                    asFolder = true;  // a folder took the name meanwhile
                } else {
                    const auto path = childPath(pathOf(node), entry.name);
                    if (forced_ && (error == EPERM || error == EACCES)) {
                        if (auto failure = removeNonFolder(folder, entry.name.c_str(), path))
                            node->record(index, *failure);
                    } else {
                        node->record(index, mapPOSIXError(error, path));
                    }
                    continue;
                }
            }
            auto child = std::make_unique<Node>();
            child->parent = node;
            child->index = index;
            child->depth = node->depth + 1;
            child->name = std::move(entry.name);
            // The node's own part keeps it pending while it lists, so a child may finish at once.
            node->pending.fetch_add(1);
            node->unopened.fetch_add(1);
            try {
                schedule(child.get());
            } catch (...) {
                node->pending.fetch_sub(1);
                node->unopened.fetch_sub(1);
                throw;
            }
            child.release();
            ++scheduled;
        }
        return scheduled;
    }

    static bool isFolderNow(int folder, const std::string& name)
    {
        struct statx status {};
        return statusAt(folder, name.c_str(), status) == 0 && isFolder(status);
    }

    // Removes the node's emptied folder from its parent through `own`, its descriptor when the
    // caller holds it; the outcome for the folder. `parent` is left with the parent's descriptor.
    std::optional<QuorvexError> removeFolder(Node* node, Lease own, std::optional<QuorvexError> outcome, Lease& parent)
    {
        if (own.fd < 0) own = folderOf(node);
        parent = parentFolderOf(node, own.fd);
        if (parent.fd < 0) {
            // Moved away from its parent meanwhile: it is no longer in the tree.
            if (parent.error == ENOENT || parent.error == ESTALE) return std::nullopt;
            return outcome ? outcome : mapPOSIXError(parent.error, pathOf(node));
        }
        const char* name = node->name.c_str();
        if (::unlinkat(parent.fd, name, AT_REMOVEDIR) == 0) {
            removedOne();
            outcome.reset();
        } else if (errno == ENOENT) {
            outcome.reset();  // gone: whatever failed inside went with it
        } else if (errno == ENOTDIR) {
            // A link or file took the folder's name meanwhile: that is what stands in the tree now.
            outcome = removeNonFolder(parent.fd, name, pathOf(node));
            restore(node, own.fd, parent.fd);
        } else {
            if (!outcome) outcome = mapPOSIXError(errno, pathOf(node));
            restore(node, own.fd, parent.fd);
        }
        return outcome;
    }

    // One part of the node is done; the last one removes the folder and tells the parent. `own` is
    // the node's descriptor when the part that ends holds it: the listing, or a child's removal
    // that reached it. Deep down the folder may have given it up meanwhile, and opening it again
    // from far above would cost a descriptor for every level on the way.
    void finish(Node* node, Lease own)
    {
        while (node != nullptr) {
            if (node->pending.fetch_sub(1) != 1) return;
            std::optional<QuorvexError> outcome;
            {
                std::lock_guard lock(node->errorLock);
                if (node->firstError) outcome = node->firstError->second;
            }
            Lease parentFolder;
            if (node->opened) {
                outcome = removeFolder(node, std::move(own), std::move(outcome), parentFolder);
                std::lock_guard lock(node->folderLock);
                if (node->folder && node->depth >= keptDepth) --deepHeld_;
                node->folder.reset();
            }
            Node* parent = node->parent;
            if (parent == nullptr) {
                rootError_ = std::move(outcome);
                {
                    std::lock_guard lock(lock_);
                    finished_ = true;
                }
                ready_.notify_all();
                return;
            }
            if (outcome) parent->record(node->index, std::move(*outcome));
            delete node;
            node = parent;
            own = std::move(parentFolder);
        }
    }

    const bool forced_;
    const int workerCount_;
    int topFolder_ = -1;  // the caller's folder holding the tree
    std::string topPath_;
    std::atomic<std::int64_t> unlocked_{0};
    std::atomic<std::int64_t> removed_{0};
    std::atomic<int> deepHeld_{0};  // descriptors held by folders at keptDepth and below
    std::mutex lock_;
    std::condition_variable ready_;
    std::vector<Node*> queue_;  // guarded by lock_; last in, first out keeps few folders open
    bool finished_ = false;     // guarded by lock_
    std::optional<QuorvexError> rootError_;
};

// Removing a file mostly waits for the device (on a volume that discards online, for every file),
// so workers far beyond the cores keep it busy. Each holds a few descriptors at a time, so the
// limit of open files bounds them too.
int removalWorkers()
{
    constexpr rlim_t mostWorkers = 32;
    constexpr rlim_t descriptorsPerWorker = 16;
    rlimit limit{};
    const rlim_t allowed = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? limit.rlim_cur / descriptorsPerWorker
                               : mostWorkers;
    return static_cast<int>(std::clamp<rlim_t>(allowed, 1, mostWorkers));
}

// A folder's mode and lock flags as they were before the delete changed them.
struct ParentChanges {
    std::optional<mode_t> mode;
    std::optional<unsigned> flags;
};

// Forced path, parent first: unlocks the parent folder and gives the owner write and search
// rights there; what was changed is returned to be put back.
ParentChanges openUpParent(int parent)
{
    ParentChanges changes;
    struct statx status {};
    if (statusAt(parent, "", status) != 0) return changes;
    if (isLocked(status)) {
        unsigned flags = 0;
        if (LockFlags::flagsAt(parent, "", flags) == 0 &&
            LockFlags::setFlagsAt(parent, "", flags & ~LockFlags::lockMask) == 0)
            changes.flags = flags;
    }
    const auto mode = static_cast<mode_t>(status.stx_mode & 07777);
    if ((mode & S_IWUSR) == 0) {
        const auto descriptorPath = pinnedPath(parent);
        // fchmod does not take a descriptor opened only as a path; the proc link reaches it.
        if (::fchmod(parent, mode | S_IWUSR | S_IXUSR) == 0 ||
            ::chmod(descriptorPath.c_str(), mode | S_IWUSR | S_IXUSR) == 0)
            changes.mode = mode;
    }
    return changes;
}

void putBack(int parent, const ParentChanges& changes)
{
    if (changes.mode) {
        const auto descriptorPath = pinnedPath(parent);
        if (::fchmod(parent, *changes.mode) != 0) (void)::chmod(descriptorPath.c_str(), *changes.mode);
    }
    if (changes.flags) (void)LockFlags::setFlagsAt(parent, "", *changes.flags);
}

// The real path of an open folder; absent when the system does not tell.
std::optional<std::string> pathOfDescriptor(int descriptor)
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink(pinnedPath(descriptor), error);
    if (error || !path.is_absolute()) return std::nullopt;
    return path.native();
}

// `removedInside` counts what went inside a folder, also when the folder itself stays.
std::optional<QuorvexError> forceRemoveTopLevel(int parent, const std::string& name, const std::string& path,
                                                const struct statx& status, std::int64_t& unlockedCount,
                                                std::int64_t& removedInside)
{
    if (isLink(status)) {
        if (::unlinkat(parent, name.c_str(), 0) == 0) return std::nullopt;
        return mapPOSIXError(errno, path);
    }
    if (struct statvfs volume{}; ::fstatvfs(parent, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0)
        return QuorvexError::readOnlyVolume(path);

    if (!isLocked(status)) {
        if (isFolder(status)) {
            TreeRemoval plain(false, removalWorkers());
            const bool removed = !plain.run(parent, name, path);
            removedInside += plain.removedCount();
            if (removed) return std::nullopt;
        } else if (::unlinkat(parent, name.c_str(), 0) == 0) {
            return std::nullopt;
        }
    }

    const auto changes = openUpParent(parent);
    std::optional<QuorvexError> outcome;
    if (isFolder(status)) {
        TreeRemoval forced(true, removalWorkers());
        outcome = forced.run(parent, name, path);
        removedInside += forced.removedCount();
        if (!outcome) unlockedCount += forced.unlockedCount();
    } else {
        bool wasLocked = false;
        if (isLocked(status) && LockFlags::unlockAt(parent, name, wasLocked) == 0 && wasLocked) ++unlockedCount;
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) outcome = mapPOSIXError(errno, path);
    }
    putBack(parent, changes);
    return outcome;
}

// Opens a folder for the delete: readable when it may be, else only as a path (still enough to
// examine and remove what is in it).
Descriptor openParent(const std::string& path, int& error)
{
    Descriptor folder(openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY));
    if (!folder.isOpen() && (errno == EACCES || errno == EPERM))
        folder = Descriptor(openAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY));
    error = folder.isOpen() ? 0 : errno;
    return folder;
}

}  // namespace

PermanentDeleteEstimate PermanentDeleteService::estimateTargets(const std::vector<std::filesystem::path>& urls) const
{
    std::vector<std::filesystem::path> standardized;
    standardized.reserve(urls.size());
    for (const auto& url : urls) standardized.emplace_back(FilePath::standardized(url.native()));

    PermanentDeleteEstimate estimate;
    estimate.topLevelCount = static_cast<std::int64_t>(urls.size());
    try {
        const auto securityScope = bookmarkManager.access(standardized);
        PermanentDeleteEstimate result = estimate;
        for (const auto& url : standardized) {
            const std::string& path = url.native();
            struct statx status {};
            if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statusFields, &status) != 0)
                continue;
            if (isLocked(status)) result.containsLockedItems = true;
            if (CloudFiles::isDataless(path)) result.containsCloudOnlyItems = true;
            if (isFolder(status)) {
                const auto metadata = inspectDirectoryMetadata(AT_FDCWD, path.c_str(), path);
                result.totalBytes += metadata.bytes;
                result.containsLockedItems = result.containsLockedItems || metadata.hasLocked;
                result.containsCloudOnlyItems = result.containsCloudOnlyItems || metadata.hasCloudOnly;
            } else {
                result.totalBytes += sizeOf(status);
            }
        }
        return result;
    } catch (const std::exception& error) {
        Log::error("services", std::string("permanent delete estimate without access: ") + error.what());
        return estimate;
    }
}

PermanentDeleteReport PermanentDeleteService::deletePermanently(const std::vector<std::filesystem::path>& urls,
                                                                std::int64_t maxHistoryEntries) const
{
    if (urls.empty()) return {};
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(FilePath::standardized(url.native()));
    std::vector<std::string_view> scope(paths.begin(), paths.end());
    for (const auto& path : paths) scope.emplace_back(FilePath::parentPart(path));

    PermanentDeleteReport report;
    try {
        const auto securityScope = bookmarkManager.access(scope);
        PermanentDeleteReport result;
        const PathGuards guards;
        for (const auto& path : paths) {
            const auto parentPath = FilePath::parent(path);
            const auto fail = [&](QuorvexError error) {
                result.failures.push_back({path, std::move(error), parentPath});
            };
            try {
                if (guards.isProtectedPath(path)) {
                    fail(QuorvexError::protectedPath(path));
                    continue;
                }
                const auto name = FilePath::lastComponent(path);
                if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
                    fail(QuorvexError::protectedPath(path));  // names no item inside a folder
                    continue;
                }
                int openError = 0;
                const auto parent = openParent(parentPath, openError);
                if (!parent.isOpen()) {
                    if (openError != ENOENT) fail(mapPOSIXError(openError, path));
                    continue;
                }
                // The item the descriptor leads to, in case the folders on the way changed.
                if (const auto realParent = pathOfDescriptor(parent.get());
                    realParent && guards.isProtectedPath(childPath(*realParent, name))) {
                    fail(QuorvexError::protectedPath(path));
                    continue;
                }
                struct statx status {};
                if (const int error = statusAt(parent.get(), name.c_str(), status); error != 0) {
                    if (error != ENOENT) fail(mapPOSIXError(error, path));
                    continue;
                }
                if (isMountRoot(status)) {
                    fail(QuorvexError::protectedPath(path));
                    continue;
                }
                const std::int64_t bytes = isFolder(status)
                                               ? inspectDirectoryMetadata(parent.get(), name.c_str(), path).bytes
                                               : sizeOf(status);
                std::int64_t unlocked = 0;
                std::int64_t removedInside = 0;
                if (auto error = forceRemoveTopLevel(parent.get(), name, path, status, unlocked, removedInside)) {
                    // What went before the failure is gone all the same: the report says so.
                    if (removedInside > 0) {
                        result.removedInsideCount += removedInside;
                        result.totalBytesFreed += std::max<std::int64_t>(
                            0, bytes - inspectDirectoryMetadata(parent.get(), name.c_str(), path).bytes);
                    }
                    fail(std::move(*error));
                    continue;
                }
                result.deletedPaths.push_back(path);
                result.unlockedCount += unlocked;
                result.totalBytesFreed += bytes;
            } catch (const std::exception& error) {
                fail(failureOf(error, path));
            }
        }
        report = std::move(result);
    } catch (const std::exception& error) {
        Log::error("services", std::string("permanent delete without access: ") + error.what());
        return {};
    }

    if (!report.deletedPaths.empty()) {
        std::vector<MovedItemPair> pairs;
        pairs.reserve(report.deletedPaths.size());
        for (const auto& path : report.deletedPaths) pairs.emplace_back(path, path);
        FileOperationRecord written(FileOperationKind::permanentDelete, std::move(pairs),
                                    FilePath::parent(paths.front()));
        report.historyError = HistoryWrite::append(historyRepository, written, maxHistoryEntries, "services",
                                                   "permanent delete not recorded in the history");
        if (!report.historyError) report.record = std::move(written);
    }
    return report;
}

}  // namespace quorvex
