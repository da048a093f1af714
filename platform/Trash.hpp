#pragma once

#include <filesystem>
#include <memory>

namespace quorvex {

// Whoever takes items into a trash. Called from many threads at once.
class TrashBackend {
public:
    virtual ~TrashBackend() = default;
    // Moves the item (a link itself, never what it points to) into the trash and returns the
    // path it has there. Throws std::system_error, leaving the item where it was.
    virtual std::filesystem::path trashItem(const std::filesystem::path& item) = 0;
};

// The freedesktop.org Trash: an item on the mount of the user's data folder goes to
// $XDG_DATA_HOME/Trash; any other item to the trash at the top of its mount (a bind mount is a
// mount of its own), $topdir/.Trash/$uid when an administrator made a sticky $topdir/.Trash, else
// $topdir/.Trash-$uid. Each trashed item gets files/<name> and info/<name>.trashinfo with its
// original path (percent-encoded; relative to $topdir on other mounts) and the local deletion
// time. An item is never copied across volumes and never replaces anything in the trash: where no
// trash on its own mount can be used, or the file system cannot move it there without that risk,
// it stays.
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

}  // namespace quorvex
