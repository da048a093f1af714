/*
 * Turns shortcut preferences into key grabs and routes a grabbed press back to the one handler
 * given to apply(). apply() resolves specs to chords, hands the whole set to the grabber and
 * records in hotKeyRefs only those that were not refused. The decider given to the grabber looks
 * presses up in that same map, so what is recorded there decides whether a key is taken.
 * Suspending empties the map and drops the grabs, while the handler and last preferences stay, so
 * resuming can simply run apply() again.
 */
#include "app/integration/GlobalHotKeys.hpp"

#include "app/platform/MainThread.hpp"
#include "platform/Log.hpp"

#include <algorithm>
#include <vector>

namespace quorvex {

namespace {

constexpr auto logCategory = "HotKeys";

}  // namespace

struct X11GlobalShortcutManager::State {
    std::map<GlobalShortcutAction, KeyChord> hotKeyRefs;
    std::function<void(GlobalShortcutAction)> handler;
};

// state_ must exist before the grabber opens, because the decider reads it. When open() returns
// null the object still works: apply() then refuses resolvable chords with the reason stored here.
X11GlobalShortcutManager::X11GlobalShortcutManager(Executor mainThread, const std::string& displayName)
    : state_(std::make_unique<State>()), mainThread_(std::move(mainThread))
{
    // The grab layer's decisions may still be queued when the manager goes: they then take no key.
    grabber_ = X11KeyGrabber::open(
        X11KeyGrabber::Mode::take, mainThread_,
        MainThread::callbackTo(*this,
                               [](X11GlobalShortcutManager& manager, const GrabbedKeyPress& press) {
                                   const auto& chords = manager.state_->hotKeyRefs;
                                   const auto found = std::ranges::find_if(
                                       chords, [&](const auto& entry) { return entry.second == press.chord; });
                                   // A press still queued after unregisterAll() finds no entry and
                                   // is not taken.
                                   if (found == chords.end()) return false;
                                   // The action runs after this handler has returned, never inside
                                   // the key dispatch.
                                   MainThread::postTo(
                                       QPointer<X11GlobalShortcutManager>(&manager),
                                       [action = found->first](X11GlobalShortcutManager& triggered) {
                                           // The handler is read when the posted work runs, so an
                                           // apply() in between sends the press to the new
                                           // handler.
                                           if (triggered.state_->handler) triggered.state_->handler(action);
                                       },
                                       manager.mainThread_);
                                   return true;
                               }),
        unavailableReason_, displayName);
}

X11GlobalShortcutManager::~X11GlobalShortcutManager() { unregisterAll(); }

const std::map<GlobalShortcutAction, KeyChord>& X11GlobalShortcutManager::registeredChords() const
{
    return state_->hotKeyRefs;
}

void X11GlobalShortcutManager::unregisterAll()
{
    if (grabber_) (void)grabber_->setChords({});
    state_->hotKeyRefs.clear();
}

void X11GlobalShortcutManager::setSuspended(bool suspended)
{
    if (suspended == suspended_) return;
    // Set before apply() runs below, which would otherwise return early as still suspended.
    suspended_ = suspended;
    if (suspended_) unregisterAll();
    else apply(lastApplied_, state_->handler);
}

void X11GlobalShortcutManager::apply(const ShortcutPreferences& shortcuts,
                                     std::function<void(GlobalShortcutAction)> onTrigger)
{
    state_->handler = std::move(onTrigger);
    lastApplied_ = shortcuts;
    unregisterAll();
    // Handler and preferences are already stored, so a change made while suspended takes effect on
    // resuming.
    if (suspended_) return;

    std::map<GlobalShortcutAction, HotKeyRefusal> refused;
    std::vector<std::pair<GlobalShortcutAction, KeyChord>> wanted;
    for (const auto& [action, spec] : askedHotKeys(shortcuts)) {
        if (const auto chord = keyChordFor(spec)) wanted.emplace_back(action, *chord);
        else refused.emplace(action, HotKeyRefusal::noSuchKey);
    }

    if (!grabber_) {
        if (!unavailabilityLogged_)
            Log::info(logCategory, "global hot keys are not available here: " + unavailableReason_);
        unavailabilityLogged_ = true;
        for (const auto& [action, chord] : wanted) refused.emplace(action, HotKeyRefusal::unavailableInSession);
    } else {
        std::vector<KeyChord> chords;
        for (const auto& [action, chord] : wanted) chords.push_back(chord);
        // For example, with two wanted chords and only the second in the failed list, the first
        // action goes into hotKeyRefs and the second into refused.
        const auto failed = grabber_->setChords(chords);
        for (const auto& [action, chord] : wanted) {
            const auto found = std::ranges::find(failed, chord, &RefusedChord::chord);
            if (found == failed.end()) state_->hotKeyRefs.emplace(action, chord);
            else
                refused.emplace(action,
                                found->noSuchKey ? HotKeyRefusal::noSuchKey : HotKeyRefusal::takenByAnotherApplication);
        }
    }
    // Listeners hear only of a changed set of refusals. The new set is stored before the call, so
    // a listener asking refusedHotKeys() sees it.
    if (refused == refused_) return;
    refused_ = std::move(refused);
    if (onStatusChanged) onStatusChanged();
}

}  // namespace quorvex
