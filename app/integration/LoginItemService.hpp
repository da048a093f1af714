#pragma once

#include "app/integration/LoginItemAutostart.hpp"
#include "app/ports/LoginItemService.hpp"

#include <filesystem>
#include <string>

namespace quorvex {

// Starting the application at login through its registration; an older per-user launch-agent
// file, when present, counts as enabled and is never written or removed here.
class AutostartLoginItemService final : public LoginItemService {
public:
    AutostartLoginItemService(LoginItemRegistration& registration, std::string bundleIdentifier);

    [[nodiscard]] LoginItemStatus status() const { return registration_.status(); }
    [[nodiscard]] bool isEnabled() const override;
    [[nodiscard]] bool requiresApproval() const override;
    void ensureRegisteredIfPreferred(bool preferred) override;
    bool setEnabled(bool enabled) override;
    // The desktops have no common settings page for it: the request is only logged.
    void openLoginItemsSettings() override;

    // "<home>/Library/LaunchAgents/<bundle id>.login.plist", the home from the user folders.
    [[nodiscard]] std::filesystem::path launchAgentURL() const;

private:
    [[nodiscard]] bool hasLaunchAgentFile() const;

    LoginItemRegistration& registration_;
    std::string bundleIdentifier_;
};

}  // namespace quorvex
