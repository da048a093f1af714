#include "app/main/ApplicationEntry.hpp"
#include "app/main/ApplicationParts.hpp"
#include "app/platform/SchemeHandler.hpp"
#include "app/platform/WindowActivation.hpp"
#include "app/platform/X11Atom.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "app/shell/CoordinatorServices.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ShippedResources.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace quorvex {
namespace {

using testing::ChildProcess;

const std::string application = testing::applicationExecutable();

// A home of its own, and a namespace the real program shares with this test (the same edition).
class ApplicationEntryTests : public ::testing::Test {
protected:
    ApplicationEntryTests()
    {
        // The programs started here (xdg-mime among them) see only a bus of the test's own.
        testing::prepareProgramEnvironment(home_, session_);
    }

    // Listens here as the running instance and collects what arrives.
    void listen()
    {
        auto instance = ApplicationInstance::claim(ipc_);
        ASSERT_NE(instance, nullptr);
        listener_ =
            std::make_unique<InstanceListener>(std::move(instance), [this](const std::vector<std::string>& messages) {
                received_.insert(received_.end(), messages.begin(), messages.end());
            });
    }

    // Runs a program to its end while the event loop serves the listener; its exit status.
    int runToEnd(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {})
    {
        ChildProcess process(arguments, environment);
        int status = -1;
        // xdg-open, a shell script of many programs, can take long on a loaded machine.
        testing::processEventsUntil(
            [&] {
                const auto ended = process.poll();
                if (ended) status = *ended;
                return ended.has_value();
            },
            std::chrono::minutes(2));
        return status;
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
    std::unique_ptr<InstanceListener> listener_;
    std::vector<std::string> received_;
};

TEST_F(ApplicationEntryTests, RunsWithoutADisplayUntilSIGTERM)
{
    ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));
    // It made itself the handler of its scheme.
    const auto desktopFile = SchemeHandler::desktopFilePath(QuorvexIdentifiers::appBundleIdentifier());
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(desktopFile); }));
    EXPECT_NE(testing::readFile(desktopFile).find("x-scheme-handler/" + QuorvexIdentifiers::urlScheme()),
              std::string::npos);
    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(testing::endedOnSIGTERM(status)) << status;
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc_));
}

// Another program keeps the shared state locked while the application starts: the application
// starts on defaults and answers a later start while the other program still holds the lock,
// and SIGTERM ends it.
TEST_F(ApplicationEntryTests, AnotherProgramHoldingTheSharedStateHoldsUpNeitherTheStartNorTheEnd)
{
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    SettingsRepository(container).save(AppSettings{});
    testing::LockHeldElsewhere otherProgram(container.settingsFileURL());
    ASSERT_TRUE(otherProgram.isHeld());
    ChildProcess program({application});
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }, std::chrono::seconds(60)));
    // The lock is taken a moment before the socket listens, and the receipt comes from the main
    // loop, which a loaded machine may take long to reach: tries until it answers, or ends.
    bool answered = false;
    std::optional<int> ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!answered && !(ended = program.poll()) && std::chrono::steady_clock::now() < deadline) {
        answered = ApplicationInstance::send(ipc_, {QuorvexIdentifiers::urlScheme() + "://process-queue"});
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(ended.has_value()) << "the application ended with status " << *ended;
    EXPECT_TRUE(answered);
    EXPECT_TRUE(otherProgram.letGo()) << "the application answered only once the other program let go";
    const int status = program.signalAndWait(SIGTERM);
    EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
}

template <typename Services>
constexpr bool holdsATransferEngine = requires(Services services)
{
    services.transferEngine;
};

