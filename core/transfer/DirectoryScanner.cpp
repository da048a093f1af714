#include "core/transfer/DirectoryScanner.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/CloudFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace quorvex::FastDirectoryScanner {

namespace {

MoveItemFailure failureOf(const std::string& path, int error, const std::string& destinationRootPath)
{
    return {path, FileErrors::fromErrno(error, path), destinationRootPath};
}

// What the walk keeps of an entry's status.
struct Status {
    mode_t mode = 0;
    std::int64_t size = 0;
    nlink_t links = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

Status statusOf(const struct stat& status)
{
    return {status.st_mode, static_cast<std::int64_t>(status.st_size), status.st_nlink, status.st_dev, status.st_ino};
}

bool isSpecialFile(mode_t mode)
{
    const mode_t type = mode & S_IFMT;
    return type == S_IFIFO || type == S_IFSOCK || type == S_IFCHR || type == S_IFBLK;
}

// A pipe, socket or device node cannot be copied; it is named so that the item is not taken for
// complete (and its folder is not removed after a move).
MoveItemFailure specialFileFailure(const std::string& path, mode_t mode, const std::string& destinationRootPath)
{
    return {path, FileErrors::specialFileNotCopied(path, mode), destinationRootPath};
}

struct Entry {
    std::string name;
    Status status;
    int statusError = 0;
};

// A folder's entries in the order it lists them, each with its status read relative to the open
// folder (no walk of the whole path per entry). The folder is closed again before its entries are
// visited, so a deep tree holds no descriptor per level. 0 or the errno of the open.
int readFolder(const std::string& path, std::vector<Entry>& entries)
{
    entries.clear();
    int descriptor = -1;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return errno;
    DIR* folder = ::fdopendir(descriptor);
    if (folder == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return error;
    }
    // A listing cut short by an error is no listing: a copy would leave the rest behind unseen.
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(folder);
        if (item == nullptr) {
            error = errno;
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), {}, 0};
        struct stat status {};
        if (::fstatat(descriptor, item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) entry.status = statusOf(status);
        else entry.statusError = errno;
        entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    if (error != 0) entries.clear();
    return error;
}

// One folder being walked: its entries, the next to visit, and what its children need.
struct Level {
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::string path;
    std::uint32_t index = 0;  // the folder's index for its files (0: the root)
    dev_t device = 0;
    ino_t inode = 0;
};

// Lists folders ahead of the walk on a few helper threads, so that the calls that list a folder
// and read the status of its entries run side by side while the walk itself, on the calling
// thread, still visits every entry in order. A folder the walk reaches before any helper took it
// is read by the walk at once.
class FolderReader {
public:
    FolderReader() = default;
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    ~FolderReader()
    {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& helper : helpers_) helper.join();
    }

    // Queues folders ahead of those queued before: the walk enters the folders it found last first.
    void prefetch(std::vector<std::string> paths)
    {
        if (paths.empty()) return;
        {
            std::lock_guard guard(lock_);
            for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
                slots_.try_emplace(*path);
                queue_.push_front(std::move(*path));
            }
        }
        startHelpers();
        changed_.notify_all();
    }

    // The folder's entries (readFolder's result), as read ahead or read now.
    int take(const std::string& path, std::vector<Entry>& entries)
    {
        std::unique_lock guard(lock_);
        const auto found = slots_.find(path);
        if (found == slots_.end() || !found->second.started) {
            if (found != slots_.end()) slots_.erase(found);  // a helper that meets its path skips it
            guard.unlock();
            return readFolder(path, entries);
        }
        Slot& slot = found->second;
        changed_.wait(guard, [&] { return slot.done; });
        entries = std::move(slot.entries);
        const int error = slot.error;
        slots_.erase(found);
        --readyCount_;
        guard.unlock();
        changed_.notify_all();
        return error;
    }

private:
    struct Slot {
        bool started = false;
        bool done = false;
        int error = 0;
        std::vector<Entry> entries;
    };

    // Folders read but not yet walked are held to this many, so memory stays small.
    static constexpr int maximumReadAhead = 4;

    void startHelpers()
    {
        if (!helpers_.empty()) return;
        cpu_set_t usable;
        CPU_ZERO(&usable);
        const int cpus = ::sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
        const int count = std::clamp(cpus - 1, 1, 3);
        for (int index = 0; index < count; ++index) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break;  // the walk reads what no helper does
            }
        }
    }

    void help()
    {
        std::unique_lock guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return stopping_ || (!queue_.empty() && readyCount_ < maximumReadAhead); });
            if (stopping_) return;
            const std::string path = std::move(queue_.front());
            queue_.pop_front();
            const auto found = slots_.find(path);
            if (found == slots_.end() || found->second.started) continue;
            Slot& slot = found->second;  // stays where it is until the walk takes it
            slot.started = true;
            guard.unlock();
            std::vector<Entry> entries;
            const int error = readFolder(path, entries);
            guard.lock();
            slot.entries = std::move(entries);
            slot.error = error;
            slot.done = true;
            ++readyCount_;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    std::unordered_map<std::string, Slot> slots_;
    int readyCount_ = 0;  // slots done and not yet taken
    bool stopping_ = false;
    std::vector<std::thread> helpers_;
};

std::string childPath(const std::string& folder, const std::string& name)
{
    return (folder.back() == '/' ? folder : folder + '/') + name;
}

}  // namespace

