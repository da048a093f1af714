#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// An error a cloud provider reports for one item, with the error that caused it, if any.
struct CloudError {
    std::string domain;
    std::int64_t code = 0;
    std::shared_ptr<const CloudError> underlying;

    CloudError() = default;
    CloudError(std::string domain, std::int64_t code, std::optional<CloudError> underlying = std::nullopt)
        : domain(std::move(domain)), code(code),
          underlying(underlying ? std::make_shared<const CloudError>(std::move(*underlying)) : nullptr)
    {
    }
};

// The error domains a provider reports in.
namespace CloudErrorDomains {
inline constexpr std::string_view cocoa = "NSCocoaErrorDomain";
inline constexpr std::string_view fileProvider = "NSFileProviderErrorDomain";
inline constexpr std::string_view cloudKit = "CKErrorDomain";
inline constexpr std::string_view url = "NSURLErrorDomain";
}  // namespace CloudErrorDomains

// The transfer errors a provider currently reports for an item.
struct CloudItemErrors {
    std::optional<CloudError> downloading;
    std::optional<CloudError> uploading;
};

// Whoever keeps files whose bytes may live only in the cloud. Called from many threads at once.
class CloudFileProvider {
public:
    virtual ~CloudFileProvider() = default;
    // The existing item at `path` is a placeholder whose bytes are not on the disk.
    [[nodiscard]] virtual bool isDataless(const std::filesystem::path& path) = 0;
    // Absent when the item's status cannot be read.
    [[nodiscard]] virtual std::optional<CloudItemErrors> itemErrors(const std::filesystem::path& path) = 0;
    // Asks for the item's bytes; false when the request is refused.
    virtual bool startDownloading(const std::filesystem::path& path) = 0;
};

// Files on this system: no item is a placeholder unless the installed provider says so. Without
// one, every file is local and reports no errors.
namespace CloudFiles {

// False when nothing exists at the path (not even a link).
[[nodiscard]] bool isDataless(const std::filesystem::path& path);
// Whether any item may be a placeholder (a provider is installed): a walk over many files need
// not build their paths to ask otherwise.
[[nodiscard]] bool hasProvider();
[[nodiscard]] std::optional<CloudItemErrors> itemErrors(const std::filesystem::path& path);
bool startDownloading(const std::filesystem::path& path);

// The extended attribute by which a sync client marks the folders it manages (user namespace:
// the one unprivileged programs may write).
inline constexpr std::string_view fileProviderDomainAttribute = "user.com.apple.file-provider-domain-id";

// The item (links followed) carries that attribute with a value of at least one byte.
[[nodiscard]] bool hasFileProviderDomain(const std::filesystem::path& path);

// Installs a provider for the process while the object lives (tests, a sync client's backend).
class ScopedProvider {
public:
    explicit ScopedProvider(std::shared_ptr<CloudFileProvider> provider);
    ~ScopedProvider();
    ScopedProvider(const ScopedProvider&) = delete;
    ScopedProvider& operator=(const ScopedProvider&) = delete;

private:
    std::shared_ptr<CloudFileProvider> previous_;
};

}  // namespace CloudFiles

}  // namespace quorvex