// The application as runApplication builds it has one transfer engine, the transfer queue's (the
// coordinator asks the preflight what this user may touch, with no engine of its own), and one
// localization engine: a language chosen in the settings is the transfer windows' at once.
TEST_F(ApplicationEntryTests, TheApplicationHasOneTransferEngineAndOneLocalizationEngine)
{
    static_assert(!holdsATransferEngine<CoordinatorServices>);
    testing::TestBundle bundle;
    testing::copyShippedResources(bundle.bundlePath());
    ApplicationParts parts;
    {
        AppCoordinatorViewModel coordinator(parts.container, parts.coordinatorParts());
        EXPECT_EQ(&coordinator.localization(), &parts.localization);
        coordinator.updateSettings([](AppSettings& settings) { settings.preferredLanguageCode = "de"; });
        EXPECT_EQ(parts.localization.currentLanguageCode(), "de");
        EXPECT_EQ(coordinator.t(LocalizationKey::menuBarQuit), parts.localization.string(LocalizationKey::menuBarQuit));
        EXPECT_NE(parts.localization.string(LocalizationKey::menuBarQuit),
                  LocalizationEngine(parts.container, "en").string(LocalizationKey::menuBarQuit));
    }
    // A later start reads the language from the settings into the same engine.
    AppCoordinatorViewModel coordinator(parts.container, parts.coordinatorParts());
    EXPECT_EQ(&coordinator.localization(), &parts.localization);
    EXPECT_EQ(parts.localization.currentLanguageCode(), "de");
}

// The same with a main loop that never comes back from one of its steps.
TEST(TerminationSignalsTests, SIGTERMEndsAProgramWhoseMainLoopIsBlocked)
{
    testing::TemporaryFolder folder;
    const auto output = folder / "output";
    ChildProcess helper({std::filesystem::read_symlink("/proc/self/exe").string(), "--blocked-main-loop"}, {},
                        output.string());
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return std::filesystem::exists(output) && testing::readFile(output).find("blocked") != std::string::npos;
    }));
    const int status = helper.signalAndWait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

TEST_F(ApplicationEntryTests, ALaterStartForwardsItsURLsOrAReopenAndEnds)
{
    listen();
    struct Case {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::vector<std::string> delivered;
    };
    const std::vector<Case> cases{
        {{"halvetto://process-queue", "halvetto://command?id=7"},
         {},
         {"halvetto://process-queue", "halvetto://command?id=7"}},
        {{}, {}, {"reopen"}},
        {{"--background"}, {}, {}},
        // What the launcher gave the later start goes first, for the window that answers.
        {{}, {{"DESKTOP_STARTUP_ID", "launcher-1_TIME4242"}}, {"activation:startup-id=launcher-1_TIME4242", "reopen"}},
        {{"halvetto://process-queue"},
         {{"XDG_ACTIVATION_TOKEN", "token-7"}},
         {"activation:xdg-token=token-7", "halvetto://process-queue"}},
        {{"--background"}, {{"DESKTOP_STARTUP_ID", "launcher-2_TIME1"}}, {}},
    };
    for (const auto& [arguments, environment, delivered] : cases) {
        received_.clear();
        std::vector<std::string> command{application};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int status = runToEnd(command, environment);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        testing::processEventsUntil([&] { return received_.size() >= delivered.size(); },
                                    std::chrono::milliseconds(500));
        EXPECT_EQ(received_, delivered) << ::testing::PrintToString(arguments);
    }
}

TEST_F(ApplicationEntryTests, DeliverURLStartsTheApplicationOnce)
{
    const auto wake = QuorvexIdentifiers::urlScheme() + "://process-queue";
    ASSERT_TRUE(ApplicationInstance::deliverURL(ipc_, wake + "?first", application, wake));
    ASSERT_TRUE(ApplicationInstance::isRunning(ipc_));
    const auto pid = std::stoi(testing::readFile(ApplicationInstance::lockPath(ipc_)));
    // It runs detached, in a session of its own.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    const auto commandLine = testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(commandLine, application + '\0' + wake + '\0');

    ASSERT_TRUE(ApplicationInstance::deliverURL(ipc_, wake + "?second", application, wake));
    EXPECT_EQ(std::stoi(testing::readFile(ApplicationInstance::lockPath(ipc_))), pid);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !ApplicationInstance::isRunning(ipc_); }));
}

