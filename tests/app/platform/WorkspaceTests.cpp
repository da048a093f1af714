/*
 * Checks how LinuxWorkspace starts a terminal, a settings application or xdg-open, and how it asks
 * the file manager to show files, and that FileURIs converts paths to URIs and back. Real launches
 * hit stub scripts that the fixture puts first on PATH; each stub leaves a log, which startedAs
 * waits for and reads. The settings test passes its own launch function instead and records the
 * command lines. The file manager is a D-Bus mock on the fixture's private session bus, and
 * leaving it out makes the reveal fall back to xdg-open.
 */
#include "app/platform/Workspace.hpp"

#include "platform/FileURIs.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Stub programs first on PATH that write down how they were started: working directory, then
// each argument on a line.
class WorkspaceTests : public ::testing::Test {
protected:
    WorkspaceTests()
    {
        fs::create_directories(folder_ / "bin");
        for (const auto* program : {"x-terminal-emulator", "xdg-open"}) {
            const auto stub = folder_ / "bin" / program;
            // The stub writes to a ".part" file and renames it at the end, because startedAs reads
            // the log as soon as it exists: a rename makes it appear complete, never half written.
            writeFile(stub, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"" +
                                log(program).string() + ".part\"\nmv \"" + log(program).string() + ".part\" \"" +
                                log(program).string() + "\"\n");
            fs::permissions(stub, fs::perms::owner_all);
        }
        // The former PATH stays behind the stubs' folder, since the stubs themselves need it to
        // find mv.
        const char* path = std::getenv("PATH");
        environment_.set("PATH", (folder_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    [[nodiscard]] fs::path log(const std::string& program) const { return folder_ / (program + ".log"); }

    // What the stub wrote, once it has run.
    std::string startedAs(const std::string& program)
    {
        // On a timeout the caller gets a text that matches no expected log, so its comparison
        // fails with a readable reason.
        if (!testing::processEventsUntil([&] { return fs::exists(log(program)); })) return "<not started>";
        return readFile(log(program));
    }

    TemporaryFolder folder_;
    testing::ScopedEnvironment environment_;
    testing::PrivateBus session_;
};

TEST_F(WorkspaceTests, TheTerminalGetsTheFolderOnlyAsItsWorkingDirectory)
{
    // Names that would do something if a shell or the terminal's option parser read them: "; touch
    // x" would create a file x, "-rf" would pass for an option, and "a\nb" would break a command
    // line in two.
    for (const std::string name : {"; touch x", "$(id)", "-rf", "a\nb"}) {
        const auto target = folder_ / "places" / name;
        fs::create_directories(target);
        // startedAs takes an existing log as proof of a start, so the log of the previous round
        // has to go first.
        fs::remove(log("x-terminal-emulator"));
        LinuxWorkspace workspace(session_.connection());
        ASSERT_TRUE(workspace.openTerminal(target)) << name;
        // The log holds the working directory and then the arguments; the folder's line alone
        // means that no argument was passed.
        EXPECT_EQ(startedAs("x-terminal-emulator"), target.string() + "\n") << name;
        EXPECT_FALSE(fs::exists(folder_ / "places" / "x"));
        EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    }
}

TEST_F(WorkspaceTests, AFileOrAMissingFolderOpensNoTerminal)
{
    writeFile(folder_ / "file.txt", "text");
    LinuxWorkspace workspace(session_.connection());
    EXPECT_FALSE(workspace.openTerminal(folder_ / "file.txt"));
    EXPECT_FALSE(workspace.openTerminal(folder_ / "missing"));
    EXPECT_FALSE(workspace.openTerminal("relative"));
    // The condition is never true, so this spends the whole 200 ms and gives a terminal started by
    // mistake time to leave its log.
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(log("x-terminal-emulator")));
}

TEST_F(WorkspaceTests, ASettingsPaneOpensInTheInstalledSettingsApplicationTheDesktopsFirst)
{
    struct Case {
        const char* desktop;
        std::vector<std::string> installed;
        SettingsPane pane;
        std::string expected;  // program and argument; empty when nothing can open it
    };
    // With both applications installed the desktop decides: GNOME gets gnome-control-center, KDE
    // gets systemsettings. XFCE has neither as its own and takes the one that is installed. With
    // nothing installed the answer is no.
    const Case cases[] = {
        {"GNOME",
         {"gnome-control-center", "systemsettings"},
         SettingsPane::keyboardShortcuts,
         "gnome-control-center keyboard"},
        {"GNOME", {"gnome-control-center"}, SettingsPane::startupApplications, "gnome-control-center applications"},
        {"KDE", {"gnome-control-center", "systemsettings"}, SettingsPane::keyboardShortcuts, "systemsettings kcm_keys"},
        {"KDE", {"systemsettings"}, SettingsPane::startupApplications, "systemsettings kcm_autostart"},
        {"XFCE", {"systemsettings"}, SettingsPane::keyboardShortcuts, "systemsettings kcm_keys"},
        {"KDE", {}, SettingsPane::keyboardShortcuts, ""},
        {"GNOME", {}, SettingsPane::startupApplications, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + c.expected);
        // Only the case's programs are on PATH.
        const TemporaryFolder bin;
        for (const auto& program : c.installed) {
            // An empty script is enough: the program has to be found on PATH, while the launch
            // itself goes to the function given to the workspace below.
            writeFile(bin.path() / program, "#!/bin/sh\n");
            fs::permissions(bin.path() / program, fs::perms::owner_all);
        }
        testing::ScopedEnvironment environment;
        environment.set("PATH", bin.path().string());
        environment.set("XDG_CURRENT_DESKTOP", c.desktop);
        std::vector<std::string> started;
        LinuxWorkspace workspace(
            session_.connection(),
            [&](const std::string& program, const std::vector<std::string>& arguments, const fs::path&) {
                std::string line = program;
                for (const auto& argument : arguments) line += " " + argument;
                started.push_back(line);
                return true;
            });
        EXPECT_EQ(workspace.canOpenSettingsPane(c.pane), !c.expected.empty());
        EXPECT_EQ(workspace.openSettingsPane(c.pane), !c.expected.empty());
        // Checked after both calls, so a canOpenSettingsPane that started the program would show
        // up here as a second entry.
        EXPECT_EQ(started, c.expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected});
    }
}

TEST_F(WorkspaceTests, OpenHandsTheAddressToXdgOpenAsOneArgument)
{
    LinuxWorkspace workspace(session_.connection());
    ASSERT_TRUE(workspace.openURL("https://example.test/de/feedback?app=quorvex&os=Debian GNU/Linux 12"));
    const auto started = startedAs("xdg-open");
    // Skips the first line, the stub's working directory. The rest is one line although the
    // address contains spaces, so it arrived as a single argument.
    EXPECT_EQ(started.substr(started.find('\n') + 1),
              "https://example.test/de/feedback?app=quorvex&os=Debian GNU/Linux 12\n");
    // xdg-open would read this as an option and not as an address, so it is refused.
    EXPECT_FALSE(workspace.openURL("--help"));
}

TEST_F(WorkspaceTests, RevealAsksTheFileManagerWithPercentEncodedURIs)
{
    auto fileManager = testing::DBusMock::object(session_, "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    fileManager->addMethod("/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", "ass", "", "");
    LinuxWorkspace workspace(session_.connection());
    // "\xE9" is a lone byte that is not valid UTF-8, as file names on Linux may hold; it has to be
    // encoded as it is, to "%E9".
    workspace.activateFileViewerSelecting({folder_ / "a b#c.txt", folder_ / "caf\xE9"});
    const auto expected = "ShowItems [\"" + FileURIs::fromPath(folder_ / "a b#c.txt") + "\", \"" +
                          FileURIs::fromPath(folder_ / "caf\xE9") + "\"]";
    EXPECT_TRUE(fileManager->waitForCall(expected)) << ::testing::PrintToString(fileManager->calls());
    // The expected call was built with FileURIs too, so its encoding is checked here against
    // literal text: the space becomes "%20" and "#" becomes "%23".
    EXPECT_NE(expected.find("a%20b%23c.txt"), std::string::npos);
    EXPECT_NE(expected.find("caf%E9"), std::string::npos);
    EXPECT_FALSE(fs::exists(log("xdg-open")));
}

// A file manager slow to answer holds up nothing, and is not taken for a missing one.
TEST_F(WorkspaceTests, RevealDoesNotWaitForTheFileManager)
{
    const auto gate = (folder_ / "answer").string();
    auto fileManager = testing::DBusMock::object(session_, "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    fileManager->addMethod(
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems", "ass", "",
        QString::fromStdString("import os, time\nwhile not os.path.exists('" + gate + "'): time.sleep(0.01)"));
    LinuxWorkspace workspace(session_.connection());
    workspace.activateFileViewerSelecting({folder_ / "a.txt"});
    // It has not answered: the gate opens only now.
    writeFile(gate, "");
    EXPECT_TRUE(fileManager->waitForCall("ShowItems")) << ::testing::PrintToString(fileManager->calls());
    // Gives a mistaken fall back to xdg-open 300 ms to leave its log before the check that there
    // is none.
    testing::processEventsUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(log("xdg-open")));
}

TEST_F(WorkspaceTests, WithoutAFileManagerRevealOpensTheFolder)
{
    LinuxWorkspace workspace(session_.connection());
    workspace.activateFileViewerSelecting({folder_ / "some file.txt"});
    const auto started = startedAs("xdg-open");
    // xdg-open cannot select a file, so it gets the URI of the folder that contains it.
    EXPECT_EQ(started.substr(started.find('\n') + 1), FileURIs::fromPath(folder_.path()) + "\n");
}

TEST(FileURIsTests, AnyPathRoundTripsThroughAURI)
{
    for (const std::string path : {"/", "/a b/c%d", "/caf\xE9/\x01\xFF", "/ü/ö.txt", "/semi;colon?#"}) {
        const auto uri = FileURIs::fromPath(path);
        // A raw "?" or "#" would end the path part of the URI, so these characters may appear in
        // encoded form alone.
        EXPECT_EQ(uri.find_first_of(" ?#;"), std::string::npos) << uri;
        EXPECT_EQ(FileURIs::toPath(uri), fs::path(path)) << uri;
    }
    EXPECT_EQ(FileURIs::toPath("file://localhost/tmp/x"), fs::path("/tmp/x"));
    // In turn: another scheme, a file on another host, a percent sign with no digits, one with a
    // digit that is not hexadecimal, and an encoded NUL, which no path can hold.
    for (const std::string bad :
         {"http://x/y", "file://server/share", "file:///bad%", "file:///bad%G1", "file:///nul%00"})
        EXPECT_EQ(FileURIs::toPath(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace quorvex
