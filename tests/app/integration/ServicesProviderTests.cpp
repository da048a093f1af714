#include "app/integration/ServicesProvider.hpp"
#include "app/integration/ServicesProviderBus.hpp"
#include "app/integration/ServicesProviderFiles.hpp"
#include "app/platform/DesktopEntryText.hpp"
#include "app/platform/MainThread.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;

// The built program itself: the bus tests run it as a client, and the activation test has the bus
// start it as the application as well.
const std::string application = testing::applicationExecutable();

// Every coordinator call as one line: the operation and its paths.
class RecordingCoordinator final : public FinderServicesCoordinator {
public:
    // In the order they came; tests clear it between steps. A cut of two items reads "stageCut /a
    // /b".
    std::vector<std::string> calls;

    void stageCutFromService(const std::vector<fs::path>& urls) override { record("stageCut", urls); }
    void stageCopyFromService(const std::vector<fs::path>& urls, bool playSound) override
    {
        // The flag becomes part of the line, so a copy staged with the wrong sound setting fails
        // the comparison.
        record(playSound ? "stageCopy sound" : "stageCopy silent", urls);
    }
    void pasteFromService(const fs::path& into, bool forceMove) override
    {
        // "paste move" appears in no expected list, so a forced move on this route would show as a
        // mismatch.
        record(forceMove ? "paste move" : "paste", {into});
    }
    void copyPathsFromService(const std::vector<fs::path>& urls) override { record("copyPaths", urls); }
    void createDefaultFileFromService(const fs::path& in) override { record("newFile", {in}); }
    void createNewFolderFromService(const fs::path& in) override { record("newFolder", {in}); }
    void permanentDeleteFromService(const std::vector<fs::path>& urls) override { record("delete", urls); }

    // Set: every call fails with it after it is recorded.
    std::optional<std::string> failure;

private:
    void record(const std::string& operation, const std::vector<fs::path>& paths)
    {
        // A failing call leaves a line without its paths and then throws, so a test can tell that
        // the coordinator was reached although nothing was done.
        if (failure) {
            calls.push_back(operation + " failed");
            throw std::runtime_error(*failure);
        }
        std::string line = operation;
        for (const auto& path : paths) line += " " + path.string();
        calls.push_back(line);
    }
};

// Percent-escapes the path where a URI needs it, so tests can write plain paths.
std::string uri(const fs::path& path) { return FileURIs::fromPath(path); }

// Builds the text/uri-list form, in which each entry, the last one too, ends in CR LF. No entries
// give an empty string.
std::string uriList(const std::vector<std::string>& uris)
{
    std::string list;
    for (const auto& entry : uris) list += entry + "\r\n";
    return list;
}

// A home of its own with a few real files and folders; the provider wired to a recording
// coordinator, and the log lines of the "NSServices" category collected.
class ServicesProviderTests : public ::testing::Test {
protected:
    ServicesProviderTests()
    {
        fs::create_directories(work_ / "folder");
        // A second folder, needed for the paste onto several folders at once.
        fs::create_directories(work_ / "second");
        testing::writeFile(work_ / "file.txt", "x");
        testing::writeFile(work_ / "folder/inner.txt", "y");
        // "gone" is never created, so the link points nowhere and is not a folder to paste into.
        fs::create_symlink(work_ / "gone", work_ / "dangling");
        provider_.setCoordinator(coordinator_);
    }

    // Clears the calls and the log first, so both tell of this one message only. The fixture's
    // provider has no executor and is done when handle returns, which is why the calls can be read
    // at once.
    std::vector<std::string> run(ServicesMessage message, const ServicesPasteboard& pasteboard,
                                 std::string_view userData = {})
    {
        coordinator_->calls.clear();
        logLines_.clear();
        provider_.handle(message, pasteboard, userData);
        return coordinator_->calls;
    }

    // Comes first because work_ is derived from it.
    testing::IsolatedHome home_;
    fs::path work_ = home_.root() / "work";
    // The fixture holds the owning pointer; the provider doesn't keep the coordinator alive, and
    // one test depends on that.
    std::shared_ptr<RecordingCoordinator> coordinator_ = std::make_shared<RecordingCoordinator>();
    FinderServicesProvider provider_;
    std::vector<std::string> logLines_;
    // Declared after the lines it appends to, so it is destroyed before them and can't write into
    // a dead vector. Other categories are dropped, so unrelated log output can't break a
    // comparison.
    Log::ScopedSink sink_{[this](LogLevel, std::string_view category, std::string_view message) {
        if (category == "NSServices") logLines_.emplace_back(message);
    }};
};

