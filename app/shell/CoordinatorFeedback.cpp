#include "app/shell/CoordinatorFeedback.hpp"

#include "app/ports/FeedbackNotifier.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

// The last component of the path ("/" for the root); empty for an empty path.
std::string nameOf(const std::string& path)
{
    return path.empty() ? std::string() : FilePath::lastComponent(FilePath::standardized(path));
}

}  // namespace

CoordinatorFeedback::CoordinatorFeedback(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::string CoordinatorFeedback::describeError(const QuorvexError& error) const
{
    using E = QuorvexError;
    const auto t = [this](LocalizationKey key, const std::vector<FormatArgument>& arguments = {}) {
        return c_.localization.string(key, arguments);
    };
    if (const auto* e = error.as<E::SourceNotFound>())
        return t(LocalizationKey::errorSourceNotFound, {nameOf(e->path)});
    if (const auto* e = error.as<E::DestinationNotDirectory>())
        return t(LocalizationKey::errorSourceNotFound, {e->path});
    if (error.is<E::CannotMoveIntoSelf>()) return t(LocalizationKey::errorCannotMoveIntoSelf);
    // Not "Items moved: 0" in an error banner: the items are where they were asked to go.
    if (error.is<E::SameSourceAndDestination>()) return t(LocalizationKey::feedbackAlreadyInDestination);
    if (const auto* e = error.as<E::PermissionDenied>())
        return t(LocalizationKey::errorPermissionNeeded, {nameOf(e->path)});
    if (const auto* e = error.as<E::ReadOnlyVolume>())
        return t(LocalizationKey::errorReadOnlyVolume, {ToolErrorText::nameOrPath(e->path)});
    if (const auto* e = error.as<E::InsufficientDiskSpace>())
        return t(LocalizationKey::errorInsufficientDiskSpace,
                 {ToolErrorText::nameOrPath(e->path), ToolErrorText::byteCount(e->requiredBytes, c_.localization),
                  ToolErrorText::byteCount(e->availableBytes, c_.localization)});
    if (const auto* e = error.as<E::ProtectedPath>())
        return t(LocalizationKey::errorProtectedPath, {ToolErrorText::nameOrPath(e->path)});
    if (const auto* e = error.as<E::CloudFileUnavailable>()) {
        switch (e->reason) {
        case CloudUnavailableReason::accountUnreachable:
            return t(LocalizationKey::errorCloudRowAccountUnreachable) + ": " + nameOf(e->path);
        case CloudUnavailableReason::quotaExceeded:
            return t(LocalizationKey::errorCloudRowQuotaExceeded) + ": " + nameOf(e->path);
        case CloudUnavailableReason::networkOffline:
            return t(LocalizationKey::errorCloudRowOffline) + ": " + nameOf(e->path);
        case CloudUnavailableReason::syncStalled: break;
        }
        return t(LocalizationKey::errorCloudFileUnavailable, {nameOf(e->path)});
    }
    if (const auto* e = error.as<E::TemplateNotFound>()) return e->id;
    if (const auto* e = error.as<E::UndoDestinationOccupied>())
        return t(LocalizationKey::errorUndoOccupied, {nameOf(e->path)});
    if (const auto* e = error.as<E::InvalidLanguagePack>()) return e->reason;
    if (const auto* e = error.as<E::UnderlyingFailure>()) return e->message;
    if (error.is<E::EmptyCutQueue>()) return t(LocalizationKey::queueEmpty);
    return t(LocalizationKey::errorNothingToUndo);
}

std::string CoordinatorFeedback::describeDenial(const QuorvexError& error,
                                                const std::vector<std::filesystem::path>& folders) const
{
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    if (denied == nullptr) return describeError(error);
    // No folder prompt can grant what the file system refuses: say what is missing instead.
    std::vector<std::filesystem::path> candidates{denied->path};
    candidates.insert(candidates.end(), folders.begin(), folders.end());
    const auto missing = TransferPreflight::firstDeniedAccess(candidates);
    return missing ? ToolErrorText::describe(*missing, c_.localization) : describeError(error);
}

void CoordinatorFeedback::reportDeniedAccess(const std::vector<std::filesystem::path>& paths)
{
    const auto missing = TransferPreflight::firstDeniedAccess(paths);
    if (!missing) return;
    const auto text = ToolErrorText::describe(*missing, c_.localization);
    showBanner(text, true);
    postNotification(text);
}

void CoordinatorFeedback::handleUtilityError(const std::exception& error,
                                             const std::filesystem::path& fallbackDirectory)
{
    const auto* quorvexError = dynamic_cast<const QuorvexException*>(&error);
    if (quorvexError == nullptr) {
        showBanner(error.what(), true);
        return;
    }
    const auto text = describeDenial(quorvexError->error(), {fallbackDirectory});
    showBanner(text, true);
    postNotification(text);
}

void CoordinatorFeedback::showBanner(std::string message, bool isError) { c_.showBanner(std::move(message), isError); }

void CoordinatorFeedback::postNotification(const std::string& body)
{
    c_.feedbackNotifier.postSystemNotification(QuorvexIdentifiers::displayName(), body, c_.settings.showNotifications);
}

void CoordinatorFeedback::playCompletionSound()
{
    c_.feedbackNotifier.playCompletionSound(c_.settings.playSoundOnComplete);
}

bool CoordinatorFeedback::reportUnsavedChange(std::string_view what, const std::exception& error)
{
    Log::error(logCategory, std::string(what) + ": " + error.what());
    const bool locked = dynamic_cast<const CoordinationTimeout*>(&error) != nullptr;
    if (locked) showBanner(std::string(what) + ": " + error.what(), true);
    return locked;
}

}  // namespace quorvex
