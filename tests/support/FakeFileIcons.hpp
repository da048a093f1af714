#pragma once

#include "platform/FileIcons.hpp"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {

// In-memory stand-in for tests. Stores images in the named folder as the real layer does, keeps
// custom icons in memory and remembers every item each call was given.
class FakeFileIcons final : public FileIcons {
public:
    // Every item's type icon is this file (absent: none is found).
    void setIconFile(std::optional<std::filesystem::path> iconFile);
    // This item's type icon is another file.
    void setItemIconFile(const std::filesystem::path& item, const std::filesystem::path& iconFile);
    // What setIcon answers for the item (default: set).
    void setOutcome(const std::filesystem::path& item, CustomIconOutcome outcome);
    // The item carries an icon the user set.
    void giveOwnIcon(const std::filesystem::path& item);
    // The item was moved by a program that takes its metadata along (GIO's moves): its custom
    // icon now shows at the new path.
    void moveIcon(const std::filesystem::path& from, const std::filesystem::path& to);
    // Setting and removing icons stamp the item with the current time, as the other platform's
    // icon calls do, so that putting dates back can be seen.
    void setChangesModificationDate(bool changes);
    // Each setIcons call waits, before it sets anything, until released; heldSetIcons() tells
    // how many wait.
    void holdSetIcons();
    void releaseSetIcons();
    [[nodiscard]] std::size_t heldSetIcons() const;

    // The PNG image of the item's custom icon, while it has one we set.
    [[nodiscard]] std::optional<std::string> icon(const std::filesystem::path& item) const;
    [[nodiscard]] std::vector<std::filesystem::path> setCalls() const;
    [[nodiscard]] std::vector<std::filesystem::path> removeCalls() const;
    // The thread each removing call ran on.
    [[nodiscard]] std::vector<std::thread::id> removeThreads() const;
    // The images stored, one entry per call that wrote one.
    [[nodiscard]] std::vector<std::filesystem::path> storedImages() const;
    [[nodiscard]] std::vector<std::filesystem::path> notedChanges() const;
    // For each noted change, how many icons had been set by then.
    [[nodiscard]] std::vector<std::size_t> setCallsWhenNoted() const;
    // For each noted change, the item's status-change time (ns) just before the notice.
    [[nodiscard]] std::vector<std::int64_t> changeTimesWhenNoted() const;

    [[nodiscard]] std::optional<std::filesystem::path> iconFile(const std::filesystem::path& item) override;
    [[nodiscard]] std::optional<std::filesystem::path> storeImage(std::string_view png,
                                                                  const std::filesystem::path& imageFolder) override;
    std::vector<CustomIconOutcome> setIcons(const std::vector<CustomIconAssignment>& assignments) override;
    void removeIcons(const std::vector<std::filesystem::path>& items,
                     const std::filesystem::path& imageFolder) override;
    [[nodiscard]] std::vector<bool> customIcons(const std::vector<std::filesystem::path>& items) override;
    void noteFileSystemChanged(const std::filesystem::path& item) override;

private:
    void stamp(const std::filesystem::path& item) const;

    mutable std::mutex lock_;
    std::condition_variable released_;
    bool holdsSetIcons_ = false;
    std::size_t heldSetIcons_ = 0;
    std::optional<std::filesystem::path> iconFile_;
    std::map<std::filesystem::path, std::filesystem::path> itemIconFiles_;
    std::map<std::filesystem::path, CustomIconOutcome> outcomes_;
    std::set<std::filesystem::path> ownIcons_;
    std::map<std::filesystem::path, std::string> icons_;
    bool changesModificationDate_ = false;
    std::vector<std::filesystem::path> setCalls_;
    std::vector<std::filesystem::path> removeCalls_;
    std::vector<std::thread::id> removeThreads_;
    std::vector<std::filesystem::path> storedImages_;
    std::vector<std::filesystem::path> notedChanges_;
    std::vector<std::size_t> setCallsWhenNoted_;
    std::vector<std::int64_t> changeTimesWhenNoted_;
};

}  // namespace quorvex
