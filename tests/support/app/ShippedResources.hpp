#pragma once

#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"

#include <filesystem>

namespace quorvex::testing {

// The language packs and images the application ships, copied into a test's bundle. By content
// only: a volume that keeps no modes (FAT) refuses a copy that sets the files' modes.
inline void copyShippedResources(const std::filesystem::path& bundlePath)
{
    namespace fs = std::filesystem;
    for (const char* shipped : {"Localizations", "Icons"}) {
        const auto from = fs::path(testing::sourceFolder()) / "resources" / shipped;
        const auto into = bundlePath / "Contents/Resources" / shipped;
        fs::create_directories(into);
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            const auto copy = into / fs::relative(entry.path(), from);
            if (entry.is_directory()) fs::create_directories(copy);
            else writeFile(copy, readFile(entry.path()));
        }
    }
}

}  // namespace quorvex::testing
