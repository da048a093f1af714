// The built application on a home of its own, with this test as the file-manager extension and a
// stub terminal first on its PATH.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/ApplicationInstance.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

const std::string application = testing::applicationExecutable();

class ToolCommandsEndToEndTests : public ::testing::Test {
protected:
    ToolCommandsEndToEndTests()
    {
        testing::prepareProgramEnvironment(home_, session_);
        // The terminal writes down the folder it was started in, one line a start.
        const auto stub = stubs_.path() / "x-terminal-emulator";
        testing::writeFile(stub, "#!/bin/sh\npwd -P >> '" + terminalLog().string() + "'\n");
        fs::permissions(stub, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        home_.environment().set("PATH", stubs_.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    [[nodiscard]] static SharedContainerStore container()
    {
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }
    [[nodiscard]] fs::path terminalLog() const { return logs_.path() / "terminal.log"; }
    [[nodiscard]] std::string terminalStarts() const
    {
        return fs::exists(terminalLog()) ? testing::readFile(terminalLog()) : std::string();
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    testing::TemporaryFolder stubs_;
    testing::TemporaryFolder logs_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

TEST_F(ToolCommandsEndToEndTests, OpenInTerminalStartsTheTerminalInAFolderAndNeverOnAFile)
{
    const auto folder = home_.home() / "$(touch x)";
    fs::create_directories(folder);
    const auto script = home_.home() / "run-me.sh";
    testing::writeFile(script, "#!/bin/sh\ntouch ran\n");
    fs::permissions(script, fs::perms::owner_all);

    testing::ChildProcess program({application});
    ASSERT_TRUE(testing::processEventsUntil([&] { return ApplicationInstance::isRunning(ipc_); }));

    // The file first: had it started anything, its line would come before the folder's.
    CommandQueueRepository(container()).enqueue(A::openInTerminal(script.string()));
    CommandQueueRepository(container()).enqueue(A::openInTerminal(folder.string()));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !terminalStarts().empty(); })) << "no terminal started";
    EXPECT_EQ(terminalStarts(), fs::canonical(folder).string() + "\n");

    const int status = program.signalAndWait(SIGTERM);
    ASSERT_TRUE(testing::endedOnSIGTERM(status)) << status;
    EXPECT_EQ(terminalStarts(), fs::canonical(folder).string() + "\n");
    // Neither the folder's name nor the file ran as a command.
    for (const auto& place : {home_.home(), folder, fs::current_path()}) {
        EXPECT_FALSE(fs::exists(place / "x")) << place;
        EXPECT_FALSE(fs::exists(place / "ran")) << place;
    }
}

}  // namespace
}  // namespace quorvex