// Drives one table through the provider. Paste and new folder go into a single selected folder or
// else into the parent of the first item, and both refuse the boot root. New file takes the first
// item alone and does accept the root.
TEST_F(ServicesProviderTests, EachMessageFiltersWorksOutItsDestinationAndCallsTheCoordinatorOnce)
{
    using M = ServicesMessage;
    const auto file = work_ / "file.txt";
    const auto folder = work_ / "folder";
    const auto home = home_.home();
    // One selection and what must come of it. Where no call is expected no log line is either,
    // since the provider logs only when it is about to call.
    struct Case {
        std::string what;
        M message;
        std::vector<std::string> uris;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    // Cut and copy drop volume roots such as "/" and "/proc", and delete drops the home and "/usr"
    // as well, while copying paths keeps everything. Logged counts are taken after the filter: "/"
    // and one file give count=1. For a missing path the trailing slash decides: "new/" is pasted
    // into as a folder, while "new" stands for a file and leads to its parent.
    const std::vector<Case> cases{
        {"cut",
         M::cutSelectedItems,
         {uri(file), uri(folder)},
         {"stageCut " + file.string() + " " + folder.string()},
         {"NSServices cutSelectedItems count=2"}},
        {"cut of volume roots only", M::cutSelectedItems, {"file:///", "file:///proc"}, {}, {}},
        {"cut of a mixed selection",
         M::cutSelectedItems,
         {"file:///", uri(file)},
         {"stageCut " + file.string()},
         {"NSServices cutSelectedItems count=1"}},
        {"copy plays the sound",
         M::copySelectedItems,
         {"file:///proc", uri(file)},
         {"stageCopy sound " + file.string()},
         {"NSServices copySelectedItems count=1"}},
        {"copy paths keeps everything",
         M::copySelectedPaths,
         {"file:///", uri(file)},
         {"copyPaths / " + file.string()},
         {"NSServices copySelectedPaths count=2"}},
        {"delete drops the home",
         M::permanentDeleteSelectedItems,
         {uri(home), uri(file)},
         {"delete " + file.string()},
         {"NSServices permanentDeleteSelectedItems count=1"}},
        {"delete of protected items only",
         M::permanentDeleteSelectedItems,
         {uri(home), "file:///usr", "file:///"},
         {},
         {}},
        {"paste on one file goes to its folder",
         M::pasteIntoSelectedItem,
         {uri(file)},
         {"paste " + work_.string()},
         {"NSServices pasteIntoSelectedItem dest=" + work_.string()}},
        {"paste on one folder goes into it",
         M::pasteIntoSelectedItem,
         {uri(folder)},
         {"paste " + folder.string()},
         {"NSServices pasteIntoSelectedItem dest=" + folder.string()}},
        {"paste on several folders goes to the first one's parent",
         M::pasteIntoSelectedItem,
         {uri(folder), uri(work_ / "second")},
         {"paste " + work_.string()},
         {"NSServices pasteIntoSelectedItem dest=" + work_.string()}},
        {"paste on a missing folder path",
         M::pasteIntoSelectedItem,
         {uri(work_ / "new") + "/"},
         {"paste " + (work_ / "new").string()},
         {"NSServices pasteIntoSelectedItem dest=" + (work_ / "new").string()}},
        {"paste on a missing path",
         M::pasteIntoSelectedItem,
         {uri(work_ / "new")},
         {"paste " + work_.string()},
         {"NSServices pasteIntoSelectedItem dest=" + work_.string()}},
        {"paste on a dangling link",
         M::pasteIntoSelectedItem,
         {uri(work_ / "dangling")},
         {"paste " + work_.string()},
         {"NSServices pasteIntoSelectedItem dest=" + work_.string()}},
        {"paste on the boot root", M::pasteIntoSelectedItem, {"file:///"}, {}, {}},
        {"paste into a file directly under the root is the boot root",
         M::pasteIntoSelectedItem,
         {"file:///vmlinuz-none"},
         {},
         {}},
        {"new folder on the boot root", M::createNewFolderInSelectedItem, {"file:///"}, {}, {}},
        {"new folder in a folder",
         M::createNewFolderInSelectedItem,
         {uri(folder)},
         {"newFolder " + folder.string()},
         {"NSServices createNewFolderInSelectedItem dir=" + folder.string()}},
        {"new file on the boot root still goes",
         M::createNewFileInSelectedItem,
         {"file:///"},
         {"newFile /"},
         {"NSServices createNewFileInSelectedItem dir=/"}},
        {"new file takes the first item's folder whatever the count",
         M::createNewFileInSelectedItem,
         {uri(file), uri(folder)},
         {"newFile " + work_.string()},
         {"NSServices createNewFileInSelectedItem dir=" + work_.string()}},
        {"new file in a folder",
         M::createNewFileInSelectedItem,
         {uri(folder) + "/"},
         {"newFile " + folder.string()},
         {"NSServices createNewFileInSelectedItem dir=" + folder.string()}},
        {"standardized paths",
         M::copySelectedPaths,
         {uri(folder) + "/../folder/./inner.txt"},
         {"copyPaths " + (folder / "inner.txt").string()},
         {"NSServices copySelectedPaths count=1"}},
    };
    for (const auto& [what, message, uris, calls, log] : cases) {
        SCOPED_TRACE(what);
        // The file-name list stays empty, so the URI list alone decides the outcome.
        EXPECT_EQ(run(message, {uriList(uris), {}}), calls);
        // Has to come before the second run, which clears the log.
        EXPECT_EQ(logLines_, log);
        // The user data changes nothing.
        EXPECT_EQ(run(message, {uriList(uris), {}}, "anything at all"), calls);
    }
}

// The pasteboard carries the selection twice, as a URI list and as raw file names. The names are
// used only when the URI list yields no file at all.
TEST_F(ServicesProviderTests, TheFileNameListServesWhenTheURIListIsEmptyOrUnreadable)
{
    const auto file = work_ / "file.txt";
    const std::string odd = (work_ / "caf\xE9 \n.txt").string();  // not UTF-8, a line break
    // The odd name arrives byte for byte, its line break included: names come as separate entries
    // and are not split into lines.
    EXPECT_EQ(run(ServicesMessage::cutSelectedItems, {"", {file.string(), odd}}),
              std::vector<std::string>{"stageCut " + file.string() + " " + odd});
    // This URI list is not empty, but a comment and a web address name no local file, so the file
    // names take over.
    EXPECT_EQ(
        run(ServicesMessage::pasteIntoSelectedItem, {"# only a comment\r\nhttp://example.com/x\r\n", {file.string()}}),
        std::vector<std::string>{"paste " + work_.string()});
    // The trailing slash has the same meaning in a file name as in a URI: the missing folder
    // itself is the destination, not its parent.
    EXPECT_EQ(run(ServicesMessage::pasteIntoSelectedItem, {"", {(work_ / "new/").string()}}),
              std::vector<std::string>{"paste " + (work_ / "new").string()});
    // The URI list wins when it names a file.
    EXPECT_EQ(run(ServicesMessage::copySelectedPaths, {uriList({uri(file)}), {"/etc"}}),
              std::vector<std::string>{"copyPaths " + file.string()});
}

TEST_F(ServicesProviderTests, EmptyOrUnusableInputDoesNothingAndLogsNothing)
{
    // Each input fails in its own way: nothing at all, an empty name, only comments, other schemes
    // or another host, a broken escape or a URI without an absolute path, and relative names.
    // Relative names are refused because the caller's working folder is unknown here.
    const std::vector<ServicesPasteboard> inputs{
        {"", {}},
        {"", {""}},
        {"\r\n\r\n# comment\r\n", {}},
        {"http://example.com/a\r\nsmb://server/share/file\r\nfile://otherhost/etc/x\r\n", {}},
        {"file:///broken%zzescape\r\nfile:relative\r\n", {}},
        {"", {"relative/path", "file.txt"}},
    };
    for (const auto message : allCases<ServicesMessage>())
        for (const auto& input : inputs) {
            // Names the message and the input, since the checks sit in a double loop and a bare
            // failure would not say which pair broke.
            SCOPED_TRACE(std::string(rawValue(message)) + " " + ::testing::PrintToString(input.uriList));
            EXPECT_TRUE(run(message, input).empty());
            EXPECT_TRUE(logLines_.empty());
        }
}

// One bad entry must not spoil the selection; only the entry itself is dropped.
TEST_F(ServicesProviderTests, BadEntriesAreSkippedAndTheRestServe)
{
    const auto file = work_ / "file.txt";
    // Mixes bare LF with CR LF on purpose: both end a line. Of the four lines, the web address,
    // the broken escape and the comment fall away, and the file is left.
    EXPECT_EQ(run(ServicesMessage::copySelectedPaths,
                  {"http://example.com/a\nfile:///bro%zzken\r\n# note\r\n" + uri(file) + "\n", {}}),
              std::vector<std::string>{"copyPaths " + file.string()});
    // Percent escapes decode to the file's bytes.
    EXPECT_EQ(run(ServicesMessage::copySelectedPaths, {"file:///tmp/caf%E9%20x\r\n", {}}),
              std::vector<std::string>{"copyPaths /tmp/caf\xE9 x"});
}

// The application may drop its coordinator while the provider lives on; a message that arrives
// then must end quietly.
TEST_F(ServicesProviderTests, ACoordinatorThatIsGoneMakesEveryMessageDoNothing)
{
    const auto pasteboard = ServicesPasteboard{uriList({uri(work_ / "file.txt"), uri(work_ / "folder")}), {}};
    // Watches the recorder without owning it, so that the next check can tell whether anyone else
    // does.
    const std::weak_ptr<RecordingCoordinator> gone = coordinator_;
    coordinator_.reset();
    // Proves that the provider holds no owning pointer; otherwise the loop below would test
    // nothing.
    ASSERT_TRUE(gone.expired());
    for (const auto message : allCases<ServicesMessage>()) {
        logLines_.clear();
        // Called directly and not through run(), which reaches through coordinator_, and that
        // pointer is empty by now.
        provider_.handle(message, pasteboard);
        // The line is written only just before the call.
        EXPECT_TRUE(logLines_.empty()) << rawValue(message);
    }
}

// A call of many thousand items is read and checked a slice per turn of the loop, and a call that
// comes meanwhile is handed over after it.
TEST_F(ServicesProviderTests, ALargeCallIsTakenInSlicesAndCallsKeepTheirOrder)
{
    // Runs queued work only when the test asks for it, one piece at a time, so the turns can be
    // counted.
    testing::PumpedExecutor loop;
    // A provider of its own, since the fixture's has no executor and would finish the whole call
    // at once.
    FinderServicesProvider provider(loop.executor());
    provider.setCoordinator(coordinator_);
    // Five full slices and seven items more; with the root added below, the sixth slice holds
    // eight.
    constexpr std::size_t count = 5 * FinderServicesProvider::itemsPerSlice + 7;
    std::vector<std::string> uris;
    // The line the recorder should write, built alongside the URIs. It leaves out the root, which
    // the filter must drop.
    std::string expected = "stageCut";
    for (std::size_t index = 0; index < count; ++index) {
        const auto path = work_ / ("item-" + std::to_string(index));
        uris.push_back(uri(path));
        expected += " " + path.string();
    }
    // Put last, so it is dropped only if the filter really gets to the end of the final slice.
    uris.emplace_back("file:///");
    // Filled by the callbacks, in the order in which the provider reports each call as done.
    std::vector<std::string> answered;
    provider.handle(ServicesMessage::cutSelectedItems, {uriList(uris), {}}, {}, [&] { answered.push_back("cut"); });
    // Sent while the first call is still waiting. It has one item only, so it would overtake the
    // first if calls were not queued.
    provider.handle(ServicesMessage::copySelectedPaths, {uriList({uri(work_ / "file.txt")}), {}}, {},
                    [&] { answered.push_back("paths"); });
    EXPECT_TRUE(coordinator_->calls.empty()) << "the whole call was taken in one turn";

    // Counts the pieces run before the hand-over. The loop also stops when runNext finds nothing
    // to run, so a lost call fails the checks below and doesn't hang the test.
    int turns = 0;
    while (coordinator_->calls.empty() && loop.runNext(std::chrono::seconds(5))) ++turns;
    // Read in six slices, checked in six.
    EXPECT_GE(turns, 10);
    // One single line: the items are gathered over the slices and handed over in one call, not
    // slice by slice.
    ASSERT_EQ(coordinator_->calls, std::vector<std::string>{expected});
    // The second call must not have been answered yet; its turn comes only after the first is
    // handed over.
    EXPECT_EQ(answered, std::vector<std::string>{"cut"});
    // Runs whatever is left, which carries the second call to its end.
    while (loop.runNext(std::chrono::seconds(0))) {}
    EXPECT_EQ(coordinator_->calls, (std::vector<std::string>{expected, "copyPaths " + (work_ / "file.txt").string()}));
    EXPECT_EQ(answered, (std::vector<std::string>{"cut", "paths"}));

    // The file-name list is read in slices as well, to its end.
    std::vector<std::string> names;
    // The same check for the other input. Two slices and one item give a last slice of a single
    // name, which must not be lost.
    std::string expectedNames = "copyPaths";
    for (std::size_t index = 0; index < 2 * FinderServicesProvider::itemsPerSlice + 1; ++index) {
        names.push_back((work_ / ("name-" + std::to_string(index))).string());
        expectedNames += " " + names.back();
    }
    coordinator_->calls.clear();
    // Leaves out the completion callback, which is optional.
    provider.handle(ServicesMessage::copySelectedPaths, {"", names});
    while (coordinator_->calls.empty() && loop.runNext(std::chrono::seconds(5))) {}
    EXPECT_EQ(coordinator_->calls, std::vector<std::string>{expectedNames});
}

// The provider on a bus of the test's own under the application's name, as the application
// registers it; a second process is the program's "--service" mode.
class ServicesBusTests : public ServicesProviderTests {
protected:
    // Without the name and the object on the bus each client call below would fail, so this is
    // checked before any test body runs.
    ServicesBusTests() { EXPECT_TRUE(object_.registerOn(bus_.connection(), busName())); }

    // The name callers address: the application's own identifier, which the client mode looks for
    // as well.
    static QString busName() { return QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()); }

    // Runs the program's client mode to its end while this loop serves the bus; its exit status
    // and what it wrote on stderr.
    std::pair<int, std::string> runClient(const std::vector<std::string>& arguments,
                                          const std::map<std::string, std::string>& extra = {})
    {
        // The arguments become positional parameters and are not pasted into the command text, so
        // spaces and quotes in them need no escaping. Two arguments give: exec "$0" --service "$1"
        // "$2". With exec the program takes the shell's place, and the status is its own.
        std::string command = "exec \"$0\" --service";
        for (std::size_t index = 1; index <= arguments.size(); ++index)
            command += " \"$" + std::to_string(index) + "\"";
        // What follows the command fills "$0", "$1" and so on, so the program's path has to come
        // directly after it. The redirection sends stderr into the same output.
        std::vector<std::string> shell{"sh", "-c", command + " 2>&1", application};
        shell.insert(shell.end(), arguments.begin(), arguments.end());
        auto environment = extra;
        // emplace doesn't overwrite, so a value the caller gave in extra wins over these defaults.
        environment.emplace("DBUS_SESSION_BUS_ADDRESS", bus_.address());
        environment.emplace("QT_QPA_PLATFORM", "offscreen");
        const auto output = home_.root() / "client-output";
        ChildProcess client(shell, environment, output.string());
        int status = -1;
        // The client waits for an answer that this very process has to give. A blocking wait here
        // would leave both sides stuck, so the client is polled between events.
        EXPECT_TRUE(testing::processEventsUntil([&] {
            const auto ended = client.poll();
            if (ended) status = *ended;
            return ended.has_value();
        }));
        // A client that was ended by a signal, or never ended in time, comes back as -1, which no
        // test takes for a success.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::readFile(output)};
    }

    testing::PrivateBus bus_;
    // Refers to the provider of the base fixture, which is built before this class's own members.
    ServicesBusObject object_{provider_};
};

