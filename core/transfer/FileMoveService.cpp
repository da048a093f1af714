#include "core/transfer/FileMoveService.hpp"

#include "core/model/FilePath.hpp"
#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/ConflictDecisionMemory.hpp"
#include "core/transfer/DirectoryRemover.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileMove.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

// A link counts as present even when it leads nowhere: its name is taken all the same.
bool itemExists(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

std::string parentOf(const std::string& standardizedPath)
{
    const auto slash = standardizedPath.rfind('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return standardizedPath.substr(0, slash);
}

QuorvexError mappedError(int error, const fs::path& path)
{
    return TransferValidation::mapNSError(std::system_error(error, std::generic_category()), path.native());
}

[[noreturn]] void throwMapped(int error, const fs::path& path) { throwError(mappedError(error, path)); }

// `status` is the source's own (lstat), absent when nothing is there. A link is moved as itself,
// so only a real folder can be moved into itself.
std::optional<QuorvexError> validateMove(const std::string& sourcePath, const struct stat* status,
                                         const std::string& destinationPath)
{
    if (status == nullptr) return QuorvexError::sourceNotFound(sourcePath);
    if (parentOf(sourcePath) == destinationPath) return QuorvexError::sameSourceAndDestination(sourcePath);
    if (!S_ISDIR(status->st_mode)) return std::nullopt;
    const std::string prefix = sourcePath == "/" ? "/" : sourcePath + "/";
    if (destinationPath == sourcePath || destinationPath.starts_with(prefix))
        return QuorvexError::cannotMoveIntoSelf(sourcePath, destinationPath);
    return std::nullopt;
}

void copyLink(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    const fs::path text = fs::read_symlink(source, error);
    if (error) throwMapped(error.value(), source);
    if (::symlink(text.c_str(), target.c_str()) != 0) throwMapped(errno, target);
}

void copyFile(const fs::path& source, const struct stat& status, const fs::path& target)
{
    // The name is taken before any byte is written, so nothing that appears there meanwhile is
    // overwritten by the copy.
    int reserved = -1;
    do {
        reserved = FileCopy::createExclusive(target, status.st_mode & 07777);
    } while (reserved < 0 && errno == EINTR);
    if (reserved < 0) throwMapped(errno, target);
    ::close(reserved);
    try {
        TransferControlHandle control(false);
        (void)BufferedFileCopier().copyRegularFile(source, target, false, TransferSpeedProfile::balanced, control,
                                                   false, std::nullopt, nullptr, {}, {});
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

// What a folder copy made so far; taken away again unless the copy completes, and only that.
class PartialFolderCopy {
public:
    explicit PartialFolderCopy(fs::path root) : root_(std::move(root)) {}
    ~PartialFolderCopy()
    {
        if (completed_) return;
        try {
            FastDirectoryRemover::removeDirectoryTree(root_, files, links, folders, 1, {});
        } catch (const std::exception&) {
            // The item's own failure is what gets reported; what stays is a copy, never the original.
        }
    }
    PartialFolderCopy(const PartialFolderCopy&) = delete;
    PartialFolderCopy& operator=(const PartialFolderCopy&) = delete;

    void complete() { completed_ = true; }

    std::vector<fs::path> files;
    std::vector<fs::path> links;
    std::vector<fs::path> folders;

private:
    fs::path root_;
    bool completed_ = false;
};

ScannedDirectoryTree copyFolder(const std::string& source, const struct stat& status, const fs::path& target)
{
    auto tree = FastDirectoryScanner::scan(source, target.native());
    // Whatever the scan could not take would be left behind: better to move nothing of the folder.
    if (!tree.scanFailures.empty()) throwError(tree.scanFailures.front().error);

    if (::mkdir(target.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) throwMapped(errno, target);
    PartialFolderCopy made(target);
    for (const auto& folder : tree.subdirectories) {
        auto path = target / folder.relativePath;
        // The owner must be able to fill it.
        if (::mkdir(path.c_str(), folder.posixMode | S_IRWXU) != 0) throwMapped(errno, path);
        made.folders.push_back(std::move(path));
    }
    for (const auto& link : tree.symlinks) {
        auto path = target / link.relativePath;
        copyLink(link.sourcePath, path);
        made.links.push_back(std::move(path));
    }

    const BufferedFileCopier copier;
    TransferControlHandle control(false);
    ReusableIOBuffer buffer(262144);
    const bool preallocates = BufferedFileCopier::supportsContiguousPreallocation(target);
    for (const auto* files : {&tree.localFiles, &tree.cloudFiles}) {
        for (const auto& file : *files) {
            auto path = target / file.relativePath;
            (void)copier.copyRegularFile(file.sourcePath, path, false, TransferSpeedProfile::balanced, control,
                                         !file.isDataless, preallocates, &buffer, {}, {});
            made.files.push_back(std::move(path));
        }
    }

    const timespec times[2] = {status.st_atim, status.st_mtim};
    (void)::utimensat(AT_FDCWD, target.c_str(), times, 0);
    made.complete();
    return tree;
}

// Copy, check, then remove the source; a source that cannot be removed leaves both in place.
void moveAcrossVolumes(const std::string& source, const struct stat& status, const fs::path& target)
{
    std::optional<ScannedDirectoryTree> tree;
    if (S_ISDIR(status.st_mode)) tree = copyFolder(source, status, target);
    else if (S_ISLNK(status.st_mode)) copyLink(source, target);
    else if (S_ISREG(status.st_mode)) copyFile(source, status, target);
    else
        throwError(QuorvexError::underlyingFailure("Special file cannot be moved to another volume ("
                                                   + FilePath::lastComponent(source) + ")"));

    if (!itemExists(target)) throwError(QuorvexError::underlyingFailure("Verification failed after cross-volume copy."));

    if (!tree) {
        if (::unlink(source.c_str()) != 0 && errno != ENOENT) throwMapped(errno, source);
        return;
    }
    std::vector<fs::path> files;
    files.reserve(tree->localFiles.size() + tree->cloudFiles.size());
    for (const auto* list : {&tree->localFiles, &tree->cloudFiles})
        for (const auto& file : *list) files.emplace_back(file.sourcePath);
    std::vector<fs::path> links;
    links.reserve(tree->symlinks.size());
    for (const auto& link : tree->symlinks) links.emplace_back(link.sourcePath);
    std::vector<fs::path> folders;
    folders.reserve(tree->subdirectories.size());
    for (const auto& folder : tree->subdirectories) folders.emplace_back(folder.sourcePath);
    try {
        FastDirectoryRemover::removeDirectoryTree(source, files, links, folders,
                                                  TransferConcurrencyPlanner::cleanupWorkerCount(source), {});
    } catch (const QuorvexException&) {
        throw;
    } catch (const std::exception& error) {
        throwError(TransferValidation::mapNSError(error, source));
    }
}

void moveItem(const std::string& source, const struct stat& status, const fs::path& target)
{
    const int error = FileMove::moveNoReplace(source, target);
    if (error == 0) return;
    if (error != EXDEV) throwMapped(error, target);
    moveAcrossVolumes(source, status, target);
}

}  // namespace

MoveExecutionReport FileMoveService::pasteCutItems(const fs::path& destination, ConflictResolutionStrategy strategy,
                                                   bool clearAfterPaste, std::int64_t maxHistoryEntries) const
{
    const auto session = clipboardService.currentSession();
    if (session.isEmpty()) throwError(QuorvexError::emptyCutQueue());
    std::vector<fs::path> sources;
    sources.reserve(session.items.size());
    for (const auto& item : session.items) sources.push_back(item.url());

    auto report = moveItems(sources, destination, strategy, maxHistoryEntries);
    if (!clearAfterPaste) return report;

    // The items are moved whatever happens to the session now, so the report is always returned.
    try {
        if (report.hasFailures()) {
            std::set<std::string> settled(report.skippedPaths.begin(), report.skippedPaths.end());
            for (const auto& pair : report.movedPairs) settled.insert(pair.sourcePath);
            if (!settled.empty()) clipboardService.removeItems(settled);
        } else {
            clipboardService.clear();
        }
    } catch (const std::exception& error) {
        report.sessionUpdateError =
            TransferValidation::mapNSError(error, clipboardService.container.cutSessionFileURL().native());
    }
    return report;
}

MoveExecutionReport FileMoveService::moveItems(const std::vector<fs::path>& sources, const fs::path& destination,
                                               ConflictResolutionStrategy strategy,
                                               std::int64_t maxHistoryEntries) const
{
    const std::string destinationPath = FilePath::standardized(destination.native());
    std::vector<fs::path> scope;
    scope.reserve(sources.size() + 1);
    scope.emplace_back(destinationPath);
    for (const auto& source : sources) scope.emplace_back(FilePath::standardized(source.native()));
    return bookmarkManager.withSecurityScopedAccess(
        scope, [&] { return moveBatch(sources, destinationPath, strategy, maxHistoryEntries); });
}

fs::path FileMoveService::uniqueDestinationURL(const std::string& name, const fs::path& folder, bool isDirectory)
{
    fs::path candidate = folder / name;
    if (!itemExists(candidate)) return candidate;
    return ConflictDecisionMemory::uniqueDestinationURL(name, folder, isDirectory);
}

MoveExecutionReport FileMoveService::moveBatch(const std::vector<fs::path>& sources, const std::string& destinationPath,
                                               ConflictResolutionStrategy strategy,
                                               std::int64_t maxHistoryEntries) const
{
    struct stat destinationStatus {};
    if (::stat(destinationPath.c_str(), &destinationStatus) != 0 || !S_ISDIR(destinationStatus.st_mode))
        throwError(QuorvexError::destinationNotDirectory(destinationPath));
    const fs::path destination(destinationPath);

    MoveExecutionReport report;
    // Without a prompt handler `ask` renames: this service never asks.
    ConflictDecisionMemory conflicts;
    for (std::size_t index = 0; index < sources.size(); ++index) {
        const std::string sourcePath = FilePath::standardized(sources[index].native());
        struct stat status {};
        const bool exists = ::lstat(sourcePath.c_str(), &status) == 0;
        if (auto problem = validateMove(sourcePath, exists ? &status : nullptr, destinationPath)) {
            if (problem->is<QuorvexError::SameSourceAndDestination>()) report.skippedPaths.push_back(sourcePath);
            else report.failures.push_back({sourcePath, std::move(*problem), std::nullopt});
            continue;
        }

        const int remaining = static_cast<int>(sources.size() - index - 1);
        const auto resolution =
            conflicts.resolve(sourcePath, destination, TransferOperationMode::cut, strategy, remaining, {});
        // Only the engine merges folders; a folder meeting a folder under replaceIfNewer stays here.
        const auto* proceed = resolution.as<TargetConflictResolution::Proceed>();
        if (proceed == nullptr) {
            report.skippedPaths.push_back(sourcePath);
            continue;
        }

        try {
            if (proceed->trashExistingFirst && itemExists(proceed->url))
                TransferValidation::trashOrRemoveExisting(proceed->url);
            moveItem(sourcePath, status, proceed->url);
            report.movedPairs.emplace_back(sourcePath, proceed->url.native(), proceed->wasRenamed);
        } catch (const std::exception& error) {
            report.failures.push_back(
                {sourcePath, TransferValidation::mapNSError(error, proceed->url.native()), std::nullopt});
        }
    }

    if (!report.movedPairs.empty()) {
        FileOperationRecord record(FileOperationKind::move, report.movedPairs, destinationPath, Dates::now(), false,
                                   static_cast<std::int64_t>(report.skippedPaths.size()));
        try {
            historyRepository.append(record, maxHistoryEntries);
        } catch (const std::exception&) {
            // The files moved all the same; the report still names the record.
        }
        report.record = std::move(record);
    }
    return report;
}

}  // namespace quorvex
