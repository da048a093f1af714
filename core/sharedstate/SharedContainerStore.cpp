/*
 * Chooses the folder that holds the shared state and keeps it private to the user. live() tries
 * the app group's folder by really writing a probe file into it, and otherwise falls back to
 * application support, or to the temporary folder when there is none. The legacy migration runs
 * only on that fallback, before the store is built. The folder getters create their folder on each
 * call, so a caller need not prepare anything.
 */
#include "core/sharedstate/SharedContainerStore.hpp"

#include "core/base/FilePath.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/PrivateFolder.hpp"
#include "platform/UserDirectories.hpp"
#include "platform/Uuid.hpp"

#include <array>
#include <optional>
#include <string>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view logCategory = "sharedstate";

// Looks at the entry itself without following a link, so a dangling link counts as existing and
// the migration does not copy onto it. A path that cannot be examined counts as missing.
bool entryExists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Why `folder` cannot hold the state, or absent when it can.
std::optional<std::string> whyNotWritable(const fs::path& folder)
{
    PrivateFolder::make(folder);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return error ? error.message() : "it is no folder";
    // The random part keeps two processes that probe at the same moment from writing and removing
    // each other's file.
    const auto probe = folder / (std::string(SharedContainerStore::writeProbePrefix) + Uuid::random().uuidString());
    try {
        AtomicFile::write(probe, "ok");
    } catch (const std::exception& failure) {
        return failure.what();
    }
    fs::remove(probe, error);
    return std::nullopt;
}

// Copies the state an earlier sandboxed build left in its own container, once.
void migrateLegacyState(const fs::path& root)
{
    // A root that already lies inside a sandbox container gets no migration.
    if (FilePath::standardized(root.native()).find("/Library/Containers/") != std::string::npos) return;
    const auto marker = root / SharedContainerStore::migrationMarkerName;
    // The marker ends the migration for good, so a state file deleted later is not brought back
    // from the old container.
    if (entryExists(marker)) return;
    const auto legacy = UserDirectories::home() / "Library/Containers" / QuorvexIdentifiers::appBundleIdentifier() /
                        "Data/Library/Application Support/Quorvex/SharedState";
    if (!entryExists(legacy)) return;

    PrivateFolder::make(root);
    static constexpr std::array files{"settings.json",        "history.json",     "authorized_folders.json",
                                      "monitored_paths.json", "cut_session.json", "dimmed_icons.json"};
    for (const char* name : files) {
        const auto from = legacy / name;
        const auto to = root / name;
        // Each file is judged alone: with settings.json already in the root and history.json only
        // in the old container, just the history is copied.
        if (!entryExists(from) || entryExists(to)) continue;
        std::error_code error;
        fs::copy_file(from, to, fs::copy_options::none, error);  // never replaces what is there
    }
    try {
        AtomicFile::write(marker, "migrated");
    } catch (const std::exception& error) {
        // The copies never replace anything, so the next launch may simply try again.
        Log::error(logCategory, std::string("the migration marker cannot be written: ") + error.what());
    }
}

}  // namespace

SharedContainerStore::SharedContainerStore(fs::path root, bool usingAppGroup, bool usesMirror)
    : rootDirectory(std::move(root)), isUsingAppGroup(usingAppGroup), usesCrossProcessPasteboardMirror(usesMirror)
{
    PrivateFolder::make(rootDirectory);
}

SharedContainerStore SharedContainerStore::live() { return live(QuorvexIdentifiers::resolvedAppGroupIdentifier()); }

SharedContainerStore SharedContainerStore::live(const std::string& appGroupIdentifier)
{
    std::optional<std::string> unwritable;
    if (const auto container = UserDirectories::appGroupContainer(appGroupIdentifier)) {
        const auto candidate = *container / "QuorvexState";
        const auto why = whyNotWritable(candidate);
        // The mirror is switched on here as well as in the fallback below, so the two stores
        // differ in their folder and in isUsingAppGroup.
        if (!why) return SharedContainerStore(candidate, true, true);
        // A state folder that has state in it but cannot be written is no first start: its
        // settings and history would vanish from view without a word.
        if (entryExists(candidate / "settings.json") || entryExists(candidate / "history.json") ||
            entryExists(candidate / "cut_session.json"))
            unwritable = "The state folder " + candidate.string() + " cannot be written (" + *why + ")";
    }
    const auto supportFolders = UserDirectories::applicationSupport();
    const fs::path base = supportFolders.empty() ? UserDirectories::temporary() : supportFolders.front();
    const auto root = base / "Quorvex" / "SharedState";
    migrateLegacyState(root);
    SharedContainerStore store(root, false, true);
    // Filled only when the group folder held state. An unwritable folder without any of the three
    // files leads to the same fallback with no message.
    if (unwritable) {
        store.unwritableStateFolder = *unwritable + ": settings and history are kept in " + root.string() + " instead.";
        Log::error(logCategory, *store.unwritableStateFolder);
    }
    return store;
}

fs::path SharedContainerStore::commandsDirectoryURL() const
{
    // Only our two programs may read or drop commands.
    const auto folder = rootDirectory / "commands";
    PrivateFolder::make(folder);
    return folder;
}

fs::path SharedContainerStore::customLanguagePacksDirectoryURL() const
{
    const auto folder = rootDirectory / "custom_languages";
    PrivateFolder::make(folder);
    return folder;
}

void SharedContainerStore::narrowFolders() const
{
    std::error_code error;
    // Only direct children are narrowed. is_directory follows links, hence the second test:
    // without it a link would have the permissions of a folder elsewhere changed. A root that
    // cannot be opened gives an empty loop.
    for (const auto& entry : fs::directory_iterator(rootDirectory, error))
        if (entry.is_directory(error) && !entry.is_symlink(error)) PrivateFolder::make(entry.path());
}

std::size_t SharedContainerStore::sweepTemporaries(Date startedAt) const
{
    return AtomicFile::sweepTemporaries(rootDirectory, startedAt, {writeProbePrefix});
}

}  // namespace quorvex