// Sends each message through the real client process, the bus and the provider. The rules were
// checked above; what counts here is that names and arguments survive the journey.
TEST_F(ServicesBusTests, TheServiceModeReachesTheCoordinatorForEachMessage)
{
    const auto file = work_ / "file.txt";
    const auto folder = work_ / "folder";
    struct Case {
        ServicesMessage message;
        std::vector<std::string> uris;
        std::string call;
    };
    // Two rows mix in an item that must be dropped, the root for a cut and the home for a delete,
    // to show that the filters apply on this route too.
    const std::vector<Case> cases{
        {ServicesMessage::cutSelectedItems, {"file:///", uri(file)}, "stageCut " + file.string()},
        {ServicesMessage::copySelectedItems,
         {uri(file), uri(folder)},
         "stageCopy sound " + file.string() + " " + folder.string()},
        {ServicesMessage::pasteIntoSelectedItem, {uri(folder)}, "paste " + folder.string()},
        {ServicesMessage::copySelectedPaths, {uri(file)}, "copyPaths " + file.string()},
        {ServicesMessage::createNewFileInSelectedItem, {uri(file)}, "newFile " + work_.string()},
        {ServicesMessage::createNewFolderInSelectedItem, {uri(file)}, "newFolder " + work_.string()},
        {ServicesMessage::permanentDeleteSelectedItems, {uri(home_.home()), uri(file)}, "delete " + file.string()},
    };
    for (const auto& [message, uris, call] : cases) {
        SCOPED_TRACE(rawValue(message));
        coordinator_->calls.clear();
        // The client takes the message's name first and the selection after it.
        std::vector<std::string> arguments{std::string(rawValue(message))};
        arguments.insert(arguments.end(), uris.begin(), uris.end());
        const auto [status, output] = runClient(arguments);
        EXPECT_EQ(status, 0) << output;
        // Can be compared straight away: the client ends only after the service has answered, and
        // this provider hands over before that.
        EXPECT_EQ(coordinator_->calls, std::vector<std::string>{call});
    }
    // A path stands for its file URI.
    coordinator_->calls.clear();
    EXPECT_EQ(runClient({"copySelectedPaths", file.string()}).first, 0);
    EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"copyPaths " + file.string()});
    // Nothing usable: the call is answered and nothing reaches the coordinator.
    coordinator_->calls.clear();
    // A selection with nothing usable is not a failure for the client: it ends with 0, as does the
    // message without any items on the next line.
    EXPECT_EQ(runClient({"pasteIntoSelectedItem", "file:///", "http://example.com/"}).first, 0);
    EXPECT_EQ(runClient({"cutSelectedItems"}).first, 0);
    EXPECT_TRUE(coordinator_->calls.empty());
}

