/*
 * Gives the dashboard its rows and carries the actions on those rows back to the coordinator. Rows
 * are built by DashboardTabRows from the current session, settings, folders and history. A view
 * names a row by id text or index, which is looked up afresh in the current list at each action,
 * so a row that has since vanished is ignored. The operation itself is then left to the
 * coordinator's other methods.
 */
#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/platform/Workspace.hpp"
#include "app/shell/DashboardTabRows.hpp"
#include "platform/Bundle.hpp"

#include <QUrl>

#include <algorithm>

namespace quorvex {

namespace {

// The entry whose id has that text, or none.
template <typename Entries>
auto findById(const Entries& entries, const QString& id)
{
    // Ids are compared as text, so the view has to hand back exactly what uuidString() gives; text
    // that is no id at all simply finds nothing. The iterator returned points into the caller's
    // list and lasts only until that list changes.
    const auto wanted = id.toStdString();
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& entry) { return entry.id.uuidString() == wanted; });
}

}  // namespace

bool AppCoordinatorViewModel::isCopySession() const
{
    return cutSession_.mode == TransferOperationMode::copy;
}

void AppCoordinatorViewModel::updateStagedItemRows()
{
    // Both models are filled from one build of the rows, so the short list is always the beginning
    // of the full one. When there are fewer rows than its limit, mid returns them all.
    const auto rows = DashboardTabRows::stagedItems(cutSession_);
    stagedItems_.setRows(rows);
    firstStagedItems_.setRows(rows.mid(0, firstStagedItemsShown));
}

QVariantList AppCoordinatorViewModel::authorizedFolderRows() const
{
    return DashboardTabRows::authorizedFolders(authorizedFolders_);
}

QVariantList AppCoordinatorViewModel::favoriteRows() const
{
    return DashboardTabRows::favorites(settings_.favoriteDestinations);
}

QVariantList AppCoordinatorViewModel::quickTargetRows() const
{
    return DashboardTabRows::quickTargetRows(realUserHomeURL());
}

QVariantList AppCoordinatorViewModel::historyRows() const
{
    return DashboardTabRows::history(history_);
}

QVariantList AppCoordinatorViewModel::templateRows() const
{
    return DashboardTabRows::templates(settings_.templates);
}

QString AppCoordinatorViewModel::emblemImageSource() const
{
    const auto image = DashboardTabRows::emblemImage(Bundle::main().resourcesPath());
    // Without an image the result is an empty string. The path goes through QUrl so that spaces
    // and other special characters in it are handled as a file URL.
    return image ? QUrl::fromLocalFile(QString::fromStdString(image->string())).toString() : QString();
}

QString AppCoordinatorViewModel::emblemFallbackSymbol() const
{
    const auto symbol = DashboardTabRows::emblemFallbackSymbol();
    // The length is passed explicitly, so the symbol's bytes need no terminating zero.
    return QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
}

void AppCoordinatorViewModel::promptAndAuthorizeFolderFromView()
{
    (void)promptAndAuthorizeFolder();
}

void AppCoordinatorViewModel::promptAndAuthorizeQuickTarget(int index)
{
    // The index counts into a list rebuilt here from the same home folder that quickTargetRows
    // uses.
    const auto targets = DashboardTabRows::quickTargets(realUserHomeURL());
    // The sign is tested before the cast to an unsigned type. With four targets, 0 to 3 pass,
    // while -1 and 4 do nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= targets.size()) return;
    (void)promptAndAuthorizeFolder(targets[static_cast<std::size_t>(index)].folder);
}

void AppCoordinatorViewModel::removeAuthorizedFolderRow(const QString& id)
{
    const auto found = findById(authorizedFolders_, id);
    if (found == authorizedFolders_.end()) return;
    // A copy: the removal republishes the list the iterator points into.
    const AuthorizedFolder folder = *found;
    removeAuthorizedFolder(folder);
}

void AppCoordinatorViewModel::revealFavoriteDestination(const QString& id)
{
    const auto& favorites = settings_.favoriteDestinations;
    const auto found = findById(favorites, id);
    if (found == favorites.end()) return;
    // Whether the folder still exists is the file manager's to show.
    parts_.workspace.activateFileViewerSelecting({found->url()});
}

void AppCoordinatorViewModel::removeFavoriteDestinationRow(const QString& id)
{
    const auto& favorites = settings_.favoriteDestinations;
    const auto found = findById(favorites, id);
    if (found == favorites.end()) return;
    // The id is copied out first because the removal can change the list that found points into.
    const Uuid favoriteId = found->id;
    removeFavoriteDestination(favoriteId);
}

void AppCoordinatorViewModel::undoHistoryRow(const QString& id)
{
    const auto found = findById(history_, id);
    if (found == history_.end()) return;
    // Undoing can alter the history, so it works on a copy of the record and not on the entry
    // itself.
    const FileOperationRecord record = *found;
    undoRecord(record);
}

void AppCoordinatorViewModel::removeStagedItem(const QString& id)
{
    const auto found = findById(cutSession_.items, id);
    if (found == cutSession_.items.end()) return;
    // The row is found by its id but removed by its path, copied here so that it outlives the
    // item.
    const auto path = found->path;
    removeShelfItem(path);
}

bool AppCoordinatorViewModel::canAddCustomTemplate(const QString& name, const QString& extension) const
{
    return DashboardTabRows::isTemplateFormComplete(name, extension);
}

}  // namespace quorvex
