#include "platform/ApplicationInstance.hpp"

#include "platform/RuntimeDirectory.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr char receipt = '\x06';
constexpr int peerTimeoutMilliseconds = 1000;
constexpr int receiptTimeoutMilliseconds = 5000;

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
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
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

// Reads one peer's NUL-terminated messages until it shuts its side; empty on a stall.
std::vector<std::string> readMessages(int connection)
{
    std::string buffer;
    char chunk[4096];
    for (;;) {
        if (!waitReadable(connection, peerTimeoutMilliseconds)) return {};
        const auto count = ::recv(connection, chunk, sizeof chunk, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        if (count == 0) break;
        buffer.append(chunk, static_cast<std::size_t>(count));
    }
    std::vector<std::string> messages;
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1)
        messages.push_back(buffer.substr(start, end - start));
    return messages;
}

}  // namespace

fs::path ApplicationInstance::lockPath(std::string_view ipcNamespace)
{
    return RuntimeDirectory::path() / RuntimeDirectory::fileName(std::string(ipcNamespace) + ".app.lock");
}

fs::path ApplicationInstance::socketPath(std::string_view ipcNamespace)
{
    return RuntimeDirectory::path() / RuntimeDirectory::fileName(std::string(ipcNamespace) + ".app.sock");
}

bool ApplicationInstance::isRunning(std::string_view ipcNamespace)
{
    Descriptor lock(::open(lockPath(ipcNamespace).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (lock.get() < 0) return false;
    // A fresh open file description conflicts even with a lock this process holds itself.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

std::unique_ptr<ApplicationInstance> ApplicationInstance::claim(std::string_view ipcNamespace)
{
    const auto lockFile = lockPath(ipcNamespace);
    Descriptor lock(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) fail(errno, "cannot open " + lockFile.string());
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
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (listener.get() < 0) fail(errno, "cannot create a socket");
    // Whatever lies there was left by an instance that no longer holds the lock.
    if (::unlink(socketFile.c_str()) != 0 && errno != ENOENT) fail(errno, "cannot remove " + socketFile.string());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail(errno, "cannot bind " + socketFile.string());
    if (::listen(listener.get(), 16) != 0) fail(errno, "cannot listen on " + socketFile.string());
    return std::unique_ptr<ApplicationInstance>(new ApplicationInstance(lock.release(), listener.release()));
}

ApplicationInstance::~ApplicationInstance()
{
    ::close(listener_);
    ::close(lock_);
}

std::vector<std::string> ApplicationInstance::receive()
{
    std::vector<std::string> received;
    for (;;) {
        Descriptor connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.get() < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;  // EAGAIN: nobody else waits
        }
        if (!samePeerUser(connection.get())) continue;
        auto messages = readMessages(connection.get());
        if (messages.empty()) continue;
        (void)writeAll(connection.get(), &receipt, 1);
        for (auto& message : messages) received.push_back(std::move(message));
    }
    return received;
}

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
    const auto sleep = wait.sleep ? wait.sleep : [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    for (int attempt = 0; attempt < wait.attempts; ++attempt) {
        sleep(wait.interval);
        if (send(ipcNamespace, {url})) return true;
    }
    return false;
}

bool ApplicationInstance::spawnDetached(const fs::path& program, const std::vector<std::string>& arguments,
                                        const fs::path& workingDirectory)
{
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string directory = workingDirectory.string();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        int error = 0;
        if (!directory.empty() && ::chdir(directory.c_str()) != 0) error = errno;
        if (error == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (null > 2) ::close(null);
            }
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execv(argv[0], argv.data());
            error = errno;
        }
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t count;
    while ((count = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // End of file without a report: the program was executed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && count == 0;
}

}  // namespace quorvex
