#include "core/transfer/CutClipboardService.hpp"

#include "core/base/FilePath.hpp"
#include "core/sharedstate/DecodedFileMemo.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"

#include <algorithm>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "transfer";

// The session as a stored file: refused whole, before it is written, when it would not read back.
template <typename Write>
void writeSession(const CutSession& session, Write&& write)
{
    if (session.count() > CutSession::maximumItemCount) throw CutSessionTooLarge(session.count());
    try {
        write(session, CutSession::maximumStoredBytes);
    } catch (const StoredTextTooLarge&) {
        throw CutSessionTooLarge(session.count());
    }
}

// One item per new standardized path, in the given order. A path that does not exist is still
// staged, as a file: only the paste that consumes it meets the missing item.
void addItems(const std::vector<fs::path>& urls, std::set<std::string>& taken, std::vector<CutItem>& items)
{
    std::vector<std::string> added;
    added.reserve(urls.size());
    for (const auto& url : urls) {
        auto path = FilePath::standardized(url.native());
        if (taken.insert(path).second) added.push_back(std::move(path));
    }
    // Refused before any item is looked at: on a slow volume that would take a minute.
    if (items.size() + added.size() > CutSession::maximumItemCount)
        throw CutSessionTooLarge(items.size() + added.size());
    items.reserve(items.size() + added.size());
    for (const auto& path : added) {
        std::error_code error;
        // A link is moved as itself, so a link to a folder is no folder here.
        const bool isDirectory = fs::is_directory(fs::symlink_status(path, error));
        items.emplace_back(path, FilePath::lastComponent(path), isDirectory, Dates::now());
    }
}

using SharedSession = std::shared_ptr<const CutSession>;

// The newer of the file's session and the mirror's, else an empty cut. The file's when both hold
// the same: that one is shared with the memo below. Times are whole seconds: on a tie, a folder
// both programs share holds the newest in its file, which every writer writes first, while the
// mirror's copy of an older write may land after it; elsewhere the mirror is the other program's
// only channel.
SharedSession newestSession(const SharedContainerStore& container, const SharedSession& fromFile,
                            const SharedSession& mirrored)
{
    if (fromFile && mirrored) {
        if (mirrored == fromFile || *mirrored == *fromFile || mirrored->updatedAt < fromFile->updatedAt)
            return fromFile;
        return mirrored->updatedAt == fromFile->updatedAt && container.isUsingAppGroup ? fromFile : mirrored;
    }
    if (mirrored) return mirrored;
    if (fromFile) return fromFile;
    return std::make_shared<const CutSession>(CutSession{TransferOperationMode::cut, {}, Dates::now()});
}

// The session files as this process last decoded them, shared with whoever holds the session
// read: a session of many thousands of items is held once.
DecodedFileMemo<SharedSession>& decodedSessions()
{
    static DecodedFileMemo<SharedSession> memo(CutSession::maximumStoredBytes);
    return memo;
}

// The mirror's session, when the container has the mirror.
SharedSession mirroredSession(const SharedContainerStore& container)
{
    if (!container.usesCrossProcessPasteboardMirror) return nullptr;
    return SharedStateBridge::readSharedSession();
}

// A decoded session, shared (with the mirror's when both hold the same: a session of many
// thousands of items is held once); none when there was none to decode.
std::optional<SharedSession> shared(std::optional<CutSession> session, const SharedSession& mirrored)
{
    if (!session) return std::nullopt;
    if (mirrored && *mirrored == *session) return mirrored;
    return std::make_shared<const CutSession>(std::move(*session));
}