TEST_F(ApplicationEntryTests, XdgOpenOfTheSchemeReachesTheRunningApplication)
{
    // xdg-open hands a scheme to its handler only in a graphical session.
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    listen();
    // xdg-mime too: the registration gets longer than the application's own patience.
    SchemeHandler::registerApplication(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(),
                                       QuorvexIdentifiers::urlScheme(), application,
                                       waitingProgramOutput(std::chrono::minutes(2)));
    const auto url = QuorvexIdentifiers::urlScheme() + "://process-queue";
    const int status = runToEnd({"xdg-open", url}, {{"DISPLAY", display->name()}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(testing::processEventsUntil([&] { return !received_.empty(); }));
    EXPECT_EQ(received_, std::vector<std::string>{url});
}

// Just enough of a window manager: it maps what asks to be mapped and notes the activation
// requests and startup notification messages sent to the root window.
class TestWindowManager {
public:
    struct Activation {
        std::uint32_t source = 0;
        std::uint32_t time = 0;
        xcb_window_t window = XCB_WINDOW_NONE;
    };

    explicit TestWindowManager(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr))
    {
        const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        auto* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, root, XCB_CW_EVENT_MASK, &mask));
        EXPECT_EQ(error, nullptr) << "another window manager runs";
        std::free(error);
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
        startupBegin_ = atom("_NET_STARTUP_INFO_BEGIN");
        startupMore_ = atom("_NET_STARTUP_INFO");
    }
    ~TestWindowManager() { xcb_disconnect(connection_); }

    // Serves the display until the next activation request arrives.
    std::optional<Activation> nextActivation()
    {
        activation_.reset();
        serveUntil([this] { return activation_.has_value(); });
        return activation_;
    }

    // Serves the display until the condition holds; whether it does.
    bool serveUntil(const std::function<bool()>& condition)
    {
        return testing::processEventsUntil(
            [&] {
                while (auto* event = xcb_poll_for_event(connection_)) {
                    handle(event);
                    std::free(event);
                    if (condition()) return true;
                }
                return condition();
            },
            std::chrono::seconds(60));
    }

    // Asks the window to close, as its close button would.
    void close(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    std::vector<std::string> startupMessages;

private:
    xcb_atom_t atom(const char* name) { return internAtom(connection_, name); }

    void handle(xcb_generic_event_t* event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            xcb_map_window(connection_, reinterpret_cast<xcb_map_request_event_t*>(event)->window);
            xcb_flush(connection_);
            break;
        case XCB_CONFIGURE_REQUEST: {
            const auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
            const std::uint32_t values[] = {static_cast<std::uint32_t>(request->x),
                                            static_cast<std::uint32_t>(request->y), request->width, request->height};
            xcb_configure_window(
                connection_, request->window,
                XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
            xcb_flush(connection_);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == activeWindow_)
                activation_ = Activation{message->data.data32[0], message->data.data32[1], message->window};
            if (message->type == startupBegin_) pendingStartupMessage_.clear();
            if (message->type == startupBegin_ || message->type == startupMore_) {
                // A message ends at its NUL.
                const auto* bytes = reinterpret_cast<const char*>(message->data.data8);
                const auto length = strnlen(bytes, 20);
                pendingStartupMessage_.append(bytes, length);
                if (length < 20) startupMessages.push_back(pendingStartupMessage_);
            }
            break;
        }
        default: break;
        }
    }

    xcb_connection_t* connection_;
    std::optional<Activation> activation_;
    std::string pendingStartupMessage_;
    xcb_atom_t activeWindow_ = XCB_ATOM_NONE;
    xcb_atom_t startupBegin_ = XCB_ATOM_NONE;
    xcb_atom_t startupMore_ = XCB_ATOM_NONE;
};

// A desktop without a tray (stock GNOME): the main window is the way in. It opens at the start
// and at a later start, each time coming to the front with the time of the click its launcher
// reports, and closing it ends the program.
TEST_F(ApplicationEntryTests, WithoutATrayTheMainWindowOpensComesForwardAndClosingItQuits)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    TestWindowManager windowManager(display->name());
    const std::map<std::string, std::string> onTheDisplay{
        {"DISPLAY", display->name()}, {"QT_QPA_PLATFORM", "xcb"}, {"QT_QUICK_BACKEND", "software"}};
    auto first = onTheDisplay;
    first["DESKTOP_STARTUP_ID"] = "launcher-1_TIME4242";
    ChildProcess program({application}, first);

    const auto shown = windowManager.nextActivation();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->source, 1u);  // an application's request, weighed by the click's time
    EXPECT_EQ(shown->time, 4242u);
    // The launcher's busy pointer ends.
    EXPECT_TRUE(windowManager.serveUntil([&] { return !windowManager.startupMessages.empty(); }));
    EXPECT_EQ(windowManager.startupMessages, std::vector<std::string>{"remove: ID=\"launcher-1_TIME4242\""});

    auto later = onTheDisplay;
    later["DESKTOP_STARTUP_ID"] = "launcher-2_TIME5151";
    const int status = runToEnd({application}, later);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto reopened = windowManager.nextActivation();
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(reopened->time, 5151u);
    EXPECT_EQ(reopened->window, shown->window);

    windowManager.close(shown->window);
    std::optional<int> ended;
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return (ended = program.poll()).has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

