/*
 * Finds out which folder the active file-manager window shows, whether its keys belong to text or
 * a dialog, and sends chords to it. The active window is looked up by its X11 class; its folder
 * then comes from the desktop directory, a session bus query or the window title, depending on the
 * window. The static helpers parse and decide without the bridge's state, while
 * DesktopFinderBridge adds the connections. Script runs go through a worker thread, whereas window
 * and folder questions are answered on the caller's thread and may block it for a bus reply.
 */
#include "app/integration/FinderBridge.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/FileManagerSelections.hpp"
#include "platform/FileURIs.hpp"
#include "platform/Log.hpp"
#include "platform/UserDirectories.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace quorvex {

namespace {

constexpr auto logCategory = "FinderShortcuts";
// Upper limit in milliseconds for one blocking bus call, and so for how long a key can be held up
// by it.
constexpr int windowFolderTimeoutMs = 500;

// Returns a view into the caller's text, which must outlive the result.
std::string_view trimmed(std::string_view text)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view left, std::string_view right)
{
    // The length test comes first because std::equal reads as many characters from the right side
    // as the left one has. The casts keep bytes above 127 from reaching std::tolower as negative
    // values, which is undefined.
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The part both script runs share: making and running the script, and its error.
template <typename Value>
std::optional<FinderBridgeResult<Value>> failureOf(const ScriptOutcome& outcome)
{
    // Tested from the earliest stage on: script not made, no error, refusal, other error. None
    // means the run succeeded and its result may be read.
    if (!outcome.compiled) return FinderBridgeResult<Value>::failed("Unable to initialize Finder AppleScript");
    if (!outcome.error) return std::nullopt;
    if (FinderBridge::isAutomationDenied(*outcome.error)) return FinderBridgeResult<Value>::automationDenied();
    const auto message = outcome.error->find("NSAppleScriptErrorMessage");
    if (message != outcome.error->end())
        if (const auto* text = std::get_if<std::string>(&message->second))
            return FinderBridgeResult<Value>::failed(*text);
    // Reached when the error has no message or one that is not text.
    return FinderBridgeResult<Value>::failed("Finder query failed");
}

}  // namespace

// Each item gives its URL or, if that fails, its POSIX path, and is left out if both fail. The
// list can therefore mix both forms, which is why parseFinderPathOrURL takes either.
const std::string FinderBridge::selectionScript =
    "tell application \"Finder\"\n"
    "    set sel to selection\n"
    "    set outList to {}\n"
    "    repeat with itemRef in sel\n"
    "        try\n"
    "            set end of outList to URL of itemRef\n"
    "        on error\n"
    "            try\n"
    "                set end of outList to POSIX path of (itemRef as alias)\n"
    "            end try\n"
    "        end try\n"
    "    end repeat\n"
    "    return outList\n"
    "end tell";

const std::string FinderBridge::insertionLocationScript =
    "tell application \"Finder\"\n"
    "    return POSIX path of (insertion location as alias)\n"
    "end tell";

ScriptOutcome NoScriptingHost::run(const std::string&)
{
    // compiled keeps its default of true, so failureOf gets as far as the error and reports
    // automationDenied rather than failed; the message is not passed on in that case.
    ScriptOutcome outcome;
    outcome.error = ScriptErrorInfo{{"NSAppleScriptErrorNumber", std::int64_t{-1743}},
                                    {"NSAppleScriptErrorMessage", std::string("No scripting host on this desktop")}};
    return outcome;
}

const std::vector<FinderBridge::FileManager>& FinderBridge::fileManagers()
{
    // The class names are views of string literals, so they stay valid for the whole run.
    static const std::vector<FileManager> managers{
        {"org.gnome.Nautilus", FolderSource::openWindowsWithLocations},
        {"Nemo", FolderSource::windowTitle},
        {"Thunar", FolderSource::windowTitle},
        {"dolphin", FolderSource::windowTitle},
    };
    return managers;
}