// A wrong name must be caught by the client, with exit status 2, and must not reach the
// coordinator.
TEST_F(ServicesBusTests, AnUnknownMessageEndsTheClientWithAClearMessage)
{
    const auto [status, output] = runClient({"shredEverything", uri(work_ / "file.txt")});
    EXPECT_EQ(status, 2);
    EXPECT_NE(output.find("unknown Services message \"shredEverything\""), std::string::npos) << output;
    // The message also lists valid names; one of them stands for the list here.
    EXPECT_NE(output.find("permanentDeleteSelectedItems"), std::string::npos) << output;
    // Leaving out the message altogether counts as the same kind of misuse.
    EXPECT_EQ(runClient({}).first, 2);
    EXPECT_TRUE(coordinator_->calls.empty());

    // Runs the client's code within this process, where the error text can be read from a stream.
    // The name lacks only the final "s", so a near match isn't accepted either.
    std::ostringstream errors;
    EXPECT_EQ(
        ServicesClient::run({"copySelectedItem", "file:///tmp"}, bus_.connection(), busName().toStdString(), errors),
        2);
    EXPECT_NE(errors.str().find("unknown Services message \"copySelectedItem\""), std::string::npos);
}

// Speaks to the bus object directly, without the client, to fix what other programs may rely on:
// the argument types, an empty reply, and a reply even to useless input.
TEST_F(ServicesBusTests, NoReplyIsEverAnErrorAndFileNamesTravelAsBytes)
{
    // Qt has to know the type before it can put it into a message as an array of byte arrays.
    qDBusRegisterMetaType<QByteArrayList>();
    // Builds the call as a file manager would: the URI list, the file names and the user data, in
    // that order, as the interface expects them.
    const auto call = [&](const QString& method, const QString& uris, const QByteArrayList& names) {
        auto message = QDBusMessage::createMethodCall(busName(), QString::fromLatin1(ServicesBusObject::objectPath),
                                                      QString::fromLatin1(ServicesBusObject::interfaceName), method);
        message << uris << QVariant::fromValue(names) << QStringLiteral("user data");
        return bus_.connection().call(message);
    };
    // A D-Bus string must be valid UTF-8, which a file name with a lone 0xE9 byte is not. That is
    // why names travel as byte arrays.
    const QByteArray odd = QByteArray::fromStdString((work_ / "caf\xE9.txt").string());
    auto reply = call("copySelectedPaths", QString(), {odd});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().isEmpty());
    EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"copyPaths " + odd.toStdString()});

    // An empty selection, an unreadable one and the boot root each leave paste without a
    // destination; the caller still gets a normal reply.
    for (const auto& [uris, names] : std::vector<std::pair<QString, QByteArrayList>>{
             {QString(), {}}, {QStringLiteral("garbage\r\n\r\n%%%"), {"relative"}}, {QStringLiteral("file:///"), {}}}) {
        coordinator_->calls.clear();
        reply = call("pasteIntoSelectedItem", uris, names);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(coordinator_->calls.empty());
    }

    // The interface as a caller discovers it.
    auto introspect = QDBusMessage::createMethodCall(busName(), QString::fromLatin1(ServicesBusObject::objectPath),
                                                     "org.freedesktop.DBus.Introspectable", "Introspect");
    // Introspect answers with one string, the XML. Should the call fail, value(0) gives an empty
    // variant, so the checks below fail and nothing crashes.
    const auto xml = bus_.connection().call(introspect).arguments().value(0).toString().toStdString();
    EXPECT_NE(xml.find("<interface name=\"io.quorvex.Services1\">"), std::string::npos) << xml;
    for (const auto message : allCases<ServicesMessage>())
        EXPECT_NE(xml.find("<method name=\"" + std::string(rawValue(message)) + "\">"), std::string::npos) << xml;
    // "aay" is the signature of the file-name list; a change to strings would break the names that
    // aren't UTF-8.
    EXPECT_NE(xml.find("type=\"aay\""), std::string::npos) << xml;
}

