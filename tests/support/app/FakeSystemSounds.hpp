/*
 * Records the event ids asked for, in order, and reports success for each without making a sound.
 */
#pragma once

#include "app/platform/SystemSounds.hpp"

#include <string>
#include <vector>

namespace quorvex::testing {

class FakeSystemSounds final : public SystemSounds {
public:
    std::vector<std::string> played;
    bool play(const std::string& eventId) override
    {
        played.push_back(eventId);
        return true;
    }
};

}  // namespace quorvex::testing
