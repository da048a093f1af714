#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// How ApplicationInstance::deliverURL waits for an application it started.
struct ApplicationLaunchWait {
    int attempts = 200;
    std::chrono::milliseconds interval{50};
    std::function<void(std::chrono::milliseconds)> sleep;  // the real sleep when empty
};

// What the running instance grants each connection. A connection over any limit is closed
// and its bytes dropped, so no peer can hold up the others, the event loop or much memory.
struct ApplicationInstanceLimits {
    std::chrono::milliseconds deadline{2000};  // from acceptance until the sender shuts its side
    std::size_t maximumBytes = 64 * 1024;      // everything one connection sends, NULs included
    std::size_t maximumMessages = 256;         // messages one connection sends
    std::size_t maximumConnections = 256;      // unfinished at once; a newer one closes the oldest
    // The most messages one call of receive() hands over; the rest wait for the next calls, so a
    // flood is worked off over many turns of the owner's loop, between which others are heard.
    std::size_t messagesPerTurn = 32;
    // From the end of a connection until its receipt goes even though the owner has not
    // acknowledged its messages (stuck on a frozen disk, or a flood before them), so no sender
    // waits long for either.
    std::chrono::milliseconds receiptDeadline{1500};
    bool operator==(const ApplicationInstanceLimits&) const = default;
};

// The one running copy of the application, per user, machine and IPC namespace. The running copy
// holds an exclusive flock on userLockPath() in the user's data folder, where no other user can
// move or take it, so that two starts that found different runtime folders still make one running
// copy; and one on "<namespace>.app.lock" in the runtime folder, and listens on
// "<namespace>.app.sock" for messages (URLs, or "reopen") from later starts and from the
// extension; only peers of the same user are heard. POSIX only: the extension links it too.
class ApplicationInstance {
public:
    // What a later start sends when it was given no argument at all.
    static constexpr std::string_view reopenMessage = "reopen";

    [[nodiscard]] static std::filesystem::path lockPath(std::string_view ipcNamespace);
    // "<data home>/quorvex/<namespace>.instance-<machine>.lock"; where no file can be made there,
    // the lock is taken on its folder (or the home folder) instead.
    [[nodiscard]] static std::filesystem::path userLockPath(std::string_view ipcNamespace);
    [[nodiscard]] static std::filesystem::path socketPath(std::string_view ipcNamespace);

    // Whether some process holds either lock (this one included).
    [[nodiscard]] static bool isRunning(std::string_view ipcNamespace);

    // Becomes the running instance: takes the lock and listens on a fresh socket (one left by a
    // killed instance is replaced). What stands at either name and is no lock file or socket of
    // ours (a FIFO, a folder, a link) is set aside like a damaged file. Null when another process
    // holds the lock. Throws std::system_error when the runtime folder or the socket cannot be had.
    [[nodiscard]] static std::unique_ptr<ApplicationInstance> claim(std::string_view ipcNamespace,
                                                                    const ApplicationInstanceLimits& limits = {});

    ~ApplicationInstance();
    ApplicationInstance(const ApplicationInstance&) = delete;
    ApplicationInstance& operator=(const ApplicationInstance&) = delete;

    // For the owner's event loop to watch: readable whenever receive() has work (a connection
    // waits, a peer sent bytes, a deadline passed).
    [[nodiscard]] int listeningDescriptor() const;

    // Does the work that is ready without ever blocking, and returns messages of the connections
    // that finished (the sender shut its side), in the order they finished. At most
    // `messagesPerTurn` messages come back per call; a message equal to one still waiting is not
    // added again. A peer of another user is dropped at once, one over the limits when it passes
    // them. What is left stays ready on listeningDescriptor() for the next call.
    [[nodiscard]] std::vector<std::string> receive();
    // Sends the receipt to every connection whose messages receive() has all handed over: the
    // owner has handled them (kept what must outlive it). A connection not acknowledged within
    // `receiptDeadline` of its end gets its receipt anyway.
    void acknowledge();

    // Sends messages to the running instance and waits for its receipt; false when none runs or
    // it did not answer (also when they pass its limits). A message is any bytes but NUL.
    [[nodiscard]] static bool send(std::string_view ipcNamespace, const std::vector<std::string>& messages);

    // Hands the URL to the running instance; when none runs, starts `executable` detached with
    // only `wakeURL` as argument (never the URL itself: it may carry a token), waits until it
    // listens and then sends the URL. False when it cannot be delivered.
    [[nodiscard]] static bool deliverURL(std::string_view ipcNamespace, const std::string& url,
                                         const std::filesystem::path& executable, const std::string& wakeURL,
                                         const ApplicationLaunchWait& wait = {});

    // Starts a program fully detached (own session, no open files but the standard ones on
    // /dev/null); false when it cannot be started. Arguments go as a list, never through a shell.
    [[nodiscard]] static bool spawnDetached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments,
                                            const std::filesystem::path& workingDirectory = {});

private:
    struct Listener;
    ApplicationInstance(int userLock, int lock, std::unique_ptr<Listener> listener);
    int userLock_ = -1;
    int lock_ = -1;
    std::unique_ptr<Listener> listener_;
};

}  // namespace quorvex
