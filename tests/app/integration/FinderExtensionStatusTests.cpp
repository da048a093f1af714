/*
 * Checks how the program finds out whether its file manager extension is enabled. Two sources are
 * combined: a state file the adapter leaves in the runtime folder, naming its process, and a
 * listing made from the link in the extension folder. The state file is asked first, and only when
 * it is absent does the full check go to the install, through the background executor handed to
 * FinderExtensionStatus. Most executors here run the work at once, so answers can be checked right
 * after the call. The watching test follows the state file and real child processes instead, and
 * needs the event loop for it.
 */
#include "app/integration/FinderExtensionStatus.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/FakeWorkspace.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

constexpr auto extensionID = "io.quorvex.halvetto.finder-extension";

// An entry counts only if its own line starts, after white space, with "+" and names this
// extension. A "+" belonging to another plug-in must not leak over to ours: "-    com.other(1) +
// io..." is one line and gives false, while the same text broken by U+2028, the bytes E2 80 A8, is
// two lines and gives true. "!" is not an enabled mark, and the version in brackets may be
// missing.
TEST(FinderExtensionStatusTests, ListingsGiveTheirAnswers)
{
    struct Case {
        std::string listing;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"+    io.quorvex.halvetto.finder-extension(1.0)\n", true},
        {"-    io.quorvex.halvetto.finder-extension(1.0)\n", false},
        {"   \t+    io.quorvex.halvetto.finder-extension(1.0)   \n", true},
        {"+    com.other.plugin(2.0)\n+    org.more.finder-extension(1)\n", false},
        {"!    io.quorvex.halvetto.finder-extension(1.0)\n", false},
        {"", false},
        {"\n\n  \t\n", false},
        {"+    com.other.plugin(2.0)\r\n+    io.quorvex.halvetto.finder-extension(1.0)\r\n", true},
        // Lines end at any line break, Unicode's included.
        {"-    com.other(1)\xE2\x80\xA8+ io.quorvex.halvetto.finder-extension", true},
        {"-    com.other(1) + io.quorvex.halvetto.finder-extension", false},
        {"+io.quorvex.halvetto.finder-extension", true},
    };
    for (const auto& [listing, enabled] : cases)
        EXPECT_EQ(FinderExtensionStatus::parsePlugInKitEnabled(listing, extensionID), enabled) << listing;
}

// A file manager's extension folder and a bundle's adapter, both temporary.
class FinderExtensionInstallTests : public ::testing::Test {
protected:
    // Only the folders and the adapter are made here. No link is created, so a test starts with
    // the extension not installed.
    FinderExtensionInstallTests()
    {
        fs::create_directories(install_.extensionFolder);
        fs::create_directories(install_.adapter.parent_path());
        testing::writeFile(install_.adapter, "adapter");
        testing::writeFile(folder_ / "elsewhere.so", "another adapter");
    }
    [[nodiscard]] fs::path installed() const
    {
        return install_.extensionFolder / std::string(FinderExtensionStatus::adapterFileName);
    }

    testing::IsolatedHome home_;
    testing::TemporaryFolder folder_;
    // Built from folder_, so it has to stay declared after it: members are initialized in the
    // order of their declaration.
    FileManagerExtensionInstall install_{folder_ / "extensions-4",
                                         folder_ / "Quorvex.app/Contents/PlugIns/nautilus/libquorvex-nautilus.so"};
};

