/*
 * Runs the real application as a child process and checks it from outside: its start, its end on
 * SIGTERM, the messages a later start forwards, and URLs that arrive through the desktop. The
 * fixture gives its tests a home and a bus of their own, and the ipc namespace tells the test
 * whether an instance holds the lock or lets the test pose as that instance. Waiting goes through
 * processEventsUntil, because a listener in this process has to be served while a child runs. The
 * remaining tests need no application: one blocks this test binary's own main loop, two check the
 * desktop entry and the default handler.
 */
#include "app/platform/SchemeHandler.hpp"
#include "app/shell/ApplicationEntry.hpp"
#include "platform/ApplicationInstance.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

namespace quorvex {
namespace {

using testing::ChildProcess;

// Fixed when the tests are compiled; the command line check below compares the started process
// with exactly this text.
const std::string application = QUORVEX_APP_EXECUTABLE;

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
        // The listener takes over the instance, so the lock stays held until the fixture goes and
        // a program started meanwhile finds somebody running.
        auto instance = ApplicationInstance::claim(ipc_);
        // A fatal assertion leaves this helper only; the calling test goes on and then fails on
        // what it did not receive.
        ASSERT_NE(instance, nullptr);
        listener_ = std::make_unique<InstanceListener>(std::move(instance), [this](const std::vector<std::string>& messages) {
            // Messages may arrive in more than one batch, so they are appended; a test with
            // several rounds clears the list itself.
            received_.insert(received_.end(), messages.begin(), messages.end());
        });
    }

    // Runs a program to its end while the event loop serves the listener; its exit status.
    int runToEnd(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {})
    {
        // The child is polled, not waited for in one blocking call: a program that forwards
        // messages waits for this process to receive them, and the two would hold each other up.
        ChildProcess process(arguments, environment);
        // The value left when the wait times out. WIFEXITED(-1) is false, so a program that never
        // ended fails the callers' check.
        int status = -1;
        testing::processEventsUntil([&] {
            const auto ended = process.poll();
            if (ended) status = *ended;
            return ended.has_value();
        });
        return status;
    }

    // Members are destroyed in reverse order: the listener gives up its instance before the home
    // goes, and the bus goes last.
    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
    std::unique_ptr<InstanceListener> listener_;
    std::vector<std::string> received_;
};

// A whole life of the program with nobody else running: it takes the lock, registers its scheme,
// and gives the lock back when told to end.
TEST_F(ApplicationEntryTests, RunsWithoutADisplayUntilSIGTERM)
{
    ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));
    // It made itself the handler of its scheme.
    const auto desktopFile = SchemeHandler::desktopFilePath(QuorvexIdentifiers::appBundleIdentifier());
    // Waited for separately, because holding the lock does not mean the desktop file is written
    // yet.
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(desktopFile); }));
    EXPECT_NE(testing::readFile(desktopFile).find("x-scheme-handler/" + QuorvexIdentifiers::urlScheme()), std::string::npos);
    const int status = program.signalAndWait(SIGTERM);
    // WIFEXITED tells an exit of the program's own from a death by the signal; status 0 then means
    // the signal led to an orderly end.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(ApplicationInstance::isRunning(ipc_));
}

// Whether a lock request of the process waits in the kernel (the "->" lines of /proc/locks).
bool waitsForALock(pid_t pid)
{
    std::ifstream locks("/proc/locks");
    // The spaces on both sides keep process 123 from matching a line of process 1234.
    const auto owner = " " + std::to_string(pid) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find(owner) != std::string::npos) return true;
    return false;
}

// Another program keeps the shared state locked while the application starts: its main thread
// waits for the lock, and SIGTERM still ends it within the grace period.
TEST_F(ApplicationEntryTests, SIGTERMEndsTheApplicationWhileItsMainThreadWaits)
{
    const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    // The save comes before the lock below, which covers the same settings file.
    SettingsRepository(container).save(AppSettings{});
    // Held until the test ends, so the child is still waiting when SIGTERM reaches it and cannot
    // finish in the normal way.
    const CoordinationLock otherProgram(container.settingsFileURL(), CoordinationLock::Mode::writing);
    ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return waitsForALock(program.pid()); }, std::chrono::seconds(60)));
    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // 128 + 15 = 143. Exit status 0 would mean that the main thread had come back and ended the
    // program itself.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// The same with a main loop that never comes back from one of its steps.
TEST(TerminationSignalsTests, SIGTERMEndsAProgramWhoseMainLoopIsBlocked)
{
    testing::TemporaryFolder folder;
    const auto output = folder / "output";
    // The helper is this same test binary, whose main function chooses the blocked loop by the
    // argument; its output goes to a file that can be read while it runs.
    ChildProcess helper({std::filesystem::read_symlink("/proc/self/exe").string(), "--blocked-main-loop"}, {},
                        output.string());
    // The word is printed inside the step that never returns, so once it is in the file the signal
    // can no longer meet a working main loop.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return std::filesystem::exists(output) && testing::readFile(output).find("blocked") != std::string::npos;
    }));
    const int status = helper.signalAndWait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// The test plays the running instance, so each program started here is the later one: it hands
