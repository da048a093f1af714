#include "platform/ApplicationInstance.hpp"

#include "platform/DamagedFile.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "platform/UserDirectories.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "platform";
constexpr char receipt = '\x06';
constexpr int receiptTimeoutMilliseconds = 5000;
// Work done in one call of receive(), so a flood is served over several turns of the loop.
constexpr int eventsPerTurn = 64;
constexpr int acceptsPerTurn = 64;
// Bytes of received messages waiting to be handed over; a connection that would pass it is
// dropped without a receipt, so a sustained flood costs memory no more than this.
constexpr std::size_t waitingBytesLimit = 16 * 1024 * 1024;

[[noreturn]] void fail(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = other.release();
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool socketAddress(const fs::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const auto& text = path.native();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Waits until the descriptor is readable; false on timeout or error.
bool waitReadable(int fd, int milliseconds)
{
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const auto written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool samePeerUser(int connection)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::geteuid();
}

// The NUL-terminated messages in what a peer sent; bytes after the last NUL are no message.
std::vector<std::string> splitMessages(const std::string& bytes)
{
    std::vector<std::string> messages;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        messages.push_back(bytes.substr(start, end - start));
    return messages;
}

// The lock file, open for writing; anything else at its name was not made by any instance.
Descriptor openLockFile(const fs::path& file) { return Descriptor(FileLocks::openOwnLockFile(file, logCategory)); }

// Whether some process holds the lock at `file` (this one included).
bool isLockHeld(const fs::path& file)
{
    Descriptor lock(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (lock.get() < 0) return false;
    struct stat status {};
    // Only an instance's lock file counts (and a FIFO in its place must not be waited on).
    if (::fstat(lock.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // A fresh open file description conflicts even with a lock this process holds itself.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

// The user's lock, open: its file, or when none can be made there (a read-only or full volume)
// the folder that holds it, else the home folder, which no other user can move or take either.
Descriptor openUserLock(const fs::path& file)
{
    PrivateFolder::make(file.parent_path());
    try {
        return openLockFile(file);
    } catch (const std::system_error& error) {
        Log::error(logCategory, std::string("the instance lock is taken on its folder: ") + error.what());
    }
    for (const auto& folder : {file.parent_path(), UserDirectories::home()}) {
        Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat status {};
        if (descriptor.get() >= 0 && ::fstat(descriptor.get(), &status) == 0 && status.st_uid == ::geteuid())
            return descriptor;
    }
    fail(EACCES, "no instance lock can be had at " + file.string());
}

// Clears the socket's name for bind: a socket there was left by an instance that no longer holds
// the lock and goes; anything else is set aside.
void clearSocketName(const fs::path& file)
{
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) fail(errno, "cannot examine " + file.string());
        return;
    }
    if (S_ISSOCK(status.st_mode)) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail(errno, "cannot remove " + file.string());
    } else if (!DamagedFile::setAside(file, status, logCategory, "no socket")) {
        fail(EEXIST, "cannot set aside " + file.string());
    }
}

// Received messages not yet handed over, oldest first; one equal to a message already waiting
// is not added again (a second "reopen" or wake-up asks for nothing the first does not).
class WaitingMessages {
public:
    [[nodiscard]] bool empty() const { return order_.empty(); }
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

    // How many were added.
    std::size_t add(std::vector<std::string> messages)
    {
        std::size_t added = 0;
        for (auto& message : messages) {
            if (!waiting_.insert(message).second) continue;
            bytes_ += message.size();
            order_.push_back(std::move(message));
            ++added;
        }
        return added;
    }

    // Up to `count` of the oldest.
    std::vector<std::string> take(std::size_t count)
    {
        std::vector<std::string> taken;
        while (!order_.empty() && taken.size() < count) {
            waiting_.erase(order_.front());
            bytes_ -= order_.front().size();
            taken.push_back(std::move(order_.front()));
            order_.pop_front();
        }
        return taken;
    }

private:
    std::deque<std::string> order_;
    std::unordered_set<std::string> waiting_;
    std::size_t bytes_ = 0;
};

// Finished connections, until their receipt goes: when the owner acknowledges their messages,
// or at their deadline from a thread of its own, since the owner may be stuck on the disk or
// behind a flood meanwhile. Each is held with how many messages must have been handed over
// before it can be acknowledged; both that and the deadlines grow in the order they are held.
class Receipts {
public:
    using Clock = std::chrono::steady_clock;

    Receipts() : thread_([this] { run(); }) {}
    ~Receipts()
    {
        {
            const std::lock_guard guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Receipts(const Receipts&) = delete;
    Receipts& operator=(const Receipts&) = delete;

    void hold(Descriptor connection, std::uint64_t handedOverAt, Clock::time_point due)
    {
        {
            const std::lock_guard guard(lock_);
            held_.push_back({std::move(connection), handedOverAt, due});
        }
        changed_.notify_all();
    }

    void answerHandedOver(std::uint64_t handedOver)
    {
        const std::lock_guard guard(lock_);
        answerWhile([handedOver](const Held& held) { return held.handedOverAt <= handedOver; });
    }

private:
    struct Held {
        Descriptor connection;
        std::uint64_t handedOverAt;
        Clock::time_point due;
    };

    template <typename Predicate>
    void answerWhile(Predicate answered)
    {
        for (; !held_.empty() && answered(held_.front()); held_.pop_front())
            (void)::send(held_.front().connection.get(), &receipt, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void run()
    {
        std::unique_lock guard(lock_);
        while (!stopping_) {
            if (held_.empty()) changed_.wait(guard);
            else changed_.wait_until(guard, held_.front().due);
            const auto now = Clock::now();
            answerWhile([now](const Held& held) { return held.due <= now; });
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Held> held_;
    bool stopping_ = false;
    std::thread thread_;
};

bool watch(int poller, int fd, std::uint64_t key)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

// Every connection is read without blocking as its bytes come, under the limits; one epoll
// descriptor stands for the listening socket, the connections and a timer for the earliest
// deadline, so the owner watches a single descriptor.
struct ApplicationInstance::Listener {
    using Clock = std::chrono::steady_clock;
    struct Connection {
        Descriptor socket;
        Clock::time_point deadline;
        std::string bytes;
    };
    static constexpr std::uint64_t listenerKey = 0;
    static constexpr std::uint64_t timerKey = 1;

    ApplicationInstanceLimits limits;
    Descriptor socket;
    Descriptor poller;
    Descriptor timer;
    // By arrival, which is also the order of the deadlines.
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t nextKey = timerKey + 1;
    WaitingMessages waiting;
    // Messages ever added to and taken from `waiting`: a finished connection's are all handed
    // over once as many were taken as had been added when it finished.
    std::uint64_t added = 0;
    std::uint64_t taken = 0;
    Receipts receipts;

    void acceptWaiting()
    {
        for (int accepted = 0; accepted < acceptsPerTurn; ++accepted) {
            Descriptor connection(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (connection.get() < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    Log::error(logCategory, std::string("cannot accept a connection: ") + std::strerror(errno));
                return;
            }
            if (!samePeerUser(connection.get())) {
                Log::error(logCategory, "refused a connection from another user");
                continue;
            }
            if (connections.size() >= limits.maximumConnections)
                drop(connections.begin(), "too many connections at once");
            const auto key = nextKey++;
            if (!watch(poller.get(), connection.get(), key)) {
                Log::error(logCategory, std::string("cannot watch a connection: ") + std::strerror(errno));
                continue;
            }
            connections.emplace(key, Connection{std::move(connection), Clock::now() + limits.deadline, {}});
        }
    }

    // Reads what the peer sent so far; when it has shut its side, its messages wait their turn.
    void readFrom(std::map<std::uint64_t, Connection>::iterator entry)
    {
        auto& connection = entry->second;
        char chunk[16384];
        for (;;) {
            // One byte over the limit is enough to know.
            const auto room = std::min(sizeof chunk, limits.maximumBytes + 1 - connection.bytes.size());
            const auto count = ::recv(connection.socket.get(), chunk, room, 0);
            if (count < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) drop(entry, std::strerror(errno));
                return;
            }
            if (count == 0) break;
            connection.bytes.append(chunk, static_cast<std::size_t>(count));
            if (connection.bytes.size() > limits.maximumBytes) {
                drop(entry, "more than " + std::to_string(limits.maximumBytes) + " bytes");
                return;
            }
        }
        auto messages = splitMessages(connection.bytes);
        if (messages.size() > limits.maximumMessages) {
            drop(entry, "more than " + std::to_string(limits.maximumMessages) + " messages");
            return;
        }
        if (waiting.bytes() + connection.bytes.size() > waitingBytesLimit) {
            drop(entry, "too many messages wait already");
            return;
        }
        // Nothing to answer for a peer that sent no message. One that did waits for its receipt
        // unwatched: its shut side would otherwise wake the loop on every turn.
        if (!messages.empty()) {
            (void)::epoll_ctl(poller.get(), EPOLL_CTL_DEL, connection.socket.get(), nullptr);
            added += waiting.add(std::move(messages));
            receipts.hold(std::move(connection.socket), added, Clock::now() + limits.receiptDeadline);
        }
        connections.erase(entry);
    }

    void drop(std::map<std::uint64_t, Connection>::iterator entry, const std::string& why)
    {
        Log::error(logCategory, "dropped a connection to the running instance and " +
                                    std::to_string(entry->second.bytes.size()) + " bytes it sent: " + why);
        connections.erase(entry);
    }

    void dropExpired()
    {
        const auto now = Clock::now();
        while (!connections.empty() && connections.begin()->second.deadline <= now)
            drop(connections.begin(), "not finished within " + std::to_string(limits.deadline.count()) + " ms");
    }

    // Sets the timer to the earliest deadline, or to now while messages wait their turn, or
    // stops it when there is nothing to do.
    void armTimer()
    {
        itimerspec setting{};
        if (!waiting.empty() || !connections.empty()) {
            const auto left = waiting.empty() ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    connections.begin()->second.deadline - Clock::now())
                                              : std::chrono::nanoseconds(0);
            // A zero setting would stop the timer instead of firing it at once.
            const auto wait = std::max(left, std::chrono::nanoseconds(1));
            setting.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
            setting.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        }
        if (::timerfd_settime(timer.get(), 0, &setting, nullptr) != 0)
            Log::error(logCategory, std::string("cannot set the connection timer: ") + std::strerror(errno));
    }

    std::vector<std::string> receive()
    {
        epoll_event events[eventsPerTurn];
        int count;
        while ((count = ::epoll_wait(poller.get(), events, eventsPerTurn, 0)) < 0 && errno == EINTR) {}
        for (int i = 0; i < count; ++i) {
            const auto key = events[i].data.u64;
            if (key == listenerKey) {
                acceptWaiting();
            } else if (key == timerKey) {
                std::uint64_t expirations = 0;
                (void)!::read(timer.get(), &expirations, sizeof expirations);
            } else if (const auto entry = connections.find(key); entry != connections.end()) {
                readFrom(entry);
            }
        }
        dropExpired();
        auto received = waiting.take(limits.messagesPerTurn);
        taken += received.size();
        armTimer();
        return received;
    }
};

fs::path ApplicationInstance::lockPath(std::string_view ipcNamespace)
{
    return RuntimeDirectory::path() / RuntimeDirectory::fileName(std::string(ipcNamespace) + ".app.lock");
}

fs::path ApplicationInstance::socketPath(std::string_view ipcNamespace)
{
    return RuntimeDirectory::path() / RuntimeDirectory::fileName(std::string(ipcNamespace) + ".app.sock");
}

fs::path ApplicationInstance::userLockPath(std::string_view ipcNamespace)
{
    return UserDirectories::dataHome() / "quorvex" /
           RuntimeDirectory::fileName(std::string(ipcNamespace) + ".instance-" + RuntimeDirectory::machineName() +
                                      ".lock");
}

bool ApplicationInstance::isRunning(std::string_view ipcNamespace)
{
    return isLockHeld(userLockPath(ipcNamespace)) || isLockHeld(lockPath(ipcNamespace));
}

std::unique_ptr<ApplicationInstance> ApplicationInstance::claim(std::string_view ipcNamespace,
                                                                const ApplicationInstanceLimits& limits)
{
    // First the user's own lock: a start that found another runtime folder is no second copy.
    Descriptor userLock = openUserLock(userLockPath(ipcNamespace));
    if (::flock(userLock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        fail(errno, "cannot lock " + userLockPath(ipcNamespace).string());
    }
    const auto lockFile = lockPath(ipcNamespace);
    Descriptor lock = openLockFile(lockFile);
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return nullptr;
        fail(errno, "cannot lock " + lockFile.string());
    }
    // The pid, for people and tests looking at the folder; the lock is what counts.
    const auto pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock.get(), 0) != 0 || ::pwrite(lock.get(), pid.data(), pid.size(), 0) < 0)
        fail(errno, "cannot write " + lockFile.string());

    const auto socketFile = socketPath(ipcNamespace);
    sockaddr_un address{};
    if (!socketAddress(socketFile, address)) fail(ENAMETOOLONG, "socket path too long: " + socketFile.string());
    auto listener = std::make_unique<Listener>();
    listener->limits = limits;
    listener->socket = Descriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener->socket.get() < 0) fail(errno, "cannot create a socket");
    clearSocketName(socketFile);
    if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(errno, "cannot bind " + socketFile.string());
    // The folder is private already; the socket is too, whatever the umask.
    if (::chmod(socketFile.c_str(), 0600) != 0) fail(errno, "cannot make " + socketFile.string() + " private");
    if (::listen(listener->socket.get(), SOMAXCONN) != 0) fail(errno, "cannot listen on " + socketFile.string());

    listener->poller = Descriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (listener->poller.get() < 0) fail(errno, "cannot create an epoll descriptor");
    listener->timer = Descriptor(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (listener->timer.get() < 0) fail(errno, "cannot create a timer");
    if (!watch(listener->poller.get(), listener->socket.get(), Listener::listenerKey) ||
        !watch(listener->poller.get(), listener->timer.get(), Listener::timerKey))
        fail(errno, "cannot watch the socket");
    return std::unique_ptr<ApplicationInstance>(
        new ApplicationInstance(userLock.release(), lock.release(), std::move(listener)));
}

ApplicationInstance::ApplicationInstance(int userLock, int lock, std::unique_ptr<Listener> listener)
    : userLock_(userLock), lock_(lock), listener_(std::move(listener))
{
}

ApplicationInstance::~ApplicationInstance()
{
    listener_.reset();
    ::close(lock_);
    ::close(userLock_);
}

int ApplicationInstance::listeningDescriptor() const { return listener_->poller.get(); }

std::vector<std::string> ApplicationInstance::receive() { return listener_->receive(); }

void ApplicationInstance::acknowledge() { listener_->receipts.answerHandedOver(listener_->taken); }

bool ApplicationInstance::send(std::string_view ipcNamespace, const std::vector<std::string>& messages)
{
    if (messages.empty()) return true;
    sockaddr_un address{};
    if (!socketAddress(socketPath(ipcNamespace), address)) return false;
    Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return false;
    // A socket left by a killed instance refuses the connection.
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    for (const auto& message : messages) {
        if (message.find('\0') != std::string::npos) return false;
        if (!writeAll(connection.get(), message.c_str(), message.size() + 1)) return false;
    }
    ::shutdown(connection.get(), SHUT_WR);
    if (!waitReadable(connection.get(), receiptTimeoutMilliseconds)) return false;
    char answer = 0;
    return ::recv(connection.get(), &answer, 1, 0) == 1 && answer == receipt;
}

bool ApplicationInstance::deliverURL(std::string_view ipcNamespace, const std::string& url, const fs::path& executable,
                                     const std::string& wakeURL, const ApplicationLaunchWait& wait)
{
    if (send(ipcNamespace, {url})) return true;
    if (!isRunning(ipcNamespace) && !spawnDetached(executable, {wakeURL})) return false;
    const auto sleep =
        wait.sleep ? wait.sleep : [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    for (int attempt = 0; attempt < wait.attempts; ++attempt) {
        sleep(wait.interval);
        if (send(ipcNamespace, {url})) return true;
    }
    return false;
}

bool ApplicationInstance::spawnDetached(const fs::path& program, const std::vector<std::string>& arguments,
                                        const fs::path& workingDirectory)
{
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Spawned, never forked: a fork of a large caller (a file manager showing thousands of files)
    // copies its page tables and makes it fault on every page it writes afterwards, seconds of
    // its time; posix_spawn shares the memory until the program runs.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    const std::string directory = workingDirectory.string();
    bool prepared =
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    sigset_t signals;
    sigemptyset(&signals);
    prepared = prepared && posix_spawnattr_setsigmask(&attributes, &signals) == 0;
    sigfillset(&signals);
    prepared = prepared && posix_spawnattr_setsigdefault(&attributes, &signals) == 0;
    if (!directory.empty())
        prepared = prepared && posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) == 0;
    for (const int standard : {0, 1, 2})
        prepared = prepared && posix_spawn_file_actions_addopen(&actions, standard, "/dev/null", O_RDWR, 0) == 0;
    prepared = prepared && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    pid_t child = -1;
    const bool spawned = prepared && ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (!spawned) return false;
    // Reaped when it ends, so it never lingers as a zombie of the caller.
    std::thread([child] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

}  // namespace quorvex
