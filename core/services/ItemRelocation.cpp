/*
 * Moves single items without replacing anything, and removes folders left empty. A move is first
 * tried as a rename; EXDEV sends it on to a copy followed by removal of the source, and EEXIST
 * makes placeUnderFreeName go on to the next number. Folder removal works from open handles: the
 * folder is identified and listed through its own, then removed by name from its parent's.
 * Separate functions decide whether an identity read before a rename still serves after it. No
 * state is kept here between calls; the numbers already tried live in the caller's NumberMemory.
 */
#include "core/services/ItemRelocation.hpp"

#include "core/base/FilePath.hpp"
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
    // lstat looks at a link itself, so a link to a file is recreated as a link and its target is
    // not copied.
    if (::lstat(source.c_str(), &status) != 0) return errno;
    try {
        if (S_ISLNK(status.st_mode)) {
            const auto copied = ItemPlacement::recreateSymbolicLink(source, target);
            ItemPlacement::removeMovedFile(source, &copied);
            return 0;
        }
        // A folder, FIFO, socket or device is not copied: the caller gets the same EXDEV the
        // rename gave, with the source untouched.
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
        // Reported like a rename that met a taken name, so that placeUnderFreeName tries its next
        // number after a copy too. Other exceptions pass through to the caller.
        return EEXIST;
    }
}

}  // namespace

int moveItem(const fs::path& source, const fs::path& target, const DirectoryHandle* pinnedFolder, int sourceFolder)
{
    const int targetFolder = pinnedFolder != nullptr ? pinnedFolder->descriptor() : AT_FDCWD;
    // With a pinned folder just the last component of `target` is passed, resolved against the
    // open descriptor; otherwise the whole path is used.
    const int error = FileMove::moveNoReplaceAt(sourceFolder, source.c_str(), targetFolder,
                                                pinnedFolder != nullptr ? target.filename().c_str() : target.c_str());
    if (error != EXDEV) return error;
    // The copy works on paths, so a name relative to `sourceFolder` is first turned into a path
    // through that descriptor.
    return moveAcrossVolumes(sourceFolder == AT_FDCWD ? source : fs::path(pinnedPath(sourceFolder, source.native())),
                             target, pinnedFolder);
}

Placement placeUnderFreeName(const fs::path& source, const fs::path& folder, const std::string& name, bool isFolder,
                             NumberMemory& memory, bool numberedOnly, const DirectoryHandle* pinnedFolder,
                             int sourceFolder)
{
    if (!numberedOnly) {
        auto target = folder / name;
        const int error = moveItem(source, target, pinnedFolder, sourceFolder);
        // Success and every error but a taken name end the search here; another number would not
        // cure a missing source.
        if (error != EEXIST) return {error, std::move(target), false};
    }
    // A new key starts at 0, so the first number tried is max(0, 1) + 1 = 2. If 2 and 3 are taken
    // and 4 succeeds, 4 is remembered and the next call for this wished path starts at 5. The
    // reference writes straight into the caller's map.
    auto& lastTried = memory[(folder / name).native()];
    for (long long n = std::max(lastTried, 1LL) + 1;; ++n) {
        lastTried = n;
        auto target = folder / UniqueNames::candidate(name, isFolder, n);
        const int error = moveItem(source, target, pinnedFolder, sourceFolder);
        if (error != EEXIST) return {error, std::move(target), true};
    }
}

std::optional<std::string> realPathOf(const DirectoryHandle& folder)
{
    std::error_code error;
    const auto path = fs::read_symlink(pinnedPath(folder.descriptor()), error);
    // The link's text may name nothing any more, as after the folder was removed, so the path must
    // also exist now.
    if (error || !path.is_absolute() || ::access(path.c_str(), F_OK) != 0) return std::nullopt;
    return FilePath::standardized(path.native());
}

bool holdsThroughMove(const std::optional<RecordedIdentity>& before)
{
    // On a volume that numbers its items anew at every mount, what it keeps of the item (its size
    // and change time) is read where it went: it alone tells the item under another mount. So on
    // an overlay (a handle beside a birth time), where a rename copies a file up.
    const bool readAgain = before && (before->mount || (before->handle && before->birthTime));
    // A handle alone or a birth time alone holds; both together, a known mount, or neither of the
    // two means reading again.
    return before && !readAgain && (before->handle || before->birthTime);
}

