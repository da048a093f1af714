/*
 * Turns a failure into the text a user reads, with words from the localization engine the caller
 * passes in. A caught exception is narrowed in steps: the exception_ptr overload rethrows it, the
 * std::exception overload takes the QuorvexError out of it or builds one from a system error code,
 * and the QuorvexError overload picks the words. That last one handles denials and free-text
 * payloads itself and passes the rest to describeCase, which asks describeFileCase when its own
 * chain has no match. No state is kept between calls, but a denial is checked against the file
 * system anew, so the same error can read differently later.
 */
#include "app/tools/ToolErrorText.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quorvex::ToolErrorText {

std::string nameOrPath(const std::string& path)
{
    if (path.empty()) return path;
    auto name = FilePath::lastComponent(FilePath::standardized(path));
    // The fallback is the path as it was passed in, not its standardized form: "/" has no last
    // component and comes back as "/".
    return name.empty() ? path : name;
}

std::string byteCount(std::int64_t bytes, const LocalizationEngine& localization)
{
    // The explicit template argument gives both operands one type, which std::max needs; -1 is
    // shown as the text for 0.
    return localization.byteCount(std::max<std::int64_t>(bytes, 0));
}

namespace {

// The pack's generic text; the detail (the system's reason) follows it untranslated.
std::string failed(const std::string& detail, const LocalizationEngine& localization)
{
    // The detail can be empty, as for a thrown value that is no std::exception; trimming then
    // removes white space the pack's text leaves where the detail would stand.
    return UnicodeText::trimmedWhiteSpace(localization.string(LocalizationKey::errorOperationFailed, detail));
}

// The core's error for a system error the packs have words for, on an item whose path is known.
std::optional<QuorvexError> knownError(const std::error_code& code, const std::string& path)
{
    // A code's number means an errno value only within its category: std::io_errc::stream is 1,
    // the same number as EPERM on Linux, and must not read as a denial. Without a path there is no
    // item to name, so the caller falls back to the generic text.
    if (path.empty() || (code.category() != std::generic_category() && code.category() != std::system_category()))
        return std::nullopt;
    switch (code.value()) {
    case ENOENT: return QuorvexError::sourceNotFound(path);
    // Both codes become a denial, so describe goes on to ask which permission is missing.
    case EACCES:
    case EPERM: return QuorvexError::permissionDenied(path);
    case EROFS: return QuorvexError::readOnlyVolume(path);
    // Any other code, ENOSPC for one, is left to the caller, which shows the system's own message
    // after the generic text.
    default: return std::nullopt;
    }
}

}  // namespace

std::string withHistoryError(std::string result, const std::optional<QuorvexError>& historyError,
                             const LocalizationEngine& localization)
{
    // Without a history error the result passes through unchanged, with no newline added.
    if (!historyError) return result;
    return result + "\n" + notUndoable(*historyError, localization);
}

std::string withItemsLeft(std::string result, std::size_t leftCount, const std::string& firstReason,
                          const LocalizationEngine& localization)
{
    // firstReason is read only past this point, so it may be empty when nothing was left.
    if (leftCount == 0) return result;
    return result + "\n" +
           localization.string(LocalizationKey::feedbackItemsLeft, static_cast<std::int64_t>(leftCount), firstReason);
}

std::string describe(BatchRenameConflict conflict, const LocalizationEngine& localization)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // text. The return after the switch covers a value outside the enumeration, which reads as an
    // invalid name.
    switch (conflict) {
    case BatchRenameConflict::invalidFilename: return localization.string(LocalizationKey::errorRenameInvalidName);
    case BatchRenameConflict::duplicateTarget: return localization.string(LocalizationKey::errorRenameDuplicateTarget);
    case BatchRenameConflict::alreadyExists: return localization.string(LocalizationKey::errorRenameAlreadyExists);
    case BatchRenameConflict::nameTooLong: return localization.string(LocalizationKey::errorRenameNameTooLong);
    case BatchRenameConflict::tooComplex: return localization.string(LocalizationKey::errorRenameTooComplex);
    }
    return localization.string(LocalizationKey::errorRenameInvalidName);
}

