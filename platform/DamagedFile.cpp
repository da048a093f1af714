#include "platform/DamagedFile.hpp"

#include "platform/Date.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex::DamagedFile {

namespace fs = std::filesystem;

void setAside(const fs::path& file, std::string_view logCategory, std::string_view why, bool keepingOriginal)
{
    const fs::path folder = file.parent_path();
    const std::string prefix = file.filename().string() + ".damaged-";
    // Sortable by name, oldest first: fixed width, down to the nanosecond.
    const Date now = Dates::now();
    std::string stamp = Iso8601::format(now);
    stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now - Dates::wholeSeconds(now)).count();
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
    stamp.insert(stamp.size() - 1, fraction);
    std::error_code error;
    fs::path aside = folder / (prefix + stamp);
    for (int n = 2; fs::exists(fs::symlink_status(aside, error)); ++n)
        aside = folder / (prefix + stamp + "-" + std::to_string(n));

    if (keepingOriginal) {
        fs::copy_file(file, aside, fs::copy_options::none, error);
    } else if (const int moveError = FileMove::moveNoReplace(file, aside)) {
        error = std::error_code(moveError, std::generic_category());
    }
    if (error) {
        Log::error(logCategory, "the damaged file " + file.string() + " (" + std::string(why)
                                    + ") could not be kept aside: " + error.message());
        return;
    }
    Log::error(logCategory, "the damaged file " + file.string() + " (" + std::string(why) + ") is kept as " + aside.string());

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(entry.path());
    if (kept.size() <= copiesKept) return;
    std::sort(kept.begin(), kept.end());
    for (std::size_t index = 0; index + copiesKept < kept.size(); ++index) {
        // A folder or FIFO that stood in the file's place goes only if it is empty or no folder.
        fs::remove(kept[index], error);
    }
}

}  // namespace quorvex::DamagedFile
