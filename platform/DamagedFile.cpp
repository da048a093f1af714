/*
 * Keeps a damaged file under a time-stamped name beside its old place, logs the outcome and prunes
 * older copies. Both overloads of setAside take the same path: asideName picks a name, the file is
 * moved or copied there, report turns the resulting errno into a log line, and removeOldCopies
 * runs last. Pruning depends on that errno being 0, so a failed attempt costs no earlier copy. The
 * overload that takes a status first checks that the entry at the path is still the one its caller
 * examined.
 */
#include "platform/DamagedFile.hpp"

#include "platform/Date.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace quorvex::DamagedFile {

namespace fs = std::filesystem;

namespace {

// A free name beside the file, sortable by name, oldest first: fixed width, to the nanosecond.
fs::path asideName(const fs::path& file)
{
    const std::string prefix = file.filename().string() + ".damaged-";
    const Date now = Dates::now();
    std::string stamp = Iso8601::format(now);
    // Only the colons go: 2026-12-14T08:15:32Z becomes 2026-12-14T081532Z.
    stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - Dates::wholeSeconds(now)).count();
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanoseconds));
    // The fraction goes in before the final Z, as in 2026-12-14T081532.000123456Z. Because
    // wholeSeconds rounds down, the remainder is never negative and fits nine digits, which keeps
    // the names in time order when sorted as text.
    stamp.insert(stamp.size() - 1, fraction);
    std::error_code error;
    fs::path aside = file.parent_path() / (prefix + stamp);
    // A taken name gets "-2", then "-3" and so on. symlink_status does not follow links, so a
    // dangling link counts as taken too. If the status cannot be read, the name counts as free and
    // the loop ends.
    for (int n = 2; fs::exists(fs::symlink_status(aside, error)); ++n)
        aside = file.parent_path() / (prefix + stamp + "-" + std::to_string(n));
    return aside;
}

void removeOldCopies(const fs::path& file)
{
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code error;
    std::vector<fs::path> kept;
    // If the folder cannot be opened, the loop has no entries and nothing is removed.
    for (const auto& entry : fs::directory_iterator(file.parent_path(), error))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(entry.path());
    if (kept.size() <= copiesKept) return;
    std::sort(kept.begin(), kept.end());
    // Adding to the index avoids an unsigned subtraction. With 5 copies and copiesKept at 3,
    // indexes 0 and 1 go, which are the oldest after the sort.
    for (std::size_t index = 0; index + copiesKept < kept.size(); ++index) {
        // A folder or FIFO that stood in the file's place goes only if it is empty or no folder.
        fs::remove(kept[index], error);
    }
}

// Logs the outcome of keeping `file` aside as `aside` (`error` 0 when it went there).
void report(const fs::path& file, const fs::path& aside, std::string_view logCategory, std::string_view why, int error)
{
    const std::string what = "the damaged file " + file.string() + " (" + std::string(why) + ")";
    if (error == ENOENT) Log::info(logCategory, what + " was kept aside already by another reader");
    else if (error != 0)
        Log::error(logCategory, what + " could not be kept aside: " + std::generic_category().message(error));
    else Log::error(logCategory, what + " is kept as " + aside.string());
}

}  // namespace

void setAside(const fs::path& file, std::string_view logCategory, std::string_view why, bool keepingOriginal)
{
    const fs::path aside = asideName(file);
    int error = 0;
    if (keepingOriginal) {
        std::error_code copyError;
        // With copy_options::none an existing target is an error, so an earlier copy is not
        // overwritten.
        fs::copy_file(file, aside, fs::copy_options::none, copyError);
        error = copyError.value();
    } else {
        error = FileMove::moveNoReplace(file, aside);
    }
    report(file, aside, logCategory, why, error);
    if (error == 0) removeOldCopies(file);
}

bool setAside(const fs::path& file, const struct stat& seen, std::string_view logCategory, std::string_view why)
{
    struct stat now {};
    // An entry that is gone needs no move and counts as success. With any other errno nothing is
    // known about the entry, so the answer is false.
    if (::lstat(file.c_str(), &now) != 0) return errno == ENOENT;
    // An inode number can be reused once its file is deleted, so the type and the change time must
    // match as well as device and inode.
    const bool same = now.st_dev == seen.st_dev && now.st_ino == seen.st_ino &&
                      (now.st_mode & S_IFMT) == (seen.st_mode & S_IFMT) && now.st_ctim.tv_sec == seen.st_ctim.tv_sec &&
                      now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec;
    if (!same) return true;
    const fs::path aside = asideName(file);
    const int error = FileMove::moveNoReplace(file, aside);
    report(file, aside, logCategory, why, error);
    if (error == 0) removeOldCopies(file);
    // ENOENT here means the entry vanished after the check above, which leaves the place free just
    // as a move does.
    return error == 0 || error == ENOENT;
}

}  // namespace quorvex::DamagedFile
