/*
 * Turns key presses grabbed over a file-manager window into cut, copy and paste callbacks.
 * handleEvent() picks the action and answers whether the key is taken or left to the file manager.
 * Cut and copy read the selection later, through the adapter, a script or a synthetic Ctrl+C, and
 * hold pendingStageCount_ up until they are done; each route must lower it once, because a paste
 * waits for it in finishPaste(). The clipboard's change count, noted before a copy, tells when
 * that copy has arrived. Timers carry the waiting, so no step blocks the main loop.
 */
#include "app/integration/FinderShortcutMonitor.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/Digest.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

#include <QTimer>

#include <algorithm>

namespace quorvex {

namespace {

constexpr auto logCategory = "FinderShortcuts";
constexpr auto pollInterval = std::chrono::milliseconds(25);
// A copy is looked for 14 times, 25 ms apart, so it has about 350 ms to reach the clipboard.
constexpr int pasteboardPolls = 14;
// A paste waits up to 20 × 25 = 500 ms for a cut or copy that is still being read.
constexpr int pendingStagePolls = 20;
// How long a synthetic copy waits for the user to let go of the key that started it.
constexpr int keyReleasePolls = 40;
constexpr auto debounce = std::chrono::milliseconds(200);
constexpr auto grantPollInterval = std::chrono::milliseconds(1500);
// With 1.5 s between polls, the watch for a grant gives up after about 120 s.
constexpr int grantPolls = 80;
// One constant for announcing the press to the grabber and for sending it, so the two cannot
// differ.
const KeyChord syntheticCopyChord{'c', KeyCodes::X11Mask::control};

// Names the entries of lastTriggerAtByAction_, so each action is debounced on its own: a paste
// right after a cut is not held back, while a plain paste and a move paste share one entry.
std::string actionKey(DesktopFinderShortcutMonitor::TriggeredAction action)
{
    switch (action) {
    case DesktopFinderShortcutMonitor::TriggeredAction::copy: return "copy";
    case DesktopFinderShortcutMonitor::TriggeredAction::paste: return "paste";
    case DesktopFinderShortcutMonitor::TriggeredAction::cut: return "cut";
    }
    return {};
}

// The guards are built from the whole list before anything is erased. The result can be empty
// although the input was not, so callers test for that after this call.
std::vector<std::filesystem::path> withoutVolumeRoots(std::vector<std::filesystem::path> urls)
{
    const SelectionGuards selection(urls);
    std::erase_if(urls, [&](const auto& url) { return selection.guards().isMountedVolume(url); });
    return urls;
}

// One digest for a set of paths, each fed with its terminating NUL, which no path holds.
std::vector<std::uint8_t> pathSetDigest(const std::set<std::string>& paths)
{
    // The set is sorted, so the order in which files were selected does not matter. Without the
    // NUL, {"ab", "c"} and {"a", "bc"} would both feed "abc" and look the same.
    Digest digest(DigestAlgorithm::sha256);
    for (const auto& path : paths) digest.update(path.c_str(), path.size() + 1);
    return digest.finalize();
}

// Order and duplicates are kept. newerExternalFileURLsOnGeneralPasteboard() compares these paths
// with the session's by digest, which only works when both are spelled the same way.
std::vector<std::string> standardizedPaths(const std::vector<std::filesystem::path>& urls)
{
    std::vector<std::string> paths;
    paths.reserve(urls.size());
    for (const auto& url : urls) paths.push_back(FilePath::standardized(url.native()));
    return paths;
}

}  // namespace

CapturedKeyDownEvent CapturedKeyDownEvent::from(const GrabbedKeyPress& press)
{
    CapturedKeyDownEvent event;
    event.keyCode = KeyCodes::keyCodeFor(press.keysym);
    event.state = press.state;
    event.isAutoRepeat = press.isAutoRepeat;
    event.handedOn = press.handedOn;
    // Shift is left out: with Shift alone the press carries no character for a shortcut to match.
    constexpr std::uint16_t commandKeys =
        KeyCodes::X11Mask::control | KeyCodes::X11Mask::mod1 | KeyCodes::X11Mask::mod4;
    if ((press.state & commandKeys) != 0)
        event.characterIgnoringModifiers = KeyCodes::characterIgnoringModifiers(press.keysym);
    return event;
}

DesktopFinderShortcutMonitor::DesktopFinderShortcutMonitor(Environment environment)
    : environment_(std::move(environment))
{
}

// The grabber goes first, while the members that its key callback uses still exist.
DesktopFinderShortcutMonitor::~DesktopFinderShortcutMonitor() { grabber_.reset(); }

// The digest and the change count are what a later paste compares the clipboard with, to see
// whether someone else has put other files there since. With the flag false the earlier count
// stays.
void DesktopFinderShortcutMonitor::updateStagedSession(const CutSession& session,
                                                       bool recordCurrentPasteboardChangeCount)
{
    hasActiveSession_ = !session.isEmpty();
    stagedItemsDigest_ = pathSetDigest(session.itemPaths());
    if (recordCurrentPasteboardChangeCount) stagedPasteboardChangeCount_ = environment_.pasteboard.changeCount();
}

void DesktopFinderShortcutMonitor::updateShortcuts(const ShortcutPreferences& shortcuts)
{
    shortcuts_ = shortcuts;
    if (!shortcuts_.enableFinderShortcuts) {
        stopTap();
        if (onStatusChanged) onStatusChanged();
        return;
    }
    // A running grabber gets the new keys in place. One that is opened by the call below receives
    // them there.
    if (grabber_) (void)grabber_->setChords(chordsFor(shortcuts_));
    (void)refreshAndEnsureRunning();
}

bool DesktopFinderShortcutMonitor::isAccessibilityGranted() const
{
    // Without a check in the environment, access counts as not granted, so no grab is opened.
    return environment_.isTrusted && environment_.isTrusted();
}

bool DesktopFinderShortcutMonitor::isSessionSupported() const
{
    // The opposite default to the access check: without a function, the session counts as
    // supported.
    return !environment_.isSessionSupported || environment_.isSessionSupported();
}

void DesktopFinderShortcutMonitor::stopTap() { grabber_.reset(); }

std::vector<KeyChord> DesktopFinderShortcutMonitor::chordsFor(const ShortcutPreferences& shortcuts)
{
    std::vector<KeyChord> chords;
    const auto add = [&chords](const KeyboardShortcutSpec& spec) {
        const auto chord = keyChordFor(spec);
        // A shortcut that has no chord is left out, and a chord shared by two actions is listed
        // once.
        if (chord && std::find(chords.begin(), chords.end(), *chord) == chords.end()) chords.push_back(*chord);
    };
    add(shortcuts.cut);
    add(shortcuts.copy);
    add(shortcuts.paste);
    // The move paste has no setting of its own and goes with the native paste. handleEvent() tests
    // the same condition, so the two must change together.
    if (shortcuts.paste.isNativeCommandV()) add(KeyboardShortcutSpec::nativeMovePaste());
    return chords;
}

// Brings the grab in line with the settings and the access check, and returns whether it runs.
// Calling it again keeps a running grab, but lost access or disabled shortcuts end it.
bool DesktopFinderShortcutMonitor::refreshAndEnsureRunning()
{
    bool running = false;
    if (!shortcuts_.enableFinderShortcuts || !isAccessibilityGranted()) {
        stopTap();
    } else if (grabber_) {
        running = true;
    } else {
        stopTap();
        std::string whyNot;
        auto grabber =
            environment_.openGrabber
                ? environment_.openGrabber(
                      MainThread::callbackTo(*this,
                                             [](DesktopFinderShortcutMonitor& self, const GrabbedKeyPress& press) {
                                                 return self.handleEvent(CapturedKeyDownEvent::from(press));
                                             }),
                      whyNot)
                : nullptr;
        if (!grabber) {
            Log::error(logCategory, "Failed to grab the file-manager keys despite the access check: " + whyNot);
        } else {
            grabber_ = std::move(grabber);
            (void)grabber_->setChords(chordsFor(shortcuts_));
            Log::info(logCategory, "File-manager key grab activated successfully");
            isWatchingForGrant_ = false;
            // Outdates a watch timer that is still waiting, as there is nothing left to wait for.
            ++grantWatchGeneration_;
            running = true;
        }
    }
    // Called on each refresh, whether or not anything changed, so also at each poll of the grant
    // watch.
    if (onStatusChanged) onStatusChanged();
    return running;
}

void DesktopFinderShortcutMonitor::requestAccessibilityPermissionAndWatch()
{
    if (isAccessibilityGranted() || !isSessionSupported()) {
        // Without X11 no grant can come: polling for one would only keep the request pending.
        (void)refreshAndEnsureRunning();
        return;
    }
    // Nothing to open here; the watch only notices a display that appears later.
    isWatchingForGrant_ = true;
    // Each request gets a new number, so only the latest chain of timers goes on: a timer made
    // under 3 does nothing once a second request has raised the number to 4.
    const int generation = ++grantWatchGeneration_;
    later(grantPollInterval, [this, generation] {
        if (generation == grantWatchGeneration_) watchForGrant(1);
    });
}

void DesktopFinderShortcutMonitor::watchForGrant(int poll)
{
    if (!isWatchingForGrant_) return;
    // The refresh comes first in the condition, so the last poll still tries to open the grab
    // before the watch ends.
    if (refreshAndEnsureRunning() || poll >= grantPolls) {
        isWatchingForGrant_ = false;
        return;
    }
    const int generation = grantWatchGeneration_;
    later(grantPollInterval, [this, generation, poll] {
        if (generation == grantWatchGeneration_) watchForGrant(poll + 1);
    });
}

void DesktopFinderShortcutMonitor::resetStaleAccessibilityAndRequest() { requestAccessibilityPermissionAndWatch(); }

// Returns true when the key is taken from the file manager and false when it is left to it. A key
// that is none of ours, a repeat, a press outside a file-manager window and one without modifiers
// are all left.
bool DesktopFinderShortcutMonitor::handleEvent(const CapturedKeyDownEvent& event)
{
    if (!shortcuts_.enableFinderShortcuts || event.isAutoRepeat) return false;
    // Read once and passed along, so that the later steps stay with the window that had the key
    // even if another comes to the front.
    const auto window = environment_.bridge.frontmostFinderWindow();
    if (!window) return false;
    const auto modifiers = KeyCodes::shortcutModifiersFor(event.state);
    if (modifiers == 0) return false;
    const auto keyCode = event.keyCode.value_or(0xffff);
    const auto matches = [&](const KeyboardShortcutSpec& spec) {
        return spec.matches(keyCode, modifiers, event.characterIgnoringModifiers);
    };
    TriggeredAction action;
    bool forceMove = false;
    bool writeToGeneralPasteboard = false;
    // The order settles shared shortcuts: if cut and copy have the same keys, the press is a cut.
    if (matches(shortcuts_.cut)) {
        action = TriggeredAction::cut;
    } else if (matches(shortcuts_.paste)) {
        action = TriggeredAction::paste;
    } else if (shortcuts_.paste.isNativeCommandV() && matches(KeyboardShortcutSpec::nativeMovePaste())) {
        action = TriggeredAction::paste;
        forceMove = true;
    } else if (matches(shortcuts_.copy)) {
        action = TriggeredAction::copy;
        // After a native copy the file manager fills the clipboard itself. A copy key of the
        // user's own means nothing to it, so the files must be put there by
        // deliverSyntheticCopy().
        writeToGeneralPasteboard = !shortcuts_.copy.isNativeCommandC();
    } else {
        return false;
    }
    // In a text field or a dialog the keys keep their usual meaning there. Asked only once a
    // shortcut has matched, so other keys do not cost the question.
    if (environment_.bridge.isFinderEditingTextOrModal()) return false;

    const auto now = environment_.now();
    const auto key = actionKey(action);
    const auto last = lastTriggerAtByAction_.find(key);
    // A second press within 200 ms is taken without effect, except a native copy, which still goes
    // to the file manager. Such a press does not renew the time: after a cut at 0 ms, one at 150
    // ms is dropped and one at 210 ms works.
    if (last != lastTriggerAtByAction_.end() && now - last->second < debounce)
        return !(action == TriggeredAction::copy && !writeToGeneralPasteboard);
    lastTriggerAtByAction_[key] = now;

    if (event.handedOn) {
        // The main loop was too busy to answer in time and the file manager had the key: a cut
        // there took the selection onto its clipboard, and it is staged as well, the same items,
        // so the press is not lost. Any other key has done its work in the file manager.
        if (action != TriggeredAction::cut) return false;
        // Only the adapter's answer is used here, without a script or a synthetic copy. Staging
        // ends within this call, so pendingStageCount_ is not raised.
        if (const auto told = environment_.bridge.selectionToldByAdapter(*window)) stageCutToldByAdapter(*told);
        else Log::info(logCategory, "A cut key went on to the file manager before it was answered; nothing staged");
        return false;
    }

    switch (action) {
    case TriggeredAction::cut:
        // Raised before the dispatch, which lowers it again within the call when the adapter has
        // told the selection.
        ++pendingStageCount_;
        dispatchCutFromFinder(*window);
        return true;
    case TriggeredAction::copy:
        if (writeToGeneralPasteboard) {
            ++pendingStageCount_;
            dispatchCustomCopyFromFinder(*window);
            return true;
        }
        {
            // Noted before this handler leaves the key to the file manager, so the copy it makes
            // shows as a change from this count.
            const auto noted = environment_.pasteboard.changeCount();
            ++pendingStageCount_;
            later(pollInterval, [this, noted] { captureNativeFinderCopyFromPasteboard(noted, 1); });
        }
        return false;
    case TriggeredAction::paste: break;
    }

    // Without a value the paste is of the staged session; with one it is of these files from the
    // clipboard.
    std::optional<std::vector<std::string>> explicitSourcePaths;
    // While a cut or copy is still being read, neither branch looks at the clipboard:
    // finishPaste() waits for that selection, which is what the user means to paste.
    if (hasActiveSession_ && pendingStageCount_ == 0) {
        if (const auto newer = newerExternalFileURLsOnGeneralPasteboard()) {
            hasActiveSession_ = false;
            stagedItemsDigest_.clear();
            // The session is dropped here at once, but its owner is told only after this key has
            // been answered.
            later(std::chrono::milliseconds(0), [this] {
                if (onExternalPasteboardSupersededSession) onExternalPasteboardSupersededSession();
            });
            explicitSourcePaths = standardizedPaths(*newer);
        }
    } else if (!hasActiveSession_ && pendingStageCount_ <= 0) {
        const auto files = currentGeneralPasteboardFileURLs();
        // With no session and no files on the clipboard there is nothing for us to paste, so the
        // key is left to the file manager.
        if (!files || files->empty()) return false;
        explicitSourcePaths = standardizedPaths(*files);
    }
    // Whether GNOME Files cut or copied thousands of files cannot be asked of it without hanging
    // it: its own Paste, which reads its list in its own process, takes the key.
    if (explicitSourcePaths && !environment_.pasteboard.cutMarkReadable()) {
        Log::info(logCategory, "The file manager's own Paste takes its list of " +
                                   std::to_string(explicitSourcePaths->size()) + " item(s), too long to ask it for");
        return false;
    }
    // Files a file manager cut go as a move, as that file manager would paste them; once taken by
    // this paste they are no longer offered as cut, so no other paste moves them again.
    if (explicitSourcePaths && environment_.pasteboard.filesAreCut()) {
        forceMove = true;
        // The paths were copied into explicitSourcePaths above, so this paste still has them after
        // the clipboard is emptied.
        environment_.pasteboard.clear();
    }
    dispatchPasteIntoFinder(*window, forceMove, std::move(explicitSourcePaths));
    return true;
}

std::optional<std::vector<std::filesystem::path>> DesktopFinderShortcutMonitor::currentGeneralPasteboardFileURLs() const
{
    auto files = environment_.pasteboard.files();
    // No value means no files at all; an empty list means that there were only volume roots.
    // Callers treat both as nothing to paste.
    if (files.empty()) return std::nullopt;
    return withoutVolumeRoots(std::move(files));
}

std::optional<std::vector<std::filesystem::path>>
DesktopFinderShortcutMonitor::newerExternalFileURLsOnGeneralPasteboard() const
{
    // An unchanged count means that the clipboard is as it was when the count was recorded, and
    // saves reading the files.
    if (environment_.pasteboard.changeCount() == stagedPasteboardChangeCount_) return std::nullopt;
    auto files = currentGeneralPasteboardFileURLs();
    if (!files || files->empty()) return std::nullopt;
    const auto paths = standardizedPaths(*files);
    // The same files copied again, in whatever order, do not replace the session, so a staged cut
    // stays a cut.
    if (pathSetDigest(std::set<std::string>(paths.begin(), paths.end())) == stagedItemsDigest_) return std::nullopt;
    return files;
}

void DesktopFinderShortcutMonitor::decrementPending() { pendingStageCount_ = std::max(0, pendingStageCount_ - 1); }

void DesktopFinderShortcutMonitor::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    // The monitor is the timer's context: Qt drops the call if the monitor is destroyed first, and
    // this is what lets the lambdas capture `this`.
    QTimer::singleShot(delay, this, std::move(work));
}