// One read-modify-write under the session file's exclusive lock, from the read to the mirror's
// update, so that a change the other program makes meanwhile is never lost.
template <typename Change>
CutSession updateSession(const SharedContainerStore& container, const CoordinatedJSONStore& store, Change&& change)
{
    const auto file = container.cutSessionFileURL();
    CutSession session = store.update(file, [&](const CoordinatedJSONStore::LockedFile& locked) {
        const auto mirrored = mirroredSession(container);
        SharedSession fromFile;
        try {
            fromFile =
                decodedSessions()
                    .read(file,
                          [&] { return shared(locked.read<CutSession>(CutSession::maximumStoredBytes), mirrored); })
                    .value.value_or(nullptr);
        } catch (const DecodingError& damage) {
            CoordinatedJSONStore::setAside(file, logCategory, damage.what());
        }
        CutSession next = change(CutSession(*newestSession(container, fromFile, mirrored)));
        writeSession(next, [&](const CutSession& value, std::size_t limit) { locked.write(value, limit); });
        if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishSession(next);
        return next;
    });
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
    return session;
}

}  // namespace

CutSessionTooLarge::CutSessionTooLarge(std::size_t itemCount)
    : std::length_error(std::to_string(itemCount) + " items are more than one staging can hold"), itemCount(itemCount)
{
}

std::uint64_t CutClipboardService::readCount() { return reads.load(); }

CutSession CutClipboardService::currentSession() const { return *currentSharedSession(); }

std::shared_ptr<const CutSession> CutClipboardService::currentSharedSession() const
{
    ++reads;
    const auto mirrored = mirroredSession(container);
    SharedSession fromFile;
    try {
        const auto file = container.cutSessionFileURL();
        fromFile = decodedSessions()
                       .read(file,
                             [&] {
                                 return shared(jsonStore.readSettingAsideDamage<CutSession>(
                                                   file, logCategory, CutSession::maximumStoredBytes),
                                               mirrored);
                             })
                       .value.value_or(nullptr);
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("the cut session file cannot be read: ") + error.what());
    }
    return newestSession(container, fromFile, mirrored);
}

CutSession CutClipboardService::stage(const std::vector<fs::path>& urls, TransferOperationMode mode) const
{
    std::set<std::string> taken;
    CutSession session{mode, {}, Dates::now()};
    addItems(urls, taken, session.items);
    return persist(std::move(session));
}

CutSession CutClipboardService::stageCut(const std::vector<fs::path>& urls) const
{
    return stage(urls, TransferOperationMode::cut);
}

CutSession CutClipboardService::stageCopy(const std::vector<fs::path>& urls) const
{
    return stage(urls, TransferOperationMode::copy);
}

CutSession CutClipboardService::append(const std::vector<fs::path>& urls, TransferOperationMode mode) const
{
    return updateSession(container, jsonStore, [&](CutSession session) {
        if (session.isEmpty() || session.mode != mode) {
            session = CutSession{mode, {}, Dates::now()};
            std::set<std::string> taken;
            addItems(urls, taken, session.items);
            return session;
        }
        auto taken = session.itemPaths();
        addItems(urls, taken, session.items);
        session.updatedAt = Dates::now();
        return session;
    });
}

CutSession CutClipboardService::appendCut(const std::vector<fs::path>& urls) const
{
    return append(urls, TransferOperationMode::cut);
}

CutSession CutClipboardService::appendCopy(const std::vector<fs::path>& urls) const
{
    return append(urls, TransferOperationMode::copy);
}

CutSession CutClipboardService::removeItems(const std::set<std::string>& matchingPaths) const
{
    return updateSession(container, jsonStore, [&](CutSession session) {
        std::erase_if(session.items, [&](const CutItem& item) { return matchingPaths.contains(item.path); });
        session.updatedAt = Dates::now();
        return session;
    });
}

CutSession CutClipboardService::clear() const
{
    return persist(CutSession{TransferOperationMode::cut, {}, Dates::now()});
}

CutSession CutClipboardService::persist(CutSession session) const
{
    const auto file = container.cutSessionFileURL();
    writeSession(session, [&](const CutSession& value, std::size_t limit) { jsonStore.write(value, file, limit); });
    if (container.usesCrossProcessPasteboardMirror) SharedStateBridge::publishSession(session);
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
    return session;
}

}  // namespace quorvex