// over its messages and exits with 0.
TEST_F(ApplicationEntryTests, ALaterStartForwardsItsURLsOrAReopenAndEnds)
{
    listen();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> delivered;
    };
    // URLs go over in the order given, a bare start asks for "reopen", and a background start has
    // nothing to say.
    const std::vector<Case> cases{
        {{"halvetto://process-queue", "halvetto://command?id=7"}, {"halvetto://process-queue", "halvetto://command?id=7"}},
        {{}, {"reopen"}},
        {{"--background"}, {}},
    };
    for (const auto& [arguments, delivered] : cases) {
        received_.clear();
        std::vector<std::string> command{application};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int status = runToEnd(command);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The outcome is not asserted, since the comparison below shows what is missing. With
        // nothing expected, 0 >= 0 holds at once and the check rests on what came in while the
        // program ran.
        testing::processEventsUntil([&] { return received_.size() >= delivered.size(); }, std::chrono::milliseconds(500));
        EXPECT_EQ(received_, delivered) << ::testing::PrintToString(arguments);
    }
}

TEST_F(ApplicationEntryTests, DeliverURLStartsTheApplicationOnce)
{
    const auto wake = QuorvexIdentifiers::urlScheme() + "://process-queue";
    // Nobody runs yet, so this call has to start the program as well as deliver; the last argument
    // is the URL the new process is started with.
    ASSERT_TRUE(ApplicationInstance::deliverURL(ipc_, wake + "?first", application, wake));
    ASSERT_TRUE(ApplicationInstance::isRunning(ipc_));
    // The lock file holds the process id and a newline; stoi stops at the newline.
    const auto pid = std::stoi(testing::readFile(ApplicationInstance::lockPath(ipc_)));
    // It runs detached, in a session of its own.
    EXPECT_NE(::getsid(pid), ::getsid(0));
    const auto commandLine = testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    // The kernel ends every argument with a NUL. The whole text is compared, which shows that
    // "?first" did not travel on the command line.
    EXPECT_EQ(commandLine, application + '\0' + wake + '\0');

    // The second delivery finds the program running; the unchanged process id shows that no other
    // one took its place.
    ASSERT_TRUE(ApplicationInstance::deliverURL(ipc_, wake + "?second", application, wake));
    EXPECT_EQ(std::stoi(testing::readFile(ApplicationInstance::lockPath(ipc_))), pid);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !ApplicationInstance::isRunning(ipc_); }));
}

TEST_F(ApplicationEntryTests, XdgOpenOfTheSchemeReachesTheRunningApplication)
{
    // xdg-open hands a scheme to its handler only in a graphical session.
    std::string whyNot;
    // The display belongs to this test alone and is passed to xdg-open through its environment
    // below.
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    listen();
    SchemeHandler::registerApplication(QuorvexIdentifiers::appBundleIdentifier(), QuorvexIdentifiers::displayName(),
                                       QuorvexIdentifiers::urlScheme(), application);
    const auto url = QuorvexIdentifiers::urlScheme() + "://process-queue";
    const int status = runToEnd({"xdg-open", url}, {{"DISPLAY", display->name()}});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The handler is a new start of the application, which forwards the URL to the listener here.
    // That can happen after xdg-open itself has ended.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !received_.empty(); }));
    EXPECT_EQ(received_, std::vector<std::string>{url});
}

TEST(SchemeHandlerTests, TheExecLineQuotesEveryCharacterThePathHolds)
{
    const auto entry = SchemeHandler::desktopEntry("Halvetto", "halvetto", "/opt/a b/$x`y\"z\\w%u/Quorvex");
    EXPECT_NE(entry.find("Exec=\"/opt/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w%%u/Quorvex\" %u\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("MimeType=x-scheme-handler/halvetto;\n"), std::string::npos);
    // A path without special characters stays unquoted.
    EXPECT_NE(SchemeHandler::desktopEntry("H", "h", "/opt/Quorvex.app/Contents/MacOS/Quorvex").find(
                  "Exec=/opt/Quorvex.app/Contents/MacOS/Quorvex %u\n"),
              std::string::npos);
}

TEST(SchemeHandlerTests, OursBecomesTheDefaultOnlyWhenNoneIsSet)
{
    testing::IsolatedHome home;
    struct Case {
        std::string current;
        bool becomesDefault;
    };
    // An answer of nothing but a newline counts as no default, just like an empty one.
    for (const auto& [current, becomesDefault] : std::vector<Case>{{"", true}, {"\n", true}, {"other.desktop\n", false}}) {
        std::vector<std::vector<std::string>> calls;
        SchemeHandler::registerApplication("io.quorvex.test", "Test", "test-scheme", "/bin/true",
                                           [&](const std::string& program, const std::vector<std::string>& arguments) {
                                               std::vector<std::string> call{program};
                                               call.insert(call.end(), arguments.begin(), arguments.end());
                                               calls.push_back(call);
                                               // The same answer serves the query and the setting
                                               // call; only the query's answer decides.
                                               return std::optional<std::string>(current);
                                           });
        const std::vector<std::string> setDefault{"xdg-mime", "default", "io.quorvex.test.desktop", "x-scheme-handler/test-scheme"};
        EXPECT_EQ(calls.size(), becomesDefault ? 2u : 1u);
        // The size is tested first because calls[1] exists only when a default was set.
        EXPECT_EQ(calls.size() == 2 && calls[1] == setDefault, becomesDefault) << ::testing::PrintToString(current);
    }
}

}  // namespace
}  // namespace quorvex
