#include "app/main/ApplicationEntry.hpp"

#include "app/controls/ViewModule.hpp"
#include "app/integration/ServicesProviderBus.hpp"
#include "app/integration/ServicesProviderFiles.hpp"
#include "app/main-window/MenuBarPopover.hpp"
#include "app/main/AppDelegate.hpp"
#include "app/main/ApplicationParts.hpp"
#include "app/main/ServicesProviderCoordinator.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/OpenPanels.hpp"
#include "app/platform/SchemeHandler.hpp"
#include "app/platform/StatusItem.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/ViewStyle.hpp"
#include "app/platform/WindowActivation.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/ImageLibrary.hpp"
#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "platform/StagedFile.hpp"

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvex {

namespace {

constexpr auto logCategory = "app";

int signalPipe[2] = {-1, -1};
// Wakes the watchdog; sem_post may be called from a signal handler.
sem_t watchdogWake;
volatile sig_atomic_t receivedSignal = 0;

void onTerminationSignal(int signal)
{
    const int saved = errno;
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
    if (receivedSignal == 0) {
        receivedSignal = signal;
        ::sem_post(&watchdogWake);
    }
    errno = saved;
}

// Without a display Qt would abort at start; a session with none runs us offscreen.
void runOffscreenWithoutDisplay()
{
    const auto present = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (!present("DISPLAY") && !present("WAYLAND_DISPLAY") && !present("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// A later start that finds the lock held may come just before the first listens.
// Removes what writes killed midway left in the state and runtime folders: a partial file of each
// kill would otherwise stay for good.
void sweepTemporaries(const SharedContainerStore& container, Date startedAt)
{
    // A folder of the state found open to others is closed now, not at its next write.
    container.narrowFolders();
    std::size_t removed = container.sweepTemporaries(startedAt);
    try {
        removed += AtomicFile::sweepTemporaries(RuntimeDirectory::path(), startedAt);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the runtime folder was not swept: ") + error.what());
    }
    if (removed > 0)
        Log::info(logCategory, std::to_string(removed) + " temporary files left by writes killed midway were removed");
}

bool forwardToRunningInstance(const std::string& ipcNamespace, const std::vector<std::string>& messages)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (ApplicationInstance::send(ipcNamespace, messages)) return true;
        if (!ApplicationInstance::isRunning(ipcNamespace)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Later starts send their URLs, or "reopen" when they were given nothing, after the token their
// launcher gave them.
void handleMessages(AppDelegate& delegate, std::vector<std::string> messages)
{
    WindowActivation::setToken(ActivationToken::extract(messages));
    std::vector<std::string> urls;
    for (const auto& message : messages) {
        if (message == ApplicationInstance::reopenMessage) (void)delegate.applicationShouldHandleReopen();
        else urls.push_back(message);
    }
    if (!urls.empty()) delegate.openURLs(urls);
}

// A quit the delegate answers "later" ends when it replies.
void quitWhen(TerminateReply reply)
{
    if (reply == TerminateReply::now) MainThread::quit();
}

}  // namespace

LaunchArguments LaunchArguments::parse(const std::vector<std::string>& arguments)
{
    LaunchArguments parsed;
    for (const auto& argument : arguments) {
        if (argument.rfind("--", 0) == 0) parsed.hasOptions = true;
        else parsed.urls.push_back(argument);
    }
    return parsed;
}

std::vector<std::string> LaunchArguments::messagesForRunningInstance(const ActivationToken& token) const
{
    if (urls.empty() && hasOptions) return {};
    auto messages = token.messages();
    if (urls.empty()) messages.emplace_back(ApplicationInstance::reopenMessage);
    messages.insert(messages.end(), urls.begin(), urls.end());
    return messages;
}

InstanceListener::InstanceListener(std::unique_ptr<ApplicationInstance> instance,
                                   std::function<void(const std::vector<std::string>&)> onMessages)
    : instance_(std::move(instance)),
      notifier_(std::make_unique<QSocketNotifier>(instance_->listeningDescriptor(), QSocketNotifier::Read))
{
    QObject::connect(notifier_.get(), &QSocketNotifier::activated,
                     [instance = instance_.get(), onMessages = std::move(onMessages)] {
                         const auto messages = instance->receive();
                         if (!messages.empty()) onMessages(messages);
                         // Only now: a command among them is on disk or has run.
                         instance->acknowledge();
                     });
}

InstanceListener::~InstanceListener() = default;

// Waits for the first signal, then gives the main loop the grace period to quit and the
// program to tear down; ends the process when it has not. Past its own mutex it takes no lock
// the stuck main thread might hold (not even the log's): _exit is all it does.
struct TerminationSignals::Watchdog {
    std::mutex mutex;
    std::condition_variable ended;
    bool isEnded = false;
    std::thread thread;

    Watchdog()
    {
        if (::sem_init(&watchdogWake, 0, 0) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot create the watchdog's semaphore");
        thread = std::thread([this] { run(); });
    }

    ~Watchdog()
    {
        {
            const std::lock_guard lock(mutex);
            isEnded = true;
        }
        ended.notify_all();
        ::sem_post(&watchdogWake);
        thread.join();
        ::sem_destroy(&watchdogWake);
    }

    void run()
    {
        while (::sem_wait(&watchdogWake) != 0) {
            if (errno != EINTR) return;
        }
        std::unique_lock lock(mutex);
        if (ended.wait_for(lock, gracePeriod, [this] { return isEnded; })) return;
        ::_exit(128 + receivedSignal);
    }
};

TerminationSignals::TerminationSignals()
{
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot create the signal pipe");
    receivedSignal = 0;
    watchdog_ = std::make_unique<Watchdog>();
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void TerminationSignals::watch(std::function<void()> onSignal)
{
    if (!onSignal) onSignal = [] { MainThread::quit(); };
    // Owned by the application object, so it goes before the event loop it belongs to.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [onSignal = std::move(onSignal)] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {}
        onSignal();
    });
}

TerminationSignals::~TerminationSignals()
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // The program is done: the watchdog stands down.
    watchdog_.reset();
}

int runApplication(int argc, char** argv)
{
    if (argc > 1 && argv[1] == ServicesClient::option) {
        QCoreApplication client(argc, argv);
        return ServicesClient::run(std::vector<std::string>(argv + 2, argv + argc), QDBusConnection::sessionBus(),
                                   QuorvexIdentifiers::appBundleIdentifier(), std::cerr);
    }
    const Date startedAt = Dates::now();
    const auto arguments = LaunchArguments::parse(std::vector<std::string>(argv + 1, argv + argc));
    const auto ipcNamespace = QuorvexIdentifiers::ipcNamespace();
    std::unique_ptr<ApplicationInstance> instance;
    try {
        instance = ApplicationInstance::claim(ipcNamespace);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot become the running instance: ") + error.what());
        return 1;
    }
    // Taken before Qt starts, which would use the startup id up on its own; the programs we start
    // must not reuse either.
    const auto launchToken = ActivationToken::takeFromEnvironment();
    if (!instance) {
        if (forwardToRunningInstance(ipcNamespace, arguments.messagesForRunningInstance(launchToken))) return 0;
        // Never a second copy: two would drain one queue and run each command twice.
        Log::error(logCategory, "another copy of the application runs but did not take this start's messages");
        return 1;
    }
    TerminationSignals terminationSignals;
    // Before any worker thread reads the environment that its set-up writes.
    if (!ImageLibrary::start()) Log::error(logCategory, "the image library could not start");

    runOffscreenWithoutDisplay();
    // Chromium will not start its sandbox for root; the map is the only web content and shows
    // our own page. Left alone for everyone else.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QtWebEngineQuick::initialize();
    QApplication application(argc, argv);
    ViewStyle::apply();
    QApplication::setApplicationName(QString::fromStdString(QuorvexIdentifiers::displayName()));
    // Closing the last window never quits by itself: the application lives in the tray, and
    // without one the delegate ends it when the main window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    WindowActivation::setToken(launchToken);
    ViewModule::link();

    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        SchemeHandler::registerApplication(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(),
                                           QuorvexIdentifiers::urlScheme(), executable);

    ApplicationParts parts;
    // Before the first transfer: what a killed run left under hidden names goes, and this run
    // keeps a record of its own.
    StagedFile::recoverAtStart(parts.container.rootDirectory / "staged-files");
    sweepTemporaries(parts.container, startedAt);
    auto coordinator = std::make_unique<AppCoordinatorViewModel>(parts.container, parts.coordinatorParts());
    AppDelegate delegate(std::move(coordinator),
                         AppDelegate::Environment{
                             parts.prompts,
                             // A login item starts in the background; any other start is the user's.
                             [background = std::find(argv + 1, argv + argc, std::string_view("--background")) !=
                                           argv + argc] { return !background; },
                             WindowActivation::activateApplication,
                             [] { return std::chrono::steady_clock::now(); },
                             [](std::chrono::milliseconds delay, std::function<void()> step) {
                                 QTimer::singleShot(delay, QCoreApplication::instance(), std::move(step));
                             },
                             [](bool terminate) {
                                 if (terminate) MainThread::quit();
                             },
                             parts.windows.factory(),
                             [] { return StatusItem::isAvailable(); },
                             [&windows = parts.windows] { return windows.isAnyShown(); },
                         });
    parts.windows.onClosed = [&] { delegate.windowClosed(); };
    // The windows outlive the delegate: their closes at the end reach no one.
    const std::unique_ptr<OpenPanels, void (*)(OpenPanels*)> closesReported(
        &parts.windows, [](OpenPanels* windows) { windows->onClosed = nullptr; });
    auto& coordinatorRef = delegate.coordinator();
    StatusItem statusItem(coordinatorRef.t(LocalizationKey::menuBarOpenWindow),
                          coordinatorRef.t(LocalizationKey::menuBarQuit));
    const auto updateLabel = [&] {
        statusItem.setLabel(
            AppDelegate::menuBarLabel(coordinatorRef.transferQueueManager(), coordinatorRef.cutSession()));
    };
    updateLabel();
    QObject::connect(&coordinatorRef.cutSessionStore(), &CutSessionStore::changed, updateLabel);
    QObject::connect(&coordinatorRef.transferQueueManager(), &TransferQueueManager::changed, [&] {
        updateLabel();
        delegate.transferQueueChanged();
    });
    QObject::connect(&coordinatorRef, &AppCoordinatorViewModel::textsChanged, [&] {
        statusItem.setMenuTexts(coordinatorRef.t(LocalizationKey::menuBarOpenWindow),
                                coordinatorRef.t(LocalizationKey::menuBarQuit));
    });
    statusItem.onOpenWindow = [&] { delegate.openMainWindow(); };
    statusItem.onQuit = [&] { quitWhen(delegate.applicationShouldTerminate()); };
    MenuBarPopover popover(parts.toolViewEngine,
                           MenuBarPopover::Sources{coordinatorRef, MainWindowOperations::of(coordinatorRef),
                                                   coordinatorRef.transferQueueManager(), &parts.transferQueue,
                                                   [&] { delegate.openMainWindow(); },
                                                   [&] { quitWhen(delegate.applicationShouldTerminate()); }});
    statusItem.onClicked = [&](const QRect& iconGeometry) {
        try {
            popover.toggle(iconGeometry);
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("cannot show the popover: ") + error.what());
        }
    };

    terminationSignals.watch([&] { quitWhen(delegate.terminateWithoutAlert()); });
    QObject::connect(&application, &QGuiApplication::commitDataRequest,
                     [&](QSessionManager&) { quitWhen(delegate.terminateWithoutAlert()); });
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] { delegate.applicationWillTerminate(); });
    InstanceListener listener(std::move(instance),
                              [&](const std::vector<std::string>& messages) { handleMessages(delegate, messages); });
    if (!arguments.urls.empty()) delegate.openURLs(arguments.urls);
    // A large selection is read and checked a slice per turn of the loop.
    FinderServicesProvider servicesProvider{MainThread::executor()};
    const auto servicesCoordinator = std::make_shared<AppServicesCoordinator>(coordinatorRef);
    servicesProvider.setCoordinator(servicesCoordinator);
    ServicesBusObject servicesObject(servicesProvider);
    (void)servicesObject.registerOn(QDBusConnection::sessionBus(),
                                    QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()));
    (void)ServicesEntryFiles::update(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(),
                                     runningExecutable());
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}

}  // namespace quorvex
