#include "tests/support/FakeFileIcons.hpp"

#include "platform/FileCoordination.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace quorvex {

namespace fs = std::filesystem;

void FakeFileIcons::setIconFile(std::optional<fs::path> iconFile)
{
    std::lock_guard lock(lock_);
    iconFile_ = std::move(iconFile);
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

std::vector<fs::path> FakeFileIcons::discardCalls() const
{
    std::lock_guard lock(lock_);
    return discardCalls_;
}

std::vector<fs::path> FakeFileIcons::notedChanges() const
{
    std::lock_guard lock(lock_);
    return notedChanges_;
}

std::optional<fs::path> FakeFileIcons::iconFile(const fs::path&)
{
    std::lock_guard lock(lock_);
    return iconFile_;
}

CustomIconOutcome FakeFileIcons::setIcon(std::string_view png, const fs::path& item, const fs::path& imageFolder)
{
    std::lock_guard lock(lock_);
    setCalls_.push_back(item);
    const auto found = outcomes_.find(item);
    const auto outcome = found == outcomes_.end() ? CustomIconOutcome::set : found->second;
    if (outcome == CustomIconOutcome::failed) return outcome;
    fs::create_directories(imageFolder);
    AtomicFile::write(imageFolder / storedImageName(item), png);
    icons_[item] = std::string(png);
    stamp(item);
    return outcome;
}

void FakeFileIcons::removeIcon(const fs::path& item, const fs::path& imageFolder)
{
    std::lock_guard lock(lock_);
    removeCalls_.push_back(item);
    icons_.erase(item);
    std::error_code error;
    fs::remove(imageFolder / storedImageName(item), error);
    stamp(item);
}

void FakeFileIcons::discardIcon(const fs::path& item, const fs::path& imageFolder)
{
    std::lock_guard lock(lock_);
    discardCalls_.push_back(item);
    std::error_code error;
    fs::remove(imageFolder / storedImageName(item), error);
}

bool FakeFileIcons::hasCustomIcon(const fs::path& item, const fs::path&)
{
    std::lock_guard lock(lock_);
    return ownIcons_.count(item) > 0 || icons_.count(item) > 0;
}

void FakeFileIcons::noteFileSystemChanged(const fs::path& item)
{
    std::lock_guard lock(lock_);
    notedChanges_.push_back(item);
}

void FakeFileIcons::stamp(const fs::path& item) const
{
    if (!changesModificationDate_) return;
    const struct timespec now[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, item.c_str(), now, 0);
}

}  // namespace quorvex
