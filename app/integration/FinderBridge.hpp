#pragma once

#include "app/integration/AccessibilityFocusCache.hpp"
#include "app/integration/X11Desktop.hpp"
#include "app/platform/LogOnChange.hpp"
#include "app/ports/FinderBridgeService.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QDBusConnection;

namespace quorvex {

// The answer of a file-manager query.
template <typename Value>
struct FinderBridgeResult {
    enum class Kind { success, failed, empty, automationDenied };
    Kind kind = Kind::empty;
    // With success.
    Value value{};
    // With failed.
    std::string message;

    static FinderBridgeResult success(Value value) { return {Kind::success, std::move(value), {}}; }
    static FinderBridgeResult failed(std::string message) { return {Kind::failed, {}, std::move(message)}; }
    static FinderBridgeResult empty() { return {Kind::empty, {}, {}}; }
    static FinderBridgeResult automationDenied() { return {Kind::automationDenied, {}, {}}; }
    bool operator==(const FinderBridgeResult&) const = default;
};

using FinderURLsResult = FinderBridgeResult<std::vector<std::filesystem::path>>;
using FinderFolderResult = FinderBridgeResult<std::filesystem::path>;

// What a script run gives back, in the shape a scripting host reports it.
struct ScriptDescriptor {
    std::optional<std::string> stringValue;
    // Items 1 to n of a list; empty for a single value.
    std::vector<ScriptDescriptor> items;
};
// A value of a script's error dictionary: an integer, a number object or a text.
using ScriptErrorValue = std::variant<std::int64_t, double, std::string>;
using ScriptErrorInfo = std::map<std::string, ScriptErrorValue>;
struct ScriptOutcome {
    // False when the script could not even be made.
    bool compiled = true;
    std::optional<ScriptErrorInfo> error;
    ScriptDescriptor result;
};

// Runs a script against the file manager.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    [[nodiscard]] virtual ScriptOutcome run(const std::string& script) = 0;
};

// This desktop's file managers take no scripts: every run is refused as the user's refusal
// (-1743) would be, and nothing is run, so the callers' fallbacks carry.
class NoScriptingHost final : public ScriptRunner {
public:
    [[nodiscard]] ScriptOutcome run(const std::string& script) override;
};

// The file-manager queries of the key monitor.
class FinderBridge : public FinderBridgeService {
public:
    // Completions run on the bridge's own queue, never on the caller's thread.
    virtual void fetchSelectionURLs(std::function<void(FinderURLsResult)> completion) = 0;
    // The items selected in the window as the file manager itself last told our adapter inside
    // it; none when no adapter did (another file manager, the adapter not loaded).
    [[nodiscard]] virtual std::optional<std::vector<std::filesystem::path>> selectionToldByAdapter(
        const DesktopWindow& window)
    {
        (void)window;
        return std::nullopt;
    }
    virtual void fetchInsertionLocationURL(std::function<void(FinderFolderResult)> completion) = 0;
    // The active window belongs to a file manager and the folder it shows is known now: that
    // window, its folder set; else none, and the keys are the window's own.
    [[nodiscard]] virtual std::optional<DesktopWindow> frontmostFinderWindow() = 0;
    [[nodiscard]] bool isFinderFrontmost() { return frontmostFinderWindow().has_value(); }
    // The active file-manager window without asking for its folder: enough to tell whether the
    // focus moved away from a window already chosen.
    [[nodiscard]] virtual std::optional<DesktopWindow> activeFileManagerWindow() { return frontmostFinderWindow(); }
    // The key belongs to a text field, a rename, a dialog or a modal window of the file manager.
    [[nodiscard]] virtual bool isFinderEditingTextOrModal() = 0;
    // The folder a file-manager window shows (its desktop window: the desktop folder); none when
    // it cannot be learnt. The completion runs on the main thread, before this returns.
    virtual void windowFolder(const DesktopWindow& window,
                              std::function<void(std::optional<std::filesystem::path>)> completion) = 0;
    // Types the chord into the window, only while it is still the active window; false when
    // it is not or synthetic keys cannot be sent.
    virtual bool sendSyntheticChord(const DesktopWindow& window, const KeyChord& chord) = 0;

