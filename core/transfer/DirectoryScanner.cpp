#include "core/transfer/DirectoryScanner.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/CloudFiles.hpp"

#include <fts.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

namespace quorvex::FastDirectoryScanner {

namespace {

MoveItemFailure failureOf(const std::string& path, int error, const std::string& destinationRootPath)
{
    return {path, FileErrors::fromErrno(error, path), destinationRootPath};
}

// A pipe, socket or device node cannot be copied; it is named so that the item is not taken for
// complete (and its folder is not removed after a move).
MoveItemFailure specialFileFailure(const FTSENT& entry, const std::string& destinationRootPath)
{
    const mode_t type = entry.fts_statp->st_mode & S_IFMT;
    const char* kind = type == S_IFIFO ? "Named pipe" : type == S_IFSOCK ? "Socket" : "Device file";
    const std::string name(entry.fts_name, entry.fts_namelen);
    return {entry.fts_path, QuorvexError::underlyingFailure(std::string(kind) + " not copied (" + name + ")"),
            destinationRootPath};
}

bool isSpecialFile(const FTSENT& entry)
{
    const mode_t type = entry.fts_statp->st_mode & S_IFMT;
    return type == S_IFIFO || type == S_IFSOCK || type == S_IFCHR || type == S_IFBLK;
}

// Closes the walker on every way out.
struct Walker {
    FTS* handle;
    ~Walker()
    {
        if (handle != nullptr) ::fts_close(handle);
    }
};

}  // namespace

ScannedDirectoryTree scan(const std::filesystem::path& rootDirectory, const std::string& destinationRootPath,
                          const TransferExclusionMatcher& exclusionMatcher, TransferControlHandle* control,
                          const Tick& onTick)
{
    ScannedDirectoryTree tree;
    tree.rootPath = FilePath::standardized(rootDirectory.native());
    const std::size_t prefixLength = tree.rootPath.size() + (tree.rootPath.back() == '/' ? 0 : 1);

    std::string rootText = tree.rootPath;
    char* roots[] = {rootText.data(), nullptr};
    errno = 0;
    const Walker walker{::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr)};
    if (walker.handle == nullptr) {
        tree.scanFailures.push_back(failureOf(tree.rootPath, errno, destinationRootPath));
        return tree;
    }

    const bool testsExclusions = !exclusionMatcher.isEmpty();
    std::string lastName = FilePath::lastComponent(rootDirectory.native());
    int pendingCount = 0;
    std::int64_t pendingBytes = 0;
    std::int64_t entryCount = 0;

    while (FTSENT* entry = ::fts_read(walker.handle)) {
        if (entry->fts_info == FTS_DP) continue;

        ++entryCount;
        if (entryCount % controlStride == 0 && control != nullptr && !control->waitIfPausedAndCheckActive()) {
            tree.wasCancelled = true;
            break;
        }

        if (entry->fts_info == FTS_DNR || entry->fts_info == FTS_ERR || entry->fts_info == FTS_NS) {
            tree.scanFailures.push_back(failureOf(entry->fts_path, entry->fts_errno, destinationRootPath));
            continue;
        }
        if (entry->fts_level == FTS_ROOTLEVEL) continue;

        const std::string_view name(entry->fts_name, entry->fts_namelen);
        if (testsExclusions && exclusionMatcher.shouldExclude(name)) {
            if (entry->fts_info == FTS_D) ::fts_set(walker.handle, entry, FTS_SKIP);
            continue;
        }

        const std::string_view path(entry->fts_path, entry->fts_pathlen);
        if (path.size() <= prefixLength) continue;
        const std::string_view relativePath(path.substr(prefixLength));

        bool recorded = true;
        switch (entry->fts_info) {
        case FTS_SL:
        case FTS_SLNONE:
            tree.symlinks.push_back({std::string(path), std::string(relativePath), std::string(name)});
            break;
        case FTS_F: {
            const struct stat& status = *entry->fts_statp;
            // A folder's index was left in its entry when it was walked; the root holds 0.
            ScannedFileEntry file{static_cast<std::uint32_t>(entry->fts_parent->fts_number), std::string(name),
                                  status.st_size > 0 ? static_cast<std::int64_t>(status.st_size) : 0,
                                  static_cast<std::uint16_t>(status.st_mode & 07777), false};
            file.isDataless = CloudFiles::isDataless(std::string(path));
            if (status.st_nlink > 1) {
                file.linkedDevice = static_cast<std::uint64_t>(status.st_dev);
                file.linkedInode = static_cast<std::uint64_t>(status.st_ino);
            }
            tree.totalBytes += file.fileSize;
            pendingBytes += file.fileSize;
            (file.isDataless ? tree.cloudFiles : tree.localFiles).push_back(std::move(file));
            break;
        }
        case FTS_D:
            tree.subdirectories.push_back({std::string(path), std::string(relativePath), std::string(name),
                                           static_cast<std::uint16_t>(entry->fts_statp->st_mode & 07777)});
            entry->fts_number = static_cast<long>(tree.subdirectories.size());
            break;
        default:
            // Directory cycles are left out silently: everything in them is walked elsewhere.
            if (entry->fts_info == FTS_DEFAULT && isSpecialFile(*entry))
                tree.scanFailures.push_back(specialFileFailure(*entry, destinationRootPath));
            recorded = false;
            break;
        }
        lastName = std::string(name);
        if (!recorded) continue;

        if (++pendingCount >= tickStride) {
            if (onTick) onTick(pendingCount, pendingBytes, lastName);
            pendingCount = 0;
            pendingBytes = 0;
        }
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