// For answers from the bridge. The completion gets the monitor as an argument, so its lambda need
// not capture `this`.
template <typename Result>
std::function<void(Result)> DesktopFinderShortcutMonitor::onMain(
    std::function<void(DesktopFinderShortcutMonitor&, Result)> completion)
{
    return MainThread::callbackTo(*this, std::move(completion), environment_.mainThread);
}

// Cut: the selection the file manager told our adapter, else the one a script reads, else
// (scripting refused) a synthetic copy of it.
void DesktopFinderShortcutMonitor::dispatchCutFromFinder(const DesktopWindow& window)
{
    // An answer from the adapter is final even when it is empty: nothing is selected then, and
    // neither the script nor the synthetic copy is tried.
    if (const auto told = environment_.bridge.selectionToldByAdapter(window)) {
        decrementPending();
        stageCutToldByAdapter(*told);
        return;
    }
    environment_.bridge.fetchSelectionURLs(onMain<FinderURLsResult>([window](DesktopFinderShortcutMonitor& self,
                                                                             const FinderURLsResult& result) {
        switch (result.kind) {
        case FinderURLsResult::Kind::success: {
            self.scriptingDeniedLog_.reset();
            self.decrementPending();
            const auto urls = withoutVolumeRoots(result.value);
            if (urls.empty()) return;
            Log::info(logCategory, "Staged " + std::to_string(urls.size()) + " item(s) for Cut via FinderBridge");
            if (self.onCutSelection) self.onCutSelection(urls);
            return;
        }
        case FinderURLsResult::Kind::automationDenied:
            // The same on every key of this desktop: told once, and again only after scripting worked.
            self.scriptingDeniedLog_.write(LogLevel::info, logCategory,
                                           "File manager scripting denied; falling back to a synthetic Ctrl+C for Cut");
            // The count stays raised here; sendSyntheticCopy() or pollSyntheticCopy() lowers it
            // when this route ends.
            self.captureSelectionViaSyntheticCopy(window, SyntheticPurpose::cut);
            return;
        case FinderURLsResult::Kind::failed:
        // Nothing is staged, but the count must still go down, or a paste would wait its full time
        // for it.
        case FinderURLsResult::Kind::empty: self.decrementPending(); return;
        }
    }));
}

