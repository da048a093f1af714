#include "app/integration/AutostartLoginItemService.hpp"
#include "app/integration/LoginItemAutostart.hpp"
#include "app/platform/DesktopEntryText.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// Names the entry file as well: the item keeps its state in "io.quorvex.test-login.desktop".
constexpr auto bundleID = "io.quorvex.test-login";

// Hands back the raw wait status, not an exit code, so callers must take it apart with WIFEXITED
// and WEXITSTATUS.
int runToEnd(const std::vector<std::string>& arguments)
{
    ChildProcess process(arguments);
    return process.wait();
}

// Waits (up to 10 s) until a file exists.
bool waitForFile(const fs::path& file)
{
    // 500 attempts of 20 ms make the 10 s. The file is looked for before each sleep, so one that
    // is already there costs no wait.
    for (int attempt = 0; attempt < 500 && !fs::exists(file); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop also ends when the attempts run out, so the file is looked for once more to tell
    // the two apart.
    return fs::exists(file);
}

// An isolated home with its own configuration folder, and a stand-in for the bundle's
// executable at a path that needs every kind of quoting; it writes its arguments to a file.
class AutostartLoginItemTests : public ::testing::Test {
protected:
    // The members, item_ among them, are built before this body sets XDG_CONFIG_HOME. That works
    // because file() follows the environment at the time of the call.
    AutostartLoginItemTests()
    {
        home_.environment().set("XDG_CONFIG_HOME", (home_.home() / "config").string());
        fs::create_directories(executable_.parent_path());
        // The script prints one argument a line into a ".part" file and then renames it. The final
        // name therefore appears only with the full text, and a test that waits for it can't read
        // half a file.
        testing::writeFile(executable_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + arguments_.string() +
                                            ".part\" && mv \"" + arguments_.string() + ".part\" \"" +
                                            arguments_.string() + "\"\n");
        // Replaces the mode with 0700; without the execute bit the launcher could not start the
        // script.
        fs::permissions(executable_, fs::perms::owner_all);
    }

    // Must stay the first member: the paths below are worked out from it, and members are
    // initialised in the order they are declared.
    testing::IsolatedHome home_;
    // No "%": GLib looks for the program before it undoes "%%", so it cannot start such a path.
    fs::path executable_ = home_.home() / "Apps/Q $x `y` \"z\" 'w' \\v/Contents/MacOS/Quorvex";
    // Kept out of the oddly named Apps folder, since the script above puts this path between plain
    // double quotes.
    fs::path arguments_ = home_.root() / "arguments";
    // Declared before the service, which goes on asking this same object for its status.
    AutostartLoginItem item_{bundleID, "Quorvex Test", executable_};
    AutostartLoginItemService service_{item_};
};

// Goes through one full round with real tools: switch on, validate the entry, launch it, compare
// the arguments received, switch off. The awkward executable path makes the launch a test of the
// Exec quoting too.
TEST_F(AutostartLoginItemTests, OnWritesAValidEntryThatStartsThisExecutableInTheBackgroundAndOffRemovesIt)
{
    // The folder comes from XDG_CONFIG_HOME, which the fixture points at "config" and not at the
    // default ".config".
    const auto file = home_.home() / "config/autostart" / (std::string(bundleID) + ".desktop");
    EXPECT_EQ(item_.file(), file);
    EXPECT_FALSE(service_.isEnabled());

    EXPECT_TRUE(service_.setEnabled(true));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_TRUE(service_.isEnabled());
    EXPECT_FALSE(service_.requiresApproval());
    // The mask keeps the nine permission bits, which must be exactly 0644: an entry is data, so it
    // carries no execute bit.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The validator's exit status is the verdict; a failure prints the entry, so the bad line can
    // be seen in the test output.
    const int validation = runToEnd({"desktop-file-validate", file.string()});
    EXPECT_TRUE(WIFEXITED(validation) && WEXITSTATUS(validation) == 0) << testing::readFile(file);

    // GLib reads the Exec line as the desktop does.
    const int launch = runToEnd({"gio", "launch", file.string()});
    EXPECT_TRUE(WIFEXITED(launch) && WEXITSTATUS(launch) == 0) << testing::readFile(file);
    // The launcher doesn't wait for the program it starts, so the arguments may arrive after it
    // has ended.
    ASSERT_TRUE(waitForFile(arguments_)) << testing::readFile(file);
    // One argument makes one line, so this also proves that nothing else, such as a piece of a
    // badly split path, was passed.
    EXPECT_EQ(testing::readFile(arguments_), "--background\n");

    EXPECT_TRUE(service_.setEnabled(false));
    // Switching off deletes the entry; it doesn't leave one marked as hidden.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(service_.isEnabled());
}

// Covers the two quoting schemes, Exec arguments and shell words, and then the lookup of a key
// within a group.
TEST(DesktopEntryTextTests, ExecArgumentsAreQuotedOnlyWhenTheyMustBe)
{
    EXPECT_EQ(DesktopEntryText::execArgument("/opt/Quorvex.app/Contents/MacOS/Quorvex"),
              "/opt/Quorvex.app/Contents/MacOS/Quorvex");
    // A percent sign starts a field code in an Exec line, so a literal one is doubled. That alone
    // calls for no quotes.
    EXPECT_EQ(DesktopEntryText::execArgument("/opt/100%/Q"), "/opt/100%%/Q");
    EXPECT_EQ(DesktopEntryText::execArgument("/opt/a b/Q"), "\"/opt/a b/Q\"");
    // The line break becomes a backslash and an "n" inside the quotes, so the Exec value still
    // fits on one line.
    EXPECT_EQ(DesktopEntryText::execArgument("/opt/a\nb"), "\"/opt/a\\nb\"");
    // A single quote can't stand inside single quotes: the text is closed, an escaped quote is
    // added, and a new quoted piece begins.
    EXPECT_EQ(DesktopEntryText::shellQuoted("/a'b c"), "'/a'\\''b c'");
    // Holds three traps for the lookup: spaces around "=", a key that is commented out, and the
    // same key in a later group.
    const std::string entry = "[Desktop Entry]\nName = Q\n# Hidden=true\n[Other]\nHidden=true\n";
    EXPECT_EQ(DesktopEntryText::value(entry, "Desktop Entry", "Name"), "Q");
    // Neither the commented line nor the key under "[Other]" may count as this group's.
    EXPECT_EQ(DesktopEntryText::value(entry, "Desktop Entry", "Hidden"), std::nullopt);
    EXPECT_EQ(DesktopEntryText::value(entry, "Other", "Hidden"), "true");
}

// The same item gives a new path after each change of the environment, so the location is worked
// out per call and not kept from construction.
TEST_F(AutostartLoginItemTests, WithoutAConfigurationFolderSetTheEntryGoesUnderTheHome)
{
    home_.environment().unset("XDG_CONFIG_HOME");
    EXPECT_EQ(item_.file(), home_.home() / ".config/autostart" / (std::string(bundleID) + ".desktop"));
    // XDG folders must be absolute paths; a relative value counts as if it were not set.
    home_.environment().set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(item_.file(), home_.home() / ".config/autostart" / (std::string(bundleID) + ".desktop"));
}

// An entry can be present and still be off, which the item reports as requiresApproval. Start-up
// must leave such an entry alone, while an explicit switch by the user overrides it.
TEST_F(AutostartLoginItemTests, AnEntrySwitchedOffByTheDesktopWaitsForTheUserAndSurvivesStartUp)
{
    for (const auto* switchedOff : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
        SCOPED_TRACE(switchedOff);
        ASSERT_TRUE(service_.setEnabled(true));
        auto text = testing::readFile(item_.file());
        // 31 is the length of the replaced line with its line break. Were the line missing, find
        // would give npos and replace would throw, so the test can't pass on an unedited entry.
        text.replace(text.find("X-GNOME-Autostart-enabled=true\n"), 31, switchedOff);
        testing::writeFile(item_.file(), text);

        EXPECT_EQ(item_.status(), LoginItemStatus::requiresApproval);
        EXPECT_FALSE(service_.isEnabled());
        EXPECT_TRUE(service_.requiresApproval());
        service_.ensureRegisteredIfPreferred(true);
        // Compares the whole text, so even a rewrite that kept the entry switched off would show.
        EXPECT_EQ(testing::readFile(item_.file()), text);

        // The user's own switch in our settings turns it on again.
        EXPECT_TRUE(service_.setEnabled(true));
        EXPECT_EQ(item_.status(), LoginItemStatus::enabled);
        EXPECT_TRUE(service_.isEnabled());
    }
    // A key in another group switches nothing off.
    testing::writeFile(item_.file(),
                       AutostartLoginItem::entry("Q", executable_) + "\n[Desktop Action x]\nHidden=true\n");
    // The Hidden key sits under "[Desktop Action x]", and only keys of the main group decide the
    // status.
    EXPECT_EQ(item_.status(), LoginItemStatus::enabled);
}

// The three calls build on each other: not wanted writes nothing, wanted creates the entry, and
// not wanted afterwards still doesn't remove it. Only setEnabled(false) takes an entry away.
TEST_F(AutostartLoginItemTests, StartUpRegistersOnlyWhenPreferredAndAbsent)
{
    service_.ensureRegisteredIfPreferred(false);
    EXPECT_FALSE(fs::exists(item_.file()));
    service_.ensureRegisteredIfPreferred(true);
    EXPECT_TRUE(fs::exists(item_.file()));
    service_.ensureRegisteredIfPreferred(false);
    EXPECT_TRUE(fs::exists(item_.file()));
}

// An entry left by an older copy, or by this one before it moved, starts something else: it is
// no login item of this program, and is written anew only when the user wants one; switched off,
// it stays as the user left it.
TEST_F(AutostartLoginItemTests, AnEntryThatStartsAnotherProgramIsRewrittenOnlyWhenWanted)
{
    // Has the same name as our own entry, so the executable is what sets the two apart.
    const auto elsewhere = AutostartLoginItem::entry("Quorvex Test", home_.home() / "Old/Quorvex");
    fs::create_directories(item_.file().parent_path());

    testing::writeFile(item_.file(), elsewhere);
    EXPECT_EQ(item_.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(service_.isEnabled());
    service_.ensureRegisteredIfPreferred(false);
    EXPECT_EQ(testing::readFile(item_.file()), elsewhere);
    service_.ensureRegisteredIfPreferred(true);
    EXPECT_EQ(testing::readFile(item_.file()), AutostartLoginItem::entry("Quorvex Test", executable_));
    EXPECT_TRUE(service_.isEnabled());

    auto switchedOff = elsewhere;
    switchedOff.replace(switchedOff.find("X-GNOME-Autostart-enabled=true\n"), 31, "Hidden=true\n");
    testing::writeFile(item_.file(), switchedOff);
    service_.ensureRegisteredIfPreferred(true);
    EXPECT_EQ(testing::readFile(item_.file()), switchedOff);
    // This entry is both foreign and switched off, and being switched off wins. Were it reported
    // as notRegistered, the start-up call above would have replaced it.
    EXPECT_EQ(item_.status(), LoginItemStatus::requiresApproval);
}

// An empty executable path leaves nothing to start. Switching on fails without writing a file, and
// switching off succeeds because there is nothing to remove.
TEST_F(AutostartLoginItemTests, AnUnknownExecutableIsNotFoundAndCannotRegister)
{
    AutostartLoginItem unknown(bundleID, "Quorvex Test", {});
    AutostartLoginItemService service(unknown);
    EXPECT_EQ(unknown.status(), LoginItemStatus::notFound);
    EXPECT_FALSE(service.setEnabled(true));
    EXPECT_FALSE(fs::exists(unknown.file()));
    EXPECT_TRUE(service.setEnabled(false));
}

TEST_F(AutostartLoginItemTests, AFolderThatCannotBeWrittenFailsTheSwitchWithoutThrowing)
{
    // A plain file now holds the name XDG_CONFIG_HOME points to, so the autostart folder can't be
    // made below it, whatever rights the test runs with.
    testing::writeFile(home_.home() / "config", "a file where the folder should be");
    EXPECT_FALSE(service_.setEnabled(true));
    EXPECT_FALSE(service_.isEnabled());
}

// The registration as the test sets it, recording what it is asked.
class FakeRegistration final : public LoginItemRegistration {
public:
    // Registering doesn't change this: a test that needs another status sets it by hand.
    LoginItemStatus current = LoginItemStatus::notRegistered;
    // The answer of both operations. A call is recorded even when it is refused.
    bool succeeds = true;
    std::vector<std::string> calls;

    LoginItemStatus status() const override { return current; }
    bool registerItem() override
    {
        calls.emplace_back("register");
        return succeeds;
    }
    bool unregisterItem() override
    {
        calls.emplace_back("unregister");
        return succeeds;
    }
};

// Runs a table of status, wish and expected calls. The first word of the operation picks the
// method: "on" and "off" go through setEnabled, "ensure" through the start-up path.
TEST(LoginItemServiceTests, StatusAndWantedStateDecideTheCalls)
{
    using S = LoginItemStatus;
    struct Case {
        S status;
        std::string operation;  // "on", "off", "ensure on", "ensure off"
        std::vector<std::string> calls;
    };
    // Switching on registers from every status but enabled, even from notFound, while the start-up
    // path registers only from notRegistered. Switching off makes no call when there is nothing to
    // remove, and "ensure off" never unregisters.
    const std::vector<Case> cases{
        {S::enabled, "on", {}},
        {S::notRegistered, "on", {"register"}},
        {S::requiresApproval, "on", {"register"}},
        {S::notFound, "on", {"register"}},
        {S::notRegistered, "off", {}},
        {S::notFound, "off", {}},
        {S::enabled, "off", {"unregister"}},
        {S::requiresApproval, "off", {"unregister"}},
        {S::notRegistered, "ensure on", {"register"}},
        {S::requiresApproval, "ensure on", {}},
        {S::notFound, "ensure on", {}},
        {S::enabled, "ensure on", {}},
        {S::enabled, "ensure off", {}},
        {S::requiresApproval, "ensure off", {}},
    };
    for (const auto& [status, operation, calls] : cases) {
        testing::IsolatedHome home;
        // A launch-agent file of another platform's layout is not ours to read.
        testing::writeFile(home.home() / "Library/LaunchAgents" / (std::string(bundleID) + ".login.plist"), "<plist/>");
        SCOPED_TRACE(std::to_string(int(status)) + " " + operation);
        // New for each case, so the calls compared below belong to this case alone.
        FakeRegistration registration;
        registration.current = status;
        AutostartLoginItemService service(registration);
        if (operation == "on") {
            // True is expected also where no call is made: being in the wanted state already
            // counts as success.
            EXPECT_TRUE(service.setEnabled(true));
        } else if (operation == "off") {
            EXPECT_TRUE(service.setEnabled(false));
        } else {
            service.ensureRegisteredIfPreferred(operation == "ensure on");
        }
        EXPECT_EQ(registration.calls, calls);
    }
}

// The status is changed under one living service, so each answer has to come from a fresh look and
// not from a remembered value.
TEST(LoginItemServiceTests, FlagsComeFromTheStatusAlone)
{
    testing::IsolatedHome home;
    FakeRegistration registration;
    AutostartLoginItemService service(registration);
    struct Expected {
        bool enabled;
        bool approval;
    };
    const std::vector<std::pair<LoginItemStatus, Expected>> byStatus{
        {LoginItemStatus::notRegistered, {false, false}},
        {LoginItemStatus::enabled, {true, false}},
        {LoginItemStatus::requiresApproval, {false, true}},
        {LoginItemStatus::notFound, {false, false}},
    };
    for (const auto& [status, expected] : byStatus) {
        registration.current = status;
        EXPECT_EQ(service.isEnabled(), expected.enabled) << int(status);
        EXPECT_EQ(service.requiresApproval(), expected.approval) << int(status);
    }
    // A launch-agent file of another platform's layout changes nothing.
    testing::writeFile(home.home() / "Library/LaunchAgents" / (std::string(bundleID) + ".login.plist"), "<plist/>");
    // The same table again, now with the foreign file in place, must give the same answers.
    for (const auto& [status, expected] : byStatus) {
        registration.current = status;
        EXPECT_EQ(service.isEnabled(), expected.enabled) << int(status);
        EXPECT_EQ(service.requiresApproval(), expected.approval) << int(status);
    }
}

TEST(LoginItemServiceTests, ARefusedChangeAnswersFalse)
{
    testing::IsolatedHome home;
    FakeRegistration registration;
    registration.succeeds = false;
    AutostartLoginItemService service(registration);
    EXPECT_FALSE(service.setEnabled(true));
    // Needed before switching off: from notRegistered the service would make no call and answer
    // true, and the refusal would never be met.
    registration.current = LoginItemStatus::enabled;
    EXPECT_FALSE(service.setEnabled(false));
}

}  // namespace
}  // namespace quorvex