// An exception must not leave the bus handler: the caller would be left without an answer. The
// reply is a plain one, with no trace of the failure.
TEST_F(ServicesBusTests, ACoordinatorThatFailsStillAnswersTheCallAndTheLoopGoesOn)
{
    qDBusRegisterMetaType<QByteArrayList>();
    coordinator_->failure = "the disk is full";
    auto message =
        QDBusMessage::createMethodCall(busName(), QString::fromLatin1(ServicesBusObject::objectPath),
                                       QString::fromLatin1(ServicesBusObject::interfaceName), "copySelectedPaths");
    message << QString::fromStdString(uriList({uri(work_ / "file.txt")})) << QVariant::fromValue(QByteArrayList())
            << QString();
    const auto reply = bus_.connection().call(message);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Shows that the coordinator was really reached and did throw, so the reply above is not that
    // of a call dropped earlier.
    EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"copyPaths failed"});

    coordinator_->failure.reset();
    coordinator_->calls.clear();
    // The same message sent again now succeeds, so the failed call has left nothing behind that
    // blocks the next one.
    EXPECT_EQ(bus_.connection().call(message).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(coordinator_->calls, std::vector<std::string>{"copyPaths " + (work_ / "file.txt").string()});
}

// On the bus as the application has it: a caller of many thousand items is answered once the
// coordinator has them, and the loop goes round between the slices.
TEST_F(ServicesBusTests, ALargeCallIsAnsweredOnceHandedOverWhileTheLoopGoesOn)
{
    // A bus apart from the fixture's, where the same name already belongs to the provider without
    // an executor.
    testing::PrivateBus bus;
    // Queues its slices on the main thread, so they run in between the other events of the loop.
    FinderServicesProvider provider(MainThread::executor());
    provider.setCoordinator(coordinator_);
    ServicesBusObject object(provider);
    ASSERT_TRUE(object.registerOn(bus.connection(), busName()));
    // A second connection, so that call and reply really cross the bus as they would between two
    // programs.
    auto caller =
        QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("services-caller"));
    ASSERT_TRUE(caller.isConnected());

    // Exactly four full slices, with no remainder.
    constexpr std::size_t count = 4 * FinderServicesProvider::itemsPerSlice;
    std::vector<std::string> uris;
    for (std::size_t index = 0; index < count; ++index) uris.push_back(uri(work_ / ("item-" + std::to_string(index))));
    qDBusRegisterMetaType<QByteArrayList>();
    auto message =
        QDBusMessage::createMethodCall(busName(), QString::fromLatin1(ServicesBusObject::objectPath),
                                       QString::fromLatin1(ServicesBusObject::interfaceName), "cutSelectedItems");
    message << QString::fromStdString(uriList(uris)) << QVariant::fromValue(QByteArrayList()) << QString();
    // Asynchronous, because the service runs in this same thread: a blocking call would keep the
    // loop from ever getting to the slices.
    const auto pending = caller.asyncCall(message);

    // Counts the turns of the loop until the coordinator has the call.
    int turns = 0;
    // Set once, at the first turn that finds the call recorded, and left empty if that never
    // happens.
    std::optional<int> turnsWhenHandedOver;
    bool answeredBeforeHandedOver = false;
    // With an interval of 0 it fires each time the loop goes round, which makes it a counter of
    // turns.
    QTimer everyTurn;
    QObject::connect(&everyTurn, &QTimer::timeout, [&] {
        ++turns;
        // Catches the wrong order while it happens; once everything is done, the end state could
        // no longer show which came first.
        if (pending.isFinished() && coordinator_->calls.empty()) answeredBeforeHandedOver = true;
        if (!turnsWhenHandedOver && !coordinator_->calls.empty()) turnsWhenHandedOver = turns;
    });
    everyTurn.start(0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return pending.isFinished(); }));
    everyTurn.stop();
    EXPECT_EQ(pending.reply().type(), QDBusMessage::ReplyMessage) << pending.error().message().toStdString();
    EXPECT_FALSE(answeredBeforeHandedOver);
    ASSERT_EQ(coordinator_->calls.size(), 1u);
    // rfind with position 0 looks at the start of the line only, so this asks whether the line
    // begins with "stageCut ". The many paths after it are not compared.
    EXPECT_EQ(coordinator_->calls.front().rfind("stageCut ", 0), 0u);
    ASSERT_TRUE(turnsWhenHandedOver.has_value());
    // Read in four slices and checked in four, with the loop going round between them.
    EXPECT_GE(*turnsWhenHandedOver, 4);
    // Qt keeps a named connection until it is told to let go, so the name is released here.
    QDBusConnection::disconnectFromBus(QStringLiteral("services-caller"));
}

