#pragma once

#include "core/base/JsonCoding.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex {

// Why a cloud-only file was not brought onto the disk.
enum class CloudUnavailableReason { accountUnreachable, quotaExceeded, networkOffline, syncStalled };

template <>
struct RawValues<CloudUnavailableReason> {
    static constexpr std::array<std::pair<CloudUnavailableReason, std::string_view>, 4> table{{
        {CloudUnavailableReason::accountUnreachable, "accountUnreachable"},
        {CloudUnavailableReason::quotaExceeded, "quotaExceeded"},
        {CloudUnavailableReason::networkOffline, "networkOffline"},
        {CloudUnavailableReason::syncStalled, "syncStalled"},
    }};
};

// Why an image can't be cleaned as it is; the file stays as it was.
enum class CleanRefusal {
    damagedProfile,
    profileTooLargeForJPEG,
    profileTooLarge,
    notAGIF,
    tooLargeToDecode,
    paletteNotKept,
    oldJPEGInTIFF,
    wouldChangeImage,
};

// Why the image code could not work through an image; the file stays as it was.
enum class ImageFault {
    damaged,               // its container is damaged or ends early
    notWritten,            // the cleaned image could not be written
    dataNotCopied,         // its pixel data can't be copied as it is
    profileNotCompressed,  // its colour profile could not be compressed again
    libraryUnavailable,    // the image library could not start
};

// What was being done to an item that changed meanwhile.
enum class WorkOnItem { move, cleaning, conversion };

// Why a PDF gave no pages to a merge.
enum class PDFProblem { encrypted, unreadable, noPages };

// A file that is neither a regular file, a folder nor a link.
enum class SpecialFileKind { namedPipe, socket, device };

