#include "app/state/AuthorizedFoldersStore.hpp"

#include "core/sharedstate/StateFolderThread.hpp"

#include <utility>
#include <variant>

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
// waits for a frozen or stalled disk at most its deadline, and a change past it is held once it
// lands.
template <typename Work>
auto AuthorizedFoldersStore::change(Work work)
{
    auto change = LateChanges::run(
        *this,
        [work = std::move(work), known = known_] {
            auto written = work();
            return Change{std::move(written), StateFileWrites::lastWrittenHere(known.file, known.identity)};
        },
        [](AuthorizedFoldersStore& store, const StateFolderThread::Outcome<Change>& landed) {
            if (const auto* change = std::get_if<Change>(&landed))
                store.written(change->written.folders, change->identity);
        });
    written(change.written.folders, change.identity);
    return change;
}

AuthorizedFolder AuthorizedFoldersStore::authorize(const std::filesystem::path& folder)
{
    return change([manager = manager_, folder] { return manager.authorize(folder); }).written.folder;
}

void AuthorizedFoldersStore::remove(const Uuid& id)
{
    (void)change([manager = manager_, id] {
        return SecurityBookmarkManager::Written{AuthorizedFolder{}, manager.removeFolder(id)};
    });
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
    lateChanges_.held();
    if (folders == folders_) return;
    folders_ = std::move(folders);
    emit changed();
}

}  // namespace quorvex
