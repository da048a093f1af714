/*
 * Runs the application from launch arguments to exit code and keeps it to one instance per IPC
 * namespace. A launch that cannot claim the instance passes its URLs, or a reopen request, to the
 * running one and ends. The launch that claims it sets up Qt, registers the URL scheme and listens
 * for later launches through a socket notifier on the main loop. SIGTERM and SIGINT reach that
 * loop through a pipe, so quitting happens in ordinary code and not inside the signal handler.
 */
#include "app/shell/ApplicationEntry.hpp"

#include "app/platform/SchemeHandler.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/Log.hpp"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <thread>

namespace quorvex {

namespace {

constexpr auto logCategory = "app";

// At file scope because a signal handler gets no context argument. The value -1 means not created
// yet; once made, the pipe stays open and a later TerminationSignals reuses it.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
    // The signal may land between a failed call and the code that reads its errno, so the write
    // here must not change it.
    errno = saved;
}

// Without a display Qt would abort at start; a session with none runs us offscreen.
void runOffscreenWithoutDisplay()
{
    const auto present = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    // An empty variable counts as unset: DISPLAY="" alone still leads to offscreen, while a
    // platform the user chose is kept.
    if (!present("DISPLAY") && !present("WAYLAND_DISPLAY") && !present("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A later start that finds the lock held may come just before the first listens.
bool forwardToRunningInstance(const std::string& ipcNamespace, const std::vector<std::string>& messages)
{
    // Gives up after 50 pauses of 100 ms, about 5 seconds besides the time the calls take, or at
    // once when no instance is running any more.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (ApplicationInstance::send(ipcNamespace, messages)) return true;
        if (!ApplicationInstance::isRunning(ipcNamespace)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void handleMessages(const std::vector<std::string>& messages)
{
    // The coordinator takes these over; until then they are only noted (never their text: a
    // command URL may carry a token).
    for (const auto& message : messages) {
        if (message == ApplicationInstance::reopenMessage) Log::info(logCategory, "reopen requested");
        else Log::info(logCategory, "URL received");
    }
}

}  // namespace

// Only a leading double dash marks an option, and its text is not kept. Anything else, a
// single-dash argument included, goes to urls unchecked and in order.
LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments)
{
    LaunchArguments parsed;
    for (const auto& argument : arguments) {
        if (argument.rfind("--", 0) == 0) parsed.hasOptions = true;
        else parsed.urls.push_back(argument);
    }
    return parsed;
}

// URLs win over options: "--x" with a URL sends the URL, "--x" alone sends an empty list, and no
// arguments at all ask for a reopen.
std::vector<std::string> LaunchArguments::messagesForRunningInstance() const
{
    if (!urls.empty()) return urls;
    if (hasOptions) return {};
    return {std::string(ApplicationInstance::reopenMessage)};
}

// The notifier is built from instance_, so instance_ must be non-null and declared before
// notifier_.
InstanceListener::InstanceListener(std::unique_ptr<ApplicationInstance> instance,
                                   std::function<void(const std::vector<std::string>&)> onMessages)
    : instance_(std::move(instance)),
      notifier_(std::make_unique<QSocketNotifier>(instance_->listeningDescriptor(), QSocketNotifier::Read))
{
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [instance = instance_.get(), onMessages = std::move(onMessages)] {
                         const auto messages = instance->receive();
                         if (!messages.empty()) onMessages(messages);
                     });
}

InstanceListener::~InstanceListener() = default;

TerminationSignals::TerminationSignals()
{
    // Non-blocking on both ends: the handler cannot hang on a full pipe, and the draining loop in
    // watch() ends once the pipe is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create the signal pipe");
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Needs the application object to exist. A signal that came earlier left its byte in the pipe, so
// the notifier fires once the loop runs.
void TerminationSignals::watch()
{
    // Owned by the application object, so it goes before the event loop it belongs to.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char drained[16];
        // Unread bytes would make the notifier fire again; several signals together make one quit.
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        QCoreApplication::quit();
    });
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

int runApplication(int argc, char** argv)
{
    const auto arguments = LaunchArguments::parse(std::vector<std::string>(argv + 1, argv + argc));
    const auto ipcNamespace = QuorvexIdentifiers::ipcNamespace();
    std::unique_ptr<ApplicationInstance> instance;
    try {
        instance = ApplicationInstance::claim(ipcNamespace);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot become the running instance: ") + error.what());
        return 1;
    }
    // Exit code 0 means the running instance was reached, 1 that it was not.
    if (!instance) return forwardToRunningInstance(ipcNamespace, arguments.messagesForRunningInstance()) ? 0 : 1;
    TerminationSignals terminationSignals;

    // Must precede QApplication, which picks its platform plugin while it is constructed.
    runOffscreenWithoutDisplay();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(QuorvexIdentifiers::displayName()));
    // Closing the last window never quits: the application lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    std::error_code error;
    // If the link cannot be read, registration is skipped and the start goes on.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        SchemeHandler::registerApplication(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(),
                                           QuorvexIdentifiers::urlScheme(), executable);

    terminationSignals.watch();
    InstanceListener listener(std::move(instance), handleMessages);
    if (!arguments.urls.empty()) handleMessages(arguments.urls);
    return QApplication::exec();
}

}  // namespace quorvex
