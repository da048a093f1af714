#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "core/transfer/ItemIdentity.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvex {

class DirectoryHandle;

// How the file services that rearrange the user's items (grouping, flattening, organizing and
// their undo) move one item: never over anything, one rename on one volume.
namespace ItemRelocation {

// Moves the item at `source` to exactly `target` with the no-replace move (FileMove). Across
// volumes a file or a symbolic link is copied, and the source is removed only while it is still
// what the copy read. Returns 0, or the errno of the failed move: EEXIST when something stands at
// `target` (nothing changed), ENOENT when the source or the target's folder is missing, EXDEV for
// a folder on another volume (not moved). A failure of the copy itself is thrown
// (QuorvexException, std::system_error); nothing of the copy is left then. With `pinnedFolder`
// (the open folder of `target`) the item lands in that very folder, even when a link was swapped
// in for its path meanwhile; with `sourceFolder` (an open folder) `source` is a name in it.
[[nodiscard]] int moveItem(const std::filesystem::path& source, const std::filesystem::path& target,
                           const DirectoryHandle* pinnedFolder = nullptr, int sourceFolder = AT_FDCWD);

// Where a placed item went and whether its name had to be numbered.
struct Placement {
    int error = 0;  // 0, or the errno of the failed move (never EEXIST)
    std::filesystem::path target;
    bool wasNumbered = false;
};

// Where the search for a free numbered name ended, per wished path, so that a run meeting the
// same name a thousand times does not try every number again.
using NumberMemory = std::unordered_map<std::string, long long>;

// Moves `source` into `folder` under `name`, or, when that is taken, under the first free
// numbered name ("Name (2).ext", UniqueNames; a folder's name is never split at a dot). With
// `numberedOnly` the plain name is known to be taken and is not tried.
[[nodiscard]] Placement placeUnderFreeName(const std::filesystem::path& source, const std::filesystem::path& folder,
                                           const std::string& name, bool isFolder, NumberMemory& memory,
                                           bool numberedOnly = false, const DirectoryHandle* pinnedFolder = nullptr,
                                           int sourceFolder = AT_FDCWD);

// The path of an open folder as the system names it now, every link on the way resolved; absent
// when it has none (removed).
[[nodiscard]] std::optional<std::string> realPathOf(const DirectoryHandle& folder);

// How an identity is read (the transfer engine reads what a paste placed the same way).
using ItemIdentity::identityAt;
using ItemIdentity::identityMask;
using ItemIdentity::identityOf;

// Whether identityAfterMove reads nothing for an item read as `before`.
[[nodiscard]] bool holdsThroughMove(const std::optional<RecordedIdentity>& before);

// An item's identity once a rename within one mount has moved it to `name` in `folder`, from the
// one read just before: a rename changes the change time, so that one carries over only with a
// handle or a birth time; else, and on a volume where only what it keeps tells the item after it
// was plugged back (FUSE, an overlay), it is read again there.
[[nodiscard]] std::optional<RecordedIdentity> identityAfterMove(const std::optional<RecordedIdentity>& before,
                                                                int folder, const std::string& name);

// Removes a folder that holds nothing, or nothing but the ".DS_Store" a file browser left there.
// With `expected`, only while the folder at that path is still that one. True when the folder is
// gone; every failure leaves it standing (and is only logged).
bool removeFolderIfEffectivelyEmpty(const std::filesystem::path& folder,
                                    const std::optional<RecordedIdentity>& expected = std::nullopt);

// The same for the folder `name` in the open folder `parent`, never through a link at `name`.
bool removeFolderIfEffectivelyEmpty(const DirectoryHandle& parent, const std::string& name,
                                    const std::optional<RecordedIdentity>& expected = std::nullopt);

// The same, telling a folder that stays because it is no longer the empty one (gone, another's,
// holding something) from one that stays because removing it failed: the errno of that failure,
// else 0.
[[nodiscard]] int removeEmptiedFolder(const std::filesystem::path& folder,
                                      const std::optional<RecordedIdentity>& expected = std::nullopt);

}  // namespace ItemRelocation

}  // namespace quorvex
