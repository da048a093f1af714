#include "core/transfer/ItemPlacement.hpp"

#include "core/base/QuorvexError.hpp"
#include "core/transfer/ConcurrencyPlanner.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileCopy.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace quorvex::ItemPlacement {

namespace fs = std::filesystem;

namespace {

constexpr const char* desktopServicesStore = ".DS_Store";

[[noreturn]] void throwSystemError(int error, const fs::path& path, const char* what)
{
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

ReservedTarget::ReservedTarget(const fs::path& target, mode_t mode) : target_(target)
{
    int descriptor = -1;
    do {
        descriptor = FileCopy::createExclusive(target, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throwSystemError(errno, target, "Could not create the file");
    struct stat status {};
    (void)::fstat(descriptor, &status);
    ::close(descriptor);
    device_ = status.st_dev;
    inode_ = status.st_ino;
}

ReservedTarget::~ReservedTarget()
{
    if (kept_) return;
    struct stat status {};
    if (::lstat(target_.c_str(), &status) == 0 && status.st_dev == device_ && status.st_ino == inode_)
        (void)::unlink(target_.c_str());
}

void recreateSymbolicLink(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    const auto text = fs::read_symlink(source, error);
    if (error) throw fs::filesystem_error("Could not read the link", source, error);
    if (::symlink(text.c_str(), target.c_str()) != 0) throwSystemError(errno, target, "Could not create the link");
}

void removeEmptiedFolder(const fs::path& folder)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) throwSystemError(errno, folder, "Could not list the folder");
    bool hasStore = false;
    bool hasOthers = false;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name == desktopServicesStore) hasStore = true;
        else hasOthers = true;
    }
    ::closedir(listing);
    if (hasOthers) return;
    if (hasStore && ::unlinkat(AT_FDCWD, (folder / desktopServicesStore).c_str(), 0) != 0 && errno != ENOENT)
        throwSystemError(errno, folder / desktopServicesStore, "Could not remove the item");
    if (::rmdir(folder.c_str()) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        throwSystemError(errno, folder, "Could not remove the folder");
}

void removeMovedSource(const fs::path& source, bool isFolder, bool isMerging, const DirectoryCopyOutcome* copied,
                       const FastDirectoryRemover::Progress& onProgress)
{
    try {
        if (!isFolder) {
            if (::unlink(source.c_str()) != 0 && errno != ENOENT) throwSystemError(errno, source, "Could not remove the item");
            return;
        }
        if (isMerging) {
            removeEmptiedFolder(source);
            return;
        }
        static const DirectoryCopyOutcome nothing;
        const auto& listed = copied != nullptr ? *copied : nothing;
        FastDirectoryRemover::removeDirectoryTree(source, listed.sourceFiles, listed.sourceSymlinks,
                                                  listed.sourceSubdirectories,
                                                  TransferConcurrencyPlanner::cleanupWorkerCount(source), onProgress);
    } catch (const QuorvexException&) {
        throw;
    } catch (const std::exception& error) {
        throwError(TransferValidation::mapNSError(error, source.native()));
    }
}

}  // namespace quorvex::ItemPlacement