    // The two scripts a scripting host would be sent, byte for byte.
    static const std::string selectionScript;
    static const std::string insertionLocationScript;
    // How the folder of a file manager's window is learnt.
    enum class FolderSource {
        // org.freedesktop.FileManager1 OpenWindowsWithLocations, by the GTK window's object path.
        openWindowsWithLocations,
        // The window title, when the file manager is set to show the full path there.
        windowTitle,
    };
    struct FileManager {
        std::string_view windowClass;
        FolderSource folderSource;
    };
    // The file managers whose windows' folders can be learnt, by the class of their windows.
    // Others (Caja, PCManFM) tell no one which folder a window shows, so their keys stay theirs.
    static const std::vector<FileManager>& fileManagers();
    [[nodiscard]] static std::optional<FolderSource> folderSourceFor(std::string_view windowClass);
    [[nodiscard]] static bool isFileManagerWindowClass(std::string_view windowClass);

    [[nodiscard]] static FinderURLsResult executeListScript(ScriptRunner& runner, const std::string& script);
    [[nodiscard]] static FinderFolderResult executeSingleURLScript(ScriptRunner& runner, const std::string& script);
    // A path or a "file://" URL, trimmed, as a standardized path; none for empty text.
    [[nodiscard]] static std::optional<std::filesystem::path> parseFinderPathOrURL(std::string_view text);
    // Error -1743 (refused) or -1744 (consent needed), as an integer or a number object.
    [[nodiscard]] static bool isAutomationDenied(const ScriptErrorInfo& error);

    // Accessible role names (AT-SPI) of text input, and of windows that hold the keys.
    static const std::set<std::string>& textInputRoles();
    static const std::set<std::string>& modalWindowRoles();
    [[nodiscard]] static bool isEditingTextOrModal(const AccessibilityFocus& focus);

    // The first location of the window at `objectPath` in FileManager1's OpenWindowsWithLocations,
    // when it is a "file://" URI of an existing folder.
    [[nodiscard]] static std::optional<std::filesystem::path> folderFromOpenWindows(
        const std::map<std::string, std::vector<std::string>>& openWindows, const std::string& objectPath);
    // The existing folder a full-path title names: the whole title ("/home/me/Documents"), else
    // the title without one " - " or " — " suffix ("/home/me/Documents - File Manager"); "~" is the
    // home folder. None for any other title (a folder's bare name, "Trash").
    [[nodiscard]] static std::optional<std::filesystem::path> folderFromWindowTitle(std::string_view title);
};

// The bridge of this desktop: X11 for the active window and synthetic keys, AT-SPI for the
// focus, FileManager1 on the session bus for a window's folder, no scripting host.
class DesktopFinderBridge final : public FinderBridge {
public:
    // `desktop` and `focus` may be null (no X11 display, no accessibility bus): nothing is
    // then in front, nothing is edited, nothing can be sent.
    DesktopFinderBridge(X11Desktop* desktop, AccessibilityFocusCache* focus, QDBusConnection sessionBus,
                        std::unique_ptr<ScriptRunner> runner = std::make_unique<NoScriptingHost>());
    ~DesktopFinderBridge() override;

    void fetchSelectionURLs(std::function<void(FinderURLsResult)> completion) override;
    [[nodiscard]] std::optional<std::vector<std::filesystem::path>> selectionToldByAdapter(
        const DesktopWindow& window) override;
    void fetchInsertionLocationURL(std::function<void(FinderFolderResult)> completion) override;
    [[nodiscard]] std::optional<DesktopWindow> frontmostFinderWindow() override;
    [[nodiscard]] std::optional<DesktopWindow> activeFileManagerWindow() override;
    [[nodiscard]] bool isFinderEditingTextOrModal() override;
    void windowFolder(const DesktopWindow& window,
                      std::function<void(std::optional<std::filesystem::path>)> completion) override;
    bool sendSyntheticChord(const DesktopWindow& window, const KeyChord& chord) override;
    // No settings pane grants scripting here: only logged.
    void openAutomationSettings() override;
    // Every location of every window FileManager1's owner lists. Main thread.
    [[nodiscard]] std::vector<std::filesystem::path> fileManagerFolders() override;

private:
    class Queue;
    // Asks now; none when the folder cannot be learnt or takes no paste.
    [[nodiscard]] std::optional<std::filesystem::path> folderOf(const DesktopWindow& window);
    [[nodiscard]] std::optional<std::filesystem::path> folderFromFileManager1(const DesktopWindow& window);
    // FileManager1's OpenWindowsWithLocations as `service` answers it; none when it does not.
    [[nodiscard]] std::optional<std::map<std::string, std::vector<std::string>>> openWindows(
        const std::string& service);

    X11Desktop* desktop_;
    AccessibilityFocusCache* focus_;
    std::unique_ptr<QDBusConnection> sessionBus_;
    std::shared_ptr<ScriptRunner> runner_;
    std::unique_ptr<Queue> queue_;
    LogOnChange folderLog_;
    LogOnChange windowLocationsLog_;
};

}  // namespace quorvex
