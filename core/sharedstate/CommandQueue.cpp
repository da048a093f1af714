#include "core/sharedstate/CommandQueue.hpp"

#include "core/sharedstate/DarwinNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace quorvex {

namespace fs = std::filesystem;

std::string CommandQueueRepository::fileName(const PendingFinderCommand& command)
{
    // Whole microseconds in integers, so no rounding of a double can put two commands out of order.
    const auto micros =
        std::chrono::round<std::chrono::microseconds>(command.createdAt.time_since_epoch()).count();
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
    jsonStore.write(command, container.commandsDirectoryURL() / fileName(command));
    DarwinNotifier::post(QuorvexIdentifiers::DarwinNotification::commandQueued());
    return command;
}

std::vector<PendingFinderCommand> CommandQueueRepository::dequeueAll() const
{
    std::vector<fs::path> files;
    try {
        for (const auto& entry : fs::directory_iterator(container.commandsDirectoryURL())) {
            const auto name = entry.path().filename().native();
            if (name.starts_with(".") || entry.path().extension() != ".json") continue;
            // A folder is nothing the extension wrote; leave it alone rather than delete a tree.
            std::error_code error;
            if (entry.is_directory(error) && !entry.is_symlink(error)) continue;
            files.push_back(entry.path());
        }
    } catch (const std::exception& failure) {
        Log::error("sharedstate", std::string("cannot list the command queue: ") + failure.what());
        return {};
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });

    std::vector<PendingFinderCommand> commands;
    for (const auto& file : files) {
        try {
            // A command is a few paths; anything near this size is no command of ours.
            constexpr std::size_t maximumCommandBytes = 1024 * 1024;
            if (auto command = jsonStore.read<PendingFinderCommand>(file, maximumCommandBytes))
                commands.push_back(std::move(*command));
        } catch (const std::exception& failure) {
            // A command that cannot be read is dropped with its file, or it would block the queue.
            Log::error("sharedstate", "dropped an unreadable command " + file.filename().string() + ": " + failure.what());
        }
        std::error_code error;
        fs::remove(file, error);
    }
    return commands;
}

}  // namespace quorvex
