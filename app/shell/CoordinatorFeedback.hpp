#pragma once

#include "app/shell/UserFeedback.hpp"
#include "core/base/QuorvexError.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

struct AppSettings;
class FeedbackNotifier;
class LocalizationEngine;

// What the coordinator's operations tell the user: the words for errors, the status banner (which
// the coordinator publishes), desktop notifications and the completion sound as the settings
// want them. Main thread only.
class CoordinatorFeedback final : public UserFeedback {
public:
    // Not owned: everything outlives the feedback.
    struct Collaborators {
        const LocalizationEngine& localization;
        FeedbackNotifier& feedbackNotifier;
        // Read at each use, so a change of the settings counts from the next one.
        const AppSettings& settings;
        // Publishes the banner.
        std::function<void(std::string message, bool isError)> showBanner;
    };

    explicit CoordinatorFeedback(Collaborators collaborators);

    [[nodiscard]] std::string describeError(const QuorvexError& error) const;
    // describeError, except that a permission denial names the permission this user lacks on the
    // denied path or, failing that, on the first of `folders` that lacks one.
    [[nodiscard]] std::string describeDenial(const QuorvexError& error,
                                             const std::vector<std::filesystem::path>& folders) const override;
    // Banner and notification; a permission denial says what fallbackDirectory lacks.
    void handleUtilityError(const std::exception& error, const std::filesystem::path& fallbackDirectory) override;
    void reportDeniedAccess(const std::vector<std::filesystem::path>& paths) override;
    void showBanner(std::string message, bool isError) override;
    void showComposedBanner(std::string message, const std::function<std::string()>& compose, bool isError) override;
    // The language changed: a composed banner still showing (its text `shownMessage`) takes the
    // new language's words.
    void retellBanner(const std::optional<std::string>& shownMessage);
    void postNotification(const std::string& body) override;
    // When the settings ask for it.
    void playCompletionSound() override;
    // A change that did not reach the shared folder: logged as `what` with the reason, and told
    // to the user in their language (nothing else would show it). When another program kept the
    // folder locked, or the volume did not answer in time (the change then lands later, as does
    // one handed on as WrittenWhenUnlocked), the answer is true: the state shown stays, as a read
    // would find the folder locked or stalled too.
    bool reportUnsavedChange(std::string_view what, const std::exception& error);

private:
    Collaborators c_;
    // How the last banner was made, when it was composed, and the text it was given.
    std::function<std::string()> composeBanner_;
    std::string composedText_;
    bool composedIsError_ = false;
};

}  // namespace quorvex