std::string notUndoable(const QuorvexError& historyError, const LocalizationEngine& localization)
{
    // The reason is a complete text of its own, put into the sentence as its argument; a denied
    // history file therefore also says which permission is missing.
    return localization.string(LocalizationKey::feedbackNotUndoable, describe(historyError, localization));
}

std::string describe(const QuorvexError& error, const LocalizationEngine& localization)
{
    using E = QuorvexError;
    // The text naming the missing permission comes first. If the check finds nothing denied any
    // more, for example because the permission was granted since, the general text with the item's
    // name is used instead.
    if (const auto* e = error.as<E::PermissionDenied>()) {
        if (const auto missing = deniedAccess(error)) return describe(*missing, localization);
        return localization.string(LocalizationKey::errorPermissionNeeded, nameOrPath(e->path));
    }
    // These two payloads are free text, so they follow the generic words here. They have to be
    // caught before describeCase, which would return them bare.
    if (const auto* e = error.as<E::UnderlyingFailure>()) return failed(e->message, localization);
    if (const auto* e = error.as<E::InvalidLanguagePack>()) return failed(e->reason, localization);
    return describeCase(error, localization);
}

std::string describeCase(const QuorvexError& error, const LocalizationEngine& localization)
{
    using E = QuorvexError;
    // Taking the arguments as a vector lets each branch below list none, one or several in braces.
    const auto t = [&](LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) {
        return localization.string(key, arguments);
    };
    if (const auto* e = error.as<E::SourceNotFound>())
        return t(LocalizationKey::errorSourceNotFound, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::DestinationNotDirectory>())
        return t(LocalizationKey::errorSourceNotFound, {e->path});
    if (error.is<E::CannotMoveIntoSelf>()) return t(LocalizationKey::errorCannotMoveIntoSelf);
    if (error.is<E::SameSourceAndDestination>()) return t(LocalizationKey::feedbackAlreadyInDestination);
    // Unlike describe, this branch doesn't look at the file system, so the text depends on the
    // error alone.
    if (const auto* e = error.as<E::PermissionDenied>())
        return t(LocalizationKey::errorPermissionNeeded, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::ReadOnlyVolume>())
        return t(LocalizationKey::errorReadOnlyVolume, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::InsufficientDiskSpace>()) {
        // Without the bytes that were needed (a folder or a name that did not fit), the volume is full.
        if (e->requiredBytes < 1)
            return t(LocalizationKey::errorVolumeFull,
                     {nameOrPath(e->path), byteCount(e->availableBytes, localization)});
        // From 1 byte up the need is known and both sizes are given, needed before available. A
        // requirement of 0 or less took the branch above, which gives the available size alone.
        return t(LocalizationKey::errorInsufficientDiskSpace,
                 {nameOrPath(e->path), byteCount(e->requiredBytes, localization),
                  byteCount(e->availableBytes, localization)});
    }
    if (const auto* e = error.as<E::ProtectedPath>())
        return t(LocalizationKey::errorProtectedPath, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::CloudFileUnavailable>()) {
        // Three reasons have a short text without a place for the item, so the name is appended
        // after a colon, as in "<text>: report.pdf". A stalled sync leaves the switch for the
        // general text below, which takes the name as an argument.
        switch (e->reason) {
        case CloudUnavailableReason::accountUnreachable:
            return t(LocalizationKey::errorCloudRowAccountUnreachable) + ": " + nameOrPath(e->path);
        case CloudUnavailableReason::quotaExceeded:
            return t(LocalizationKey::errorCloudRowQuotaExceeded) + ": " + nameOrPath(e->path);
        case CloudUnavailableReason::networkOffline:
            return t(LocalizationKey::errorCloudRowOffline) + ": " + nameOrPath(e->path);
        case CloudUnavailableReason::syncStalled: break;
        }
        return t(LocalizationKey::errorCloudFileUnavailable, {nameOrPath(e->path)});
    }
    if (error.is<E::TemplateNotFound>()) return t(LocalizationKey::errorTemplateNotFound);
    if (const auto* e = error.as<E::UndoDestinationOccupied>())
        return t(LocalizationKey::errorUndoOccupied, {nameOrPath(e->path)});
    // describe handles this case and the next before it calls here, so these two lines serve
    // direct callers, who get the payload without the generic words.
    if (const auto* e = error.as<E::InvalidLanguagePack>()) return e->reason;
    if (const auto* e = error.as<E::UnderlyingFailure>()) return e->message;
    if (error.is<E::EmptyCutQueue>()) return t(LocalizationKey::queueEmpty);
    if (const auto* e = error.as<E::ItemChangedSince>())
        return t(LocalizationKey::errorChangedSince, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::FolderChanged>())
        return t(LocalizationKey::errorFolderChanged, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::FolderNotMovableHere>())
        return t(LocalizationKey::errorFolderNotMovableHere, {nameOrPath(e->path)});
    // The stored errno value is put into words by the generic category, so this part of the
    // sentence comes from the system and not from the language pack.
    if (const auto* e = error.as<E::NotDeleted>())
        return t(LocalizationKey::errorNotDeleted,
                 {nameOrPath(e->path), std::generic_category().message(e->systemError)});
    if (const auto* e = error.as<E::ItemKeptAs>())
        return t(LocalizationKey::errorKeptAs, {nameOrPath(e->path), nameOrPath(e->keptAs)});
    // The second argument is already a bare name and goes in as it is, while the path is cut down
    // to its last component.
    if (const auto* e = error.as<E::NameTaken>())
        return t(LocalizationKey::errorNameTaken, {nameOrPath(e->path), e->name});
    if (const auto* e = error.as<E::ChangedSincePlanned>())
        return t(LocalizationKey::errorChangedSincePlanned, {nameOrPath(e->path)});
    if (const auto* e = error.as<E::InvalidName>()) return t(LocalizationKey::errorInvalidName, {e->name});
    if (const auto* e = error.as<E::NameTooLong>()) return t(LocalizationKey::errorNameTooLong, {e->name});
    if (const auto* e = error.as<E::PathTooLong>()) return t(LocalizationKey::errorPathTooLong, {nameOrPath(e->path)});
    // An empty optional means the error is none of the file cases either.
    if (const auto text = describeFileCase(error, localization)) return *text;
    // Whatever gets this far reads as nothing to undo, so a new error case needs its own branch in
    // this chain or in describeFileCase.
    return t(LocalizationKey::errorNothingToUndo);
}