// An empty selection stages nothing.
void DesktopFinderShortcutMonitor::stageCutToldByAdapter(const std::vector<std::filesystem::path>& told)
{
    // Leaves pendingStageCount_ to the caller, because a cut key taken by us raised it and a press
    // handed on did not.
    const auto urls = withoutVolumeRoots(told);
    if (urls.empty()) return;
    Log::info(logCategory,
              "Staged " + std::to_string(urls.size()) + " item(s) for Cut as the file manager selected them");
    if (onCutSelection) onCutSelection(urls);
}

// A custom copy key: the selection, else (scripting refused) a synthetic copy of it; the files
// then go on the clipboard as ours.
void DesktopFinderShortcutMonitor::dispatchCustomCopyFromFinder(const DesktopWindow& window)
{
    if (const auto told = environment_.bridge.selectionToldByAdapter(window)) {
        decrementPending();
        const auto urls = withoutVolumeRoots(*told);
        if (!urls.empty()) deliverSyntheticCopy(urls, SyntheticPurpose::customCopy);
        return;
    }
    environment_.bridge.fetchSelectionURLs(
        onMain<FinderURLsResult>([window](DesktopFinderShortcutMonitor& self, const FinderURLsResult& result) {
            if (result.kind == FinderURLsResult::Kind::automationDenied) {
                // The synthetic route does the decrement.
                self.captureSelectionViaSyntheticCopy(window, SyntheticPurpose::customCopy);
                return;
            }
            self.decrementPending();
            // A failed or empty selection leaves the clipboard as it was.
            if (result.kind != FinderURLsResult::Kind::success) return;
            const auto urls = withoutVolumeRoots(result.value);
            if (urls.empty()) return;
            self.deliverSyntheticCopy(urls, SyntheticPurpose::customCopy);
        }));
}

