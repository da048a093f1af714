#pragma once

#include "core/base/QuorvexError.hpp"

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvex {

struct SecurityBookmarkManager;

// What an operation tells the user: the status banner, a desktop notification, the completion
// sound and the words for its errors. The coordinator implements it; the sound and the
// notification follow the user's settings there, so an operation never reads them.
class UserFeedback {
public:
    virtual ~UserFeedback() = default;

    virtual void showBanner(std::string message, bool isError) = 0;
    // A banner of `message`, whose words `compose` makes again whenever the language changes
    // while it shows.
    virtual void showComposedBanner(std::string message, const std::function<std::string()>& /*compose*/, bool isError)
    {
        showBanner(std::move(message), isError);
    }
    virtual void postNotification(const std::string& body) = 0;
    virtual void playCompletionSound() = 0;
    // The error's text; a permission denial names the permission this user lacks on the denied
    // path or, failing that, on the first of `folders` that lacks one.
    [[nodiscard]] virtual std::string describeDenial(const QuorvexError& error,
                                                     const std::vector<std::filesystem::path>& folders) const = 0;
    // Banner and notification of the permission this user lacks on the first of the paths that
    // lacks one; nothing when none does.
    virtual void reportDeniedAccess(const std::vector<std::filesystem::path>& paths) = 0;
    // Banner and notification of a failed file operation; a permission denial says what
    // fallbackDirectory lacks.
    virtual void handleUtilityError(const std::exception& error, const std::filesystem::path& fallbackDirectory) = 0;

    void showBannerAndNotify(const std::string& message, bool isError);
    void showComposedBannerAndNotify(const std::function<std::string()>& compose, bool isError);
    // A tool window's run ended: banner, the sound when it went well, notification.
    void reportCompletion(const std::string& message, bool isError);
    // Runs the test under scoped access to url; when it fails, tells the user which permission
    // url or the folder lacks.
    void ensureToolReach(const SecurityBookmarkManager& bookmarks, const std::filesystem::path& url,
                         const std::function<bool()>& test, const std::filesystem::path& folder);
};

}  // namespace quorvex
