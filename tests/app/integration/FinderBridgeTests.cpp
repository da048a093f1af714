/*
 * Checks how a file manager is asked for its selection and folder, from pure text handling up to
 * live D-Bus calls. The script tests push a canned ScriptOutcome through ScriptedRunner into
 * FinderBridge and compare the typed result, so no scripting host has to run. The tables after
 * them call static functions with plain values, and those about folders create real directories
 * because a path counts only when a folder exists there. The last two tests build a
 * DesktopFinderBridge, first with nothing to talk to and then against a mock service whose name
 * changes hands on a private bus.
 */
#include "app/integration/FinderBridge.hpp"

#include "app/platform/Workspace.hpp"
#include "platform/FileURIs.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace quorvex {
namespace {

// Builds the expected script from pairs of indentation and text, so that the nesting stays visible
// in the test.
std::string joined(const std::vector<std::pair<int, std::string>>& lines)
{
    // The line feed goes in front of a line once there is text already, so none ends the result:
    // {0, "a"}, {4, "b"} gives "a", a line feed, four spaces and "b".
    std::string text;
    for (const auto& [spaces, line] : lines) text += (text.empty() ? "" : "\n") + std::string(spaces, ' ') + line;
    return text;
}

// The comparison is exact, so a changed indentation or an added final line feed in either script
// fails here even though AppleScript would run it the same way.
TEST(FinderBridgeTests, TheScriptsAreTheirLinesJoinedByLineFeeds)
{
    // The inner try matters to the answers tested below: an item without a URL is retried as a
    // POSIX path, so one list may mix both forms, and an item that fails both ways is left out
    // without ending the loop.
    EXPECT_EQ(FinderBridge::selectionScript, joined({{0, "tell application \"Finder\""},
                                                     {4, "set sel to selection"},
                                                     {4, "set outList to {}"},
                                                     {4, "repeat with itemRef in sel"},
                                                     {8, "try"},
                                                     {12, "set end of outList to URL of itemRef"},
                                                     {8, "on error"},
                                                     {12, "try"},
                                                     {16, "set end of outList to POSIX path of (itemRef as alias)"},
                                                     {12, "end try"},
                                                     {8, "end try"},
                                                     {4, "end repeat"},
                                                     {4, "return outList"},
                                                     {0, "end tell"}}));
    // This script returns a single value, not a list, which is why it is paired with
    // executeSingleURLScript further down.
    EXPECT_EQ(FinderBridge::insertionLocationScript, joined({{0, "tell application \"Finder\""},
                                                             {4, "return POSIX path of (insertion location as alias)"},
                                                             {0, "end tell"}}));
}

// Answers each run with the same outcome and keeps the scripts it was given, so a test can check
// both what was asked and what was made of the answer.
class ScriptedRunner final : public ScriptRunner {
public:
    explicit ScriptedRunner(ScriptOutcome outcome) : outcome_(std::move(outcome)) {}
    ScriptOutcome run(const std::string& script) override
    {
        scripts.push_back(script);
        return outcome_;
    }
    std::vector<std::string> scripts;

private:
    ScriptOutcome outcome_;
};

// A successful outcome holding a list. A nullopt item stands for a list entry that has no text,
// which is different from an entry whose text is blank.
ScriptOutcome answering(std::vector<std::optional<std::string>> items)
{
    ScriptOutcome outcome;
    for (auto& item : items) outcome.result.items.push_back({std::move(item), {}});
    return outcome;
}

// An outcome that carries an error and leaves the result at its defaults, so a test using it sees
// the error path alone.
ScriptOutcome failing(ScriptErrorInfo error)
{
    ScriptOutcome outcome;
    outcome.error = std::move(error);
    return outcome;
}

TEST(FinderBridgeTests, ListAnswersKeepTheUsableItemsInOrder)
{
    using Paths = std::vector<std::filesystem::path>;
    // A script may answer with one string in place of a list. The line feed at its end must not
    // become part of the path.
    ScriptOutcome single;
    single.result.stringValue = "/tmp/one\n";
    ScriptOutcome notMade;
    // Neither an error nor a result is set here, so the compiled flag alone has to turn this
    // outcome into a failure rather than an empty selection.
    notMade.compiled = false;
    const struct {
        const char* name;
        ScriptOutcome outcome;
        FinderURLsResult expected;
    } cases[] = {
        {"URL, item without text, POSIX path", answering({"file:///tmp/a%20b.txt", std::nullopt, "/tmp/c/d/"}),
         FinderURLsResult::success(Paths{"/tmp/a b.txt", "/tmp/c/d"})},
        {"blank items only", answering({"  ", ""}), FinderURLsResult::empty()},
        {"nothing selected", ScriptOutcome{}, FinderURLsResult::empty()},
        {"one value, not a list", single, FinderURLsResult::success(Paths{"/tmp/one"})},
        {"refused", failing({{"NSAppleScriptErrorNumber", std::int64_t{-1743}}}), FinderURLsResult::automationDenied()},
        {"consent needed, as a number object", failing({{"NSAppleScriptErrorNumber", -1744.0}}),
         FinderURLsResult::automationDenied()},
        {"another error with its message",
         failing({{"NSAppleScriptErrorNumber", std::int64_t{-1728}},
                  {"NSAppleScriptErrorMessage", std::string("Can't get selection.")}}),
         FinderURLsResult::failed("Can't get selection.")},
        {"another error without a message", failing({{"NSAppleScriptErrorNumber", std::int64_t{-600}}}),
         FinderURLsResult::failed("Finder query failed")},
        {"a message that is not text",
         failing({{"NSAppleScriptErrorNumber", std::int64_t{-1}}, {"NSAppleScriptErrorMessage", std::int64_t{4}}}),
         FinderURLsResult::failed("Finder query failed")},
        {"script not made", notMade, FinderURLsResult::failed("Unable to initialize Finder AppleScript")},
    };
    for (const auto& entry : cases) {
        // A fresh runner for each case keeps its record of scripts to that case.
        ScriptedRunner runner(entry.outcome);
        EXPECT_EQ(FinderBridge::executeListScript(runner, FinderBridge::selectionScript), entry.expected) << entry.name;
        // Comparing the whole vector also proves that the script ran exactly once, with no retry
        // after an error or a refusal.
        EXPECT_EQ(runner.scripts, std::vector<std::string>{FinderBridge::selectionScript}) << entry.name;
    }
}

// The single answer goes through the same cleaning as a list item: the final slash comes off, and
// text of white space only counts as no answer, just like an outcome that has no value at all.
TEST(FinderBridgeTests, SingleAnswersGiveOneFolder)
{
    ScriptOutcome folder;
    folder.result.stringValue = "/Users/x/Documents/";
    ScriptOutcome blank;
    blank.result.stringValue = " \n";
    const struct {
        ScriptOutcome outcome;
        FinderFolderResult expected;
    } cases[] = {
        {folder, FinderFolderResult::success("/Users/x/Documents")},
        {blank, FinderFolderResult::empty()},
        {ScriptOutcome{}, FinderFolderResult::empty()},
        {failing({{"NSAppleScriptErrorNumber", std::int64_t{-1743}}}), FinderFolderResult::automationDenied()},
    };
    for (const auto& entry : cases) {
        ScriptedRunner runner(entry.outcome);
        EXPECT_EQ(FinderBridge::executeSingleURLScript(runner, FinderBridge::insertionLocationScript), entry.expected);
    }
}

// White space around the text is dropped but the space inside "Some Folder" stays, and
// "a/../b/./c" is folded to "b/c" without those folders having to exist. "%E9" must come out as
// the single byte E9, which is not valid UTF-8 by itself, so a decoder that insists on UTF-8 would
// lose such a name. The root keeps its slash, as cutting it would leave an empty path.
TEST(FinderBridgeTests, PathsAndFileURLsOfOnePlaceGiveTheSameStandardizedPath)
{
    const struct {
        const char* text;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"/tmp/Some Folder", "/tmp/Some Folder"},
        {"file:///tmp/Some%20Folder/", "/tmp/Some Folder"},
        {"  /tmp/Some Folder/\n", "/tmp/Some Folder"},
        {"\tfile:///tmp/Some%20Folder\r\n", "/tmp/Some Folder"},
        {"/tmp/a/../b/./c", "/tmp/b/c"},
        {"file:///tmp/caf%E9", "/tmp/caf\xE9"},
        {"/", "/"},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(FinderBridge::parseFinderPathOrURL(entry.text), entry.expected) << "'" << entry.text << "'";
}

// The error number may arrive as an integer or as a floating-point value, and both are compared by
// value. -1743.5 must not be truncated into -1743, and the text "-1743" is not parsed. An error
// without a number is never taken for a refusal, whatever its message says.
TEST(FinderBridgeTests, OnlyTheTwoConsentErrorsAreARefusal)
{
    const struct {
        ScriptErrorInfo error;
        bool denied;
    } cases[] = {
        {{{"NSAppleScriptErrorNumber", std::int64_t{-1743}}}, true},
        {{{"NSAppleScriptErrorNumber", std::int64_t{-1744}}}, true},
        {{{"NSAppleScriptErrorNumber", -1743.0}}, true},
        {{{"NSAppleScriptErrorNumber", -1744.0}}, true},
        {{{"NSAppleScriptErrorNumber", std::int64_t{-1742}}}, false},
        {{{"NSAppleScriptErrorNumber", -1743.5}}, false},
        {{{"NSAppleScriptErrorNumber", std::string("-1743")}}, false},
        {{{"NSAppleScriptErrorMessage", std::string("denied")}}, false},
        {{}, false},
    };
    for (const auto& entry : cases) EXPECT_EQ(FinderBridge::isAutomationDenied(entry.error), entry.denied);
}

// Both "org.gnome.Nautilus" and the form with a capital O are matched, while the bare "Nautilus"
// is not. The source chosen here says how the folder is learnt later: from the
// OpenWindowsWithLocations list or from the text of the window's title.
TEST(FinderBridgeTests, FileManagersAreKnownByTheirWindowClassOnlyWhereTheirFoldersCanBeLearnt)
{
    using Source = FinderBridge::FolderSource;
    const struct {
        const char* windowClass;
        std::optional<Source> source;
    } cases[] = {
        {"org.gnome.Nautilus", Source::openWindowsWithLocations},
        {"Org.gnome.Nautilus", Source::openWindowsWithLocations},
        {"Nemo", Source::windowTitle},
        {"Thunar", Source::windowTitle},
        {"dolphin", Source::windowTitle},
        // Their windows tell no one which folder they show.
        {"Caja", std::nullopt},
        {"Pcmanfm", std::nullopt},
        {"gnome-terminal-server", std::nullopt},
        {"firefox", std::nullopt},
        {"Nautilus", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(FinderBridge::folderSourceFor(entry.windowClass), entry.source) << entry.windowClass;
        // The yes-or-no question has to agree with the folder source for every class in the table,
        // so a class added to one of the two functions must be known to the other as well.
        EXPECT_EQ(FinderBridge::isFileManagerWindowClass(entry.windowClass), entry.source.has_value())
            << entry.windowClass;
    }
}

TEST(FinderBridgeTests, AFullPathTitleNamesTheWindowsFolder)
{
    // The cases with "~" are resolved against the home folder, so it is replaced by a temporary
    // one that holds a Music folder.
    testing::IsolatedHome home;
    std::filesystem::create_directories(home.home() / "Music");
    testing::TemporaryFolder folder;
    const auto documents = folder / "My Documents";
    const auto dashed = folder / "a - b";
    std::filesystem::create_directory(documents);
    std::filesystem::create_directory(dashed);
    // This folder exists to catch a title being cut twice. "a - c - File Manager" becomes "a - c",
    // which is not there; cutting again would reach "a", which is, and the wrong folder would be
    // given.
    std::filesystem::create_directory(folder / "a");
    // A path that exists but is a file must not be given as a folder.
    testing::writeFile(folder / "file.txt", "x");
    const struct {
        std::string title;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {documents.string(), documents},
        {documents.string() + "/", documents},
        {documents.string() + " - File Manager", documents},
        {documents.string() + " \u2014 Dolphin", documents},
        {documents.string() + " \u2013 Nemo", documents},
        // A folder whose own name holds the separator, with and without a suffix.
        {dashed.string(), dashed},
        {dashed.string() + " - File Manager", dashed},
        // Only one suffix comes off: "a - b" is gone, its parent's "a" is not what is shown.
        {(folder / "a - c - File Manager").string(), std::nullopt},
        {"~", home.home()},
        {"~/Music - File Manager", home.home() / "Music"},
        {"My Documents", std::nullopt},
        {"My Documents - File Manager", std::nullopt},
        {"Trash", std::nullopt},
        {(folder / "file.txt").string(), std::nullopt},
        {(folder / "gone").string(), std::nullopt},
        {"relative/path", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(FinderBridge::folderFromWindowTitle(entry.title), entry.expected) << entry.title;
}

// The four values of a focus are the role of the focused element, whether it is editable, the role
// of its window, and whether that window is modal. One sign is enough: a label holds the keys when
// editable, and a plain list item does so inside a file chooser or a modal frame. An empty focus,
// where nothing is known, does not hold them.
TEST(FinderBridgeTests, TextFieldsEditableElementsDialogsAndModalWindowsHoldTheKeys)
{
    const struct {
        AccessibilityFocus focus;
        bool holds;
    } cases[] = {
        {{"entry", false, "frame", false}, true},
        {{"text", false, "frame", false}, true},
        {{"password text", false, "frame", false}, true},
        {{"combo box", false, "frame", false}, true},
        {{"document web", false, "frame", false}, true},
        {{"label", true, "frame", false}, true},
        {{"table cell", false, "dialog", false}, true},
        {{"push button", false, "alert", false}, true},
        {{"list item", false, "file chooser", false}, true},
        {{"list item", false, "frame", true}, true},
        {{"list item", false, "frame", false}, false},
        {{"table", false, "window", false}, false},
        {{}, false},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(FinderBridge::isEditingTextOrModal(entry.focus), entry.holds)
            << entry.focus.focusedRole << " / " << entry.focus.windowRole;
}

TEST(FinderBridgeTests, AWindowsFolderIsItsFirstLocationWhenThatIsAnExistingFolder)
{
    testing::TemporaryFolder folder;
    const auto documents = folder / "My Documents";
    std::filesystem::create_directory(documents);
    testing::writeFile(folder / "file.txt", "x");
    // Joins the text without escaping anything, which is enough for the names passed to it; the
    // folder with a space in its name gets its URI by hand below.
    const auto uri = [](const std::filesystem::path& path) { return "file://" + path.string(); };
    const std::string escaped = "file://" + folder.path().string() + "/My%20Documents";
    // Window 1 lists the documents folder first and its parent second, so taking any entry but the
    // first gives a wrong folder. Window 5 is known but lists no location, while window 9, asked
    // for below, is not in the map at all; both have to give no folder.
    const std::map<std::string, std::vector<std::string>> windows{
        {"/org/gnome/Nautilus/window/1", {escaped, uri(folder.path())}},
        {"/org/gnome/Nautilus/window/2", {uri(folder / "file.txt")}},
        {"/org/gnome/Nautilus/window/3", {"trash:///"}},
        {"/org/gnome/Nautilus/window/4", {uri(folder / "gone")}},
        {"/org/gnome/Nautilus/window/5", {}},
    };
    const struct {
        const char* path;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"/org/gnome/Nautilus/window/1", documents},
        {"/org/gnome/Nautilus/window/2", std::nullopt},
        {"/org/gnome/Nautilus/window/3", std::nullopt},
        {"/org/gnome/Nautilus/window/4", std::nullopt},
        {"/org/gnome/Nautilus/window/5", std::nullopt},
        {"/org/gnome/Nautilus/window/9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(FinderBridge::folderFromOpenWindows(windows, entry.path), entry.expected) << entry.path;
}

// With no script runner to ask, the answer is a refusal and not an empty selection, which lets a
// caller tell "cannot ask" from "nothing selected".
TEST(FinderBridgeTests, WithoutAScriptingHostEveryQueryIsRefusedOffTheCallersThread)
{
    // QDBusConnection with a name that was never connected gives a disconnected object, so the
    // bridge has no bus either.
    DesktopFinderBridge bridge(nullptr, nullptr, QDBusConnection(QStringLiteral("none")));
    std::promise<std::pair<FinderURLsResult, std::thread::id>> selection;
    bridge.fetchSelectionURLs([&](FinderURLsResult result) {
        selection.set_value({result, std::this_thread::get_id()});
    });
    // get() blocks this thread without running an event loop. An answer posted back to the calling
    // thread would therefore never arrive and the test would hang here. Waiting also keeps the
    // promise alive until the callback, which holds it by reference, has set it.
    const auto [urls, thread] = selection.get_future().get();
    EXPECT_EQ(urls, FinderURLsResult::automationDenied());
    EXPECT_NE(thread, std::this_thread::get_id());
    std::promise<FinderFolderResult> location;
    bridge.fetchInsertionLocationURL([&](FinderFolderResult result) { location.set_value(result); });
    EXPECT_EQ(location.get_future().get(), FinderFolderResult::automationDenied());
    // Without a display no file manager is in front, so every key belongs to someone else.
    EXPECT_FALSE(bridge.isFinderFrontmost());
    EXPECT_TRUE(bridge.isFinderEditingTextOrModal());
    EXPECT_FALSE(bridge.sendSyntheticChord(DesktopWindow{}, KeyChord{'c', 4}));
}

// org.freedesktop.FileManager1 changing hands (a file manager quits, another takes the name) on a
// real session bus while calls are in flight: reveals waiting for their answers, and the bridge
// asking the owner and a window's own process on the main thread. Every answer is an owner's
// folders or none, and nothing breaks (run under the sanitizers as well).
TEST(FinderBridgeTests, FileManager1ChangingOwnersWhileCallsAreInFlight)
{
    // A bus of its own lets the test own a well-known name without meeting the file manager of the
    // session it runs in.
    testing::PrivateBus session;
    testing::TemporaryFolder folder;
    const auto shown = folder / "Shown";
    std::filesystem::create_directory(shown);
    DesktopFinderBridge bridge(nullptr, nullptr, session.connection());
    // A reveal's answer may come after the test: what it reaches is its own.
    const auto revealFallbacks = std::make_shared<std::atomic<int>>(0);
    // The fallback only counts and reports success. It holds the counter through the shared
    // pointer, by value, so a late answer never touches a variable of a finished test.
    LinuxWorkspace workspace(
        session.connection(),
        [revealFallbacks](const std::string&, const std::vector<std::string>&, const std::filesystem::path&) {
            ++*revealFallbacks;
            return true;
        });

    const QString name = QStringLiteral("org.freedesktop.FileManager1");
    // Each round creates a new owner of the name, asks it, lets it quit with calls open and asks
    // again, so the bridge has to notice both the arrival and the loss of an owner.
    for (int owner = 0; owner < 4; ++owner) {
        SCOPED_TRACE(owner);
        auto fileManager =
            testing::DBusMock::object(session, name, QStringLiteral("/org/freedesktop/FileManager1"), name);
        // "ass" is the D-Bus signature of ShowItems: an array of URIs followed by one string, the
        // startup id. The empty strings after it stand for no return value and no code to run.
        fileManager->addMethod(QStringLiteral("/org/freedesktop/FileManager1"), name, QStringLiteral("ShowItems"),
                               QStringLiteral("ass"), QString(), QString());
        // The property has to be in place before the bridge asks. The signature "sas" makes it a
        // dictionary from a string, the window's object path, to an array of strings, its
        // locations.
        fileManager->run(QString::fromStdString(
            "import dbus\n"
            "self.AddProperty('org.freedesktop.FileManager1', 'OpenWindowsWithLocations', dbus.Dictionary({"
            "'/org/gnome/Nautilus/window/1': ['" +
            FileURIs::fromPath(shown) + "']}, signature='sas'))"));
        // The bus gives every connection a unique name, and the window below carries it. It is
        // read anew each round because a new owner has a different one.
        const auto unique = session.connection().interface()->serviceOwner(name);
        ASSERT_TRUE(unique.isValid());
        EXPECT_EQ(bridge.fileManagerFolders(), std::vector<std::filesystem::path>{shown});

        DesktopWindow window;
        window.windowClass = "org.gnome.Nautilus";
        window.gtkUniqueBusName = unique.value().toStdString();
        window.gtkWindowObjectPath = "/org/gnome/Nautilus/window/1";
        std::optional<std::filesystem::path> windowFolder;
        // The value is checked right after the call with no events processed in between, so the
        // completion has to have run by the time windowFolder returns.
        bridge.windowFolder(window, [&](std::optional<std::filesystem::path> found) { windowFolder = found; });
        EXPECT_EQ(windowFolder, shown);
        // The owner quits with reveals in flight, asked again at once.
        for (int reveal = 0; reveal < 5; ++reveal) workspace.activateFileViewerSelecting({shown / "item.txt"});
        // Destroying the mock gives up the name while the five reveals just sent may still be
        // unanswered; the next five are sent when nobody owns it.
        fileManager.reset();
        for (int reveal = 0; reveal < 5; ++reveal) workspace.activateFileViewerSelecting({shown / "item.txt"});
        EXPECT_TRUE(bridge.fileManagerFolders().empty());
        // The window still names the owner that has quit. The variable still holds the folder
        // found before, so the completion must really run with nullopt for the next check to pass.
        bridge.windowFolder(window, [&](std::optional<std::filesystem::path> found) { windowFolder = found; });
        EXPECT_EQ(windowFolder, std::nullopt);
    }
    // The reveals the last owner left unanswered open the folder instead.
    EXPECT_TRUE(testing::processEventsUntil([&] { return *revealFallbacks >= 5; }, std::chrono::seconds(60)));
}

}  // namespace
}  // namespace quorvex