void DesktopFinderShortcutMonitor::captureSelectionViaSyntheticCopy(const DesktopWindow& window,
                                                                    SyntheticPurpose purpose)
{
    // While the key that started this is held, every key press, ours too, goes to the grab.
    const auto waitForRelease = std::make_shared<std::function<void(int)>>();
    *waitForRelease = [this, window, purpose, weakWait = std::weak_ptr(waitForRelease)](int poll) {
        // Asked again at each poll, as the grab may have ended meanwhile; without a grabber the
        // copy is sent right away.
        if (grabber_ && grabber_->isHoldingTakenKey()) {
            if (poll < keyReleasePolls) {
                // The timer holds the function strongly while the function knows itself only
                // weakly. A strong reference inside it would be a cycle, and it would never be
                // freed.
                later(pollInterval, [wait = weakWait.lock(), poll] {
                    if (wait) (*wait)(poll + 1);
                });
                return;
            }
            // After 40 polls of 25 ms, about one second, the key is released from the grab even
            // though the user still holds it.
            grabber_->releaseTakenKey();
        }
        sendSyntheticCopy(window, purpose);
    };
    // The chain keeps itself alive through the timers' copies.
    later(std::chrono::milliseconds(0), [waitForRelease] { (*waitForRelease)(0); });
}

