#pragma once

namespace quorvex {

// Scripting the file manager.
class FinderBridgeService {
public:
    virtual ~FinderBridgeService() = default;
    virtual void openAutomationSettings() = 0;
};

}  // namespace quorvex
