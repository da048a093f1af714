#include "platform/CloudFiles.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <utility>

namespace quorvex {

namespace {

// Linux has no placeholders of its own.
class LocalFilesOnly : public CloudFileProvider {
public:
    bool isDataless(const std::filesystem::path&) override { return false; }
    std::optional<CloudItemErrors> itemErrors(const std::filesystem::path&) override { return CloudItemErrors{}; }
    bool startDownloading(const std::filesystem::path&) override { return true; }
};

std::mutex providerLock;
std::shared_ptr<CloudFileProvider> installedProvider;  // guarded by providerLock
// Lets the per-file queries skip the lock while only local files exist (always, outside tests).
std::atomic<bool> providerInstalled{false};

std::shared_ptr<CloudFileProvider> currentProvider()
{
    static const auto localOnly = std::make_shared<LocalFilesOnly>();
    std::lock_guard lock(providerLock);
    return installedProvider ? installedProvider : localOnly;
}

}  // namespace

namespace CloudFiles {

bool isDataless(const std::filesystem::path& path)
{
    // A walk over many files must pay neither a status call nor a lock per file here.
    if (!providerInstalled.load(std::memory_order_acquire)) return false;
    return currentProvider()->isDataless(path);
}

std::optional<CloudItemErrors> itemErrors(const std::filesystem::path& path)
{
    return currentProvider()->itemErrors(path);
}

bool startDownloading(const std::filesystem::path& path)
{
    return currentProvider()->startDownloading(path);
}

bool hasFileProviderDomain(const std::filesystem::path& path)
{
    const std::string name(fileProviderDomainAttribute);
    return ::getxattr(path.c_str(), name.c_str(), nullptr, 0) > 0;
}

ScopedProvider::ScopedProvider(std::shared_ptr<CloudFileProvider> provider)
{
    std::lock_guard lock(providerLock);
    previous_ = std::exchange(installedProvider, std::move(provider));
    providerInstalled.store(installedProvider != nullptr, std::memory_order_release);
}

ScopedProvider::~ScopedProvider()
{
    std::lock_guard lock(providerLock);
    installedProvider = std::move(previous_);
    providerInstalled.store(installedProvider != nullptr, std::memory_order_release);
}

}  // namespace CloudFiles

void TestCloudProvider::makeDataless(const std::filesystem::path& path, std::optional<int> looksBeforeArrival)
{
    std::lock_guard lock(lock_);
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
    if (::lstat(path.c_str(), &status) != 0) return false;  // a placeholder that is gone is no placeholder
    Item& item = found->second;
    ++item.looks;
    if (item.dataless && item.looksBeforeArrival) {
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
