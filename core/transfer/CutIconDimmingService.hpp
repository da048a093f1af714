#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Executor.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// One item whose icon the application dimmed.
struct DimmedIconRecord {
    std::string path;
    // The item's modification date before dimming; absent when it could not be read.
    std::optional<Date> originalModificationDate;

    // An empty record, filled by decoding.
    DimmedIconRecord() = default;
    // The path is stored standardized, the date as given. Decoding keeps the path as found.
    explicit DimmedIconRecord(std::string_view path, std::optional<Date> originalModificationDate = std::nullopt);

    bool operator==(const DimmedIconRecord&) const = default;
};

// Strict: "path" is required; "originalModificationDate" is left out when absent and may be
// missing or null when read.
void to_json(Json& json, const DimmedIconRecord& record);
void from_json(const Json& json, DimmedIconRecord& record);

// Makes staged items look cut in the file manager: each gets a custom icon showing its own icon
// faded with an orange scissors badge, and later loses it again with its modification date put
// back. Every dimmed item is recorded in "dimmed_icons.json", so icons dimmed by an earlier run
// can still be restored. Keeps nothing between calls; no operation throws.
struct CutIconDimmingService {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;
    SecurityBookmarkManager bookmarkManager;
    // Draws, reads and stores a cut's icons beside one another.
    Executor executor = threadPerWork();

    CutIconDimmingService(SharedContainerStore container, CoordinatedJSONStore jsonStore,
                          SecurityBookmarkManager bookmarkManager);
    CutIconDimmingService(SharedContainerStore container, SecurityBookmarkManager bookmarkManager);

    // At most this many items are dimmed at once. A file manager told of a changed icon reads the
    // item again, and with the items selected (as cut items usually are) redoes its work on the
    // whole selection each time: a minute of its time for a few thousand. Above it, what shows the
    // items cut is the file manager's own look of what the clipboard holds cut.
    static constexpr std::size_t maximumDimmedItems = 500;

    // Restores every earlier dimmed icon, then dims the given items and records them in order;
    // more than maximumDimmedItems distinct items are not dimmed at all. Missing items, cloud
    // placeholders and items with a custom icon of their own are skipped. A record that could not
    // be written is handed to `unrecorded` (on the calling thread), or logged without one: the
    // icons then stay dimmed past a restart, which only the user can see to. One that another
    // program's lock kept out is handed over as WrittenWhenUnlocked and then written, beside the
    // records in the file then, once the lock is let go (the calling thread waits for it).
    void applyDimmedIcons(const std::vector<std::filesystem::path>& urls,
                          const std::function<void(std::exception_ptr)>& unrecorded = {}) const;
    // Restores the recorded items among the given paths (standardized) and keeps the other records.
    void restoreIcons(const std::vector<std::string>& paths) const;
    // Restores every recorded item and empties the record list.
    void restoreAllDimmedIcons() const;
    // The recorded items at the given paths (standardized) were moved away by another program,
    // their icons with them: an item of the same name in one of `folders` loses an icon of ours
    // (never one of its own, and its dates stay), and the records of those paths are dropped.
    void restoreMovedIcons(const std::vector<std::string>& paths,
                           const std::vector<std::filesystem::path>& folders) const;
    // restoreIcons, restoreAllDimmedIcons and restoreMovedIcons handed to the shared state's own
    // thread, in order with its other changes: the caller never waits on the disk or on the
    // records' lock. `then` runs there once the icons are back.
    void restoreIconsInTurn(std::vector<std::string> paths, std::function<void()> then = {}) const;
    void restoreAllDimmedIconsInTurn() const;
    void restoreMovedIconsInTurn(std::vector<std::string> paths, std::vector<std::filesystem::path> folders) const;
    // The records of items no longer among `staged` are restored there, in the same way.
    void restoreOrphanedIconsInTurn(std::set<std::string> staged) const;
    // Adds the records to those in the file, waiting for as long as another program keeps its lock.
    void recordOnceUnlocked(const std::vector<DimmedIconRecord>& records) const;
    // The recorded paths, in record order.
    [[nodiscard]] std::vector<std::string> dimmedPaths() const;

    // The records of the file; a legacy list of path strings gives records without dates, and a
    // file of neither form counts as empty and is kept aside (CoordinatedJSONStore::setAside).
    [[nodiscard]] std::vector<DimmedIconRecord> loadRecords() const;
    // The item carries a custom icon: a folder's "Icon\r" file, the custom-icon bit of the Finder
    // flags, or one the file-icons layer knows of.
    [[nodiscard]] bool hasExistingCustomIcon(const std::filesystem::path& url) const;
    // Where the images of the dimmed icons are kept.
    [[nodiscard]] std::filesystem::path iconImagesDirectoryURL() const
    {
        return container.rootDirectory / "dimmed_icons";
    }
};

}  // namespace quorvex