// The entry files in an isolated home, run against a stand-in executable that writes its arguments.
class ServicesEntryFilesTests : public ::testing::Test {
protected:
    ServicesEntryFilesTests()
    {
        std::filesystem::create_directories(executable_.parent_path());
        testing::writeFile(executable_, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + arguments_.string() +
                                            ".part\" && mv \"" + arguments_.string() + ".part\" \"" +
                                            arguments_.string() + "\"\n");
        std::filesystem::permissions(executable_, std::filesystem::perms::owner_all);
    }

    // The arguments the stand-in was started with, once it wrote them.
    std::string startedWith()
    {
        // A launched program may still be running when its launcher has ended, so the file is
        // waited for.
        EXPECT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(arguments_); }));
        // If the wait ran out, an empty text is returned, and the caller's comparison fails with a
        // readable difference.
        const auto text = std::filesystem::exists(arguments_) ? testing::readFile(arguments_) : std::string();
        // Removed so that the next start has to write its own; otherwise the old text would answer
        // for it.
        std::filesystem::remove(arguments_);
        return text;
    }

    // Gives the exit code itself, or -1 when the process was ended by a signal.
    static int runToEnd(const std::vector<std::string>& arguments,
                        const std::map<std::string, std::string>& environment = {})
    {
        ChildProcess process(arguments, environment);
        const int status = process.wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testing::IsolatedHome home_;
    std::filesystem::path executable_ = home_.home() / "Apps/Q $x `y` \"z\" 'w' \\v/Contents/MacOS/Quorvex";
    std::filesystem::path arguments_ = home_.root() / "arguments";
    // The name holds a space, wildcards, both kinds of quotes and a command substitution. If any
    // layer on the way let a shell expand or split it, the arguments would come out different.
    const std::string odd_ = FileURIs::fromPath(home_.home() / "a b*?[c]'\"$(id).txt");
    const std::string plain_ = FileURIs::fromPath(home_.home() / "plain.txt");
};

TEST_F(ServicesEntryFilesTests, EveryEntryRunsTheServiceModeWithTheSelectedURIs)
{
    const auto files = ServicesEntryFiles::all("io.quorvex.test", "Quorvex Test", executable_);
    // One activation file, one Dolphin menu and a Nautilus script for each of the seven messages:
    // 1 + 1 + 7 = 9. The checks below rely on the first two coming in this order.
    ASSERT_EQ(files.size(), 9U);
    ASSERT_TRUE(ServicesEntryFiles::install(files));

    // The activation file starts the executable in the background.
    EXPECT_EQ(files[0].path, home_.dataHome() / "dbus-1/services/io.quorvex.test.service");
    // The bus finds the file by this line, so it must match the name being called.
    EXPECT_NE(files[0].contents.find("Name=io.quorvex.test\n"), std::string::npos);

    // Dolphin's menu is a valid desktop entry but for the keys only a KDE service menu has.
    const auto& menu = files[1];
    EXPECT_EQ(menu.path, home_.dataHome() / "kio/servicemenus/io.quorvex.test.desktop");
    EXPECT_EQ(std::filesystem::status(menu.path).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::owner_exec);
    const auto validation = home_.root() / "validation";
    // The path is passed as "$0", so it needs no quoting. The exit status is ignored on purpose,
    // because the keys for KDE alone may make the validator complain; its lines are judged one by
    // one instead.
    ChildProcess validate({"sh", "-c", "desktop-file-validate \"$0\" 2>&1", menu.path.string()}, {},
                          validation.string());
    (void)validate.wait();
    for (const auto& line : [&] {
             std::vector<std::string> lines;
             std::istringstream text(testing::readFile(validation));
             for (std::string line; std::getline(text, line);) lines.push_back(line);
             return lines;
         }()) {
        // The one complaint that is accepted; any other line from the validator fails the test.
        const bool kdeOnly =
            line.find("the type is \"Service\" while this key is only valid for type \"Application\"") !=
            std::string::npos;
        EXPECT_TRUE(kdeOnly) << line;
    }

    for (const auto message : allCases<ServicesMessage>()) {
        const auto name = std::string(rawValue(message));
        SCOPED_TRACE(name);
        // Each action's Exec, read by GLib as the desktop reads it, with two URIs for "%U".
        const auto exec = DesktopEntryText::value(menu.contents, "Desktop Action " + name, "Exec");
        ASSERT_TRUE(exec.has_value());
        const auto launcher = home_.root() / "action.desktop";
        // GLib launches whole entries and not single actions, so the action's Exec line is wrapped
        // in a small application entry.
        testing::writeFile(launcher, "[Desktop Entry]\nType=Application\nName=A\nExec=" + *exec + "\n");
        EXPECT_EQ(runToEnd({"desktop-file-validate", launcher.string()}), 0);
        EXPECT_EQ(runToEnd({"gio", "launch", launcher.string(), odd_, plain_}), 0);
        // GLib hands local files over as paths, which the service mode takes as well.
        EXPECT_EQ(startedWith(), "--service\n" + name + "\n" + FileURIs::toPath(odd_)->string() + "\n" +
                                     FileURIs::toPath(plain_)->string() + "\n");

        // Nautilus's script, given the selection one URI a line.
        const auto script =
            home_.dataHome() / "nautilus/scripts/Quorvex Test" / std::string(servicesMenuTitle(message));
        ASSERT_TRUE(std::filesystem::exists(script));
        // The variable holds all URIs with a line break after each. The script has to split at
        // line breaks alone, and the last break must not add an empty argument.
        EXPECT_EQ(runToEnd({script.string()}, {{"NAUTILUS_SCRIPT_SELECTED_URIS", odd_ + "\n" + plain_ + "\n"}}), 0);
        // Unlike the launch through GLib, the URIs arrive unchanged here and not as paths.
        EXPECT_EQ(startedWith(), "--service\n" + name + "\n" + odd_ + "\n" + plain_ + "\n");
    }
}

