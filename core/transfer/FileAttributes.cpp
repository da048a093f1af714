#include "core/transfer/FileAttributes.hpp"

#include "platform/FileMetadata.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace quorvex::FileAttributes {

// The order matters: a change of owner strips file capabilities and set-ID bits, and a
// read-only mode would keep the owner from writing attributes; times go last.
void applyToCopy(int source, int destination, const struct stat& sourceStatus)
{
    struct stat current {};
    if (::fstat(destination, &current) != 0) {
        (void)FileMetadata::applyOwner(destination, sourceStatus);
        (void)FileMetadata::copyExtendedAttributes(source, destination);
        (void)FileMetadata::applyMode(destination, sourceStatus);
        (void)FileMetadata::applyTimes(destination, sourceStatus);
        return;
    }
    applyToCopy(source, destination, sourceStatus, current);
}

void applyToCopy(int source, int destination, const struct stat& sourceStatus, const struct stat& destinationStatus)
{
    const bool ownerDiffers =
        destinationStatus.st_uid != sourceStatus.st_uid || destinationStatus.st_gid != sourceStatus.st_gid;
    if (ownerDiffers) (void)FileMetadata::applyOwner(destination, sourceStatus);
    (void)FileMetadata::copyExtendedAttributes(source, destination);
    // The set-ID bits depend on the owner the copy ended with, which only the full call reads.
    if (ownerDiffers) (void)FileMetadata::applyMode(destination, sourceStatus);
    else if ((destinationStatus.st_mode & 07777) != (sourceStatus.st_mode & 07777))
        (void)FileMetadata::applyMode(destination, sourceStatus, destinationStatus);
    (void)FileMetadata::applyTimes(destination, sourceStatus);
}

void applyToLink(const std::string& sourcePath, const DirectoryHandle& root, std::string_view relative)
{
    const auto [sourceFolderPart, sourceNamePart] = splitRelativePath(sourcePath);
    const auto sourceFolder =
        DirectoryHandle::open(std::string(sourceFolderPart.empty() ? "/" : sourceFolderPart), true);
    if (!sourceFolder.isOpen()) return;
    const std::string sourceName(sourceNamePart);
    struct stat status {};
    if (::fstatat(sourceFolder.descriptor(), sourceName.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;

    const auto [folderPart, namePart] = splitRelativePath(relative);
    DirectoryHandle parent;
    int folder = root.descriptor();
    if (!folderPart.empty()) {
        parent = root.openBeneath(folderPart);
        if (!parent.isOpen()) return;
        folder = parent.descriptor();
    }
    const std::string name(namePart);
    (void)FileMetadata::applyLinkOwner(folder, name, status);
    try {
        (void)FileMetadata::copyLinkExtendedAttributes(sourceFolder.descriptor(), sourceName, folder, name);
    } catch (const std::invalid_argument&) {
        // Not a single name: nothing to carry.
    }
    (void)FileMetadata::applyLinkTimes(folder, name, status);
}

}  // namespace quorvex::FileAttributes
