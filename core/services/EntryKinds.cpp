/*
 * Groups absolute paths by parent folder and fills in their kinds from directory entries, so later
 * lookups touch only memory. A path starts as unknown and changes only through a listing, so every
 * early exit leaves the question to the caller. The maps hold views into the stored paths, which
 * must therefore be in place before either map is filled.
 */
#include "core/services/EntryKinds.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvex {

namespace {

EntryKinds::Kind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_UNKNOWN: return EntryKinds::Kind::unknown;
    case DT_DIR: return EntryKinds::Kind::folder;
    case DT_LNK: return EntryKinds::Kind::link;
    default: return EntryKinds::Kind::other;
    }
}

// "/a/b" → "/a" and "b"; "/b" → "/" and "b".
std::pair<std::string_view, std::string_view> split(std::string_view path)
{
    const auto slash = path.rfind('/');
    return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

void EntryKinds::learn(std::vector<std::string> paths)
{
    kinds_.clear();
    paths_ = std::move(paths);
    kinds_.reserve(paths_.size());
    struct Wanted {
        Kind* kind;
        bool seen = false;
    };
    // Folder → its wanted names → their kinds.
    std::unordered_map<std::string_view, std::unordered_map<std::string_view, Wanted>> folders;
    for (const auto& path : paths_) {
        if (path.size() < 2 || path.front() != '/') continue;
        const auto [folder, name] = split(path);
        // A repeated path is counted once towards the minimum. The pointer stays valid because
        // rehashing does not move the map's elements.
        folders[folder].emplace(name, Wanted{&kinds_.try_emplace(path, Kind::unknown).first->second});
    }
    for (auto& [folder, wanted] : folders) {
        if (wanted.size() < minimumPerFolder) continue;
        const int descriptor = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) continue;
        // Names in a folder we may read but not enter are not reachable: their status calls fail.
        if (::faccessat(descriptor, ".", X_OK, AT_EACCESS) != 0) {
            ::close(descriptor);
            continue;
        }
        // On success the listing owns the descriptor, and closedir closes both.
        DIR* listing = ::fdopendir(descriptor);
        if (listing == nullptr) {
            ::close(descriptor);
            continue;
        }
        // Eight wanted names allow 1056 entries, "." and ".." included.
        const std::size_t limit = 4 * wanted.size() + 1024;
        std::size_t read = 0;
        std::size_t found = 0;
        bool complete = false;
        while (found < wanted.size() && read++ < limit) {
            // readdir returns null both at the end and on failure; only errno tells them apart.
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                complete = errno == 0;
                break;
            }
            if (const auto match = wanted.find(entry->d_name); match != wanted.end()) {
                *match->second.kind = kindOfType(entry->d_type);
                // Kept apart from the kind: an entry whose type the file system does not report is
                // present yet unknown, and must not become missing.
                match->second.seen = true;
                ++found;
            }
        }
        ::closedir(listing);
        // The whole folder was read: a name it did not hold is not there.
        if (complete)
            for (const auto& [name, item] : wanted)
                if (!item.seen) *item.kind = Kind::missing;
    }
}

EntryKinds::Kind EntryKinds::kindOf(std::string_view path) const
{
    // Matches exact text: having learned only "/a/b", it answers unknown for "/a/b/".
    const auto found = kinds_.find(path);
    return found == kinds_.end() ? Kind::unknown : found->second;
}

}  // namespace quorvex
