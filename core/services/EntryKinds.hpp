#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvex {

// What stands at each of many paths, told by one listing of the folder they share instead of a
// status call each: a menu for thousands of items of one folder must not make thousands of
// system calls on the file manager's main loop. It answers for the moment it read the folders.
class EntryKinds {
public:
    // `link` and `unknown` leave the question to the caller (a link's target is not read here).
    enum class Kind { unknown, missing, folder, other, link };

    EntryKinds() = default;
    // Its keys point into its own paths.
    EntryKinds(const EntryKinds&) = delete;
    EntryKinds& operator=(const EntryKinds&) = delete;

    // Folders holding fewer of the paths than this are not listed: a status call each is cheaper.
    static constexpr std::size_t minimumPerFolder = 8;

    // Learns the standardized paths whose folder holds enough of them. A folder is read only as
    // far as a few times the number of its paths, so a huge folder costs no more than its
    // selection would; names it did not reach stay unknown. Forgets what it learnt before.
    void learn(std::vector<std::string> paths);
    // `unknown` for a path not learned.
    [[nodiscard]] Kind kindOf(std::string_view path) const;

private:
    std::vector<std::string> paths_;
    // Keys point into `paths_`.
    std::unordered_map<std::string_view, Kind> kinds_;
};

}  // namespace quorvex