// The last argument says whether the Nautilus adapter is installed. It offers the same entries, so
// with it the scripts are left out.
TEST_F(ServicesEntryFilesTests, NautilusScriptsOnlyWithoutOurNautilusAdapter)
{
    const auto without = ServicesEntryFiles::all("io.quorvex.test", "Quorvex Test", executable_, false);
    const auto with = ServicesEntryFiles::all("io.quorvex.test", "Quorvex Test", executable_, true);
    // Tells scripts by their folder, so the count doesn't depend on their titles or their place in
    // the list.
    const auto scripts = [](const std::vector<ServicesEntryFiles::File>& files) {
        return std::ranges::count_if(files, [](const ServicesEntryFiles::File& file) {
            return file.path.native().find("/nautilus/scripts/") != std::string::npos;
        });
    };
    EXPECT_EQ(scripts(without), static_cast<std::ptrdiff_t>(allCases<ServicesMessage>().size()));
    EXPECT_EQ(scripts(with), 0);
    // The difference is exactly the scripts: the activation file and the menu are there in both
    // cases.
    EXPECT_EQ(with.size(), without.size() - allCases<ServicesMessage>().size());
}

// Old scripts have to be known by their contents, since names and folders change with language,
// title and the user's own tidying. Half of the setup is ours in disguise and must go; the other
// half only resembles ours and must stay.
TEST_F(ServicesEntryFilesTests, OurNautilusScriptsGoOnceTheAdapterIsInstalledWhateverTheirNames)
{
    namespace fs = std::filesystem;
    const fs::path scripts = home_.dataHome() / "nautilus/scripts";
    // Made without the activation file and the menu, so that only scripts are in play.
    const auto written = ServicesEntryFiles::nautilusScripts("Quorvex Test", executable_);
    ASSERT_TRUE(ServicesEntryFiles::install(written));
    // Ours under other names and folders: another language's titles, a bundle since moved.
    const auto elsewhere = ServicesEntryFiles::nautilusScripts("Old Name", home_.home() / "Old/Quorvex");
    testing::writeFile(scripts / "Old Name/Ausschneiden", elsewhere.front().contents);
    testing::writeFile(scripts / "Deep/er/Kopieren", elsewhere.back().contents);
    // Renamed by hand, but its text is still wholly ours, so it goes as well.
    testing::writeFile(scripts / "cut (renamed)", written.front().contents);
    // The user's own, however close to ours.
    const std::string head = "#!/bin/sh\nset -f\nIFS='\n'\nexec ";
    // Everything from " --service " to the end, so a forged script can finish exactly like one of
    // ours.
    const std::string tail = written.front().contents.substr(written.front().contents.find(" --service "));
    // Each tests a shortcut in recognising ours: a foreign tool in our own folder, our full text
    // with a line added, our form with an unknown message, and our beginning and end with another
    // command in between. Only a match of the whole text may count, or a user's file would be
    // deleted.
    const std::map<fs::path, std::string> own{
        {scripts / "Quorvex Test/My tool", "#!/bin/sh\necho hi\n"},
        {scripts / "Longer", written.front().contents + "rm -rf \"$HOME/x\"\n"},
        {scripts / "Other message", head + "'x' --service nope $NAUTILUS_SCRIPT_SELECTED_URIS\n"},
        {scripts / "Two lines", head + "'x'\nrm -rf y" + tail},
    };
    for (const auto& [path, contents] : own) testing::writeFile(path, contents);

    // Without the adapter the scripts are the entries.
    ASSERT_TRUE(ServicesEntryFiles::update("io.quorvex.test", "Quorvex Test", executable_, false));
    for (const auto& script : written) EXPECT_TRUE(fs::exists(script.path)) << script.path;

    ASSERT_TRUE(ServicesEntryFiles::update("io.quorvex.test", "Quorvex Test", executable_, true));
    // Collects every file left at any depth. Comparing whole sets finds both a script of ours that
    // stayed and a user's file that went.
    std::set<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(scripts))
        if (entry.is_regular_file()) left.insert(entry.path());
    std::set<fs::path> expected;
    for (const auto& [path, contents] : own) expected.insert(path);
    EXPECT_EQ(left, expected);
    // Being there is not enough: the user's files must be untouched as well.
    for (const auto& [path, contents] : own) EXPECT_EQ(testing::readFile(path), contents) << path;
    // Folders only ours held are gone; the scripts folder and a folder with the user's stay.
    EXPECT_FALSE(fs::exists(scripts / "Old Name"));
    EXPECT_FALSE(fs::exists(scripts / "Deep"));
    // Stays because "My tool" is still inside, although our own scripts next to it are gone.
    EXPECT_TRUE(fs::exists(scripts / "Quorvex Test"));
    // Nothing of ours is written again while the adapter stays.
    ASSERT_TRUE(ServicesEntryFiles::update("io.quorvex.test", "Quorvex Test", executable_, true));
    for (const auto& script : written) EXPECT_FALSE(fs::exists(script.path)) << script.path;
}

