#include "core/sharedstate/CommandQueue.hpp"

#include "core/model/CutSession.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace quorvex {

namespace fs = std::filesystem;

constexpr std::string_view logCategory = "sharedstate";

// A command carries at most the paths of a staged session (a paste of it names them all).
constexpr std::size_t maximumCommandBytes = CutSession::maximumStoredBytes;

std::string CommandQueueRepository::fileName(const PendingFinderCommand& command)
{
    // Whole microseconds in integers, so no rounding of a double can put two commands out of order.
    const auto micros = std::chrono::round<std::chrono::microseconds>(command.createdAt.time_since_epoch()).count();
    const long long seconds = micros / 1'000'000;
    const long long fraction = micros % 1'000'000;
    char stamp[48];
    if (micros >= 0) std::snprintf(stamp, sizeof stamp, "%013lld.%06lld", seconds, fraction);
    else std::snprintf(stamp, sizeof stamp, "%020.6f", static_cast<double>(micros) / 1e6);
    return std::string(stamp) + "_" + command.id.uuidString() + ".json";
}

PendingFinderCommand CommandQueueRepository::enqueue(FinderCommandAction action) const
{
    PendingFinderCommand command(std::move(action));
    jsonStore.write(command, container.commandsDirectoryURL() / fileName(command), maximumCommandBytes);
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::commandQueued());
    return command;
}

std::vector<CommandQueueRepository::Queued> CommandQueueRepository::pending() const
{
    const fs::path folderPath = container.commandsDirectoryURL();
    // Pinned, never through a link: a link swapped in for the folder must not make the queue read
    // another folder's files.
    const DirectoryHandle folder = DirectoryHandle::open(folderPath);
    if (!folder.isOpen()) {
        Log::error(logCategory,
                   "cannot open the command queue " + folderPath.string() + ": " + std::strerror(folder.error()));
        return {};
    }
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::dup(folder.descriptor()));
    if (listing == nullptr) {
        Log::error(logCategory, "cannot list the command queue: " + std::string(std::strerror(errno)));
        return {};
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(".") && name.ends_with(".json")) names.emplace_back(name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());

    // The folder's files reached through its descriptor.
    const fs::path pinned = pinnedPath(folder.descriptor());
    std::vector<Queued> commands;
    for (const auto& name : names) {
        // A link, folder or FIFO is nothing the extension wrote: left alone.
        struct stat status {};
        if (folder.statusOf(name, status) != 0 || !S_ISREG(status.st_mode)) continue;
        const fs::path file = pinned / name;
        try {
            auto command = jsonStore.read<PendingFinderCommand>(file, maximumCommandBytes);
            if (!command) continue;
            commands.push_back({std::move(*command), name, status.st_dev, status.st_ino});
        } catch (const DecodingError& failure) {
            // Kept aside under a name the queue no longer reads, so it blocks nothing.
            DamagedFile::setAside(file, logCategory, failure.what());
        } catch (const std::exception& failure) {
            // Those behind it wait with it, so that none runs ahead of it.
            Log::error(logCategory, "a command that cannot be read now is left, with those after it: " + name + ": " +
                                        failure.what());
            break;
        }
    }
    return commands;
}

void CommandQueueRepository::remove(const Queued& queued) const
{
    const DirectoryHandle folder = DirectoryHandle::open(container.commandsDirectoryURL());
    if (!folder.isOpen()) return;
    // Removed only while its name still holds the file that was read.
    const auto there = FileIdentity::at(folder.descriptor(), queued.fileName);
    if (there && there->device == queued.device && there->inode == queued.inode)
        (void)folder.removeFile(queued.fileName);
}

std::vector<PendingFinderCommand> CommandQueueRepository::dequeueAll() const
{
    std::vector<PendingFinderCommand> commands;
    for (auto& queued : pending()) {
        remove(queued);
        commands.push_back(std::move(queued.command));
    }
    return commands;
}

}  // namespace quorvex
