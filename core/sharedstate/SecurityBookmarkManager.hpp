#pragma once

#include "core/model/AuthorizedFolder.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Uuid.hpp"

#include <filesystem>
#include <optional>
#include <string>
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

    // Stored order; empty when the file is missing or unreadable.
    [[nodiscard]] std::vector<AuthorizedFolder> loadFolders() const;
    // The folders the extension watches: the monitored-paths file, or the folders' own paths
    // when that file is missing, unreadable or empty.
    [[nodiscard]] std::vector<std::string> loadMonitoredPaths() const;

    // Bookmarks the folder and stores it in place of any entry for the same path, the list
    // sorted by display name. Throws the bookmark's std::system_error when the folder cannot
    // be bookmarked, and a file-write error when the list cannot be stored.
    AuthorizedFolder authorizeFolder(const std::filesystem::path& folder) const;
    // Rewrites both files and tells the extension even when no entry had the id.
    void removeFolder(const Uuid& id) const;

    [[nodiscard]] bool isPathCovered(const std::filesystem::path& url) const;
    // The covering folder with the longest path (the first of equal length).
    [[nodiscard]] std::optional<AuthorizedFolder> bestMatchingFolder(const std::filesystem::path& url) const;
    // The folder the bookmark leads to, stale or not; absent when it cannot be resolved.
    [[nodiscard]] std::optional<std::filesystem::path> resolveBookmark(const AuthorizedFolder& folder) const;

    // Runs `body` with the scope of every authorized folder that covers one of the URLs open
    // (each folder once), and closes them all again in opening order whether it returns or
    // throws. URLs that no folder covers run with the access the process has.
    template <typename Body>
    auto withSecurityScopedAccess(const std::vector<std::filesystem::path>& urls, Body&& body) const
    {
        const OpenScopes scopes(openScopes(urls));
        return std::forward<Body>(body)();
    }

private:
    // Closes what it holds when it goes, in the order it was opened.
    class OpenScopes {
    public:
        explicit OpenScopes(std::vector<std::filesystem::path> opened) : opened_(std::move(opened)) {}
        ~OpenScopes();
        OpenScopes(const OpenScopes&) = delete;
        OpenScopes& operator=(const OpenScopes&) = delete;

    private:
        std::vector<std::filesystem::path> opened_;
    };

    [[nodiscard]] std::vector<std::filesystem::path> openScopes(const std::vector<std::filesystem::path>& urls) const;
    void persist(const std::vector<AuthorizedFolder>& folders) const;
};

}  // namespace quorvex
