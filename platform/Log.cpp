#include "platform/Log.hpp"

#include "platform/Bundle.hpp"

#include <paths.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <string>
#include <utility>

namespace quorvex::Log {

namespace {

constexpr std::string_view fallbackIdentifier = "io.quorvex";

std::mutex sinkMutex;
Sink installedSink;  // guarded by sinkMutex

int priorityOf(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::error: return LOG_ERR;
    }
    return LOG_ERR;
}

// openlog keeps the pointer, so the text must outlive every later message.
const std::string& ident()
{
    static const auto* text = new std::string(identifier());
    return *text;
}

// Looked at for every line: a container or a test machine may have no syslog daemon, or get one later.
bool systemLogListens()
{
    struct stat socket {};
    return ::stat(_PATH_LOG, &socket) == 0 && S_ISSOCK(socket.st_mode);
}

void writeToSyslog(LogLevel level, std::string_view category, std::string_view message)
{
    std::string line;
    line.reserve(category.size() + 2 + message.size());
    line.append(category).append(": ").append(message);
    if (!systemLogListens()) {
        // syslog would drop the line; standard error keeps it, whole in one write.
        const auto text = ident() + "[" + std::to_string(::getpid()) + "]: " + line + "\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        return;
    }
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(ident().c_str(), LOG_PID, LOG_USER); });
    // The message is data, never a format.
    ::syslog(priorityOf(level), "%s", line.c_str());
}

// Folders pinned by descriptor are reached as "/proc/self/fd/N/<name>"; a person reading the log
// needs the folder's own path, which the descriptor still names while the message is written.
std::string withFolderNames(std::string_view message)
{
    static constexpr std::string_view prefix = "/proc/self/fd/";
    std::string text;
    std::size_t done = 0;
    for (auto at = message.find(prefix); at != std::string_view::npos; at = message.find(prefix, done)) {
        auto end = at + prefix.size();
        while (end < message.size() && std::isdigit(static_cast<unsigned char>(message[end]))) ++end;
        text.append(message.substr(done, at - done));
        done = end;
        char target[4096];
        const auto link = std::string(message.substr(at, end - at));
        const auto length = end > at + prefix.size() ? ::readlink(link.c_str(), target, sizeof target) : -1;
        if (length > 0 && target[0] == '/') text.append(target, static_cast<std::size_t>(length));
        else text.append(link);
    }
    if (done == 0) return std::string(message);
    text.append(message.substr(done));
    return text;
}

}  // namespace

void debug(std::string_view category, std::string_view message) { write(LogLevel::debug, category, message); }

void info(std::string_view category, std::string_view message) { write(LogLevel::info, category, message); }

void error(std::string_view category, std::string_view message) { write(LogLevel::error, category, message); }

void write(LogLevel level, std::string_view category, std::string_view message)
{
    Sink sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = installedSink;
    }
    const auto named = withFolderNames(message);
    if (sink) sink(level, category, named);
    else writeToSyslog(level, category, named);
}

std::string identifier()
{
    auto identifier = Bundle::main().infoString("CFBundleIdentifier");
    if (!identifier || identifier->empty()) return std::string(fallbackIdentifier);
    return std::move(*identifier);
}

ScopedSink::ScopedSink(Sink sink)
{
    std::lock_guard lock(sinkMutex);
    previous_ = std::exchange(installedSink, std::move(sink));
}

ScopedSink::~ScopedSink()
{
    std::lock_guard lock(sinkMutex);
    installedSink = std::move(previous_);
}

void currentException(std::string_view category, std::string_view what) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& exception) {
            error(category, std::string(what) + ": " + exception.what());
        } catch (...) {
            error(category, std::string(what) + ": unknown error");
        }
    } catch (...) {
        // Logging itself failed; there is nowhere left to report to.
    }
}

}  // namespace quorvex::Log
