/*
 * Answers whether the application starts at login by combining two sources: a launch-agent file,
 * which is only looked for, and the registration, which is also changed. The file outranks the
 * registration in the questions asked here, while setEnabled() goes by the registration alone.
 */
#include "app/integration/LoginItemService.hpp"

#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <system_error>

namespace quorvex {

namespace fs = std::filesystem;

AutostartLoginItemService::AutostartLoginItemService(LoginItemRegistration& registration, std::string bundleIdentifier)
    : registration_(registration), bundleIdentifier_(std::move(bundleIdentifier))
{
}

fs::path AutostartLoginItemService::launchAgentURL() const
{
    return UserDirectories::home() / "Library/LaunchAgents" / (bundleIdentifier_ + ".login.plist");
}

bool AutostartLoginItemService::hasLaunchAgentFile() const
{
    std::error_code error;
    return fs::exists(launchAgentURL(), error);
}

bool AutostartLoginItemService::isEnabled() const
{
    return hasLaunchAgentFile() || status() == LoginItemStatus::enabled;
}

bool AutostartLoginItemService::requiresApproval() const
{
    // With the launch-agent file present the item already counts as enabled, so no approval is
    // pending.
    return !hasLaunchAgentFile() && status() == LoginItemStatus::requiresApproval;
}

void AutostartLoginItemService::ensureRegisteredIfPreferred(bool preferred)
{
    // Only notRegistered leads to registering; requiresApproval is left alone, so the user's own
    // switch-off survives.
    if (preferred && !hasLaunchAgentFile() && status() == LoginItemStatus::notRegistered) (void)setEnabled(true);
}

bool AutostartLoginItemService::setEnabled(bool enabled)
{
    const auto current = status();
    if (enabled) {
        if (current == LoginItemStatus::enabled) return true;
        return registration_.registerItem();
    }
    // A switched-off entry is still a file to remove; for the other states there is nothing to
    // undo.
    if (current != LoginItemStatus::enabled && current != LoginItemStatus::requiresApproval) return true;
    return registration_.unregisterItem();
}

void AutostartLoginItemService::openLoginItemsSettings()
{
    Log::info("LoginItem", "the desktop's startup applications settings are the user's to open");
}

}  // namespace quorvex