// Ignores case, so "Dolphin" and "dolphin" find the same entry. None also serves as the answer
// that the class is no known file manager.
std::optional<FinderBridge::FolderSource> FinderBridge::folderSourceFor(std::string_view windowClass)
{
    const auto& managers = fileManagers();
    const auto found = std::find_if(managers.begin(), managers.end(), [windowClass](const FileManager& manager) {
        return equalsIgnoringCase(manager.windowClass, windowClass);
    });
    if (found == managers.end()) return std::nullopt;
    return found->folderSource;
}

bool FinderBridge::isFileManagerWindowClass(std::string_view windowClass)
{
    return folderSourceFor(windowClass).has_value();
}

// Items without text or with blank text are skipped without failing the run; if nothing usable is
// left, the answer is empty and not success with an empty list.
FinderURLsResult FinderBridge::executeListScript(ScriptRunner& runner, const std::string& script)
{
    const auto outcome = runner.run(script);
    if (auto failure = failureOf<std::vector<std::filesystem::path>>(outcome)) return *failure;
    std::vector<std::filesystem::path> urls;
    const auto take = [&urls](const ScriptDescriptor& item) {
        if (!item.stringValue) return;
        if (auto url = parseFinderPathOrURL(*item.stringValue)) urls.push_back(std::move(*url));
    };
    // No items means a single value, taken from the result itself. An empty list also ends up
    // here, but has no text, so nothing is added.
    if (outcome.result.items.empty()) take(outcome.result);
    else std::for_each(outcome.result.items.begin(), outcome.result.items.end(), take);
    if (urls.empty()) return FinderURLsResult::empty();
    return FinderURLsResult::success(std::move(urls));
}

FinderFolderResult FinderBridge::executeSingleURLScript(ScriptRunner& runner, const std::string& script)
{
    const auto outcome = runner.run(script);
    if (auto failure = failureOf<std::filesystem::path>(outcome)) return *failure;
    if (!outcome.result.stringValue) return FinderFolderResult::empty();
    auto url = parseFinderPathOrURL(*outcome.result.stringValue);
    if (!url) return FinderFolderResult::empty();
    return FinderFolderResult::success(std::move(*url));
}

std::optional<std::filesystem::path> FinderBridge::parseFinderPathOrURL(std::string_view text)
{
    text = trimmed(text);
    if (text.empty()) return std::nullopt;
    std::string path(text);
    // rfind with position 0 can match only at the start, so this is a prefix test that does not
    // search the rest.
    if (text.rfind("file://", 0) == 0)
        if (auto fromURL = FileURIs::toPath(text)) path = fromURL->native();
    if (path.empty()) return std::nullopt;
    return std::filesystem::path(FilePath::standardized(path));
}

bool FinderBridge::isAutomationDenied(const ScriptErrorInfo& error)
{
    const auto number = error.find("NSAppleScriptErrorNumber");
    if (number == error.end()) return false;
    std::optional<double> value;
    // Both number forms are compared as double, which holds integers of this size exactly. A
    // number given as text leaves the value unset and does not count as a refusal.
    if (const auto* integer = std::get_if<std::int64_t>(&number->second)) value = static_cast<double>(*integer);
    else if (const auto* object = std::get_if<double>(&number->second)) value = *object;
    return value && (*value == -1743 || *value == -1744);
}

const std::set<std::string>& FinderBridge::textInputRoles()
{
    // Compared exactly, case and spaces included, so entries must be spelled as the focus cache
    // reports them.
    static const std::set<std::string> roles{"text",      "entry",        "password text", "editbar",
                                             "combo box", "document web", "document text", "search bar"};
    return roles;
}

const std::set<std::string>& FinderBridge::modalWindowRoles()
{
    static const std::set<std::string> roles{"dialog", "alert", "file chooser", "color chooser", "font chooser"};
    return roles;
}