// The core's own error: what went wrong and the values a message needs, no text of its own.
// The cases keep their fixed order (the variant's index).
struct QuorvexError {
    struct SourceNotFound {
        std::string path;
        bool operator==(const SourceNotFound&) const = default;
    };
    struct DestinationNotDirectory {
        std::string path;
        bool operator==(const DestinationNotDirectory&) const = default;
    };
    struct CannotMoveIntoSelf {
        std::string sourcePath;
        std::string destinationPath;
        bool operator==(const CannotMoveIntoSelf&) const = default;
    };
    struct SameSourceAndDestination {
        std::string path;
        bool operator==(const SameSourceAndDestination&) const = default;
    };
    struct PermissionDenied {
        std::string path;
        bool operator==(const PermissionDenied&) const = default;
    };
    struct ReadOnlyVolume {
        std::string path;
        bool operator==(const ReadOnlyVolume&) const = default;
    };
    struct InsufficientDiskSpace {
        std::string path;
        std::int64_t requiredBytes = 0;
        std::int64_t availableBytes = 0;
        bool operator==(const InsufficientDiskSpace&) const = default;
    };
    struct ProtectedPath {
        std::string path;
        bool operator==(const ProtectedPath&) const = default;
    };
    struct CloudFileUnavailable {
        std::string path;
        CloudUnavailableReason reason = CloudUnavailableReason::syncStalled;
        bool operator==(const CloudFileUnavailable&) const = default;
    };
    struct TemplateNotFound {
        std::string id;
        bool operator==(const TemplateNotFound&) const = default;
    };
    struct UndoDestinationOccupied {
        std::string path;
        bool operator==(const UndoDestinationOccupied&) const = default;
    };
    struct InvalidLanguagePack {
        std::string reason;
        bool operator==(const InvalidLanguagePack&) const = default;
    };
    struct UnderlyingFailure {
        std::string message;
        bool operator==(const UnderlyingFailure&) const = default;
    };
    struct EmptyCutQueue {
        bool operator==(const EmptyCutQueue&) const = default;
    };
    struct NothingToUndo {
        bool operator==(const NothingToUndo&) const = default;
    };
    // An undo found another item under the name an operation gave one of its items.
    struct ItemChangedSince {
        std::string path;
        bool operator==(const ItemChangedSince&) const = default;
    };
    // A folder a run works in is no longer the one it planned for or walked into.
    struct FolderChanged {
        std::string path;
        bool operator==(const FolderChanged&) const = default;
    };
    // A folder the volume it lies on cannot move (an overlay's lower layer, FAT through FUSE).
    struct FolderNotMovableHere {
        std::string path;
        bool operator==(const FolderNotMovableHere&) const = default;
    };
    // An item could take neither the name it was given nor the one it had: it stays under `keptAs`.
    struct ItemKeptAs {
        std::string path;
        std::string keptAs;
        bool operator==(const ItemKeptAs&) const = default;
    };
    // An item could not take the name `name`: another item has it.
    struct NameTaken {
        std::string path;
        std::string name;
        bool operator==(const NameTaken&) const = default;
    };
    // A planned item was replaced, or became a folder or a link, before the run reached it.
    struct ChangedSincePlanned {
        std::string path;
        bool operator==(const ChangedSincePlanned&) const = default;
    };
    // A name no file system takes: empty, ".", "..", or one with a slash or a NUL in it.
    struct InvalidName {
        std::string name;
        bool operator==(const InvalidName&) const = default;
    };
    // A name of more bytes than one name may have.
    struct NameTooLong {
        std::string name;
        bool operator==(const NameTooLong&) const = default;
    };
    // A path of more bytes than the system takes.
    struct PathTooLong {
        std::string path;
        bool operator==(const PathTooLong&) const = default;
    };
    struct ImageUnreadable {
        std::string path;
        bool operator==(const ImageUnreadable&) const = default;
    };
    // A pipe, a device or a socket where a file's content is read.
    struct NotARegularFile {
        std::string path;
        bool operator==(const NotARegularFile&) const = default;
    };
    struct ChecksumOfFolder {
        std::string path;
        bool operator==(const ChecksumOfFolder&) const = default;
    };
    struct ImageTooLarge {
        std::string path;
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t maxPixels = 0;
        bool operator==(const ImageTooLarge&) const = default;
    };
    // An image that alone needs more memory than a batch may take at a time.
    struct NotEnoughMemory {
        std::string path;
        std::int64_t neededBytes = 0;
        std::int64_t budgetBytes = 0;
        // The budget is a share of the memory free now rather than one set.
        bool budgetFollowsFreeMemory = false;
        bool operator==(const NotEnoughMemory&) const = default;
    };
    // A file cleaned in place whose other names (hard links) would keep what cleaning removes.
    struct HasOtherNames {
        std::string path;
        std::int64_t nameCount = 0;
        bool operator==(const HasOtherNames&) const = default;
    };
    struct CleaningRefused {
        std::string path;
        CleanRefusal reason = CleanRefusal::wouldChangeImage;
        // For tooLargeToDecode: the largest file cleaned in its format.
        std::int64_t limitBytes = 0;
        bool operator==(const CleaningRefused&) const = default;
    };
    struct EncodeFailed {
        std::string path;
        bool operator==(const EncodeFailed&) const = default;
    };
    // No output could be made in the format (its display name).
    struct NoImageDestination {
        std::string format;
        bool operator==(const NoImageDestination&) const = default;
    };
    // The item changed while it was being moved, cleaned or converted; it was left as it is.
    struct ChangedDuringWork {
        std::string path;
        WorkOnItem work = WorkOnItem::move;
        bool operator==(const ChangedDuringWork&) const = default;
    };
    struct UnusablePDF {
        std::string path;
        PDFProblem problem = PDFProblem::unreadable;
        bool operator==(const UnusablePDF&) const = default;
    };
    struct NothingToMerge {
        bool operator==(const NothingToMerge&) const = default;
    };
    // No input gave a page; with the first input's reason, when there is one (at most one).
    struct NoPagesMerged {
        std::vector<QuorvexError> firstLeftOut;
        bool operator==(const NoPagesMerged&) const = default;
    };
    struct MergedPDFNotWritten {
        std::string path;
        bool operator==(const MergedPDFNotWritten&) const = default;
    };
    struct SpecialFileNotCopied {
        std::string path;
        SpecialFileKind kind = SpecialFileKind::device;
        bool operator==(const SpecialFileNotCopied&) const = default;
    };
    struct SpecialFileNotMoved {
        std::string path;
        bool operator==(const SpecialFileNotMoved&) const = default;
    };
    // A copy whose digest differs from its source's.
    struct DigestMismatch {
        std::string path;
        bool operator==(const DigestMismatch&) const = default;
    };
    // A move across volumes whose copy could not be found whole at its target.
    struct CopyNotVerified {
        std::string path;
        bool operator==(const CopyNotVerified&) const = default;
    };
    // An item a conflict answer replaces could not go to the Trash, so it was kept.
    struct NotTrashed {
        std::string path;
        bool operator==(const NotTrashed&) const = default;
    };
    // A text given as a checksum holds none: no 64 (SHA-256) or 32 (MD5) hexadecimal digits.
    struct NoDigestInText {
        bool operator==(const NoDigestInText&) const = default;
    };
    // An item could not be deleted for a reason the system gave (its errno), worded by the system.
    struct NotDeleted {
        std::string path;
        int systemError = 0;
        bool operator==(const NotDeleted&) const = default;
    };
    // A SHA-256 manifest asked for a file whose SHA-256 digest was not computed.
    struct DigestUnavailable {
        std::string path;
        bool operator==(const DigestUnavailable&) const = default;
    };
    // The image code could not work through an image.
    struct ImageFailed {
        std::string path;
        ImageFault fault = ImageFault::damaged;
        bool operator==(const ImageFailed&) const = default;
    };

