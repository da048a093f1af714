#pragma once

#include "app/platform/WindowActivation.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace quorvex {

class ApplicationInstance;

// What a start of the program was given on its command line.
struct LaunchArguments {
    std::vector<std::string> urls;  // every argument that is not an option
    bool hasOptions = false;        // "--background" and the like
    bool operator==(const LaunchArguments&) const = default;

    [[nodiscard]] static LaunchArguments parse(const std::vector<std::string>& arguments);
    // What a later start tells the running instance: its URLs, or "reopen" when it was given
    // nothing at all (an option alone is no request to show a window), each after the token its
    // launcher gave it, so the window that answers may come to the front.
    [[nodiscard]] std::vector<std::string> messagesForRunningInstance(const ActivationToken& token = {}) const;
};

// Hears the messages of later starts on the Qt main loop.
class InstanceListener {
public:
    InstanceListener(std::unique_ptr<ApplicationInstance> instance,
                     std::function<void(const std::vector<std::string>&)> onMessages);
    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

private:
    std::unique_ptr<ApplicationInstance> instance_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Hands SIGTERM and SIGINT to the main loop (by default they quit it, exit status 0). A signal
// that comes after the object is made and before watch() is kept and handled as soon as it runs.
// A main loop too busy to hear it does not keep the process: unless the object is gone within
// `gracePeriod` of the signal, a watchdog thread ends the process with status 128 + the
// signal's number (state files are replaced atomically, so none is left half-written).
class TerminationSignals {
public:
    static constexpr std::chrono::seconds gracePeriod{3};

    TerminationSignals();
    // Needs the application object (its event loop).
    void watch(std::function<void()> onSignal = {});
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    struct Watchdog;
    std::unique_ptr<Watchdog> watchdog_;
};

// The program's main: one instance per user and edition, later starts forward to it, then the
// Qt main loop until quit or SIGTERM.
int runApplication(int argc, char** argv);

}  // namespace quorvex
