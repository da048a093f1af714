#pragma once

#include <functional>

namespace quorvex {

// Whether the file-manager extension is switched on.
class FinderExtensionStatusService {
public:
    virtual ~FinderExtensionStatusService() = default;
    [[nodiscard]] virtual bool isExtensionEnabled() const = 0;
    // The completion may come on any thread.
    virtual void checkExtensionEnabledAsync(std::function<void(bool)> completion) = 0;
    virtual void openExtensionManagementSettings() = 0;
    // Calls `changed` on the main thread whenever the extension may have started or stopped (the
    // file manager opened or quit), until the service goes; none where nothing can be watched.
    virtual void watch(std::function<void()> changed) { (void)changed; }
};

}  // namespace quorvex