// Installed means that the entry in the extension folder is a link that leads to this bundle's
// adapter, whether written as an absolute or a relative target. A plain copy is refused although
// its content is the same. A folder that cannot be listed gives no answer at all, which differs
// from an empty listing.
TEST_F(FinderExtensionInstallTests, OnlyALinkToThisBundlesAdapterCountsAsInstalled)
{
    struct Case {
        std::string state;
        std::function<void()> arrange;
        std::optional<std::string> firstCharacter;  // of the listing; "" for no line
        std::optional<bool> answer;
    };
    const std::vector<Case> cases{
        {"link to this bundle", [&] { fs::create_symlink(install_.adapter, installed()); }, "+", true},
        {"relative link to this bundle",
         [&] { fs::create_symlink("../Quorvex.app/Contents/PlugIns/nautilus/libquorvex-nautilus.so", installed()); },
         "+", true},
        {"link elsewhere", [&] { fs::create_symlink(folder_ / "elsewhere.so", installed()); }, "-", false},
        {"dangling link", [&] { fs::create_symlink(folder_ / "gone.so", installed()); }, "-", false},
        {"a copy, not a link", [&] { fs::copy_file(install_.adapter, installed()); }, "-", false},
        {"absent", [] {}, "", false},
        {"folder missing", [&] { fs::remove_all(install_.extensionFolder); }, std::nullopt, std::nullopt},
        {"folder is a file",
         [&] {
             // The folder has to go first, as a file cannot be written where a directory stands.
             fs::remove_all(install_.extensionFolder);
             testing::writeFile(install_.extensionFolder, "");
         },
         std::nullopt, std::nullopt},
    };
    for (const auto& [state, arrange, firstCharacter, answer] : cases) {
        SCOPED_TRACE(state);
        // Clears what the case before left, including a file put in the folder's place, so the
        // cases do not depend on their order.
        fs::remove_all(install_.extensionFolder);
        fs::create_directories(install_.extensionFolder);
        arrange();
        const auto listing = FinderExtensionStatus::plugInListing(extensionID, install_);
        ASSERT_EQ(listing.has_value(), firstCharacter.has_value());
        if (listing) {
            // substr on an empty listing gives "", which is what the absent case expects; the
            // others compare the mark at the start of the line.
            EXPECT_EQ(listing->substr(0, 1), *firstCharacter);
            if (!listing->empty()) {
                EXPECT_NE(listing->find(extensionID), std::string::npos) << *listing;
            }
        }
        EXPECT_EQ(FinderExtensionStatus::queryPlugInKitEnabled(extensionID, install_), answer);

        // The full check: no value counts as false.
        testing::FakeWorkspace workspace;
        int backgroundRuns = 0;
        // Runs the work inside the call, so `checked` is set when checkExtensionEnabledAsync
        // returns. The counter shows that, without a state file, the check did go through the
        // background.
        FinderExtensionStatus status(workspace, install_, [&](std::function<void()> work) {
            ++backgroundRuns;
            work();
        });
        std::optional<bool> checked;
        status.checkExtensionEnabledAsync([&](bool enabled) { checked = enabled; });
        EXPECT_EQ(backgroundRuns, 1);
        EXPECT_EQ(checked, answer.value_or(false));
    }
}

TEST_F(FinderExtensionInstallTests, TheQuickAnswerIsTheAdaptersStateOfALiveProcess)
{
    testing::FakeWorkspace workspace;
    int backgroundRuns = 0;
    FinderExtensionStatus status(workspace, install_, [&](std::function<void()> work) {
        ++backgroundRuns;
        work();
    });
    const auto stateFile = RuntimeDirectory::path() / std::string(FinderExtensionStatus::adapterStateFileName);
    EXPECT_FALSE(status.isExtensionEnabled());

    const pid_t child = quorvex::testing::forkWhenQuiet();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    // Once the child is reaped its pid names no process. Without the wait it would stay as a
    // zombie, which still occupies the pid and could pass for alive.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    struct Case {
        std::string state;
        bool enabled;
    };
    // The pid has to be a positive number that fits a process id and belongs to a living process.
    // This test's own pid serves as the live one. 0 and -1 are refused, since they address groups
    // of processes in kill(2) and not one process; 99999999999 does not fit in 32 bits; a pid
    // written as text does not count.
    const std::vector<Case> cases{
        {"{\n  \"host\" : \"nautilus\",\n  \"pid\" : " + std::to_string(::getpid()) + "\n}\n", true},
        {"{\n  \"host\" : \"nautilus\",\n  \"pid\" : " + std::to_string(child) + "\n}\n", false},
        {"{\"host\": \"nautilus\"}", false},
        {"{\"pid\": \"" + std::to_string(::getpid()) + "\"}", false},
        {"{\"pid\": 0}", false},
        {"{\"pid\": -1}", false},
        {"{\"pid\": 99999999999}", false},
        {"not json", false},
    };
    for (const auto& [state, enabled] : cases) {
        SCOPED_TRACE(state);
        testing::writeFile(stateFile, state);
        EXPECT_EQ(status.isExtensionEnabled(), enabled);
    }

    // A live adapter answers the full check at once, without the background.
    testing::writeFile(stateFile, "{\"host\": \"nautilus\", \"pid\": " + std::to_string(::getpid()) + "}");
    std::optional<bool> checked;
    status.checkExtensionEnabledAsync([&](bool enabled) { checked = enabled; });
    EXPECT_EQ(checked, true);
    EXPECT_EQ(backgroundRuns, 0);

    // The state of a file manager that died with the extension in it: not running, though the
    // adapter is installed; without any state the install decides.
    fs::create_symlink(install_.adapter, installed());
    // Link and state now disagree on purpose: the install alone would say enabled, and the stale
    // state has to win without the background being used.
    testing::writeFile(stateFile, "{\"host\": \"nautilus\", \"pid\": " + std::to_string(child) + "}");
    EXPECT_EQ(FinderExtensionStatus::adapterState(), FinderExtensionStatus::AdapterState::stale);
    checked.reset();
    status.checkExtensionEnabledAsync([&](bool enabled) { checked = enabled; });
    EXPECT_EQ(checked, false);
    EXPECT_EQ(backgroundRuns, 0);
    fs::remove(stateFile);
    EXPECT_EQ(FinderExtensionStatus::adapterState(), FinderExtensionStatus::AdapterState::absent);
    checked.reset();
    status.checkExtensionEnabledAsync([&](bool enabled) { checked = enabled; });
    EXPECT_EQ(checked, true);
    // Still the first background run of the whole test, so every earlier check was answered from
    // the state file alone.
    EXPECT_EQ(backgroundRuns, 1);
}

