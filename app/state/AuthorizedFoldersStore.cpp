#include "app/state/AuthorizedFoldersStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"

#include <utility>

namespace quorvex {

namespace {

struct Change {
    SecurityBookmarkManager::Written written;
    std::optional<StateFileIdentity> identity;
};

}  // namespace

AuthorizedFoldersStore::AuthorizedFoldersStore(SecurityBookmarkManager manager, QObject* parent)
    : QObject(parent), manager_(std::move(manager)), known_(manager_.container.authorizedFoldersFileURL())
{
}

// Written on the state's own thread, which also tells the file as the write left it: the loop
// waits for a frozen or stalled disk at most its deadline.
AuthorizedFolder AuthorizedFoldersStore::authorize(const std::filesystem::path& folder)
{
    auto change = StateFolderThread::run([manager = manager_, folder, known = known_] {
        auto written = manager.authorize(folder);
        return Change{std::move(written), StateFileWrites::lastWrittenHere(known.file, known.identity)};
    });
    written(std::move(change.written.folders), change.identity);
    return std::move(change.written.folder);
}

void AuthorizedFoldersStore::remove(const Uuid& id)
{
    auto change = StateFolderThread::run([manager = manager_, id, known = known_] {
        auto folders = manager.removeFolder(id);
        return Change{{AuthorizedFolder{}, std::move(folders)},
                      StateFileWrites::lastWrittenHere(known.file, known.identity)};
    });
    written(std::move(change.written.folders), change.identity);
}

void AuthorizedFoldersStore::written(std::vector<AuthorizedFolder> folders,
                                     const std::optional<StateFileIdentity>& identity)
{
    // Unknown when another program wrote the file in between: the next notice reads it.
    known_.identity = identity;
    set(std::move(folders));
}

void AuthorizedFoldersStore::set(std::vector<AuthorizedFolder> folders)
{
    if (folders == folders_) return;
    folders_ = std::move(folders);
    emit changed();
}

}  // namespace quorvex