std::optional<RecordedIdentity> identityAfterMove(const std::optional<RecordedIdentity>& before, int folder,
                                                  const std::string& name)
{
    if (holdsThroughMove(before)) {
        // Device and inode are carried over as they are, which is right only for a rename within
        // one mount.
        auto moved = *before;
        // The change time read before the move is stale; the handle or the birth time decides,
        // and the size would tell nothing beside it.
        moved.changeTime.reset();
        moved.size.reset();
        return moved;
    }
    return identityAt(folder, name);
}

namespace {

// Whether the folder was removed; `failure` receives the errno of a removal that failed.
bool removeIfEmpty(const DirectoryHandle& parent, const std::string& name,
                   const std::optional<RecordedIdentity>& expected, int& failure)
{
    const auto folder = parent.openBeneath(name);
    if (!folder.isOpen()) return false;
    const auto identity = identityOf(folder);
    if (!identity || (expected && !expected->isSameItem(*identity))) return false;

    // closedir closes the descriptor it was given, so the listing gets a duplicate and `folder`
    // stays open for removing the leftover below.
    const int copy = ::fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(copy < 0 ? nullptr : ::fdopendir(copy), ::closedir);
    if (!listing) {
        // Saved before close, which may set errno itself.
        failure = errno;
        if (copy >= 0) ::close(copy);
        return false;
    }
    bool holdsLeftover = false;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        // Any other entry ends the attempt before anything is deleted, so a folder that stays for
        // its contents keeps its leftover too.
        if (entryName != finderLeftover) return false;
        holdsLeftover = true;
    }
    const auto describe = [&](const std::string& what, int error) {
        Log::error("services", "cannot remove " + what + " in " + realPathOf(parent).value_or("a folder") + "/" + name +
                                   ": " + std::strerror(error));
    };
    // A leftover that vanished since the listing (ENOENT) counts as removed.
    if (const int error = holdsLeftover ? folder.removeFile(finderLeftover) : 0; error != 0 && error != ENOENT) {
        describe(finderLeftover, error);
        failure = error;
        return false;
    }
    // The name must still be the folder just emptied: rmdir takes whatever folder stands there.
    struct stat now {};
    if (parent.statusOf(name, now) != 0 || now.st_dev != identity->device || now.st_ino != identity->inode)
        return false;
    // AT_REMOVEDIR gives rmdir's behaviour: a folder that received an item after the listing is
    // refused, not deleted with it.
    if (::unlinkat(parent.descriptor(), name.c_str(), AT_REMOVEDIR) != 0) {
        failure = errno;
        describe("the emptied folder", failure);
        // Filled meanwhile: it is no longer the empty folder.
        if (failure == ENOTEMPTY || failure == EEXIST || failure == ENOENT) failure = 0;
        return false;
    }
    return true;
}

}  // namespace

bool removeFolderIfEffectivelyEmpty(const fs::path& folder, const std::optional<RecordedIdentity>& expected)
{
    const auto parent = DirectoryHandle::open(FilePath::parent(folder.native()), true);
    if (!parent.isOpen()) return false;
    return removeFolderIfEffectivelyEmpty(parent, FilePath::lastComponent(folder.native()), expected);
}

bool removeFolderIfEffectivelyEmpty(const DirectoryHandle& parent, const std::string& name,
                                    const std::optional<RecordedIdentity>& expected)
{
    int failure = 0;
    return removeIfEmpty(parent, name, expected, failure);
}

int removeEmptiedFolder(const fs::path& folder, const std::optional<RecordedIdentity>& expected)
{
    const auto parent = DirectoryHandle::open(FilePath::parent(folder.native()), true);
    // A missing parent means the folder is gone as well, which is no failure; other errors of
    // opening it are returned.
    if (!parent.isOpen()) return parent.error() == ENOENT ? 0 : parent.error();
    int failure = 0;
    (void)removeIfEmpty(parent, FilePath::lastComponent(folder.native()), expected, failure);
    return failure;
}

}  // namespace quorvex::ItemRelocation
