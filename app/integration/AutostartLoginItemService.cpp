/*
 * Carries the wish to start at login over to a registration object. Nothing is cached: each
 * question and change reads the registration's status anew, so the answers follow changes made
 * elsewhere.
 */
#include "app/integration/AutostartLoginItemService.hpp"

#include "platform/Log.hpp"

namespace quorvex {

AutostartLoginItemService::AutostartLoginItemService(LoginItemRegistration& registration) : registration_(registration)
{
}

bool AutostartLoginItemService::isEnabled() const { return status() == LoginItemStatus::enabled; }

bool AutostartLoginItemService::requiresApproval() const { return status() == LoginItemStatus::requiresApproval; }

void AutostartLoginItemService::ensureRegisteredIfPreferred(bool preferred)
{
    // Acts on notRegistered alone, so an item still waiting for approval is not registered again.
    if (preferred && status() == LoginItemStatus::notRegistered) (void)setEnabled(true);
}

bool AutostartLoginItemService::setEnabled(bool enabled)
{
    const auto current = status();
    if (enabled) {
        if (current == LoginItemStatus::enabled) return true;
        return registration_.registerItem();
    }
    // An item waiting for approval is also removed; in the remaining states there is nothing to
    // remove, which counts as success.
    if (current != LoginItemStatus::enabled && current != LoginItemStatus::requiresApproval) return true;
    return registration_.unregisterItem();
}

void AutostartLoginItemService::openLoginItemsSettings()
{
    Log::info("LoginItem", "the desktop's startup applications settings are the user's to open");
}

}  // namespace quorvex
