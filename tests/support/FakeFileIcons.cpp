/*
 * Stands in for the desktop's file icons in tests, keeping icons as image bytes in memory, keyed
 * by item path. Tests first choose icon files, outcomes and items with an icon of their own; the
 * code under test then stores images and sets, removes or queries icons, and the recorded calls
 * can be read back afterwards. One mutex guards this state, so setup, calls and checks may come
 * from different threads. Images are still real files, and setting or removing an icon can change
 * an item's real modification date.
 */
#include "tests/support/FakeFileIcons.hpp"

#include "platform/FileCoordination.hpp"
#include "platform/PrivateFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace quorvex {

namespace fs = std::filesystem;

void FakeFileIcons::setIconFile(std::optional<fs::path> iconFile)
{
    std::lock_guard lock(lock_);
    iconFile_ = std::move(iconFile);
}

void FakeFileIcons::setItemIconFile(const fs::path& item, const fs::path& iconFile)
{
    std::lock_guard lock(lock_);
    itemIconFiles_[item] = iconFile;
}

void FakeFileIcons::setOutcome(const fs::path& item, CustomIconOutcome outcome)
{
    std::lock_guard lock(lock_);
    outcomes_[item] = outcome;
}

void FakeFileIcons::giveOwnIcon(const fs::path& item)
{
    std::lock_guard lock(lock_);
    ownIcons_.insert(item);
}

// The map node is rekeyed and put back, so the bytes are not copied. If `to` already has an icon,
// that one stays and the moved one is dropped.
void FakeFileIcons::moveIcon(const fs::path& from, const fs::path& to)
{
    std::lock_guard lock(lock_);
    if (auto icon = icons_.extract(from)) {
        icon.key() = to;
        icons_.insert(std::move(icon));
    }
}

void FakeFileIcons::setChangesModificationDate(bool changes)
{
    std::lock_guard lock(lock_);
    changesModificationDate_ = changes;
}

std::optional<std::string> FakeFileIcons::icon(const fs::path& item) const
{
    std::lock_guard lock(lock_);
    const auto found = icons_.find(item);
    if (found == icons_.end()) return std::nullopt;
    return found->second;
}

std::vector<fs::path> FakeFileIcons::setCalls() const
{
    std::lock_guard lock(lock_);
    return setCalls_;
}

std::vector<fs::path> FakeFileIcons::removeCalls() const
{
    std::lock_guard lock(lock_);
    return removeCalls_;
}

std::vector<std::thread::id> FakeFileIcons::removeThreads() const
{
    std::lock_guard lock(lock_);
    return removeThreads_;
}

std::vector<fs::path> FakeFileIcons::storedImages() const
{
    std::lock_guard lock(lock_);
    return storedImages_;
}

std::vector<fs::path> FakeFileIcons::notedChanges() const
{
    std::lock_guard lock(lock_);
    return notedChanges_;
}

std::optional<fs::path> FakeFileIcons::iconFile(const fs::path& item)
{
    std::lock_guard lock(lock_);
    const auto found = itemIconFiles_.find(item);
    if (found != itemIconFiles_.end()) return found->second;
    return iconFile_;
}

std::optional<fs::path> FakeFileIcons::storeImage(std::string_view png, const fs::path& imageFolder)
{
    std::lock_guard lock(lock_);
    const fs::path image = imageFolder / storedImageName(png);
    // An image already there is returned without being written or recorded again, so
    // storedImages() lists only new files.
    if (fs::exists(image)) return image;
    PrivateFolder::make(imageFolder);
    AtomicFile::write(image, png);
    storedImages_.push_back(image);
    return image;
}

void FakeFileIcons::holdSetIcons()
{
    std::lock_guard lock(lock_);
    holdsSetIcons_ = true;
}

void FakeFileIcons::releaseSetIcons()
{
    {
        std::lock_guard lock(lock_);
        holdsSetIcons_ = false;
    }
    // The flag is cleared under the lock, so a waiter cannot miss the change between its check and
    // its sleep.
    released_.notify_all();
}

// Counts the calls waiting right now, so a test can wait for it to rise before it acts during a
// held call.
std::size_t FakeFileIcons::heldSetIcons() const
{
    std::lock_guard lock(lock_);
    return heldSetIcons_;
}

std::vector<CustomIconOutcome> FakeFileIcons::setIcons(const std::vector<CustomIconAssignment>& assignments)
{
    std::unique_lock lock(lock_);
    if (holdsSetIcons_) {
        ++heldSetIcons_;
        // Waiting gives up the lock, so other calls can go on meanwhile.
        released_.wait(lock, [this] { return !holdsSetIcons_; });
        --heldSetIcons_;
    }
    std::vector<CustomIconOutcome> outcomes;
    for (const auto& [item, image] : assignments) {
        setCalls_.push_back(item);
        const auto found = outcomes_.find(item);
        outcomes.push_back(found == outcomes_.end() ? CustomIconOutcome::set : found->second);
        // A failed item still counts in setCalls() but keeps its former icon and date. Any other
        // outcome stores the image.
        if (outcomes.back() == CustomIconOutcome::failed) continue;
        std::ifstream file(image, std::ios::binary);
        icons_[item] = std::string(std::istreambuf_iterator<char>(file), {});
        stamp(item);
    }
    return outcomes;
}

// Icons from giveOwnIcon() stay, so customIcons() still reports those items. The thread is noted
// once per call, however many items there are.
void FakeFileIcons::removeIcons(const std::vector<fs::path>& items, const fs::path&)
{
    std::lock_guard lock(lock_);
    removeThreads_.push_back(std::this_thread::get_id());
    for (const auto& item : items) {
        removeCalls_.push_back(item);
        icons_.erase(item);
        stamp(item);
    }
}

std::vector<bool> FakeFileIcons::customIcons(const std::vector<fs::path>& items)
{
    std::lock_guard lock(lock_);
    std::vector<bool> answers;
    for (const auto& item : items) answers.push_back(ownIcons_.count(item) > 0 || icons_.count(item) > 0);
    return answers;
}

void FakeFileIcons::noteFileSystemChanged(const fs::path& item)
{
    std::lock_guard lock(lock_);
    notedChanges_.push_back(item);
    setCallsWhenNoted_.push_back(setCalls_.size());
    struct stat status {};
    // Change time in nanoseconds: 2 s and 5 ns give 2000000005, and -1 means lstat failed. It is
    // read before the watchers' touch below, which could alter it.
    changeTimesWhenNoted_.push_back(
        ::lstat(item.c_str(), &status) == 0 ? status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec : -1);
    // Watchers of the item see what they see on the desktop.
    touchForWatchers(item);
}

std::vector<std::int64_t> FakeFileIcons::changeTimesWhenNoted() const
{
    std::lock_guard lock(lock_);
    return changeTimesWhenNoted_;
}

std::vector<std::size_t> FakeFileIcons::setCallsWhenNoted() const
{
    std::lock_guard lock(lock_);
    return setCallsWhenNoted_;
}

// Reads the flag without locking, so the caller must hold lock_.
void FakeFileIcons::stamp(const fs::path& item) const
{
    if (!changesModificationDate_) return;
    // The first entry is the access time, left alone; the second sets the modification time to
    // now.
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, item.c_str(), now, 0);
}

}  // namespace quorvex
