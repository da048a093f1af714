#include "core/sharedstate/SharedStateBridge.hpp"

#include "core/sharedstate/DecodedFileMemo.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/Log.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/SerialWorker.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace quorvex::SharedStateBridge {

namespace {

constexpr std::string_view logCategory = "sharedstate";

template <typename T>
struct TimestampedEnvelope {
    Date updatedAt{};
    T payload{};
};

using Commands = std::vector<PendingFinderCommand>;

template <typename T>
using SharedEnvelope = std::shared_ptr<const TimestampedEnvelope<T>>;

// The envelope on the pasteboard, null when there is none. A text that does not decode is kept
// aside by the store, so whatever is written in its place next does not lose it.
// The text last decoded on each pasteboard is remembered with its envelope for as long as a
// reader holds it: a staged session of thousands of items is read, checked and trimmed several
// times per paste, unchanged between, and the memo keeps no copy of its own.
template <typename T>
SharedEnvelope<T> decodeEnvelope(const std::optional<std::string>& text, const std::string& pasteboard)
{
    if (!text) return nullptr;
    static DecodedTextMemo<std::string, std::weak_ptr<const TimestampedEnvelope<T>>> lastDecoded;
    if (auto known = lastDecoded.find(pasteboard, *text))
        if (auto held = known->lock()) return held;
    try {
        const auto json = JsonCoding::parse(*text);
        auto envelope = std::make_shared<const TimestampedEnvelope<T>>(TimestampedEnvelope<T>{
            JsonCoding::require<Date>(json, "updatedAt"), JsonCoding::require<T>(json, "payload")});
        lastDecoded.remember(pasteboard, *text, envelope);
        return envelope;
    } catch (const std::exception& damage) {
        NamedPasteboardStore::current()->setAside(pasteboard, damage.what());
        return nullptr;
    }
}

// The commands of the list's envelope, none when there is none.
Commands commandsOf(const SharedEnvelope<Commands>& envelope) { return envelope ? envelope->payload : Commands{}; }

template <typename T>
std::optional<std::string> encodeEnvelope(const T& value, Date updatedAt)
{
    try {
        return JsonCoding::compact(Json{{"updatedAt", updatedAt}, {"payload", value}});
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

template <typename T>
SharedEnvelope<T> readEnvelope(std::string_view suffix)
{
    const auto pasteboard = pasteboardName(suffix);
    return decodeEnvelope<T>(NamedPasteboardStore::current()->string(pasteboard), pasteboard);
}

// Publishing never waits for a pasteboard another process keeps locked: the write is handed to a
// thread of its own, which waits for it, and the publishes after it follow it there, in order.
SerialWorker& lateWrites()
{
    static auto* worker = new SerialWorker("the pasteboard mirror");
    return *worker;
}

// One write of a pasteboard on the worker: absent when another process kept the lock past the
// store's patience.
using LateWrite = std::function<std::optional<bool>()>;

// The newest value of each pasteboard that still waits for the worker. A newer value takes the
// place of one still waiting, so a holder that keeps the lock long costs old values only.
struct WaitingWrites {
    std::mutex lock;
    std::map<std::string, LateWrite> newest;
    bool lockedOut = false;  // logged once until a value is written again
};

WaitingWrites& waitingWrites()
{
    static auto* writes = new WaitingWrites;
    return *writes;
}

// On the worker: writes the pasteboard's newest value, trying again for as long as another
// process keeps the lock, so the value lands once it lets go.
void writeNewest(const std::string& pasteboard)
{
    auto& waiting = waitingWrites();
    for (;;) {
        LateWrite write;
        {
            const std::lock_guard guard(waiting.lock);
            const auto found = waiting.newest.find(pasteboard);
            if (found == waiting.newest.end()) return;
            write = std::move(found->second);
            waiting.newest.erase(found);
        }
        if (write()) {
            const std::lock_guard guard(waiting.lock);
            waiting.lockedOut = false;
            return;
        }
        const std::lock_guard guard(waiting.lock);
        // A newer value that came meanwhile is written instead.
        waiting.newest.try_emplace(pasteboard, std::move(write));
        if (!std::exchange(waiting.lockedOut, true))
            Log::error(logCategory, "pasteboard " + pasteboard +
                                        " not written yet: another process keeps it locked; its newest value "
                                        "is written once it lets go");
    }
}

void writeLate(const std::string& pasteboard, LateWrite write)
{
    auto& waiting = waitingWrites();
    {
        const std::lock_guard guard(waiting.lock);
        const bool queued = waiting.newest.contains(pasteboard);
        waiting.newest.insert_or_assign(pasteboard, std::move(write));
        if (queued) return;
    }
    lateWrites().post([pasteboard] { writeNewest(pasteboard); });
}

template <typename T>
void writeValue(const T& value, Date updatedAt, std::string_view suffix)
{
    auto text = encodeEnvelope(value, updatedAt);
    if (!text) return;
    const auto pasteboard = pasteboardName(suffix);
    const auto store = NamedPasteboardStore::current();
    // Too long for a reader to take: no copy is better than an older one, which a reader could
    // take for the newer (the file then speaks alone).
    if (text->size() > NamedPasteboardStore::maximumTextBytes) text.reset();
    const auto change = [text, pasteboard](const std::optional<std::string>& current) -> std::optional<std::string> {
        // Only to keep a damaged text aside before it is replaced.
        (void)decodeEnvelope<T>(current, pasteboard);
        return text;
    };
    const auto write = [store, pasteboard, text, change]() -> std::optional<bool> {
        if (text) return store->updateStringUnlessLocked(pasteboard, change);
        store->clearContents(pasteboard);
        return true;
    };
    if (lateWrites().isBusy()) writeLate(pasteboard, write);
    else if (!text) store->clearContents(pasteboard);
    else if (!store->updateStringWithoutWaiting(pasteboard, change)) writeLate(pasteboard, write);
}

// The list's text, with the oldest commands left out beyond the count limit or beyond what a
// reader takes; absent when the newest alone is too long (the list then stays as it was).
std::optional<std::string> withinLimits(Commands pending)
{
    if (pending.size() > maxPendingCommands)
        pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(maxPendingCommands));
    for (auto text = encodeEnvelope(pending, Dates::now()); text; text = encodeEnvelope(pending, Dates::now())) {
        if (text->size() <= NamedPasteboardStore::maximumTextBytes) return text;
        if (pending.size() == 1) break;
        pending.erase(pending.begin());
    }
    return std::nullopt;
}

}  // namespace

std::string pasteboardName(std::string_view suffix) { return QuorvexIdentifiers::ipcNamespace() + std::string(suffix); }

void enqueueCommand(const PendingFinderCommand& command)
{
    const auto pasteboard = pasteboardName(pendingCommandsSuffix);
    NamedPasteboardStore::current()->updateString(
        pasteboard, [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            auto pending = commandsOf(decodeEnvelope<Commands>(text, pasteboard));
            const bool known = std::any_of(pending.begin(), pending.end(),
                                           [&](const PendingFinderCommand& entry) { return entry.id == command.id; });
            if (!known) pending.push_back(command);
            return withinLimits(std::move(pending));
        });
}

namespace {

// Takes the pending list with `update` (one of the store's two updates).
template <typename Update>
std::optional<Commands> takePendingCommands(Update&& update)
{
    Commands pending;
    bool emptied = false;
    const auto pasteboard = pasteboardName(pendingCommandsSuffix);
    const std::optional<bool> written =
        update(pasteboard, [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            auto taken = commandsOf(decodeEnvelope<Commands>(text, pasteboard));
            if (taken.empty()) return std::nullopt;
            auto empty = encodeEnvelope(Commands{}, Dates::now());
            if (!empty) return std::nullopt;
            pending = std::move(taken);
            emptied = true;
            return empty;
        });
    if (!written) return std::nullopt;
    // Commands that could not be taken off the list stay there for the next drain, so none runs twice.
    if (!*written || !emptied) return Commands{};
    return pending;
}

}  // namespace

std::vector<PendingFinderCommand> dequeueCommands()
{
    return takePendingCommands([](const std::string& pasteboard, const NamedPasteboardStore::Change& change) {
               return std::optional<bool>(NamedPasteboardStore::current()->updateString(pasteboard, change));
           })
        .value_or(Commands{});
}

std::optional<std::vector<PendingFinderCommand>> pendingCommandsWithoutWaiting()
{
    Commands pending;
    const auto pasteboard = pasteboardName(pendingCommandsSuffix);
    const auto read = NamedPasteboardStore::current()->updateStringWithoutWaiting(
        pasteboard, [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            pending = commandsOf(decodeEnvelope<Commands>(text, pasteboard));
            return std::nullopt;
        });
    if (!read) return std::nullopt;
    return pending;
}

std::optional<bool> removeCommandsWithoutWaiting(const std::vector<Uuid>& ids)
{
    if (ids.empty()) return true;
    bool unencoded = false;
    const auto pasteboard = pasteboardName(pendingCommandsSuffix);
    const auto written = NamedPasteboardStore::current()->updateStringWithoutWaiting(
        pasteboard, [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            auto pending = commandsOf(decodeEnvelope<Commands>(text, pasteboard));
            const auto removed = std::remove_if(pending.begin(), pending.end(), [&](const PendingFinderCommand& entry) {
                return std::find(ids.begin(), ids.end(), entry.id) != ids.end();
            });
            if (removed == pending.end()) return std::nullopt;
            pending.erase(removed, pending.end());
            auto remaining = encodeEnvelope(pending, Dates::now());
            unencoded = !remaining;
            return remaining;
        });
    if (!written) return std::nullopt;
    return *written && !unencoded;
}

void returnCommands(const Commands& commands)
{
    if (commands.empty()) return;
    const auto pasteboard = pasteboardName(pendingCommandsSuffix);
    NamedPasteboardStore::current()->updateString(
        pasteboard, [&](const std::optional<std::string>& text) -> std::optional<std::string> {
            const auto since = commandsOf(decodeEnvelope<Commands>(text, pasteboard));
            Commands pending;
            for (const auto& command : commands) {
                const auto known = [&](const PendingFinderCommand& entry) { return entry.id == command.id; };
                if (std::none_of(since.begin(), since.end(), known) &&
                    std::none_of(pending.begin(), pending.end(), known))
                    pending.push_back(command);
            }
            pending.insert(pending.end(), since.begin(), since.end());
            return withinLimits(std::move(pending));
        });
}

void publishSession(const CutSession& session) { writeValue(session, session.updatedAt, cutSessionSuffix); }

std::optional<CutSession> readSession()
{
    const auto session = readSharedSession();
    if (!session) return std::nullopt;
    return *session;
}

std::shared_ptr<const CutSession> readSharedSession()
{
    auto envelope = readEnvelope<CutSession>(cutSessionSuffix);
    if (!envelope) return nullptr;
    return {envelope, &envelope->payload};
}

void publishSettings(const AppSettings& settings, Date updatedAt) { writeValue(settings, updatedAt, settingsSuffix); }

std::optional<MirroredSettings> readSettings()
{
    const auto envelope = readEnvelope<AppSettings>(settingsSuffix);
    if (!envelope) return std::nullopt;
    return MirroredSettings{envelope->payload, envelope->updatedAt};
}

void publishHasUndoableMove(bool hasUndoableMove) { writeValue(hasUndoableMove, Dates::now(), undoFlagSuffix); }

std::optional<bool> readHasUndoableMove()
{
    const auto envelope = readEnvelope<bool>(undoFlagSuffix);
    if (!envelope) return std::nullopt;
    return envelope->payload;
}

}  // namespace quorvex::SharedStateBridge
