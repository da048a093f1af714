#pragma once

#include "core/model/CutSession.hpp"
#include "core/model/TransferOperationMode.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// A staging refused because the session would be larger than a session may be (more than
// CutSession::maximumItemCount items, or a text beyond CutSession::maximumStoredBytes). Nothing
// was written.
class CutSessionTooLarge : public std::length_error {
public:
    explicit CutSessionTooLarge(std::size_t itemCount);

    std::size_t itemCount;
};

// The one staged cut/copy session that the application and the extension share: the file
// "cut_session.json", mirrored where the container asks for it. Every successful write posts
// "stateChanged"; a failed one throws and changes nothing else. Keeps in memory only the session
// last decoded from each file, taken again while the file holds the same bytes.
struct CutClipboardService {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;

    explicit CutClipboardService(SharedContainerStore container, CoordinatedJSONStore jsonStore = {})
        : container(std::move(container)), jsonStore(jsonStore)
    {
    }

    // The newer of file and mirror; on equal times the file where the folder is the shared app
    // group, else the mirror. An empty cut session, not written, when neither can be read. Never
    // fails.
    [[nodiscard]] CutSession currentSession() const;
    // The same, shared with what this process remembers of the file: a holder of a session of
    // many thousands of items keeps it without a copy of its own. Never null.
    [[nodiscard]] std::shared_ptr<const CutSession> currentSharedSession() const;

    // Replaces the session by the items at the given paths, in order, each path once. Throws
    // CutSessionTooLarge, before anything is written, when the session would be too large.
    CutSession stage(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode) const;
    CutSession stageCut(const std::vector<std::filesystem::path>& urls) const;
    CutSession stageCopy(const std::vector<std::filesystem::path>& urls) const;

    // Adds the items behind those of a non-empty session of the same mode; otherwise stages them.
    // Refused as a staging is.
    CutSession append(const std::vector<std::filesystem::path>& urls, TransferOperationMode mode) const;
    CutSession appendCut(const std::vector<std::filesystem::path>& urls) const;
    CutSession appendCopy(const std::vector<std::filesystem::path>& urls) const;

    // Drops the items whose stored path is one of the given strings (compared as they are);
    // the session as written.
    CutSession removeItems(const std::set<std::string>& matchingPaths) const;
    // Leaves an empty cut session; the file stays.
    CutSession clear() const;

    // How many times this process read the session (currentSession), for tests that count reads.
    [[nodiscard]] static std::uint64_t readCount();

private:
    static inline std::atomic<std::uint64_t> reads{0};
    CutSession persist(CutSession session) const;
};

}  // namespace quorvex