TEST(ActivationTokenTests, TheTimeOfTheClickIsReadFromTheStartupId)
{
    const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
        {"gnome-shell/Files/2911-0-host_TIME123456", 123456u},
        {"a_TIME1_TIME42", 42u},
        {"launcher-1_TIME4294967295", 4294967295u},
        {"launcher-1_TIME4294967296", std::nullopt},  // past what X counts
        {"launcher-1_TIME0", std::nullopt},           // "now" to X: no time given
        {"launcher-1_TIME", std::nullopt},
        {"launcher-1_TIME12a", std::nullopt},
        {"no-time-here", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [startupId, time] : cases)
        EXPECT_EQ((ActivationToken{startupId, ""}.timestamp()), time) << startupId;
}

TEST(ActivationTokenTests, TheMessagesCarryItToTheRunningInstanceAndAreTakenOut)
{
    const ActivationToken token{"launcher_TIME7", "wayland-token"};
    auto messages = token.messages();
    messages.emplace_back("reopen");
    messages.emplace_back("halvetto://process-queue");
    EXPECT_EQ(ActivationToken::extract(messages), token);
    EXPECT_EQ(messages, (std::vector<std::string>{"reopen", "halvetto://process-queue"}));
    EXPECT_EQ(ActivationToken::extract(messages), ActivationToken{});
    EXPECT_TRUE(ActivationToken{}.messages().empty());
}

TEST(ActivationTokenTests, TakenFromTheEnvironmentItIsGoneForTheProgramsWeStart)
{
    testing::ScopedEnvironment environment;
    environment.set("DESKTOP_STARTUP_ID", "launcher_TIME9");
    environment.set("XDG_ACTIVATION_TOKEN", "token");
    EXPECT_EQ(ActivationToken::takeFromEnvironment(), (ActivationToken{"launcher_TIME9", "token"}));
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr);
    EXPECT_EQ(std::getenv("XDG_ACTIVATION_TOKEN"), nullptr);
    EXPECT_TRUE(ActivationToken::takeFromEnvironment().empty());
}

TEST(SchemeHandlerTests, TheExecLineQuotesEveryCharacterThePathHolds)
{
    const auto entry = SchemeHandler::desktopEntry("Halvetto", "halvetto", "/opt/a b/$x`y\"z\\w%u/Quorvex");
    EXPECT_NE(entry.find("Exec=\"/opt/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w%%u/Quorvex\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvetto;\n"), std::string::npos);
    EXPECT_NE(SchemeHandler::desktopEntry("H", "h", "/opt/Quorvex.app/Contents/MacOS/Quorvex")
                  .find("Exec=/opt/Quorvex.app/Contents/MacOS/Quorvex %u\n"),
              std::string::npos);
}

TEST(SchemeHandlerTests, OursBecomesTheDefaultOnlyWhenNoneIsSet)
{
    testing::IsolatedHome home;
    struct Case {
        std::string current;
        bool becomesDefault;
    };
    for (const auto& [current, becomesDefault] :
         std::vector<Case>{{"", true}, {"\n", true}, {"other.desktop\n", false}}) {
        std::vector<std::vector<std::string>> calls;
        SchemeHandler::registerApplication("io.quorvex.test", "Test", "test-scheme", "/bin/true",
                                           [&](const std::string& program, const std::vector<std::string>& arguments) {
                                               std::vector<std::string> call{program};
                                               call.insert(call.end(), arguments.begin(), arguments.end());
                                               calls.push_back(call);
                                               return std::optional<std::string>(current);
                                           });
        const std::vector<std::string> setDefault{"xdg-mime", "default", "io.quorvex.test.desktop",
                                                  "x-scheme-handler/test-scheme"};
        EXPECT_EQ(calls.size(), becomesDefault ? 2u : 1u);
        EXPECT_EQ(calls.size() == 2 && calls[1] == setDefault, becomesDefault) << ::testing::PrintToString(current);
    }
}

}  // namespace
}  // namespace quorvex
