#pragma once

#include "app/platform/VolumeEjector.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

class FakeVolumeEjector final : public VolumeEjector {
public:
    std::vector<std::filesystem::path> ejected;
    std::optional<std::string> failure;  // the text an eject fails with

    void unmountAndEject(const std::filesystem::path& volumeRoot) override
    {
        if (failure) throw EjectError(*failure);
        ejected.push_back(volumeRoot);
    }
};

}  // namespace quorvex::testing
