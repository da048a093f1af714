#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvex {

enum class LogLevel { debug, info, error };

// The system log: syslog under the main bundle's identifier ("io.quorvex" without a bundle),
// one line per message, prefixed with its category, a short name of the subsystem that speaks
// ("transfer", "sharedstate"). For failures that are handled but should not pass unseen. Where
// no system log listens, the lines go to standard error instead.
namespace Log {

void debug(std::string_view category, std::string_view message);
void info(std::string_view category, std::string_view message);
void error(std::string_view category, std::string_view message);
void write(LogLevel level, std::string_view category, std::string_view message);
// Inside a catch block: logs "<what>: <the exception's text>" as an error. Never throws.
void currentException(std::string_view category, std::string_view what) noexcept;

// The main bundle's CFBundleIdentifier, else "io.quorvex". Syslog takes it as the ident at the
// first message and keeps it for the life of the process.
[[nodiscard]] std::string identifier();

// Where messages go instead of syslog while a test watches them.
using Sink = std::function<void(LogLevel level, std::string_view category, std::string_view message)>;

// Puts a sink in place for the life of the object and restores the previous one after.
class ScopedSink {
public:
    explicit ScopedSink(Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    Sink previous_;
};

}  // namespace Log

}  // namespace quorvex
