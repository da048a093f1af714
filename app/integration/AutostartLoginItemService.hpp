#pragma once

#include "app/integration/LoginItemAutostart.hpp"
#include "app/ports/LoginItemService.hpp"

namespace quorvex {

// Starting the application at login through its registration.
class AutostartLoginItemService final : public LoginItemService {
public:
    explicit AutostartLoginItemService(LoginItemRegistration& registration);

    [[nodiscard]] LoginItemStatus status() const { return registration_.status(); }
    [[nodiscard]] bool isEnabled() const override;
    [[nodiscard]] bool requiresApproval() const override;
    void ensureRegisteredIfPreferred(bool preferred) override;
    bool setEnabled(bool enabled) override;
    // The desktops have no common settings page for it: the request is only logged.
    void openLoginItemsSettings() override;

private:
    LoginItemRegistration& registration_;
};

}  // namespace quorvex
