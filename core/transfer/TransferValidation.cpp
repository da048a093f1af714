/*
 * Answers from the present state of the disk whether one item may be transferred into a folder,
 * words failures for display, and clears a replaced item away. validate works out whether the
 * source is a link or a folder and passes both answers to verifySourceReadable, which chooses its
 * probe by them. Both hand back an optional error, where empty means go ahead, while
 * trashOrRemoveExisting reports its failure by throwing. describeShort runs the ShortText visitor
 * over the error's variant. No state is kept, so an answer holds only for the moment of the check,
 * and the item can still change before the transfer reaches it.
 */
#include "core/transfer/TransferValidation.hpp"

#include "core/base/ByteCountFormatter.hpp"
#include "core/base/FilePath.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/Log.hpp"
#include "platform/Trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <type_traits>
#include <vector>

namespace quorvex::TransferValidation {

namespace fs = std::filesystem;

namespace {

// A listing or link read that failed, read as the engine reads any error; a permission problem
// names the item itself.
QuorvexError readFailure(int error, const std::string& path)
{
    // The generic category is the one for errno values, so EACCES compares equal to
    // std::errc::permission_denied further on.
    return FileErrors::fromException(std::system_error(error, std::generic_category()), path);
}

// Opens the folder instead of reading its mode bits, so refusals that the bits don't show count
// too. No entry is read, so an empty folder passes. error is written only when the result is
// false.
bool canList(const std::string& path, int& error)
{
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        // Copied at once, because a later library call may overwrite errno.
        error = errno;
        return false;
    }
    ::closedir(folder);
    return true;
}

// access judges by the real user id and follows a link at the end of the path. errno is dropped,
// so a missing path and a refused one both read as false here.
bool isReadable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }
bool isWritable(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

// The item's name, or the whole path for the root, which has none.
std::string nameOrPath(const std::string& path)
{
    const auto name = FilePath::lastComponent(path);
    return name.empty() ? path : name;
}

// Visitor with one overload per kind of error. std::visit compiles only when every alternative of
// the variant can be passed, so a new kind of error needs its text here before the program builds.
struct ShortText {
    std::string operator()(const QuorvexError::SourceNotFound&) const { return "Source not found"; }
    std::string operator()(const QuorvexError::CannotMoveIntoSelf&) const { return "Cannot move folder into itself"; }
    std::string operator()(const QuorvexError::PermissionDenied& error) const
    {
        // For /etc/hosts the text ends in "(hosts)". The root has no name, and then the
        // parentheses are left out altogether.
        const auto name = FilePath::lastComponent(error.path);
        return name.empty() ? "Permission denied" : "Permission denied (" + name + ")";
    }
    std::string operator()(const QuorvexError::ReadOnlyVolume& error) const
    {
        const auto name = FilePath::lastComponent(error.path);
        return name.empty() ? "Read-only volume" : "Read-only volume (" + name + ")";
    }
    std::string operator()(const QuorvexError::InsufficientDiskSpace& error) const
    {
        const auto name = FilePath::lastComponent(error.path);
        // Here the path stands in for an empty name, because the sentence needs an object: a
        // failure on the root reads "Insufficient space on /".
        std::string text = "Insufficient space on " + (name.empty() ? error.path : name);
        // The figures appear from 1 required byte upwards. With 0 or less the text stops after the
        // volume, since there is no amount to compare with the free space.
        if (error.requiredBytes >= 1)
            text += " (" + ByteCountFormatter::string(error.requiredBytes) + " needed, " +
                    ByteCountFormatter::string(error.availableBytes) + " free)";
        return text;
    }
    std::string operator()(const QuorvexError::CloudFileUnavailable& error) const
    {
        switch (error.reason) {
        case CloudUnavailableReason::accountUnreachable: return "iCloud account unreachable (Code 4355)";
        case CloudUnavailableReason::quotaExceeded: return "iCloud storage quota full (Code 4354)";
        case CloudUnavailableReason::networkOffline: return "Offline \u2014 cannot reach iCloud";
        // Leaves the switch for the closing return, which also gives a text for a value outside
        // the enumerators. Without a default label the compiler can warn when a reason is added.
        case CloudUnavailableReason::syncStalled: break;
        }
        return "iCloud cloud-only (0 bytes on disk) \u2014 sync stalled";
    }
    std::string operator()(const QuorvexError::UnderlyingFailure& error) const { return error.message; }

    // The rest in the same short form, never the value's own notation.
    std::string operator()(const QuorvexError::DestinationNotDirectory& error) const
    {
        return "Destination is not a folder (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::SameSourceAndDestination&) const { return "Already in this folder"; }
    std::string operator()(const QuorvexError::ProtectedPath& error) const
    {
        return "Protected by the system (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::TemplateNotFound&) const { return "Template not found"; }
    std::string operator()(const QuorvexError::UndoDestinationOccupied& error) const
    {
        return "Another item has its place (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::InvalidLanguagePack& error) const
    {
        return "Invalid language pack: " + error.reason;
    }
    std::string operator()(const QuorvexError::EmptyCutQueue&) const { return "Nothing to paste"; }
    std::string operator()(const QuorvexError::NothingToUndo&) const { return "Nothing to undo"; }
    std::string operator()(const QuorvexError::ItemChangedSince& error) const
    {
        return "Changed since: another item has taken its name (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::FolderChanged& error) const
    {
        return "The folder changed while it was being worked on (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::FolderNotMovableHere& error) const
    {
        return "This volume cannot move the folder (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::ItemKeptAs& error) const
    {
        return "Kept as " + nameOrPath(error.keptAs) + " (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::NameTaken& error) const
    {
        return "Another item has the name " + error.name + " (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::ChangedSincePlanned& error) const
    {
        return "Changed since it was planned (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::InvalidName& error) const
    {
        return "Invalid file name (" + error.name + ")";
    }
    std::string operator()(const QuorvexError::NameTooLong&) const { return "The name would be too long"; }
    std::string operator()(const QuorvexError::PathTooLong&) const { return "Path too long"; }
    std::string operator()(const QuorvexError::ImageUnreadable& error) const
    {
        return "Unable to decode image: " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::NotARegularFile& error) const
    {
        return "Not a regular file: " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::ChecksumOfFolder& error) const
    {
        return "Checksums apply to files, not folders (" + nameOrPath(error.path) + ").";
    }
    std::string operator()(const QuorvexError::ImageTooLarge& error) const
    {
        return "Image too large: " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::NotEnoughMemory& error) const
    {
        return "Not enough memory for " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::HasOtherNames& error) const
    {
        return "Cannot clean " + nameOrPath(error.path) + " in place: it has other names (hard links)";
    }
    std::string operator()(const QuorvexError::CleaningRefused& error) const
    {
        return "Cannot clean " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::EncodeFailed& error) const
    {
        return "Failed to encode image: " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::NoImageDestination& error) const
    {
        return "Failed to create image destination for " + error.format;
    }
    std::string operator()(const QuorvexError::ChangedDuringWork& error) const
    {
        // Same pattern as for the cloud reasons: move takes the closing return, so each way
        // through the function ends in a text.
        switch (error.work) {
        case WorkOnItem::cleaning: return nameOrPath(error.path) + " changed while being cleaned";
        case WorkOnItem::conversion: return nameOrPath(error.path) + " changed while being converted";
        case WorkOnItem::move: break;
        }
        return nameOrPath(error.path) + " changed during the move and was kept where it was";
    }
    std::string operator()(const QuorvexError::UnusablePDF& error) const
    {
        return "Unusable PDF: " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::NothingToMerge&) const
    {
        return "No supported images or PDFs selected.";
    }
    std::string operator()(const QuorvexError::NoPagesMerged&) const { return "Could not render any pages into PDF."; }
    std::string operator()(const QuorvexError::MergedPDFNotWritten&) const { return "Failed to write merged PDF."; }
    std::string operator()(const QuorvexError::SpecialFileNotCopied& error) const
    {
        return "Special file not copied (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::SpecialFileNotMoved& error) const
    {
        return "Special file cannot be moved to another volume (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::DigestMismatch& error) const
    {
        return "SHA-256 verification mismatch for " + nameOrPath(error.path);
    }
    std::string operator()(const QuorvexError::CopyNotVerified&) const
    {
        return "Verification failed after cross-volume copy.";
    }
    std::string operator()(const QuorvexError::NotTrashed& error) const
    {
        return "Could not move to Trash (" + nameOrPath(error.path) + ")";
    }
    std::string operator()(const QuorvexError::NoDigestInText&) const
    {
        return "Expected a valid 64-character SHA-256 or 32-character MD5 hex string.";
    }
    std::string operator()(const QuorvexError::NotDeleted& error) const
    {
        // systemError is an errno value, and the generic category supplies the system's wording.
        // ENOENT for /tmp/a.txt gives "a.txt: No such file or directory".
        return nameOrPath(error.path) + ": " + std::generic_category().message(error.systemError);
    }
    std::string operator()(const QuorvexError::DigestUnavailable& error) const
    {
        return "SHA-256 digest unavailable for " + nameOrPath(error.path) + ".";
    }
    std::string operator()(const QuorvexError::ImageFailed& error) const
    {
        const auto name = nameOrPath(error.path);
        switch (error.fault) {
        // A damaged image takes the closing return, which doubles as the text for a value the
        // switch does not list.
        case ImageFault::damaged: break;
        case ImageFault::notWritten: return "The cleaned image of " + name + " could not be written.";
        case ImageFault::dataNotCopied: return "The image data of " + name + " cannot be copied as it is.";
        case ImageFault::profileNotCompressed: return "The colour profile of " + name + " could not be compressed.";
        case ImageFault::libraryUnavailable: return "The image library could not start (" + name + ").";
        }
        return name + " is damaged or ends early.";
    }
};

}  // namespace

bool isSymbolicLink(const fs::path& url)
{
    struct stat status {};
    // lstat looks at the link itself. stat would follow it and describe the target, so S_ISLNK
    // could never be true.
    return ::lstat(url.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool isReadOnlyVolume(const fs::path& url)
{
    struct statvfs volume {};
    // statvfs follows links, so for a link the answer concerns the volume of its target.
    return ::statvfs(url.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

// The link test has to come first: a link is judged by itself, whatever it points to. isDirectory
// and isSymlink are taken as the caller found them and are not checked again here.
std::optional<QuorvexError> verifySourceReadable(const fs::path& url, bool isDirectory, bool isSymlink)
{
    const std::string path = url.native();
    int error = 0;
    if (isSymlink) {
        // One byte is enough. readlink cuts a longer target to the buffer without failing, so a
        // result of 0 or more proves that the link can be read. The target is not looked up, so a
        // dangling link passes.
        char target[1];
        if (::readlink(path.c_str(), target, sizeof target) < 0) return readFailure(errno, path);
        return std::nullopt;
    }
    if (isDirectory) {
        if (!canList(path, error)) return readFailure(error, path);
        return std::nullopt;
    }
    if (CloudFileMaterializer::isDataless(url)) {
        // Opening a placeholder would start its download; its folder and mode tell enough.
        if (!canList(FilePath::parent(FilePath::standardized(path)), error)) return readFailure(error, path);
        if (isReadable(path)) return std::nullopt;
        return QuorvexError::permissionDenied(path);
    }
    struct stat status {};
    // Only a regular file is opened, since opening a pipe or device can block or have effects of
    // its own. Other kinds, and paths lstat cannot read, fall through to the access check.
    if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        // O_NONBLOCK keeps the call from waiting if a pipe has taken the path since lstat,
        // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
        // descriptor out of programs started meanwhile.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor >= 0) {
            ::close(descriptor);
            return std::nullopt;
        }
        // Only a refusal is final. Another failure, such as EMFILE when the process has no
        // descriptors left, says nothing about the file's permissions, so access decides.
        if (errno == EACCES || errno == EPERM) return QuorvexError::permissionDenied(path);
    }
    if (isReadable(path)) return std::nullopt;
    return QuorvexError::permissionDenied(path);
}

std::optional<QuorvexError> validate(const fs::path& source, const fs::path& destinationDirectory,
                                     TransferOperationMode mode)
{
    // Both sides are brought to one spelling because the folder comparisons below work on plain
    // strings, where a trailing slash would make equal folders differ.
    const std::string sourcePath = FilePath::standardized(source.native());
    const std::string destinationPath = FilePath::standardized(destinationDirectory.native());

    struct stat status {};
    // stat follows links, so exists and isFolder describe the target. A dangling link has exists
    // false and isLink true, and the two together keep it from being taken for a missing source.
    const bool exists = ::stat(sourcePath.c_str(), &status) == 0;
    const bool isFolder = exists && S_ISDIR(status.st_mode);
    const bool isLink = isSymbolicLink(sourcePath);
    if (!exists && !isLink) return QuorvexError::sourceNotFound(sourcePath);

    const std::string sourceParent = FilePath::parent(sourcePath);
    // Cutting /a/x into /a would change nothing and is refused. A copy into the same folder is let
    // through.
    if (mode == TransferOperationMode::cut && sourceParent == destinationPath)
        return QuorvexError::sameSourceAndDestination(sourcePath);

    // isFolder is also true for a link to a folder, but such a link travels as a single entry and
    // cannot contain the destination. For a real folder /a/b, the destinations /a/b and /a/b/c are
    // refused, for copies as well as cuts.
    if (isFolder && !isLink && LexicalPath::isAtOrBelow(destinationPath, sourcePath))
        return QuorvexError::cannotMoveIntoSelf(sourcePath, destinationPath);

    // Tested before writability, because access with W_OK also fails on a read-only volume and the
    // user would be told of a permission problem instead.
    if (isReadOnlyVolume(destinationPath)) return QuorvexError::readOnlyVolume(destinationPath);
    if (!isWritable(destinationPath)) return QuorvexError::permissionDenied(destinationPath);

    // A link to a folder is passed as a link and not as a folder, so its target is not listed.
    if (auto unreadable = verifySourceReadable(sourcePath, isFolder && !isLink, isLink)) return unreadable;

    // A cut takes the item's name out of its folder, which needs write permission on that folder
    // rather than on the item. A copy leaves the source alone and may come from a read-only
    // volume.
    if (mode == TransferOperationMode::cut) {
        if (isReadOnlyVolume(sourceParent)) return QuorvexError::readOnlyVolume(sourceParent);
        if (!isWritable(sourceParent)) return QuorvexError::permissionDenied(sourceParent);
    }
    return std::nullopt;
}

// Works from the error's own fields without reading the disk, so it can be called after the item
// is gone.
std::string describeShort(const QuorvexError& error) { return std::visit(ShortText{}, error.value); }

void trashOrRemoveExisting(const fs::path& url)
{
    // Declared outside the try block so that both handlers lead to the same log line and the same
    // throw.
    std::string reason;
    try {
        (void)Trash::trashItem(url);
        return;
    } catch (const std::system_error& error) {
        // This handler must stand before the one for std::exception, its base class, which would
        // otherwise take both. The code's message is the plain system text, while what() may carry
        // more around it.
        reason = error.code().message();
    } catch (const std::exception& error) {
        reason = error.what();
    }
    // Deleting instead would lose what the user chose to keep recoverable.
    Log::error("transfer", "could not move " + url.native() + " to the Trash: " + reason);
    throwError(QuorvexError::notTrashed(url.native()));
}

}  // namespace quorvex::TransferValidation