void DesktopFinderShortcutMonitor::sendSyntheticCopy(const DesktopWindow& window, SyntheticPurpose purpose)
{
    const auto front = environment_.bridge.activeFileManagerWindow();
    if (!front || front->window != window.window) {
        // Another window would get the copy: a terminal would be interrupted, other files staged.
        Log::info(logCategory, "The file-manager window lost the focus before the synthetic Ctrl+C; nothing staged");
        decrementPending();
        return;
    }
    // Taken before the chord is sent, so that even a copy that arrives at once counts as a change.
    const auto noted = environment_.pasteboard.changeCount();
    // Announced before sending, since the press can reach the grabber before the send returns. If
    // sending fails, the announcement is withdrawn, so that it does not wait for a press that will
    // not come.
    if (grabber_) grabber_->expectSyntheticPress(syntheticCopyChord);
    if (!environment_.bridge.sendSyntheticChord(window, syntheticCopyChord)) {
        if (grabber_) grabber_->cancelSyntheticPress(syntheticCopyChord);
        // Tells the two causes of failure apart: with the window still in front, sending itself
        // was refused and the owner hears of it; otherwise the focus moved, and a log line is
        // enough.
        const auto still = environment_.bridge.activeFileManagerWindow();
        decrementPending();
        if (still && still->window == window.window) {
            if (onAutomationDenied) onAutomationDenied();
        } else {
            Log::info(logCategory,
                      "The file-manager window lost the focus before the synthetic Ctrl+C; nothing staged");
        }
        return;
    }
    later(pollInterval, [this, noted, purpose] { pollSyntheticCopy(noted, 1, purpose); });
}