    using Case =
        std::variant<SourceNotFound, DestinationNotDirectory, CannotMoveIntoSelf, SameSourceAndDestination,
                     PermissionDenied, ReadOnlyVolume, InsufficientDiskSpace, ProtectedPath, CloudFileUnavailable,
                     TemplateNotFound, UndoDestinationOccupied, InvalidLanguagePack, UnderlyingFailure, EmptyCutQueue,
                     NothingToUndo, ItemChangedSince, FolderChanged, ItemKeptAs, NameTaken, ChangedSincePlanned,
                     InvalidName, NameTooLong, PathTooLong, ImageUnreadable, NotARegularFile, ChecksumOfFolder,
                     ImageTooLarge, NotEnoughMemory, HasOtherNames, CleaningRefused, EncodeFailed, NoImageDestination,
                     ChangedDuringWork, UnusablePDF, NothingToMerge, NoPagesMerged, MergedPDFNotWritten,
                     SpecialFileNotCopied, SpecialFileNotMoved, DigestMismatch, CopyNotVerified, NotTrashed,
                     NoDigestInText, NotDeleted, DigestUnavailable, ImageFailed, FolderNotMovableHere>;

    Case value;

    static QuorvexError sourceNotFound(std::string path) { return {SourceNotFound{std::move(path)}}; }
    static QuorvexError destinationNotDirectory(std::string path) { return {DestinationNotDirectory{std::move(path)}}; }
    static QuorvexError cannotMoveIntoSelf(std::string sourcePath, std::string destinationPath)
    {
        return {CannotMoveIntoSelf{std::move(sourcePath), std::move(destinationPath)}};
    }
    static QuorvexError sameSourceAndDestination(std::string path)
    {
        return {SameSourceAndDestination{std::move(path)}};
    }
    static QuorvexError permissionDenied(std::string path) { return {PermissionDenied{std::move(path)}}; }
    static QuorvexError readOnlyVolume(std::string path) { return {ReadOnlyVolume{std::move(path)}}; }
    static QuorvexError insufficientDiskSpace(std::string path, std::int64_t requiredBytes, std::int64_t availableBytes)
    {
        return {InsufficientDiskSpace{std::move(path), requiredBytes, availableBytes}};
    }
    static QuorvexError protectedPath(std::string path) { return {ProtectedPath{std::move(path)}}; }
    static QuorvexError cloudFileUnavailable(std::string path,
                                             CloudUnavailableReason reason = CloudUnavailableReason::syncStalled)
    {
        return {CloudFileUnavailable{std::move(path), reason}};
    }
    static QuorvexError templateNotFound(std::string id) { return {TemplateNotFound{std::move(id)}}; }
    static QuorvexError undoDestinationOccupied(std::string path) { return {UndoDestinationOccupied{std::move(path)}}; }
    static QuorvexError invalidLanguagePack(std::string reason) { return {InvalidLanguagePack{std::move(reason)}}; }
    static QuorvexError underlyingFailure(std::string message) { return {UnderlyingFailure{std::move(message)}}; }
    static QuorvexError emptyCutQueue() { return {EmptyCutQueue{}}; }
    static QuorvexError nothingToUndo() { return {NothingToUndo{}}; }
    static QuorvexError itemChangedSince(std::string path) { return {ItemChangedSince{std::move(path)}}; }
    static QuorvexError folderChanged(std::string path) { return {FolderChanged{std::move(path)}}; }
    static QuorvexError folderNotMovableHere(std::string path) { return {FolderNotMovableHere{std::move(path)}}; }
    static QuorvexError itemKeptAs(std::string path, std::string keptAs)
    {
        return {ItemKeptAs{std::move(path), std::move(keptAs)}};
    }
    static QuorvexError nameTaken(std::string path, std::string name)
    {
        return {NameTaken{std::move(path), std::move(name)}};
    }
    static QuorvexError changedSincePlanned(std::string path) { return {ChangedSincePlanned{std::move(path)}}; }
    static QuorvexError invalidName(std::string name) { return {InvalidName{std::move(name)}}; }
    static QuorvexError nameTooLong(std::string name) { return {NameTooLong{std::move(name)}}; }
    static QuorvexError pathTooLong(std::string path) { return {PathTooLong{std::move(path)}}; }
    static QuorvexError imageUnreadable(std::string path) { return {ImageUnreadable{std::move(path)}}; }
    static QuorvexError notARegularFile(std::string path) { return {NotARegularFile{std::move(path)}}; }
    static QuorvexError checksumOfFolder(std::string path) { return {ChecksumOfFolder{std::move(path)}}; }
    static QuorvexError imageTooLarge(std::string path, std::int64_t width, std::int64_t height, std::int64_t maxPixels)
    {
        return {ImageTooLarge{std::move(path), width, height, maxPixels}};
    }
    static QuorvexError notEnoughMemory(std::string path, std::int64_t neededBytes, std::int64_t budgetBytes,
                                        bool budgetFollowsFreeMemory)
    {
        return {NotEnoughMemory{std::move(path), neededBytes, budgetBytes, budgetFollowsFreeMemory}};
    }
    static QuorvexError hasOtherNames(std::string path, std::int64_t nameCount)
    {
        return {HasOtherNames{std::move(path), nameCount}};
    }
    static QuorvexError cleaningRefused(std::string path, CleanRefusal reason, std::int64_t limitBytes = 0)
    {
        return {CleaningRefused{std::move(path), reason, limitBytes}};
    }
    static QuorvexError encodeFailed(std::string path) { return {EncodeFailed{std::move(path)}}; }
    static QuorvexError noImageDestination(std::string format) { return {NoImageDestination{std::move(format)}}; }
    static QuorvexError changedDuringWork(std::string path, WorkOnItem work)
    {
        return {ChangedDuringWork{std::move(path), work}};
    }
    static QuorvexError unusablePDF(std::string path, PDFProblem problem)
    {
        return {UnusablePDF{std::move(path), problem}};
    }
    static QuorvexError nothingToMerge() { return {NothingToMerge{}}; }
    static QuorvexError noPagesMerged(std::vector<QuorvexError> firstLeftOut)
    {
        return {NoPagesMerged{std::move(firstLeftOut)}};
    }
    static QuorvexError mergedPDFNotWritten(std::string path) { return {MergedPDFNotWritten{std::move(path)}}; }
    static QuorvexError specialFileNotCopied(std::string path, SpecialFileKind kind)
    {
        return {SpecialFileNotCopied{std::move(path), kind}};
    }
    static QuorvexError specialFileNotMoved(std::string path) { return {SpecialFileNotMoved{std::move(path)}}; }
    static QuorvexError digestMismatch(std::string path) { return {DigestMismatch{std::move(path)}}; }
    static QuorvexError copyNotVerified(std::string path) { return {CopyNotVerified{std::move(path)}}; }
    static QuorvexError notTrashed(std::string path) { return {NotTrashed{std::move(path)}}; }
    static QuorvexError noDigestInText() { return {NoDigestInText{}}; }
    static QuorvexError notDeleted(std::string path, int systemError)
    {
        return {NotDeleted{std::move(path), systemError}};
    }
    static QuorvexError digestUnavailable(std::string path) { return {DigestUnavailable{std::move(path)}}; }
    static QuorvexError imageFailed(std::string path, ImageFault fault)
    {
        return {ImageFailed{std::move(path), fault}};
    }

    // The payload when the error is of case T.
    template <typename T>
    [[nodiscard]] const T* as() const
    {
        return std::get_if<T>(&value);
    }
    template <typename T>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<T>(value);
    }

    bool operator==(const QuorvexError&) const = default;
};

// The exception that carries a QuorvexError when a core service throws it.
class QuorvexException : public std::exception {
public:
    explicit QuorvexException(QuorvexError error) : error_(std::move(error)) {}
    [[nodiscard]] const QuorvexError& error() const noexcept { return error_; }
    // A developer-facing name of the case; users see texts made elsewhere.
    [[nodiscard]] const char* what() const noexcept override;

private:
    QuorvexError error_;
};

[[noreturn]] inline void throwError(QuorvexError error) { throw QuorvexException(std::move(error)); }

// The cancellation of running work; never a QuorvexError, and tested for first wherever
// errors are caught.
class CancellationError : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace quorvex
