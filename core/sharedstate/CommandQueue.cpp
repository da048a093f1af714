#include "core/sharedstate/CommandQueue.hpp"

#include "core/model/CutSession.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/StateFolderThread.hpp"
#include "platform/DamagedFile.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/SerialWorker.hpp"
#include "platform/StagedFile.hpp"

#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>

namespace quorvex {

namespace fs = std::filesystem;

constexpr std::string_view logCategory = "sharedstate";

// A command carries at most the paths of a staged session (a paste of it names them all).
constexpr std::size_t maximumCommandBytes = CutSession::maximumStoredBytes;

namespace {

// Beside the queue's folder, so the folder holds nothing but commands.
constexpr std::string_view drainLockName = ".quorvex.commands-drain";

// One process at a time drains a queue: it holds the queue's drain lock from reading a command
// until no command it read is left in hand, so no command is read by two processes and run twice.
// Within the process the lock is shared. Null when another process holds it.
std::shared_ptr<const void> takeDrainLock(const DirectoryHandle& folder, const fs::path& lockFile)
{
    static std::mutex lock;
    static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<const void>> held;
    struct stat status {};
    if (::fstat(folder.descriptor(), &status) != 0) return nullptr;
    const std::lock_guard guard(lock);
    auto& known = held[{status.st_dev, status.st_ino}];
    if (auto drain = known.lock()) return drain;
    int descriptor = -1;
    try {
        descriptor = FileLocks::openOwnLockFile(lockFile, logCategory);
    } catch (const std::system_error& error) {
        // A folder no lock file can be made in cannot have its commands removed either: they are
        // read, and the running copy's record of ids runs each once.
        Log::error(logCategory, std::string("the command queue is read without its drain lock: ") + error.what());
        return std::make_shared<int>(-1);
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    std::shared_ptr<const void> drain(new int(descriptor), [](const void* held) {
        const auto* descriptor = static_cast<const int*>(held);
        ::close(*descriptor);
        delete descriptor;
    });
    known = drain;
    return drain;
}

// The queue is read and emptied off its caller's thread, so its caller (the application's main
// loop) never waits long on a frozen or stalled volume: its commands stay queued until it answers.
// It is the shared state's own thread: a queue write behind a state write stuck on the disk (which
// holds the folder's lock) gives up at once instead of waiting for that lock.
constexpr std::chrono::milliseconds queueDeadline{1000};

SerialWorker& queueWorker() { return StateFolderThread::worker(); }

// The queue's deadline, or what is left of its caller's shared one.
std::chrono::milliseconds queuePatience() { return StateFolderThread::SharedDeadline::bound(queueDeadline); }

// Runs `work` on the queue's thread, in order with its reads, for at most the queue's deadline:
// what it throws is thrown here, and a volume that does not answer in time throws ETIMEDOUT.
template <typename T>
T onQueueThread(const std::string& what, std::function<T()> work)
{
    using Outcome = std::variant<T, std::exception_ptr>;
    const auto patience = queuePatience();
    auto outcome = queueWorker().runWithin<Outcome>(patience, [work = std::move(work)]() -> Outcome {
        try {
            return work();
        } catch (...) {
            return std::current_exception();
        }
    });
    if (!outcome)
        throw std::system_error(ETIMEDOUT, std::generic_category(),
                                what + " did not answer within " + std::to_string(patience.count()) + " ms");
    if (const auto* error = std::get_if<std::exception_ptr>(&*outcome)) std::rethrow_exception(*error);
    return std::get<T>(std::move(*outcome));
}

}  // namespace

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

std::vector<CommandQueueRepository::Queued> CommandQueueRepository::pending() const { return drain().commands; }

CommandQueueRepository::Drain CommandQueueRepository::drain() const
{
    const auto patience = queuePatience();
    auto read = queueWorker().runWithin<Drain>(patience, [self = *this] { return self.read(); });
    if (read) return std::move(*read);
    Log::error(logCategory, "the command queue " + (container.rootDirectory / "commands").string() +
                                " did not answer within " + std::to_string(patience.count()) +
                                " ms (a frozen or stalled volume): its commands wait there");
    return {.commands = {}, .leftSome = true};
}

CommandQueueRepository::Drain CommandQueueRepository::read() const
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
    auto drainLock = takeDrainLock(folder, container.rootDirectory / drainLockName);
    if (!drainLock) {
        Log::error(logCategory,
                   "another process drains the command queue " + folderPath.string() + ": its commands are left to it");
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
    Drain drained;
    for (const auto& name : names) {
        struct stat status {};
        if (folder.statusOf(name, status) != 0) continue;
        // A folder is left alone; a link, FIFO or socket is nothing the extension wrote: kept
        // aside, so it stays no longer.
        if (S_ISDIR(status.st_mode)) continue;
        if (!S_ISREG(status.st_mode)) {
            DamagedFile::setAside(folderPath / name, status, logCategory, "no command file");
            continue;
        }
        const fs::path file = pinned / name;
        try {
            auto command = jsonStore.read<PendingFinderCommand>(file, maximumCommandBytes);
            if (!command) continue;
            drained.commands.push_back({std::move(*command), name, status.st_dev, status.st_ino, drainLock});
        } catch (const DecodingError& failure) {
            // Kept aside under a name the queue no longer reads, so it blocks nothing.
            DamagedFile::setAside(file, logCategory, failure.what());
        } catch (const std::exception& failure) {
            // Those behind it wait with it, so that none runs ahead of it.
            Log::error(logCategory, "a command that cannot be read now is left, with those after it: " + name + ": " +
                                        failure.what());
            drained.leftSome = true;
            break;
        }
    }
    return drained;
}

void CommandQueueRepository::remove(const Queued& queued) const
{
    // In order with the reads: a command taken off is never read again after.
    const auto removed = queueWorker().runWithin<bool>(queuePatience(), [self = *this, queued] {
        const DirectoryHandle folder = DirectoryHandle::open(self.container.commandsDirectoryURL());
        if (!folder.isOpen()) return false;
        // Removed only while its name still holds the file that was read.
        const auto there = FileIdentity::at(folder.descriptor(), queued.fileName);
        return there && there->device == queued.device && there->inode == queued.inode &&
               folder.removeFile(queued.fileName) == 0;
    });
    if (!removed)
        Log::info(logCategory, "the command " + queued.fileName + " is taken off the queue once its volume answers");
}

CommandQueueRepository::Queued CommandQueueRepository::put(const PendingFinderCommand& command) const
{
    return onQueueThread<Queued>("the command queue", [self = *this, command] {
        const auto name = fileName(command);
        const auto file = self.container.commandsDirectoryURL() / name;
        self.jsonStore.write(command, file, maximumCommandBytes);
        struct stat status {};
        if (::stat(file.c_str(), &status) != 0) throw std::system_error(errno, std::generic_category(), file.native());
        return Queued{command, name, status.st_dev, status.st_ino, nullptr};
    });
}

std::set<Uuid> CommandQueueRepository::executedIds() const
{
    try {
        return onQueueThread<std::set<Uuid>>("the record of the commands run",
                                             [self = *this] { return self.readExecutedIds(); });
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the ids of the commands run before cannot be read: ") + error.what());
    }
    return {};
}

std::set<Uuid> CommandQueueRepository::readExecutedIds() const
{
    std::set<Uuid> ids;
    const auto stored = jsonStore.read<std::vector<std::string>>(executedFileURL());
    for (const auto& text : stored.value_or(std::vector<std::string>{}))
        if (const auto id = Uuid::parse(text)) ids.insert(*id);
    return ids;
}

void CommandQueueRepository::recordExecuted(const std::set<Uuid>& ids) const
{
    std::vector<std::string> texts;
    texts.reserve(ids.size());
    for (const auto& id : ids) texts.push_back(id.uuidString());
    (void)onQueueThread<bool>("the record of the commands run", [self = *this, texts = std::move(texts)] {
        self.jsonStore.write(texts, self.executedFileURL());
        return true;
    });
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