// install() can run again and again: equal files are left alone, while a changed text or a changed
// mode is put right.
TEST_F(ServicesEntryFilesTests, FilesAreWrittenOnlyWhenTheyDiffer)
{
    const auto files = ServicesEntryFiles::all("io.quorvex.test", "Quorvex Test", executable_);
    ASSERT_TRUE(ServicesEntryFiles::install(files));
    const auto& menu = files[1].path;
    // A new file renamed over the old one has another inode, so an equal number shows that the
    // menu was not replaced.
    const auto inode = [](const std::filesystem::path& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_ino;
    };
    const auto before = inode(menu);
    ASSERT_TRUE(ServicesEntryFiles::install(files));
    EXPECT_EQ(inode(menu), before);

    // The counterpart: a text that differs has to be replaced.
    testing::writeFile(menu, "changed");
    ASSERT_TRUE(ServicesEntryFiles::install(files));
    EXPECT_EQ(testing::readFile(menu), files[1].contents);
    // Changes the mode alone, to 0600. The contents still match, so comparing texts would miss it,
    // and a script without its execute bit can't be run. The mode must come back as 0755.
    std::filesystem::permissions(files[2].path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(ServicesEntryFiles::install(files));
    EXPECT_EQ(std::filesystem::status(files[2].path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0755));

    // A path no line can carry writes nothing.
    EXPECT_TRUE(ServicesEntryFiles::all("io.quorvex.test", "Quorvex Test", home_.home() / "a\nb").empty());
}

// A bus that starts services from the activation files of the isolated home, as a session bus does.
TEST(ServicesActivationTests, ACallStartsTheApplicationThroughItsActivationFileAndReachesItsCoordinator)
{
    testing::IsolatedHome home;
    home.environment().set("XDG_CONFIG_HOME", (home.home() / ".config").string());
    // Lets the application run without a screen. The environment has to be complete before the
    // daemon starts, because the programs a bus starts inherit theirs from it.
    home.environment().set("QT_QPA_PLATFORM", "offscreen");
    home.environment().unset("DISPLAY");
    home.environment().unset("WAYLAND_DISPLAY");
    const auto busName = QuorvexIdentifiers::appBundleIdentifier();
    const auto activation = ServicesEntryFiles::activationFile(busName, application);
    EXPECT_EQ(activation.path, home.dataHome() / "dbus-1/services" / (busName + ".service"));
    ASSERT_TRUE(ServicesEntryFiles::install({activation}));

    const auto socket = home.root() / "bus";
    const auto config = home.root() / "bus.conf";
    // A session bus that listens on a socket in the isolated home. The only service folder is the
    // one just written to, so nothing installed on the machine can be started by mistake. EXTERNAL
    // signs callers in by their user id.
    testing::writeFile(config,
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:path=" +
                           socket.string() +
                           "</listen>"
                           "<servicedir>" +
                           activation.path.parent_path().string() +
                           "</servicedir>"
                           "<auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n");
    // Without forking, the daemon stays this test's own child and doesn't detach itself into the
    // background.
    ChildProcess daemon({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config.string()});
    const std::string address = "unix:path=" + socket.string();
    // The socket appears when the daemon begins to listen; a client started earlier could find no
    // bus.
    ASSERT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(socket); }));

    const auto file = home.home() / "staged.txt";
    testing::writeFile(file, "x");
    // Nobody owns the name yet, so this call makes the bus start the application, hold the message
    // until the name is taken and then deliver it.
    ChildProcess client({application, "--service", "cutSelectedItems", FileURIs::fromPath(file)},
                        {{"DBUS_SESSION_BUS_ADDRESS", address}});
    int status = -1;
    // A longer limit than elsewhere, because the time covers the whole start of the application
    // and not just the call.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            const auto ended = client.poll();
            if (ended) status = *ended;
            return ended.has_value();
        },
        std::chrono::seconds(120)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The application the bus started owns the name, and its coordinator staged the file.
    const QString connectionName = QStringLiteral("quorvex-activation-test");
    {
        // Lives in an inner block so that this object is gone before the connection is closed by
        // name below.
        auto bus = QDBusConnection::connectToBus(QString::fromStdString(address), connectionName);
        ASSERT_TRUE(bus.isConnected());
        // Asks the bus which process owns the name: the application was started by the daemon, so
        // this test has no handle of its own to it.
        const auto pid = bus.interface()->servicePid(QString::fromStdString(busName));
        // Checked before the guard is set up, since the guard needs a real process id to signal.
        ASSERT_TRUE(pid.isValid()) << pid.error().message().toStdString();
        // The started application ends with the test, whatever the checks below find.
        const std::unique_ptr<void, std::function<void(void*)>> stop(
            reinterpret_cast<void*>(1), [&](void*) { ::kill(static_cast<pid_t>(pid.value()), SIGTERM); });
        // The link shows which executable the process runs, so an owner of the name that is some
        // other program would be found out.
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid.value()) + "/exe"),
                  std::filesystem::path(application));
        bool staged = false;
        // Looks for the staged path in the saved session, again and again, because the file may be
        // written after the client was answered. It is searched by name at any depth of the data
        // folder.
        EXPECT_TRUE(testing::processEventsUntil([&] {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(home.dataHome()))
                if (entry.path().filename() == "cut_session.json" &&
                    testing::readFile(entry.path()).find(file.string()) != std::string::npos)
                    staged = true;
            return staged;
        }));
        ::kill(static_cast<pid_t>(pid.value()), SIGTERM);
        // Waits until the name is free again, which shows that the application has left the bus
        // before the test takes the bus down.
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return !bus.interface()->isServiceRegistered(QString::fromStdString(busName)).value(); }));
    }
    QDBusConnection::disconnectFromBus(connectionName);
}

}  // namespace
}  // namespace quorvex
