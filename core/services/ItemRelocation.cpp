#include "core/services/ItemRelocation.hpp"

#include "core/transfer/BufferedFileCopier.hpp"
#include "core/transfer/DestinationTakenError.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/UniqueNames.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace quorvex::ItemRelocation {

namespace fs = std::filesystem;

namespace {

constexpr const char* finderLeftover = ".DS_Store";

// A rename cannot cross volumes: a file or a link is copied, then the source goes.
int moveAcrossVolumes(const fs::path& source, const fs::path& target, const DirectoryHandle* pinnedFolder)
{
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) return errno;
    try {
        if (S_ISLNK(status.st_mode)) {
            ItemPlacement::recreateSymbolicLink(source, target);
            ItemPlacement::removeMovedFile(source, nullptr);
            return 0;
        }
        if (!S_ISREG(status.st_mode)) return EXDEV;
        TransferControlHandle control(false);
        const auto copied = BufferedFileCopier().copyRegularFile({.source = source,
                                                                  .destination = target,
                                                                  .control = control,
                                                                  .destinationFolder = pinnedFolder,
                                                                  .destinationName = target.filename().native()});
        ItemPlacement::removeMovedFile(source, &copied.source);
        return 0;
    } catch (const DestinationTakenError&) {
        return EEXIST;
    }
}

}  // namespace

int moveItem(const fs::path& source, const fs::path& target, const DirectoryHandle* pinnedFolder)
{
    const int error =
        pinnedFolder != nullptr
            ? FileMove::moveNoReplaceAt(AT_FDCWD, source.c_str(), pinnedFolder->descriptor(), target.filename().c_str())
            : FileMove::moveNoReplace(source, target);
    if (error != EXDEV) return error;
    return moveAcrossVolumes(source, target, pinnedFolder);
}

Placement placeUnderFreeName(const fs::path& source, const fs::path& folder, const std::string& name, bool isFolder,
                             NumberMemory& memory, bool numberedOnly, const DirectoryHandle* pinnedFolder)
{
    if (!numberedOnly) {
        auto target = folder / name;
        const int error = moveItem(source, target, pinnedFolder);
        if (error != EEXIST) return {error, std::move(target), false};
    }
    auto& lastTried = memory[(folder / name).native()];
    for (long long n = std::max(lastTried, 1LL) + 1;; ++n) {
        lastTried = n;
        auto target = folder / UniqueNames::candidate(name, isFolder, n);
        const int error = moveItem(source, target, pinnedFolder);
        if (error != EEXIST) return {error, std::move(target), true};
    }
}


bool removeFolderIfEffectivelyEmpty(const fs::path& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) return false;
    bool holdsLeftover = false;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (name != finderLeftover) return false;
        holdsLeftover = true;
    }
    if (holdsLeftover && ::unlink((folder / finderLeftover).c_str()) != 0 && errno != ENOENT) {
        Log::error("services", "cannot remove " + (folder / finderLeftover).string() + ": " + std::strerror(errno));
        return false;
    }
    if (::rmdir(folder.c_str()) != 0) {
        Log::error("services", "cannot remove the emptied folder " + folder.string() + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace quorvex::ItemRelocation
