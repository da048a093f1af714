#pragma once

#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/model/FinderCommand.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <string>
#include <utility>
#include <vector>

namespace quorvex {

// The queue of commands from the Finder extension to the application: one JSON file per command
// in the shared folder's "commands" folder, named by creation time so that name order is queue
// order. The extension enqueues; the application drains.
struct CommandQueueRepository {
    SharedContainerStore container;
    CoordinatedJSONStore jsonStore;

    explicit CommandQueueRepository(SharedContainerStore container, CoordinatedJSONStore jsonStore = {})
        : container(std::move(container)), jsonStore(jsonStore)
    {
    }

    // Writes the command and posts "commandQueued". Throws when the file cannot be written; then
    // nothing is posted.
    PendingFinderCommand enqueue(FinderCommandAction action) const;
    // Every queued command in queue order. Each ".json" file listed is deleted, read or not, so a
    // damaged file cannot block the queue. Never throws.
    [[nodiscard]] std::vector<PendingFinderCommand> dequeueAll() const;

    // "%020.6f" seconds since 1970, "_", the id, ".json".
    [[nodiscard]] static std::string fileName(const PendingFinderCommand& command);
};

}  // namespace quorvex
