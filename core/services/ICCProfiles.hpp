#pragma once

#include "core/services/ImageContainers.hpp"

#include <optional>
#include <span>
#include <vector>

// Colour profiles as images embed them: their colour data shows the picture, their texts
// (description, copyright, device and viewing descriptions, target, metadata) may name a person.
namespace quorvex::ICCProfiles {

// The texts a cleaned profile would no longer hold, keyed "ICC.ProfileDescription",
// "ICC.ProfileCopyright", "ICC.DeviceMfgDesc", ...; empty for a profile that can't be read.
[[nodiscard]] std::vector<ImageContainers::Carried> textsOf(std::span<const unsigned char> profile);

// The profile with its colour data as it was, its description naming only its colour space
// ("RGB"), its copyright empty and every other text left out. Absent when it can't be read.
[[nodiscard]] std::optional<std::vector<unsigned char>> withoutTexts(std::span<const unsigned char> profile);

}  // namespace quorvex::ICCProfiles