void DesktopFinderShortcutMonitor::pollSyntheticCopy(long notedChangeCount, int poll, SyntheticPurpose purpose)
{
    // The first change ends the wait, whatever it brought. If the clipboard then holds no files,
    // nothing is delivered, but the count still goes down.
    if (environment_.pasteboard.changeCount() != notedChangeCount) {
        const auto urls = currentGeneralPasteboardFileURLs();
        if (urls && !urls->empty()) {
            Log::info(logCategory,
                      "Staged " + std::to_string(urls->size()) + " item(s) via the synthetic Ctrl+C fallback");
            deliverSyntheticCopy(*urls, purpose);
        }
        decrementPending();
        return;
    }
    if (poll >= pasteboardPolls) {
        // What the clipboard still holds was never selected for this key; what was staged
        // before must not be pasted in place of the selection.
        Log::info(logCategory, "The clipboard did not change after the synthetic Ctrl+C; nothing staged");
        decrementPending();
        if (onSelectionNotRead) onSelectionNotRead();
        return;
    }
    later(pollInterval,
          [this, notedChangeCount, poll, purpose] { pollSyntheticCopy(notedChangeCount, poll + 1, purpose); });
}

void DesktopFinderShortcutMonitor::deliverSyntheticCopy(const std::vector<std::filesystem::path>& urls,
                                                        SyntheticPurpose purpose)
{
    if (purpose == SyntheticPurpose::cut) {
        if (onCutSelection) onCutSelection(urls);
        return;
    }
    // A custom copy must fill the clipboard itself, also after a synthetic Ctrl+C that already
    // did. The `true` below marks such a copy; one made by the file manager is reported with
    // `false`.
    environment_.pasteboard.setFiles(urls);
    if (onCopySelection) onCopySelection(urls, true);
}

