/*
 * Takes the place of what the user would see and hear, keeping each message in a list that a test
 * reads afterwards. Banners and notifications are stored in the order they come, and the short
 * readers look at the newest banner only. A utility error is first kept with its details and then
 * goes on to the base class to be shown. Calling clear() between steps starts all the lists and
 * the sound count afresh.
 */
#pragma once

#include "app/shell/UserFeedback.hpp"
#include "core/base/QuorvexError.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Keeps what an operation told the user. Error texts are left to the coordinator: a described
// error reads "described <n>" and the error and folders it was asked about are kept.
class FakeUserFeedback final : public UserFeedback {
public:
    struct Banner {
        std::string message;
        bool isError = false;
        bool operator==(const Banner&) const = default;
    };
    struct Described {
        QuorvexError error;
        std::vector<std::filesystem::path> folders;
    };
    struct UtilityError {
        std::string what;
        // Absent for an error that is not the application's own.
        std::optional<QuorvexError> error;
        std::filesystem::path fallbackDirectory;
    };

    std::vector<Banner> banners;
    std::vector<std::string> notifications;
    int sounds = 0;
    // Mutable because describeDenial is const and still has to record its call.
    mutable std::vector<Described> described;
    std::vector<std::vector<std::filesystem::path>> deniedAccess;
    std::vector<UtilityError> utilityErrors;

    // The marker tells a missing banner from one with an empty message.
    [[nodiscard]] std::string banner() const { return banners.empty() ? "<none>" : banners.back().message; }
    [[nodiscard]] bool bannerIsError() const { return !banners.empty() && banners.back().isError; }
    void clear()
    {
        banners.clear();
        notifications.clear();
        sounds = 0;
        described.clear();
        deniedAccess.clear();
        utilityErrors.clear();
    }

    void showBanner(std::string message, bool isError) override { banners.push_back({std::move(message), isError}); }
    void postNotification(const std::string& body) override { notifications.push_back(body); }
    void playCompletionSound() override { ++sounds; }
    std::string describeDenial(const QuorvexError& error,
                               const std::vector<std::filesystem::path>& folders) const override
    {
        described.push_back({error, folders});
        // Counted after the push, so the first text is "described 1"; clear() restarts the
        // numbering.
        return "described " + std::to_string(described.size());
    }
    void reportDeniedAccess(const std::vector<std::filesystem::path>& paths) override { deniedAccess.push_back(paths); }
    void handleUtilityError(const std::exception& error, const std::filesystem::path& fallbackDirectory) override
    {
        // The cast gives null for an exception of another type; its text is then kept without an
        // error value.
        const auto* own = dynamic_cast<const QuorvexException*>(&error);
        utilityErrors.push_back(
            {error.what(), own ? std::optional<QuorvexError>(own->error()) : std::nullopt, fallbackDirectory});
        showBannerAndNotify(error.what(), true);
    }
};

}  // namespace quorvex::testing