bool FinderBridge::isEditingTextOrModal(const AccessibilityFocus& focus)
{
    // The role and the state are separate signs and either is enough: a widget of an unlisted role
    // still counts when it is editable, as does a window of an unlisted role when it is modal.
    if (textInputRoles().count(focus.focusedRole) != 0 || focus.focusedEditable) return true;
    return modalWindowRoles().count(focus.windowRole) != 0 || focus.windowModal;
}

std::optional<std::filesystem::path> FinderBridge::folderFromOpenWindows(
    const std::map<std::string, std::vector<std::string>>& openWindows, const std::string& objectPath)
{
    const auto window = openWindows.find(objectPath);
    // The end test must stand before the look at the locations, since the iterator may not be
    // dereferenced otherwise. A window listed without locations has no folder.
    if (objectPath.empty() || window == openWindows.end() || window->second.empty()) return std::nullopt;
    const auto path = FileURIs::toPath(window->second.front());
    if (!path || !path->is_absolute()) return std::nullopt;
    // With an error code is_directory does not throw; a path that cannot be examined simply counts
    // as no folder.
    std::error_code error;
    if (!std::filesystem::is_directory(*path, error)) return std::nullopt;
    return std::filesystem::path(FilePath::standardized(path->native()));
}

std::optional<std::filesystem::path> FinderBridge::folderFromWindowTitle(std::string_view title)
{
    const auto existingFolder = [](std::string_view text) -> std::optional<std::filesystem::path> {
        std::string path(text);
        // Only the tilde is replaced: with the home /home/me, "~/Music" becomes "/home/me" plus
        // "/Music". A title such as "~other" is not expanded and fails the next test.
        if (path == "~" || path.rfind("~/", 0) == 0) path = UserDirectories::home().string() + path.substr(1);
        // A relative name would be looked up in this process's working directory, so a title like
        // "Documents" could match an unrelated folder there.
        if (path.empty() || path.front() != '/') return std::nullopt;
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) return std::nullopt;
        return std::filesystem::path(FilePath::standardized(path));
    };
    // The whole title goes first because a folder's own name may contain a separator: an existing
    // "/data/a - b" is returned uncut.
    if (auto folder = existingFolder(title)) return folder;
    // Only the last separator: cutting deeper could name a parent of a folder that is gone.
    std::size_t cut = std::string_view::npos;
    // Takes the rightmost match among the three separators, as byte offsets. In "/srv/a - b —
    // Files" the hyphen form is found at 6 and the long dash at 10, so the cut is at 10 and
    // "/srv/a - b" is left.
    for (const std::string_view separator : {" - ", " \u2014 ", " \u2013 "}) {
        const auto at = title.rfind(separator);
        if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
    }
    if (cut == std::string_view::npos) return std::nullopt;
    return existingFolder(title.substr(0, cut));
}