// Reads what the file manager put on the clipboard after its own Ctrl+C. The first look comes 25
// ms after the key, as poll 1.
void DesktopFinderShortcutMonitor::captureNativeFinderCopyFromPasteboard(long notedChangeCount, int poll)
{
    if (environment_.pasteboard.changeCount() != notedChangeCount) {
        const auto urls = currentGeneralPasteboardFileURLs();
        if (urls && !urls->empty()) {
            Log::info(logCategory,
                      "Captured " + std::to_string(urls->size()) + " file(s) from the file manager's Ctrl+C");
            if (onCopySelection) onCopySelection(*urls, false);
        }
        decrementPending();
        return;
    }
    if (poll < pasteboardPolls) {
        later(pollInterval,
              [this, notedChangeCount, poll] { captureNativeFinderCopyFromPasteboard(notedChangeCount, poll + 1); });
        return;
    }
    // The clipboard did not change within about 350 ms, so the selection is asked for instead.
    environment_.bridge.fetchSelectionURLs(
        onMain<FinderURLsResult>([](DesktopFinderShortcutMonitor& self, const FinderURLsResult& result) {
            if (result.kind != FinderURLsResult::Kind::success) return;
            const auto urls = withoutVolumeRoots(result.value);
            if (!urls.empty() && self.onCopySelection) self.onCopySelection(urls, false);
        }));
    // Lowered without waiting for the answer above, so a paste is not held up by it.
    decrementPending();
}

