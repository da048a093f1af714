/*
 * Keeps each pasteboard's text in a file of its own and picks the store the process uses.
 * setString and the update calls all end in update(), which takes the lock, reads the current
 * text, passes it to the caller's change and writes the result; clearContents takes the same kind
 * of lock for its unlink, while string() reads without one. The result of update() has three
 * values: absent for a lock not had, false for a failure, true for a finished write or nothing to
 * write.
 */
#include "platform/NamedPasteboard.hpp"

#include "platform/DamagedFile.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"

#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace quorvex {

namespace {

// Guards overrideStore, which current() reads and overrideCurrent() swaps.
std::mutex overrideMutex;
// Null means no override, so current() falls through to the runtime folder's store.
std::shared_ptr<NamedPasteboardStore> overrideStore;

constexpr std::string_view logCategory = "platform";

// The name is escaped, so "a/b" becomes "a%2Fb" and stays a single entry in the folder. A folder
// that cannot be made throws; the error is logged and turned into absence here, so callers need
// only test the optional.
std::optional<std::filesystem::path> pasteboardFile(const std::string& name)
{
    try {
        return RuntimeDirectory::subfolder("pasteboards") / RuntimeDirectory::fileName(name);
    } catch (const std::exception& error) {
        Log::error(logCategory, "pasteboard " + name + " cannot be reached: " + error.what());
        return std::nullopt;
    }
}

// The pasteboard's text, absent when there is none; what stands at its place and is no text of
// ours (a folder, a FIFO, a link, a huge file) is set aside, so the next write can take its place.
std::optional<std::string> readText(const std::string& pasteboardName, const std::filesystem::path& file)
{
    try {
        return AtomicFile::read(file, NamedPasteboardStore::maximumTextBytes);
    } catch (const std::system_error& error) {
        // A missing file is an ordinary empty pasteboard, so it is not logged.
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        Log::error(logCategory, "pasteboard " + pasteboardName + " could not be read: " + error.what());
        // Other failures leave the file where it is.
        if (AtomicFile::isDamagedFileError(error)) DamagedFile::setAside(file, logCategory, error.what());
    } catch (const std::exception& error) {
        Log::error(logCategory, "pasteboard " + pasteboardName + " could not be read: " + error.what());
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<NamedPasteboardStore> NamedPasteboardStore::current()
{
    std::lock_guard lock(overrideMutex);
    // The caller gets its own share, so a store swapped out meanwhile lives until the caller is
    // done with it.
    if (overrideStore) return overrideStore;
    static const auto live = std::make_shared<RuntimeFolderPasteboardStore>();
    return live;
}

std::shared_ptr<NamedPasteboardStore> NamedPasteboardStore::overrideCurrent(std::shared_ptr<NamedPasteboardStore> store)
{
    std::lock_guard lock(overrideMutex);
    return std::exchange(overrideStore, std::move(store));
}

std::optional<std::string> RuntimeFolderPasteboardStore::string(const std::string& pasteboardName) const
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return std::nullopt;
    return readText(pasteboardName, *file);
}

bool RuntimeFolderPasteboardStore::setString(const std::string& pasteboardName, const std::string& text)
{
    // The current text is ignored, but this route gives the write the same lock and logging as an
    // update.
    return updateString(pasteboardName, [&](const std::optional<std::string>&) { return text; });
}

void RuntimeFolderPasteboardStore::clearContents(const std::string& pasteboardName)
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return;
    // Held across the unlink, so the file cannot vanish between another writer's read and its
    // write.
    const CoordinationLock lock(*file, CoordinationLock::Mode::writing, CoordinationLock::defaultPatience);
    if (lock.timedOut()) {
        Log::error(logCategory, "pasteboard " + pasteboardName + " not cleared: another process keeps it locked");
        return;
    }
    ::unlink(file->c_str());
}

bool RuntimeFolderPasteboardStore::updateString(const std::string& pasteboardName, const Change& change)
{
    const auto written = updateStringUnlessLocked(pasteboardName, change);
    if (!written)
        Log::error(logCategory, "pasteboard " + pasteboardName + " not written: another process keeps it locked");
    // The bool cannot tell a lock not had from a failed write: both come back false.
    return written.value_or(false);
}

std::optional<bool> RuntimeFolderPasteboardStore::updateStringUnlessLocked(const std::string& pasteboardName,
                                                                           const Change& change)
{
    return update(pasteboardName, change, CoordinationLock::defaultPatience);
}

std::optional<bool> RuntimeFolderPasteboardStore::updateStringWithoutWaiting(const std::string& pasteboardName,
                                                                             const Change& change)
{
    // Zero patience, so a held lock comes back as absent instead of holding up the caller.
    return update(pasteboardName, change, std::chrono::milliseconds(0));
}

std::optional<bool> RuntimeFolderPasteboardStore::update(const std::string& pasteboardName, const Change& change,
                                                         std::chrono::milliseconds patience)
{
    const auto file = pasteboardFile(pasteboardName);
    if (!file) return false;
    // Runs on the mirror's worker when it waits: the whole patience, so a write is not lost to a
    // holder that lets go within it.
    const CoordinationLock lock(*file, CoordinationLock::Mode::writing, patience, CoordinationLock::Waiting::whole);
    // change has not been called yet, so a caller may repeat the whole call without its effects
    // running twice.
    if (lock.timedOut()) return std::nullopt;
    // A text that could not be read is replaced.
    const auto current = readText(pasteboardName, *file);
    // Runs with the lock held, so a slow change keeps other writers waiting. It stands outside the
    // try below: an exception it throws reaches the caller, and nothing is written.
    const auto replacement = change(current);
    if (!replacement) return true;
    try {
        AtomicFile::write(*file, *replacement, 0600);
        return true;
    } catch (const std::exception& error) {
        // A full or failing volume: the old text stays, and whoever looks at the log knows why.
        Log::error(logCategory, "pasteboard " + pasteboardName + " not written: " + error.what());
        return false;
    }
}

void RuntimeFolderPasteboardStore::setAside(const std::string& pasteboardName, std::string_view why)
{
    if (const auto file = pasteboardFile(pasteboardName)) DamagedFile::setAside(*file, logCategory, why);
}

ScopedPasteboardStore::ScopedPasteboardStore(std::shared_ptr<NamedPasteboardStore> store)
    : previous_(NamedPasteboardStore::overrideCurrent(std::move(store)))
{
}

// Scopes must end in the reverse of the order they began. With A and then B in place, ending A
// first restores the store from before A, and ending B then brings A's store back.
ScopedPasteboardStore::~ScopedPasteboardStore() { NamedPasteboardStore::overrideCurrent(std::move(previous_)); }

}  // namespace quorvex
