#pragma once

#include "core/model/AuthorizedFolder.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Uuid.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex {

// The folders the user authorized, kept in the shared folder for both programs, and the
// security scope that every operation on user files runs in.
struct SecurityBookmarkManager {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;

    explicit SecurityBookmarkManager(SharedContainerStore container, CoordinatedJSONStore jsonStore = {})
        : container(std::move(container)), jsonStore(jsonStore)
    {
    }

    // Stored order; empty when the file is missing or unreadable. Reads the file.
    [[nodiscard]] std::vector<AuthorizedFolder> loadFolders() const;
    // How many times this process read the folders (loadFolders), for tests that count reads.
    [[nodiscard]] static std::uint64_t readCount() { return reads.load(); }
    // The folders the extension watches: the monitored-paths file, or the folders' own paths
    // when that file is missing, unreadable or empty.
    [[nodiscard]] std::vector<std::string> loadMonitoredPaths() const;

    // Bookmarks the folder and stores it in place of any entry for the same path, the list
    // sorted by display name. Throws the bookmark's std::system_error when the folder cannot
    // be bookmarked, and a file-write error when the list cannot be stored.
    AuthorizedFolder authorizeFolder(const std::filesystem::path& folder) const;
    // The folders as a change left them in the file, with the folder it authorized.
    struct Written {
        AuthorizedFolder folder;
        std::vector<AuthorizedFolder> folders;
    };
    // The same as authorizeFolder, with the folders it stored.
    [[nodiscard]] Written authorize(const std::filesystem::path& folder) const;
    // Rewrites both files and tells the extension even when no entry had the id; gives the
    // folders it stored.
    std::vector<AuthorizedFolder> removeFolder(const Uuid& id) const;

    [[nodiscard]] bool isPathCovered(const std::filesystem::path& url) const;
    // The covering folder with the longest path (the first of equal length).
    [[nodiscard]] std::optional<AuthorizedFolder> bestMatchingFolder(const std::filesystem::path& url) const;
    // The folder the bookmark leads to, stale or not; absent when it cannot be resolved.
    [[nodiscard]] std::optional<std::filesystem::path> resolveBookmark(const AuthorizedFolder& folder) const;

    // Holds the scope of every authorized folder that covers one of the URLs (each folder
    // once) and closes them in opening order when it goes. URLs that no folder covers run
    // with the access the process has.
    class Access {
    public:
        Access(Access&& other) noexcept : opened_(std::exchange(other.opened_, {})) {}
        Access& operator=(Access&& other) noexcept;
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        friend struct SecurityBookmarkManager;
        explicit Access(std::vector<std::filesystem::path> opened) : opened_(std::move(opened)) {}
        void close() noexcept;

        std::vector<std::filesystem::path> opened_;
    };

    // Keep the result for as long as the work on the URLs runs.
    [[nodiscard]] Access access(const std::vector<std::filesystem::path>& urls) const;
    // The same for paths held elsewhere: an operation on tens of thousands of items lists them
    // without a copy of each.
    [[nodiscard]] Access access(std::span<const std::string_view> paths) const;

private:
    // The folders as last read in this process; read again only once "authorizedFoldersChanged"
    // was posted or this process wrote them.
    [[nodiscard]] std::vector<AuthorizedFolder> knownFolders() const;
    void persist(const std::vector<AuthorizedFolder>& folders) const;
    static inline std::atomic<std::uint64_t> reads{0};
};

}  // namespace quorvex
