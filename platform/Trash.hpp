#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvex {

// Whoever takes items into a trash. Called from many threads at once.
class TrashBackend {
public:
    virtual ~TrashBackend() = default;
    // Moves the item (a link itself, never what it points to) into the trash and returns the
    // path it has there. Throws std::system_error, leaving the item where it was.
    virtual std::filesystem::path trashItem(const std::filesystem::path& item) = 0;
};

// The freedesktop.org Trash: an item on the volume of the user's data folder goes to
// $XDG_DATA_HOME/Trash; an item on another volume to the trash at the top of its volume,
// $topdir/.Trash/$uid when an administrator made a sticky $topdir/.Trash, else $topdir/.Trash-$uid.
// Each trashed item gets files/<name> and info/<name>.trashinfo with its original path
// (percent-encoded; relative to $topdir on other volumes) and the local deletion time. An item
// is never copied across volumes: where no trash on its own volume can be used, it stays.
namespace Trash {

// Through the installed backend (the freedesktop Trash unless a test installed another).
std::filesystem::path trashItem(const std::filesystem::path& item);

// The real backing, whatever is installed.
std::filesystem::path moveToFreedesktopTrash(const std::filesystem::path& item);

// Installs a backend for the process while the object lives.
class ScopedBackend {
public:
    explicit ScopedBackend(std::shared_ptr<TrashBackend> backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

private:
    std::shared_ptr<TrashBackend> previous_;
};

}  // namespace Trash

// A trash for tests: moves items into a folder of its own (nothing is lost), or refuses with an
// errno for chosen items or for all.
class TestTrash : public TrashBackend {
public:
    explicit TestTrash(std::filesystem::path folder);

    // Absent path: every item.
    void refuse(int error, std::optional<std::filesystem::path> item = std::nullopt);
    [[nodiscard]] std::vector<std::filesystem::path> trashedItems() const;

    std::filesystem::path trashItem(const std::filesystem::path& item) override;

private:
    std::filesystem::path folder_;
    mutable std::mutex lock_;
    std::vector<std::filesystem::path> trashed_;         // guarded by lock_
    std::map<std::filesystem::path, int> refusals_;      // guarded by lock_
    std::optional<int> refuseAll_;                       // guarded by lock_
};

}  // namespace quorvex
