#pragma once

#include "platform/CloudFiles.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex {

// A provider for tests: marks chosen paths as placeholders that arrive after a number of looks,
// or when told, and reports the errors it is given.
class TestCloudProvider : public CloudFileProvider {
public:
    // The file reads as a placeholder for the next `looksBeforeArrival` isDataless calls, then as
    // local (absent: until makeLocal).
    void makeDataless(const std::filesystem::path& path, std::optional<int> looksBeforeArrival = std::nullopt);
    void makeLocal(const std::filesystem::path& path);
    void setErrors(const std::filesystem::path& path, CloudItemErrors errors);
    // The item's status cannot be read.
    void setUnreadable(const std::filesystem::path& path);
    void refuseDownloads(bool refuse);

    [[nodiscard]] std::vector<std::filesystem::path> downloadRequests() const;
    [[nodiscard]] int looks(const std::filesystem::path& path) const;

    bool isDataless(const std::filesystem::path& path) override;
    std::optional<CloudItemErrors> itemErrors(const std::filesystem::path& path) override;
    bool startDownloading(const std::filesystem::path& path) override;

private:
    struct Item {
        bool dataless = false;
        std::optional<int> looksBeforeArrival;
        int looks = 0;
        std::optional<CloudItemErrors> errors = CloudItemErrors{};
    };
    mutable std::mutex lock_;
    std::map<std::filesystem::path, Item> items_;
    std::vector<std::filesystem::path> downloadRequests_;
    bool refuseDownloads_ = false;
};

}  // namespace quorvex
