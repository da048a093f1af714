#include "platform/CloudFiles.hpp"

#include <sys/xattr.h>

#include <atomic>
#include <mutex>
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

bool hasProvider() { return providerInstalled.load(std::memory_order_acquire); }

std::optional<CloudItemErrors> itemErrors(const std::filesystem::path& path)
{
    return currentProvider()->itemErrors(path);
}

bool startDownloading(const std::filesystem::path& path) { return currentProvider()->startDownloading(path); }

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

}  // namespace quorvex
