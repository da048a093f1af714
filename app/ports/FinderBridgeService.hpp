#pragma once

#include <filesystem>
#include <vector>

namespace quorvex {

// Scripting the file manager.
class FinderBridgeService {
public:
    virtual ~FinderBridgeService() = default;
    virtual void openAutomationSettings() = 0;
    // The folders the file manager's windows show now; none where it does not tell. Main thread:
    // blocking bus calls from several threads at once corrupt the bus library's heap.
    [[nodiscard]] virtual std::vector<std::filesystem::path> fileManagerFolders() { return {}; }
};

}  // namespace quorvex
