#pragma once

namespace quorvex {

// Starting the application at login.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual void ensureRegisteredIfPreferred(bool preferred) = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;
    [[nodiscard]] virtual bool requiresApproval() const = 0;
    // False when the change did not go through; the two flags tell the state that resulted.
    virtual bool setEnabled(bool enabled) = 0;
    virtual void openLoginItemsSettings() = 0;
};

}  // namespace quorvex