std::optional<std::string> describeFileCase(const QuorvexError& error, const LocalizationEngine& localization)
{
    using E = QuorvexError;
    using K = LocalizationKey;
    const auto t = [&](LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) {
        return localization.string(key, arguments);
    };
    // Shorthand for the texts whose single argument is the item's name.
    const auto named = [&](LocalizationKey key, const std::string& path) { return t(key, {nameOrPath(path)}); };
    if (const auto* e = error.as<E::ImageUnreadable>()) return named(K::errorImageUnreadable, e->path);
    if (const auto* e = error.as<E::NotARegularFile>()) return named(K::errorNotRegularFile, e->path);
    if (const auto* e = error.as<E::ChecksumOfFolder>()) return named(K::errorChecksumOfFolder, e->path);
    // The limit is given in millions of pixels: a maxPixels of 50'000'000 goes into the text as
    // 50.
    if (const auto* e = error.as<E::ImageTooLarge>())
        return t(K::errorImageTooLarge, {nameOrPath(e->path), e->width, e->height, e->maxPixels / 1'000'000});
    // The flag chooses between two sentences with the same arguments, needed size before budget,
    // so both texts have to accept them in that order.
    if (const auto* e = error.as<E::NotEnoughMemory>())
        return t(
            e->budgetFollowsFreeMemory ? K::errorNotEnoughFreeMemory : K::errorNotEnoughMemory,
            {nameOrPath(e->path), byteCount(e->neededBytes, localization), byteCount(e->budgetBytes, localization)});
    if (const auto* e = error.as<E::HasOtherNames>())
        return t(K::errorHasOtherNames, {nameOrPath(e->path), e->nameCount});
    if (const auto* e = error.as<E::CleaningRefused>()) {
        // In this function's switches one enumerator breaks out to the return below, which doubles
        // as the answer for a value outside the enumeration. Here that is wouldChangeImage.
        switch (e->reason) {
        case CleanRefusal::damagedProfile: return named(K::errorCleanDamagedProfile, e->path);
        case CleanRefusal::profileTooLargeForJPEG: return named(K::errorCleanProfileTooLargeForJPEG, e->path);
        case CleanRefusal::profileTooLarge: return named(K::errorCleanProfileTooLarge, e->path);
        case CleanRefusal::notAGIF: return named(K::errorCleanNotAGIF, e->path);
        // This refusal also carries a limit, which the text gives as a size.
        case CleanRefusal::tooLargeToDecode:
            return t(K::errorCleanTooLargeToDecode, {nameOrPath(e->path), byteCount(e->limitBytes, localization)});
        case CleanRefusal::paletteNotKept: return named(K::errorCleanPaletteNotKept, e->path);
        case CleanRefusal::oldJPEGInTIFF: return named(K::errorCleanOldJPEGInTIFF, e->path);
        case CleanRefusal::wouldChangeImage: break;
        }
        return named(K::errorCleanWouldChangeImage, e->path);
    }
    if (const auto* e = error.as<E::EncodeFailed>()) return named(K::errorEncodeFailed, e->path);
    if (const auto* e = error.as<E::NoImageDestination>()) return t(K::errorNoImageDestination, {e->format});
    if (const auto* e = error.as<E::ChangedDuringWork>()) {
        switch (e->work) {
        case WorkOnItem::cleaning: return named(K::errorChangedDuringCleaning, e->path);
        case WorkOnItem::conversion: return named(K::errorChangedDuringConversion, e->path);
        case WorkOnItem::move: break;
        }
        return named(K::errorChangedDuringMove, e->path);
    }
    if (const auto* e = error.as<E::UnusablePDF>()) {
        switch (e->problem) {
        case PDFProblem::encrypted: return named(K::errorPDFEncrypted, e->path);
        case PDFProblem::noPages: return named(K::errorPDFWithoutPages, e->path);
        case PDFProblem::unreadable: break;
        }
        return named(K::errorPDFUnreadable, e->path);
    }
    if (error.is<E::NothingToMerge>()) return t(K::errorNothingToMerge);
    if (const auto* e = error.as<E::NoPagesMerged>()) {
        // The first left-out file's error goes back through describe, so it gets its full text,
        // including a missing permission. With none recorded the reason is empty, and the trim
        // below removes white space left at its place.
        const auto reason = e->firstLeftOut.empty() ? std::string() : describe(e->firstLeftOut.front(), localization);
        return UnicodeText::trimmedWhiteSpace(t(K::errorNoPagesMerged, {reason}));
    }
    if (error.is<E::MergedPDFNotWritten>()) return t(K::errorMergedPDFNotWritten);
    if (const auto* e = error.as<E::SpecialFileNotCopied>()) {
        switch (e->kind) {
        case SpecialFileKind::namedPipe: return named(K::errorNamedPipeNotCopied, e->path);
        case SpecialFileKind::socket: return named(K::errorSocketNotCopied, e->path);
        case SpecialFileKind::device: break;
        }
        return named(K::errorDeviceNotCopied, e->path);
    }
    if (const auto* e = error.as<E::SpecialFileNotMoved>()) return named(K::errorSpecialFileNotMoved, e->path);
    if (const auto* e = error.as<E::DigestMismatch>()) return named(K::errorDigestMismatch, e->path);
    if (error.is<E::CopyNotVerified>()) return t(K::errorCopyNotVerified);
    if (const auto* e = error.as<E::NotTrashed>()) return named(K::errorNotTrashed, e->path);
    if (error.is<E::NoDigestInText>()) return t(K::errorNoDigestInText);
    if (const auto* e = error.as<E::DigestUnavailable>()) return named(K::errorDigestUnavailable, e->path);
    if (const auto* e = error.as<E::ImageFailed>()) {
        switch (e->fault) {
        // Damaged is the shared answer after the switch, although it is listed first.
        case ImageFault::damaged: break;
        case ImageFault::notWritten: return named(K::errorImageNotWritten, e->path);
        case ImageFault::dataNotCopied: return named(K::errorImageDataNotCopied, e->path);
        case ImageFault::profileNotCompressed: return named(K::errorImageProfileNotCompressed, e->path);
        case ImageFault::libraryUnavailable: return named(K::errorImageLibraryUnavailable, e->path);
        }
        return named(K::errorImageDamaged, e->path);
    }
    return std::nullopt;
}

