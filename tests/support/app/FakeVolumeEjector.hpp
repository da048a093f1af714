#pragma once

#include "app/platform/VolumeEjector.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Answers each eject at once, as the system would once it is done.
class FakeVolumeEjector final : public VolumeEjector {
public:
    std::vector<std::filesystem::path> ejected;
    std::optional<std::string> failure;  // the text an eject fails with

    void unmountAndEject(const std::filesystem::path& volumeRoot, EjectCompletion completion) override
    {
        if (failure) return completion(EjectError(*failure));
        ejected.push_back(volumeRoot);
        completion(std::nullopt);
    }
};

}  // namespace quorvex::testing
