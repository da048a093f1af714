/*
 * Gives each error case a fixed text name, looked up by the position of the active alternative in
 * the error's variant.
 */
#include "core/base/QuorvexError.hpp"

namespace quorvex {

// The returned pointer refers to a string literal, so it stays valid after the exception is gone,
// and nothing is allocated here.
const char* QuorvexException::what() const noexcept
{
    // Entries follow the order of the alternatives in QuorvexError::Case, not that of the struct
    // declarations: FolderNotMovableHere is declared midway but comes last in both lists.
    // SourceNotFound has index 0 and so reads the first entry.
    static constexpr const char* names[] = {
        "sourceNotFound",
        "destinationNotDirectory",
        "cannotMoveIntoSelf",
        "sameSourceAndDestination",
        "permissionDenied",
        "readOnlyVolume",
        "insufficientDiskSpace",
        "protectedPath",
        "cloudFileUnavailable",
        "templateNotFound",
        "undoDestinationOccupied",
        "invalidLanguagePack",
        "underlyingFailure",
        "emptyCutQueue",
        "nothingToUndo",
        "itemChangedSince",
        "folderChanged",
        "itemKeptAs",
        "nameTaken",
        "changedSincePlanned",
        "invalidName",
        "nameTooLong",
        "pathTooLong",
        "imageUnreadable",
        "notARegularFile",
        "checksumOfFolder",
        "imageTooLarge",
        "notEnoughMemory",
        "hasOtherNames",
        "cleaningRefused",
        "encodeFailed",
        "noImageDestination",
        "changedDuringWork",
        "unusablePDF",
        "nothingToMerge",
        "noPagesMerged",
        "mergedPDFNotWritten",
        "specialFileNotCopied",
        "specialFileNotMoved",
        "digestMismatch",
        "copyNotVerified",
        "notTrashed",
        "noDigestInText",
        "notDeleted",
        "digestUnavailable",
        "imageFailed",
        "folderNotMovableHere",
    };
    // Catches a case added to only one of the lists, but not two entries in swapped order, which
    // would compile and report the wrong name.
    static_assert(std::size(names) == std::variant_size_v<QuorvexError::Case>);
    return names[error_.value.index()];
}

}  // namespace quorvex