// The file manager opening and quitting, as the adapter in it leaves its state: the status is
// told each time without a refresh, also when the file manager is killed and its state stays.
TEST_F(FinderExtensionInstallTests, TheStatusFollowsTheFileManagerWithoutARefresh)
{
    testing::FakeWorkspace workspace;
    FinderExtensionStatus status(workspace, install_, [](std::function<void()> work) { work(); });
    const auto stateFile = RuntimeDirectory::path() / std::string(FinderExtensionStatus::adapterStateFileName);
    const auto writeState = [&](pid_t pid) {
        AtomicFile::write(stateFile, "{\"host\": \"nautilus\", \"pid\": " + std::to_string(pid) + "}", 0600, false);
    };
    std::vector<bool> told;
    // The callback asks for the state when it is told, so the list holds the answers as a listener
    // would see them and not just the number of calls.
    status.watch([&] { told.push_back(status.isExtensionEnabled()); });
    // Waits until the list has at least this many entries. Each step below is awaited before the
    // next, as two quick changes could otherwise be told as one.
    const auto toldAgain = [&](std::size_t count) {
        return testing::processEventsUntil([&] { return told.size() >= count; }, std::chrono::seconds(30));
    };

    // Files starts with the adapter in it, and is killed: its state names a process gone.
    auto files = std::make_unique<testing::ChildProcess>(std::vector<std::string>{"sleep", "600"});
    writeState(files->pid());
    ASSERT_TRUE(toldAgain(1));
    (void)files->signalAndWait(SIGKILL);
    // Nothing touched the state file here, so this notice can only come from the end of the
    // process it names.
    ASSERT_TRUE(toldAgain(2));
    // Started again, then quit: the state comes and goes.
    files = std::make_unique<testing::ChildProcess>(std::vector<std::string>{"sleep", "600"});
    writeState(files->pid());
    ASSERT_TRUE(toldAgain(3));
    fs::remove(stateFile);
    ASSERT_TRUE(toldAgain(4));
    // The exact list also rules out extra notices between the steps.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true, false}));
    // The callback refers to local variables of this test, so it is taken off before they go.
    status.watch({});
}

TEST(FinderExtensionStatusTests, SettingsOpenTheBundlesHelpPage)
{
    testing::TestBundle bundle("");
    testing::FakeWorkspace workspace;
    FinderExtensionStatus status(workspace, {}, [](std::function<void()> work) { work(); });
    status.openExtensionManagementSettings();
    // The help page is expected as a file URI inside the bundle, and as the only thing opened.
    EXPECT_EQ(workspace.openedURLs,
              std::vector<std::string>{FileURIs::fromPath(bundle.bundlePath() / "Contents/Resources" /
                                                          std::string(FinderExtensionStatus::helpPage))});
    // The page is one of the resources the build copies into the bundle.
    EXPECT_TRUE(
        fs::exists(fs::path(testing::sourceFolder()) / "resources" / std::string(FinderExtensionStatus::helpPage)));
}

}  // namespace
}  // namespace quorvex
