#include "core/transfer/DirectoryRemover.hpp"

#include "core/transfer/ConcurrentPerform.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace quorvex::FastDirectoryRemover {

namespace fs = std::filesystem;

namespace {

constexpr int maximumLanes = 8;
constexpr std::size_t parallelFileMinimum = 4;
constexpr std::size_t largeFileCount = 128;
constexpr int largeFileStride = 64;
constexpr int folderStride = 32;

// The one name a folder may hold beyond the lists: the other platform's view settings, which a
// file manager writes by itself.
constexpr const char* metadataFileName = "/.DS_Store";

// Shared by the workers of one call.
class ProgressBox {
public:
    ProgressBox(int total, const Progress& onProgress, const Clock& clock)
        : total_(total), onProgress_(onProgress), clock_(clock)
    {
    }

    void flush(int removed)
    {
        int report = 0;
        {
            std::lock_guard guard(lock_);
            completed_ += removed;
            const auto now = clock_.now();
            if (lastEmit_ && now - *lastEmit_ < progressInterval) return;
            lastEmit_ = now;
            report = std::min(completed_, total_);
        }
        if (onProgress_) onProgress_(report, total_);
    }

private:
    std::mutex lock_;
    int completed_ = 0;                                              // guarded by lock_
    std::optional<std::chrono::steady_clock::time_point> lastEmit_;  // guarded by lock_; absent: never
    const int total_;
    const Progress& onProgress_;
    const Clock clock_;
};

// 0, or the errno of the last rmdir.
int removeFolder(const std::string& path)
{
    if (::rmdir(path.c_str()) == 0) return 0;
    if (errno != ENOTEMPTY && errno != EEXIST) return errno;
    (void)::unlink((path + metadataFileName).c_str());
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

// So that the folder's entries can be unlinked; a link is never changed (chmod would follow it).
void makeWritable(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) != 0) return;
    (void)::chmod(path.c_str(), (status.st_mode & 07777) | 0700);
}

void unlinkRange(const std::vector<std::string>& paths, std::size_t begin, std::size_t end, int stride,
                 ProgressBox& progress)
{
    int count = 0;
    for (std::size_t index = begin; index < end; ++index) {
        // A failure is left for the root's removal to notice.
        (void)::unlink(paths[index].c_str());
        if (++count == stride) {
            progress.flush(count);
            count = 0;
        }
    }
    if (count > 0) progress.flush(count);
}

[[noreturn]] void throwRemovalError(const fs::path& root, int error)
{
    throw fs::filesystem_error("cannot remove folder", root, std::error_code(error, std::generic_category()));
}

}  // namespace

void removeDirectoryTree(const fs::path& root, const std::vector<fs::path>& knownFiles,
                         const std::vector<fs::path>& knownSymlinks, const std::vector<fs::path>& knownSubdirectories,
                         int workerCount, const Progress& onProgress, const Clock& clock)
{
    std::vector<std::string> files;
    files.reserve(knownFiles.size() + knownSymlinks.size());
    for (const auto& file : knownFiles) files.push_back(file.native());
    for (const auto& link : knownSymlinks) files.push_back(link.native());
    std::vector<std::string> folders;
    folders.reserve(knownSubdirectories.size());
    for (const auto& folder : knownSubdirectories) folders.push_back(folder.native());
    // A child's path is longer than its parent's, so children go first.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    const int itemCount = static_cast<int>(files.size() + folders.size());
    const int total = itemCount + 1;
    const std::string rootPath = root.native();

    if (itemCount == 0) {
        if (const int error = removeFolder(rootPath); error != 0) throwRemovalError(root, error);
        if (onProgress) onProgress(1, 1);
        return;
    }

    if (onProgress) onProgress(0, total);
    const int workers = std::max(workerCount, 1);
    ProgressBox progress(total, onProgress, clock);

    makeWritable(rootPath);
    for (const auto& folder : folders) makeWritable(folder);

    if (!files.empty()) {
        const int stride = files.size() >= largeFileCount ? largeFileStride : 1;
        if (workerCount >= 2 && files.size() >= parallelFileMinimum) {
            const std::size_t lanes = std::min<std::size_t>(
                {static_cast<std::size_t>(workers), files.size(), static_cast<std::size_t>(maximumLanes)});
            const std::size_t slice = std::max<std::size_t>(1, (files.size() + lanes - 1) / lanes);
            const std::size_t iterations = (files.size() + slice - 1) / slice;
            concurrentPerform(iterations, [&](std::size_t index) {
                unlinkRange(files, index * slice, std::min(files.size(), (index + 1) * slice), stride, progress);
            });
        } else {
            unlinkRange(files, 0, files.size(), stride, progress);
        }
    }

    int pendingFolders = 0;
    for (const auto& folder : folders) {
        (void)removeFolder(folder);
        if (++pendingFolders == folderStride) {
            progress.flush(pendingFolders);
            pendingFolders = 0;
        }
    }
    if (pendingFolders > 0) progress.flush(pendingFolders);

    // Whatever is left in the root was not listed, or could not be removed: it stays, and so
    // does the root.
    if (const int error = removeFolder(rootPath); error != 0 && error != ENOENT) throwRemovalError(root, error);
    if (onProgress) onProgress(total, total);
}

}  // namespace quorvex::FastDirectoryRemover
