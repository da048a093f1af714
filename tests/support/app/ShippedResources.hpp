#pragma once

#include "tests/support/BuildPaths.hpp"

#include <filesystem>

namespace quorvex::testing {

// The language packs and images the application ships, copied into a test's bundle.
inline void copyShippedResources(const std::filesystem::path& bundlePath)
{
    for (const char* shipped : {"Localizations", "Icons"})
        std::filesystem::copy(std::filesystem::path(testing::sourceFolder()) / "resources" / shipped,
                              bundlePath / "Contents/Resources" / shipped, std::filesystem::copy_options::recursive);
}

}  // namespace quorvex::testing