ScannedDirectoryTree scan(const std::filesystem::path& rootDirectory, const std::string& destinationRootPath,
                          const TransferExclusionMatcher& exclusionMatcher, TransferControlHandle* control,
                          const Tick& onTick)
{
    ScannedDirectoryTree tree;
    tree.rootPath = FilePath::standardized(rootDirectory.native());
    const std::size_t prefixLength = tree.rootPath.size() + (tree.rootPath.back() == '/' ? 0 : 1);

    const bool testsExclusions = !exclusionMatcher.isEmpty();
    std::string lastName = FilePath::lastComponent(rootDirectory.native());
    int pendingCount = 0;
    std::int64_t pendingBytes = 0;
    std::int64_t entryCount = 0;
    // Every entry visited counts, the root and a folder that cannot be read included; the walk
    // stops at a count the control says no to.
    const auto stillActive = [&] {
        ++entryCount;
        if (entryCount % controlStride == 0 && control != nullptr && !control->waitIfPausedAndCheckActive()) {
            tree.wasCancelled = true;
            return false;
        }
        return true;
    };

    struct stat rootStatus {};
    if (!stillActive()) return tree;
    if (::lstat(tree.rootPath.c_str(), &rootStatus) != 0) {
        tree.scanFailures.push_back(failureOf(tree.rootPath, errno, destinationRootPath));
        return tree;
    }
    if (!S_ISDIR(rootStatus.st_mode)) return tree;

    std::vector<Level> levels;
    // A folder met again below itself (a bind mount) is left out silently: it is walked where it
    // was first met.
    const auto isCycle = [&](const Status& status) {
        return std::any_of(levels.begin(), levels.end(), [&](const Level& outer) {
            return outer.device == status.device && outer.inode == status.inode;
        });
    };
    FolderReader reader;
    // Reads the folder at `path` as the next level and has the folders it holds read ahead; a
    // folder that cannot be read is one more entry, and fails.
    const auto descend = [&](std::string path, std::uint32_t index, dev_t device, ino_t inode) {
        Level level{{}, 0, std::move(path), index, device, inode};
        if (const int error = reader.take(level.path, level.entries)) {
            if (!stillActive()) return false;
            tree.scanFailures.push_back(failureOf(level.path, error, destinationRootPath));
            return true;
        }
        levels.push_back(std::move(level));
        std::vector<std::string> below;
        for (const auto& entry : levels.back().entries) {
            if (entry.statusError != 0 || !S_ISDIR(entry.status.mode) || isCycle(entry.status)) continue;
            if (testsExclusions && exclusionMatcher.shouldExclude(entry.name)) continue;
            below.push_back(childPath(levels.back().path, entry.name));
        }
        reader.prefetch(std::move(below));
        return true;
    };
    bool active = descend(tree.rootPath, 0, rootStatus.st_dev, rootStatus.st_ino);

    while (active && !levels.empty()) {
        Level& level = levels.back();
        if (level.next >= level.entries.size()) {
            levels.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        const std::string path = childPath(level.path, entry.name);
        if (!stillActive()) break;
        if (entry.statusError != 0) {
            tree.scanFailures.push_back(failureOf(path, entry.statusError, destinationRootPath));
            continue;
        }
        const std::string_view name(entry.name);
        if (testsExclusions && exclusionMatcher.shouldExclude(name)) continue;
        if (path.size() <= prefixLength) continue;
        const std::string_view relativePath = std::string_view(path).substr(prefixLength);

        const Status& status = entry.status;
        bool recorded = true;
        std::optional<std::uint32_t> folderToWalk;
        if (S_ISLNK(status.mode)) {
            tree.symlinks.push_back({path, std::string(relativePath), entry.name});
        } else if (S_ISREG(status.mode)) {
            ScannedFileEntry file{level.index, entry.name, std::max<std::int64_t>(status.size, 0),
                                  static_cast<std::uint16_t>(status.mode & 07777), false};
            file.isDataless = CloudFiles::isDataless(path);
            if (status.links > 1) {
                file.linkedDevice = static_cast<std::uint64_t>(status.device);
                file.linkedInode = static_cast<std::uint64_t>(status.inode);
            }
            tree.totalBytes += file.fileSize;
            pendingBytes += file.fileSize;
            (file.isDataless ? tree.cloudFiles : tree.localFiles).push_back(std::move(file));
        } else if (S_ISDIR(status.mode)) {
            if (isCycle(status)) {
                recorded = false;
            } else {
                tree.subdirectories.push_back(
                    {path, std::string(relativePath), entry.name, static_cast<std::uint16_t>(status.mode & 07777)});
                folderToWalk = static_cast<std::uint32_t>(tree.subdirectories.size());
            }
        } else {
            if (isSpecialFile(status.mode))
                tree.scanFailures.push_back(specialFileFailure(path, status.mode, destinationRootPath));
            recorded = false;
        }
        lastName = entry.name;
        if (recorded && ++pendingCount >= tickStride) {
            if (onTick) onTick(pendingCount, pendingBytes, lastName);
            pendingCount = 0;
            pendingBytes = 0;
        }
        // `level` may move once a level is added.
        if (folderToWalk) active = descend(path, *folderToWalk, status.device, status.inode);
    }

    if ((pendingCount > 0 || pendingBytes > 0) && onTick) onTick(pendingCount, pendingBytes, lastName);
    return tree;
}

}  // namespace quorvex::FastDirectoryScanner

namespace quorvex {

std::string ScannedDirectoryTree::relativePathOf(const ScannedFileEntry& file) const
{
    if (file.folderIndex == 0) return file.fileName;
    const auto& folder = subdirectories[file.folderIndex - 1].relativePath;
    std::string path;
    path.reserve(folder.size() + 1 + file.fileName.size());
    path.append(folder).append(1, '/').append(file.fileName);
    return path;
}

std::string ScannedDirectoryTree::sourcePathOf(const ScannedFileEntry& file) const
{
    return FilePath::withTrailingSlash(rootPath) + relativePathOf(file);
}

}  // namespace quorvex
