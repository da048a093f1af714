#pragma once

#include "core/services/EntryKinds.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quorvex {

// The volume guards, the one way every part that deletes, organizes, renames or stages asks
// which paths are volumes, the root file system, or places of the system and the user that are
// never touched: `PathGuards().isBootRootVolume(path)`, or one object kept for a whole
// decision (SelectionGuards for a selection). One object reads
// the mount table, the roots of external volumes and the user's folders once, when first needed,
// and resolves each folder that links lead through once, so a caller that asks about thousands
// of paths (a menu for a large selection) pays for them once. It answers for the moment it read
// them: keep one for one decision, not for the life of a program.
class PathGuards {
public:
    PathGuards();
    // Takes what `kinds` knows of the items instead of asking each of them again; it must outlive
    // this object.
    explicit PathGuards(const EntryKinds* kinds);
    ~PathGuards();
    PathGuards(const PathGuards&) = delete;
    PathGuards& operator=(const PathGuards&) = delete;

    // "/", a mount point (the path itself or where its links lead), or a folder directly under
    // one of the roots where external volumes are mounted.
    [[nodiscard]] bool isMountedVolume(const std::filesystem::path& path) const;
    // The root file system's own root, reached directly, through links or mounted again: a folder.
    [[nodiscard]] bool isBootRootVolume(const std::filesystem::path& path) const;
    // A mounted volume, one of the system's top folders, a home folder or one of its user
    // folders. Exact matches only: what lies inside those folders is not protected by this.
    [[nodiscard]] bool isProtectedPath(const std::filesystem::path& path) const;

    // How many times guards of this process read the mount table, for tests that count reads.
    [[nodiscard]] static std::uint64_t mountTableReads();

private:
    [[nodiscard]] bool isMountedForm(const std::string& path, const std::optional<std::string>& resolvedPath) const;
    [[nodiscard]] bool isProtectedForm(const std::string& path) const;
    [[nodiscard]] const std::optional<std::string>& resolved(const std::string& path) const;
    [[nodiscard]] std::optional<std::string> resolvedItem(const std::string& path) const;
    [[nodiscard]] bool isKnownNoLink(const std::string& path) const;
    [[nodiscard]] bool isMountPoint(const std::string& path) const;
    [[nodiscard]] bool isUnderMountRoot(const std::string& path) const;

    static inline std::atomic<std::uint64_t> mountTableReads_{0};

    const EntryKinds* kinds_ = nullptr;
    // Read when first needed.
    mutable std::optional<std::unordered_set<std::string>> mountPoints_;
    mutable std::optional<std::vector<std::string>> externalRoots_;
    mutable std::optional<std::unordered_set<std::string>> protectedPaths_;
    // Paths with every link of their existing part resolved; absent when not even the root of it
    // could be examined.
    mutable std::unordered_map<std::string, std::optional<std::string>> resolved_;
};

// The guards for one selection: the folders its items share are read once (EntryKinds), so a
// decision about thousands of items costs no status call each.
class SelectionGuards {
public:
    explicit SelectionGuards(const std::vector<std::filesystem::path>& items);
    SelectionGuards(const SelectionGuards&) = delete;
    SelectionGuards& operator=(const SelectionGuards&) = delete;

    [[nodiscard]] const PathGuards& guards() const { return guards_; }

private:
    EntryKinds kinds_;
    PathGuards guards_;
};

}  // namespace quorvex
