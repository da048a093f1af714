/*
 * The combined messages are built here from the virtual banner, sound and notification calls, so
 * an implementer supplies only those pieces.
 */
#include "app/shell/UserFeedback.hpp"

#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/Log.hpp"

namespace quorvex {

void UserFeedback::showBannerAndNotify(const std::string& message, bool isError)
{
    showBanner(message, isError);
    postNotification(message);
}

void UserFeedback::showComposedBannerAndNotify(const std::function<std::string()>& compose, bool isError)
{
    // Composed once so that banner and notification start with the same words; only the banner
    // keeps `compose`.
    const auto message = compose();
    showComposedBanner(message, compose, isError);
    postNotification(message);
}

void UserFeedback::reportCompletion(const std::string& message, bool isError)
{
    showBanner(message, isError);
    if (!isError) playCompletionSound();
    postNotification(message);
}

void UserFeedback::ensureToolReach(const SecurityBookmarkManager& bookmarks, const std::filesystem::path& url,
                                   const std::function<bool()>& test, const std::filesystem::path& folder)
{
    // Stays false when gaining access or the test throws, so an exception is logged and then
    // reported like a failed test, never passed to the caller.
    bool reachable = false;
    try {
        const auto securityScope = bookmarks.access({url});
        reachable = test();
    } catch (const std::exception&) {
        Log::currentException("coordinator", "scoped access for a tool failed");
    }
    if (!reachable) reportDeniedAccess({url, folder});
}

}  // namespace quorvex
