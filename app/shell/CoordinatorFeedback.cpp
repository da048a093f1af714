/*
 * Turns outcomes and failures of the coordinator's operations into localized text and sends it to
 * the banner, the desktop notifier and the completion sound. Permission denials are checked
 * against the actual paths first, so the words name the access that is lacking. A composed banner
 * also keeps the function that made its text, and a later language change runs that function again
 * if the same text is still on show. A plain banner forgets that function, so the two kinds of
 * banner share one remembered state in which the latest call wins.
 */
#include "app/shell/CoordinatorFeedback.hpp"

#include "app/platform/FeedbackNotifier.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "core/transfer/FileErrors.hpp"
#include "core/transfer/TransferPreflight.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"

namespace quorvex {

namespace {

constexpr auto logCategory = "coordinator";

}  // namespace

CoordinatorFeedback::CoordinatorFeedback(Collaborators collaborators) : c_(std::move(collaborators)) {}

std::string CoordinatorFeedback::describeError(const QuorvexError& error) const
{
    return ToolErrorText::describeCase(error, c_.localization);
}

std::string CoordinatorFeedback::describeDenial(const QuorvexError& error,
                                                const std::vector<std::filesystem::path>& folders) const
{
    // Other kinds of error carry no denied path to probe, so they take their ordinary words.
    const auto* denied = error.as<QuorvexError::PermissionDenied>();
    if (denied == nullptr) return describeError(error);
    // No folder prompt can grant what the file system refuses: say what is missing instead.
    std::vector<std::filesystem::path> candidates{denied->path};
    // The denied path stays in front because the first lacking access found is the one reported.
    // With /a/b denied and {/a} as folders, /a/b is probed first and /a after it.
    candidates.insert(candidates.end(), folders.begin(), folders.end());
    const auto missing = TransferPreflight::firstDeniedAccess(candidates);
    // The access may look fine by the time it is probed; the denial's own words then stand in.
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
    // An exception from outside the program's own error type has no localized words: its raw text
    // goes to the banner and no notification is sent.
    if (quorvexError == nullptr) {
        showBanner(error.what(), true);
        return;
    }
    const auto text = describeDenial(quorvexError->error(), {fallbackDirectory});
    showBanner(text, true);
    postNotification(text);
}

void CoordinatorFeedback::showBanner(std::string message, bool isError)
{
    // Dropping the composer keeps a language change from replacing this banner with the words of
    // an earlier composed one.
    composeBanner_ = nullptr;
    c_.showBanner(std::move(message), isError);
}

void CoordinatorFeedback::showComposedBanner(std::string message, const std::function<std::string()>& compose,
                                             bool isError)
{
    // The text is remembered exactly as published, since retellBanner compares against it. The
    // collaborator is called directly because this class's showBanner would clear the composer
    // just stored.
    composedText_ = std::move(message);
    composeBanner_ = compose;
    composedIsError_ = isError;
    c_.showBanner(composedText_, isError);
}

void CoordinatorFeedback::retellBanner(const std::optional<std::string>& shownMessage)
{
    // An empty optional equals no string, so a dismissed banner is not brought back, and one
    // replaced by other text is left alone.
    if (!composeBanner_ || shownMessage != composedText_) return;
    // Remembering the new text lets a second language change match the banner again.
    composedText_ = composeBanner_();
    c_.showBanner(composedText_, composedIsError_);
}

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
    if (dynamic_cast<const StateFolderTimeout*>(&error) != nullptr) {
        // The change still lands, later: until then the state shown stays, and the reload its
        // landing brings shows it.
        const auto compose = [this] { return c_.localization.string(LocalizationKey::feedbackStateSavedLater); };
        // Called once for the text shown now and handed over again for later retelling.
        showComposedBanner(compose(), compose, true);
        return true;
    }
    if (dynamic_cast<const WrittenWhenUnlocked*>(&error) != nullptr) {
        const auto compose = [this] { return c_.localization.string(LocalizationKey::feedbackStateSavedWhenUnlocked); };
        showComposedBanner(compose(), compose, true);
        return true;
    }
    if (dynamic_cast<const CoordinationTimeout*>(&error) != nullptr) {
        const auto compose = [this] {
            return c_.localization.string(LocalizationKey::errorStateNotSaved,
                                          {c_.localization.string(LocalizationKey::errorStateLocked)});
        };
        showComposedBanner(compose(), compose, true);
        return true;
    }
    // No room, a bad or read-only disk: the change is not kept past this run, which only the
    // user can mend.
    const auto reason = FileErrors::fromException(error, {});
    // The reason is captured by value because the composer can run long after the caught exception
    // is gone. Describing it inside the composer puts the nested reason into the new language too,
    // not just the sentence around it.
    const auto compose = [this, reason] {
        return c_.localization.string(LocalizationKey::errorStateNotSaved, {describeError(reason)});
    };
    showComposedBanner(compose(), compose, true);
    return false;
}

}  // namespace quorvex
