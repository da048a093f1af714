/*
 * Plays a cloud provider from a table of items keyed by path, which a test fills and the provider
 * queries read. One mutex guards the table, the request list and the refusal flag, so both sides
 * may run on different threads. A download request is only noted: an item becomes local through
 * makeLocal or by being looked at often enough.
 */
#include "tests/support/TestCloudProvider.hpp"

#include <sys/stat.h>

#include <utility>

namespace quorvex {

void TestCloudProvider::makeDataless(const std::filesystem::path& path, std::optional<int> looksBeforeArrival)
{
    std::lock_guard lock(lock_);
    // Marking a known path again restarts its countdown but keeps its look count and errors.
    auto& item = items_[path];
    item.dataless = true;
    item.looksBeforeArrival = looksBeforeArrival;
}

void TestCloudProvider::makeLocal(const std::filesystem::path& path)
{
    std::lock_guard lock(lock_);
    items_[path].dataless = false;
}

void TestCloudProvider::setErrors(const std::filesystem::path& path, CloudItemErrors errors)
{
    std::lock_guard lock(lock_);
    items_[path].errors = std::move(errors);
}

void TestCloudProvider::setUnreadable(const std::filesystem::path& path)
{
    std::lock_guard lock(lock_);
    // Leaves no value at all, which itemErrors passes on; an unknown path gets an empty
    // CloudItemErrors instead.
    items_[path].errors.reset();
}

void TestCloudProvider::refuseDownloads(bool refuse)
{
    std::lock_guard lock(lock_);
    refuseDownloads_ = refuse;
}

std::vector<std::filesystem::path> TestCloudProvider::downloadRequests() const
{
    std::lock_guard lock(lock_);
    return downloadRequests_;
}

int TestCloudProvider::looks(const std::filesystem::path& path) const
{
    std::lock_guard lock(lock_);
    const auto found = items_.find(path);
    return found == items_.end() ? 0 : found->second.looks;
}

bool TestCloudProvider::isDataless(const std::filesystem::path& path)
{
    std::lock_guard lock(lock_);
    const auto found = items_.find(path);
    if (found == items_.end()) return false;
    struct stat status {};
    // Returns before the count, so a missing file uses up no look.
    if (::lstat(path.c_str(), &status) != 0) return false;  // a placeholder that is gone is no placeholder
    Item& item = found->second;
    ++item.looks;
    if (item.dataless && item.looksBeforeArrival) {
        // With 2, the first two looks still report a placeholder (2 to 1, 1 to 0) and the third
        // finds 0 and reports it local.
        if (*item.looksBeforeArrival <= 0) item.dataless = false;
        else --*item.looksBeforeArrival;
    }
    return item.dataless;
}

std::optional<CloudItemErrors> TestCloudProvider::itemErrors(const std::filesystem::path& path)
{
    std::lock_guard lock(lock_);
    const auto found = items_.find(path);
    if (found == items_.end()) return CloudItemErrors{};
    return found->second.errors;
}

bool TestCloudProvider::startDownloading(const std::filesystem::path& path)
{
    std::lock_guard lock(lock_);
    downloadRequests_.push_back(path);
    return !refuseDownloads_;
}

}  // namespace quorvex