void DesktopFinderShortcutMonitor::dispatchPasteIntoFinder(const DesktopWindow& window, bool forceMove,
                                                           std::optional<std::vector<std::string>> explicitSourcePaths)
{
    // The window's folder is learnt for the window of the key, whatever is in front later.
    environment_.bridge.windowFolder(
        window, MainThread::callbackTo(*this, [forceMove, explicitSourcePaths](
                                                  DesktopFinderShortcutMonitor& self,
                                                  const std::optional<std::filesystem::path>& fallbackFolder) {
            // Two questions in a row: the folder of the key's window is already known here and
            // goes along as the fallback, for when the insertion location cannot be read.
            self.environment_.bridge.fetchInsertionLocationURL(self.onMain<FinderFolderResult>(
                [forceMove, explicitSourcePaths, fallbackFolder](DesktopFinderShortcutMonitor& monitor,
                                                                 const FinderFolderResult& result) {
                    monitor.finishPaste(result, forceMove, explicitSourcePaths, fallbackFolder, 0);
                }));
        }));
}

void DesktopFinderShortcutMonitor::finishPaste(const FinderFolderResult& result, bool forceMove,
                                               const std::optional<std::vector<std::string>>& explicitSourcePaths,
                                               const std::optional<std::filesystem::path>& fallbackFolder, int poll)
{
    // Lets a cut followed at once by a paste use the new selection: the paste comes back every 25
    // ms until the count is zero, and after 20 rounds it goes ahead with what is staged by then.
    if (pendingStageCount_ > 0 && poll < pendingStagePolls) {
        later(pollInterval, [this, result, forceMove, explicitSourcePaths, fallbackFolder, poll] {
            finishPaste(result, forceMove, explicitSourcePaths, fallbackFolder, poll + 1);
        });
        return;
    }
    const auto paste = [&](const std::filesystem::path& folder) {
        if (onPasteIntoDirectory) onPasteIntoDirectory(folder, forceMove, explicitSourcePaths);
    };
    // The root of the boot volume is refused as a target, also as a fallback.
    const bool hasFallback = fallbackFolder && !PathGuards().isBootRootVolume(*fallbackFolder);
    switch (result.kind) {
    case FinderFolderResult::Kind::success:
        // Ends the paste without trying the fallback, since the insertion location was read and is
        // itself the refused root.
        if (PathGuards().isBootRootVolume(result.value)) return;
        Log::info(logCategory, std::string("Dispatching file-manager shortcut paste (forceMove=") +
                                   (forceMove ? "true" : "false") + ") into " + result.value.string());
        paste(result.value);
        return;
    case FinderFolderResult::Kind::automationDenied:
        if (hasFallback) {
            Log::info(logCategory, "Dispatching file-manager shortcut paste via the window's folder into " +
                                       fallbackFolder->string());
            paste(*fallbackFolder);
        } else if (onAutomationDenied) {
            // Told only when no fallback is left; with one, the paste goes through despite the
            // denial.
            onAutomationDenied();
        }
        return;
    case FinderFolderResult::Kind::failed:
    case FinderFolderResult::Kind::empty:
        // Without a usable fallback the paste ends with no callback, as no access was denied.
        if (hasFallback) paste(*fallbackFolder);
        return;
    }
}

}  // namespace quorvex