// One script at a time, off the caller's thread.
class DesktopFinderBridge::Queue {
public:
    Queue() : thread_([this] { run(); }) {}
    ~Queue()
    {
        {
            // Set under the mutex so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Waits for the work in progress and for whatever is still queued, so destroying the
        // bridge can block for that long.
        thread_.join();
    }
    void async(std::function<void()> work)
    {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        wake_.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            // Stopping alone does not end the loop: queued work is finished first, so each
            // accepted completion still runs.
            if (work_.empty()) return;
            auto next = std::move(work_.front());
            work_.pop_front();
            // Released while the work runs, so async can be called meanwhile, even from the work
            // itself. The work must not throw, as an exception leaving the thread ends the
            // process.
            lock.unlock();
            next();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    // Declared last so that the mutex, the condition, the queue and the flag exist before the
    // thread starts using them.
    std::thread thread_;
};

DesktopFinderBridge::DesktopFinderBridge(X11Desktop* desktop, AccessibilityFocusCache* focus,
                                         QDBusConnection sessionBus, std::unique_ptr<ScriptRunner> runner)
    : desktop_(desktop), focus_(focus), sessionBus_(std::make_unique<QDBusConnection>(std::move(sessionBus))),
      runner_(std::move(runner)), queue_(std::make_unique<Queue>())
{
}

// Defined here because Queue and QDBusConnection are incomplete types in the header, and
// unique_ptr needs the full type to delete them.
DesktopFinderBridge::~DesktopFinderBridge() = default;

void DesktopFinderBridge::fetchSelectionURLs(std::function<void(FinderURLsResult)> completion)
{
    // Takes a shared hold on the runner instead of the bridge itself, so the job touches no member
    // from the worker thread.
    queue_->async([runner = runner_, completion = std::move(completion)] {
        completion(executeListScript(*runner, selectionScript));
    });
}

std::optional<std::vector<std::filesystem::path>> DesktopFinderBridge::selectionToldByAdapter(
    const DesktopWindow& window)
{
    // Needs a window whose folder is already set, as frontmostFinderWindow returns it; the folder
    // is not looked up here. An empty selection gives an empty list, which is different from none.
    if (!window.folder) return std::nullopt;
    auto selection = FileManagerSelections::read(*window.folder);
    if (!selection) return std::nullopt;
    return std::vector<std::filesystem::path>(selection->items.begin(), selection->items.end());
}

void DesktopFinderBridge::fetchInsertionLocationURL(std::function<void(FinderFolderResult)> completion)
{
    queue_->async([runner = runner_, completion = std::move(completion)] {
        completion(executeSingleURLScript(*runner, insertionLocationScript));
    });
}

std::optional<DesktopWindow> DesktopFinderBridge::activeFileManagerWindow()
{
    if (desktop_ == nullptr) return std::nullopt;
    auto window = desktop_->activeWindow();
    if (!window || !isFileManagerWindowClass(window->windowClass)) return std::nullopt;
    return window;
}

std::optional<DesktopWindow> DesktopFinderBridge::frontmostFinderWindow()
{
    auto window = activeFileManagerWindow();
    if (!window) return std::nullopt;
    // May wait for the bus, unlike activeFileManagerWindow, which is the cheaper call when the
    // folder does not matter.
    window->folder = folderOf(*window);
    if (!window->folder) {
        // Asked at every key in that window: told once per window class, until a folder is known again.
        folderLog_.write(LogLevel::info, logCategory,
                         "the folder of the " + window->windowClass + " window is unknown; its keys stay its own");
        return std::nullopt;
    }
    folderLog_.reset();
    return window;
}

bool DesktopFinderBridge::isFinderEditingTextOrModal()
{
    // Without an active file-manager window, which includes having no X11 connection, the answer
    // is true, so the keys are left alone. Only with such a window in front does a missing focus
    // cache mean that nothing is being edited.
    if (!activeFileManagerWindow()) return true;
    if (focus_ == nullptr) return false;
    return isEditingTextOrModal(focus_->current());
}

void DesktopFinderBridge::windowFolder(const DesktopWindow& window,
                                       std::function<void(std::optional<std::filesystem::path>)> completion)
{
    // A folder already found is reused, which saves a second blocking question on the bus.
    completion(window.folder ? window.folder : folderOf(window));
}

std::optional<std::filesystem::path> DesktopFinderBridge::folderOf(const DesktopWindow& window)
{
    std::optional<std::filesystem::path> folder;
    // Tested before the class, so a desktop window gives the desktop folder without a bus query or
    // a look at its title.
    if (window.isDesktop) {
        folder = UserDirectories::desktop();
    } else if (const auto source = folderSourceFor(window.windowClass)) {
        switch (*source) {
        case FolderSource::openWindowsWithLocations: folder = folderFromFileManager1(window); break;
        case FolderSource::windowTitle: folder = folderFromWindowTitle(window.title); break;
        }
    }
    // A paste there is refused, so the key is better left to the file manager.
    if (folder && PathGuards().isBootRootVolume(*folder)) return std::nullopt;
    return folder;
}

std::optional<std::filesystem::path> DesktopFinderBridge::folderFromFileManager1(const DesktopWindow& window)
{
    // The bus name says whom to ask and the object path which window to pick from the answer, so
    // neither is of use without the other.
    if (window.gtkUniqueBusName.empty() || window.gtkWindowObjectPath.empty() || !sessionBus_->isConnected())
        return std::nullopt;
    // Asked of the window's own process by its unique name, so only the window's owner answers;
    // the key waits for the answer, as it must not be taken before the folder is known.
    const auto windows = openWindows(window.gtkUniqueBusName);
    if (!windows) return std::nullopt;
    return folderFromOpenWindows(*windows, window.gtkWindowObjectPath);
}

std::optional<std::map<std::string, std::vector<std::string>>> DesktopFinderBridge::openWindows(
    const std::string& service)
{
    // A property is read by calling Get on the standard Properties interface; the two arguments
    // added below are the interface that owns the property and the property's name.
    auto message =
        QDBusMessage::createMethodCall(QString::fromStdString(service), QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    message << QStringLiteral("org.freedesktop.FileManager1") << QStringLiteral("OpenWindowsWithLocations");
    const QDBusReply<QDBusVariant> reply = sessionBus_->call(message, QDBus::Block, windowFolderTimeoutMs);
    // Covers a timeout, an absent service and a reply of the wrong type alike.
    if (!reply.isValid()) {
        windowLocationsLog_.write(
            LogLevel::info, logCategory,
            "no window locations from the file manager: " + reply.error().message().toStdString());
        return std::nullopt;
    }
    windowLocationsLog_.reset();
    std::map<std::string, std::vector<std::string>> windows;
    const auto argument = reply.value().variant().value<QDBusArgument>();
    // The signature is a map from text to lists of text: window object path to location URIs.
    // Anything else is not decoded and gives an empty map, not none, so callers find no window in
    // it.
    if (argument.currentSignature() == QStringLiteral("a{sas}")) {
        QMap<QString, QStringList> decoded;
        argument >> decoded;
        for (auto entry = decoded.cbegin(); entry != decoded.cend(); ++entry) {
            // The entry is created before its locations are added, so a window without any is kept
            // with an empty list.
            auto& locations = windows[entry.key().toStdString()];
            for (const auto& location : entry.value()) locations.push_back(location.toStdString());
        }
    }
    return windows;
}

std::vector<std::filesystem::path> DesktopFinderBridge::fileManagerFolders()
{
    std::vector<std::filesystem::path> folders;
    if (!sessionBus_->isConnected()) return folders;
    // Asks whoever owns the well-known name, while folderFromFileManager1 asks one window's
    // process, so windows of other file managers may be absent here.
    const auto windows = openWindows("org.freedesktop.FileManager1");
    if (!windows) return folders;
    for (const auto& [objectPath, locations] : *windows)
        for (const auto& location : locations)
            if (auto path = FileURIs::toPath(location); path && path->is_absolute()) {
                // Compared after standardizing, so two spellings that come out the same are listed
                // once, at their first place. Whether the folder exists is not checked.
                const std::filesystem::path folder(FilePath::standardized(path->native()));
                if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
            }
    return folders;
}

bool DesktopFinderBridge::sendSyntheticChord(const DesktopWindow& window, const KeyChord& chord)
{
    if (desktop_ == nullptr) return false;
    // The focus may have moved since the window was chosen, so the active window is asked for
    // again. The window itself is compared and not its class, because another window of the same
    // file manager must not get the chord.
    const auto active = activeFileManagerWindow();
    if (!active || active->window != window.window) return false;
    return desktop_->sendChordTo(window, chord);
}

void DesktopFinderBridge::openAutomationSettings()
{
    Log::info(logCategory, "the file managers here take no scripts; there is no automation setting to open");
}

}  // namespace quorvex
