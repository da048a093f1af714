#pragma once

#include "app/integration/FinderBridge.hpp"
#include "app/integration/X11KeyGrabber.hpp"
#include "app/platform/LogOnChange.hpp"
#include "app/ports/FinderKeyboardShortcutMonitor.hpp"
#include "platform/Executor.hpp"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

class GeneralPasteboard;

// A key press copied out of the grab before it is classified.
struct CapturedKeyDownEvent {
    // The stored (position) key code of the key; none for a key without one here.
    std::optional<std::uint32_t> keyCode;
    // The X11 modifier state.
    std::uint16_t state = 0;
    bool isAutoRepeat = false;
    // Decided only after the key had gone on to the focused window.
    bool handedOn = false;
    // The key's letter or digit, only while Control, Alt or Super is held.
    std::optional<std::string> characterIgnoringModifiers;

    [[nodiscard]] static CapturedKeyDownEvent from(const GrabbedKeyPress& press);
};

// Turns the cut, copy and paste keys into staging and pasting while a file manager is the
// active window. Main thread; what comes back to it later is dropped once it is gone.
class DesktopFinderShortcutMonitor final : public QObject, public FinderKeyboardShortcutMonitor {
public:
    enum class TriggeredAction { copy, paste, cut };

    struct Environment {
        FinderBridge& bridge;
        GeneralPasteboard& pasteboard;
        // Runs work on the main thread; callable from any thread.
        Executor mainThread;
        // The desktop lets us grab and send keys: an X11 display with XTest and XFixes.
        std::function<bool()> isTrusted;
        // Makes the key grab (ask mode) with the classification as its decider; null when it cannot.
        std::function<std::unique_ptr<X11KeyGrabber>(X11KeyGrabber::Decider decide, std::string& whyNot)> openGrabber;
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
        // An X11 display could be reached; in a Wayland session or without a display no grant
        // could ever come.
        std::function<bool()> isSessionSupported = [] { return true; };
    };

    explicit DesktopFinderShortcutMonitor(Environment environment);
    ~DesktopFinderShortcutMonitor() override;
    DesktopFinderShortcutMonitor(const DesktopFinderShortcutMonitor&) = delete;
    DesktopFinderShortcutMonitor& operator=(const DesktopFinderShortcutMonitor&) = delete;

    void updateStagedSession(const CutSession& session, bool recordCurrentPasteboardChangeCount) override;
    void updateShortcuts(const ShortcutPreferences& shortcuts) override;
    [[nodiscard]] bool isAccessibilityGranted() const override;
    [[nodiscard]] bool isTapActive() const override { return grabber_ != nullptr; }
    [[nodiscard]] bool isSessionSupported() const override;
    void stopTap() override;
    bool refreshAndEnsureRunning() override;
    // Nothing to ask for here: the grant is the X11 session itself; polls as the other desktop's
    // watch does and opens nothing. In a session without X11 it only reports the state once.
    void requestAccessibilityPermissionAndWatch() override;
    [[nodiscard]] bool isWatchingForGrant() const { return isWatchingForGrant_; }
    // No stale entry exists here: asks again at once.
    void resetStaleAccessibilityAndRequest() override;

    // The key classification: true takes the key, false hands it on.
    bool handleEvent(const CapturedKeyDownEvent& event);
    [[nodiscard]] int pendingStageCount() const { return pendingStageCount_; }

    // The grab's chords for a shortcut set: cut, copy, paste and, with the plain paste, the move-paste.
    [[nodiscard]] static std::vector<KeyChord> chordsFor(const ShortcutPreferences& shortcuts);

    // The general pasteboard's files without mounted volume roots; none without files.
    [[nodiscard]] std::optional<std::vector<std::filesystem::path>> currentGeneralPasteboardFileURLs() const;
    [[nodiscard]] std::optional<std::vector<std::filesystem::path>> newerExternalFileURLsOnGeneralPasteboard() const;

private:
    enum class SyntheticPurpose { cut, customCopy };

    void decrementPending();
    // Runs on the main thread after `delay`, unless the monitor is gone by then.
    void later(std::chrono::milliseconds delay, std::function<void()> work);
    // Hops a completion from the bridge's queue to the main thread.
    template <typename Result>
    std::function<void(Result)> onMain(std::function<void(DesktopFinderShortcutMonitor&, Result)> completion);

    void dispatchCutFromFinder(const DesktopWindow& window);
    void stageCutToldByAdapter(const std::vector<std::filesystem::path>& told);
    void dispatchCustomCopyFromFinder(const DesktopWindow& window);
    void captureSelectionViaSyntheticCopy(const DesktopWindow& window, SyntheticPurpose purpose);
    void sendSyntheticCopy(const DesktopWindow& window, SyntheticPurpose purpose);
    void pollSyntheticCopy(long notedChangeCount, int poll, SyntheticPurpose purpose);
    void deliverSyntheticCopy(const std::vector<std::filesystem::path>& urls, SyntheticPurpose purpose);
    void captureNativeFinderCopyFromPasteboard(long notedChangeCount, int poll);
    void dispatchPasteIntoFinder(const DesktopWindow& window, bool forceMove,
                                 std::optional<std::vector<std::string>> explicitSourcePaths);
    void finishPaste(const FinderFolderResult& result, bool forceMove,
                     const std::optional<std::vector<std::string>>& explicitSourcePaths,
                     const std::optional<std::filesystem::path>& fallbackFolder, int poll);
    void watchForGrant(int poll);

    Environment environment_;
    std::unique_ptr<X11KeyGrabber> grabber_;
    bool isWatchingForGrant_ = false;
    int grantWatchGeneration_ = 0;
    ShortcutPreferences shortcuts_;
    bool hasActiveSession_ = false;
    int pendingStageCount_ = 0;
    // The staged paths by their digest (pathSetDigest): a staging of a hundred thousand items
    // is not held twice.
    std::vector<std::uint8_t> stagedItemsDigest_;
    long stagedPasteboardChangeCount_ = 0;
    std::map<std::string, std::chrono::steady_clock::time_point> lastTriggerAtByAction_;
    LogOnChange scriptingDeniedLog_;
};

}  // namespace quorvex
