#pragma once

#include "platform/Trash.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex {

// A trash for tests: moves items into a folder of its own (nothing is lost), or refuses with an
// errno for chosen items or for all.
class TestTrash : public TrashBackend {
public:
    explicit TestTrash(std::filesystem::path folder);

    // Absent path: every item.
    void refuse(int error, std::optional<std::filesystem::path> item = std::nullopt);
    [[nodiscard]] std::vector<std::filesystem::path> trashedItems() const;

    std::filesystem::path trashItem(const std::filesystem::path& item) override;

private:
    std::filesystem::path folder_;
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> trashed_;     // guarded by lock_
    std::map<std::filesystem::path, int> refusals_;  // guarded by lock_
    std::optional<int> refuseAll_;                   // guarded by lock_
};

}  // namespace quorvex
