#pragma once

#include "core/model/FinderCommand.hpp"
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <sys/types.h>

#include <memory>
#include <set>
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

    // Writes the command and posts "commandQueued". Throws when the file cannot be written
    // (StoredTextTooLarge for a command larger than the queue reads); then nothing is posted.
    PendingFinderCommand enqueue(FinderCommandAction action) const;

    // A command as read from the queue, with the file that holds it.
    struct Queued {
        PendingFinderCommand command;
        std::string fileName;
        dev_t device = 0;
        ino_t inode = 0;
        // The queue's drain lock, held while any command read is in hand.
        std::shared_ptr<const void> drainLock;
    };
    // Every queued command in queue order, each left in the queue until it is removed: a command
    // leaves only once it has run. A damaged file, and a link, FIFO or socket at a command's
    // name, is kept aside so it cannot block the queue or stay for good. Nothing while another process drains the
    // queue (holds its drain lock). Never throws.
    [[nodiscard]] std::vector<Queued> pending() const;
    // Nothing either waits past about a second on a frozen or stalled volume: a read that does not
    // finish in time gives nothing (the commands stay queued), a removal finishes later in order.
    // What pending() gives, and whether commands were left queued for now (the read did not finish
    // in time, or a command's file could not be read yet, as when another program keeps the
    // folder locked): a later drain takes them.
    struct Drain {
        std::vector<Queued> commands;
        bool leftSome = false;
    };
    [[nodiscard]] Drain drain() const;
    // Takes the command off the queue, while its file still holds what was read (a file that
    // cannot be removed is read again, and the application runs each id once).
    void remove(const Queued& queued) const;
    // A command that came another way (a link, the mirror) and cannot run yet, put in the queue
    // as it is (its id and time kept) so that it outlives the application; no notice is posted.
    // Throws as enqueue does, and when the volume does not answer within the queue's deadline.
    Queued put(const PendingFinderCommand& command) const;

    // The ids of the commands the application ran, kept across its starts so that a command
    // delivered again (a link sent twice, a file read again after a crash) runs once. Empty when
    // there are none or they cannot be read (logged); never throws.
    [[nodiscard]] std::set<Uuid> executedIds() const;
    // The same read on the calling thread (one that already holds the folder's lock, or is the
    // queue's own), throwing what the store throws.
    [[nodiscard]] std::set<Uuid> readExecutedIds() const;
    // Throws when the file cannot be written in the queue's deadline. Both on the queue's thread.
    void recordExecuted(const std::set<Uuid>& ids) const;
    [[nodiscard]] std::filesystem::path executedFileURL() const
    {
        return container.rootDirectory / "executed_commands.json";
    }

    // Every queued command in queue order, each taken off the queue as it is read.
    [[nodiscard]] std::vector<PendingFinderCommand> dequeueAll() const;

    // "%020.6f" seconds since 1970, "_", the id, ".json".
    [[nodiscard]] static std::string fileName(const PendingFinderCommand& command);

private:
    [[nodiscard]] Drain read() const;
};

}  // namespace quorvex