std::string describeFailedItem(const QuorvexError& error, int nestedFailureCount,
                               const LocalizationEngine& localization)
{
    auto text = describe(error, localization);
    // A count of 3 puts 3 and then the error's text into the pack's sentence; 0 or less returns
    // the error's text alone.
    if (nestedFailureCount < 1) return text;
    return localization.string(LocalizationKey::transferItemsFailed, static_cast<std::int64_t>(nestedFailureCount),
                               text);
}

std::string describe(const std::exception& error, const LocalizationEngine& localization, const std::string& item)
{
    // A QuorvexException comes first because it carries the typed error, which says more than its
    // message.
    if (const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error))
        return describe(quorvexError->error(), localization);
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        std::string path = item;
        // filesystem_error derives from system_error, so it is looked for inside this branch. Its
        // first path is closer to the failure than the caller's item and replaces it, unless it is
        // empty.
        if (const auto* fileError = dynamic_cast<const std::filesystem::filesystem_error*>(&error);
            fileError != nullptr && !fileError->path1().empty())
            path = fileError->path1().string();
        // EACCES with the path "/a/b.txt" becomes a denial of that path; describe then has
        // "/a/b.txt" and "/a" checked, and names the one where access is missing.
        if (const auto known = knownError(systemError->code(), path)) return describe(*known, localization);
        // The reason alone: the whole message is the developer's sentence with a path in it.
        return failed(systemError->code().message(), localization);
    }
    return failed(error.what(), localization);
}

std::string describe(const std::exception_ptr& failure, const LocalizationEngine& localization, const std::string& item)
{
    try {
        // Rethrowing is how the type behind the pointer is recovered. The pointer must not be
        // null, as std::rethrow_exception requires.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error, localization, item);
    } catch (...) {
        // Nothing that says why: the generic text alone.
        return failed({}, localization);
    }
}

std::optional<MissingAccess> deniedAccess(const QuorvexError& error)
{
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    // A denial without a path leaves nothing to check, and describe falls back to its general
    // text.
    if (denied == nullptr || denied->path.empty()) return std::nullopt;
    // The item is listed before its folder, so a permission missing on the item itself is reported
    // first.
    return TransferPreflight::firstDeniedAccess({denied->path, FilePath::parent(denied->path)});
}

std::string describe(const MissingAccess& missing, const LocalizationEngine& localization)
{
    // Any permission other than read takes the text about writing.
    const auto key = missing.permission == AccessPermission::read ? LocalizationKey::errorNoReadPermission
                                                                  : LocalizationKey::errorNoWritePermission;
    return localization.string(key, nameOrPath(missing.path.string()));
}

}  // namespace quorvex::ToolErrorText
