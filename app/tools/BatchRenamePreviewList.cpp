/*
 * Serves rename preview items to a QML list as rows with named roles. setItems compares the new
 * ids with the held ones and either resets the model or refreshes its rows in place; data then
 * converts the fields to Qt types whenever a view asks.
 */
#include "app/tools/BatchRenamePreviewList.hpp"

#include "app/tools/ToolErrorText.hpp"
#include "platform/FileURIs.hpp"

#include <algorithm>

namespace quorvex {

// The engine is held by reference, so it has to outlive this model.
BatchRenamePreviewList::BatchRenamePreviewList(const LocalizationEngine& localization, QObject* parent)
    : QAbstractListModel(parent), localization_(localization)
{
}

int BatchRenamePreviewList::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant BatchRenamePreviewList::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const auto& item = items_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case itemURIRole: return QString::fromStdString(FileURIs::fromPath(item.id));
    case originalNameRole: return QString::fromStdString(item.originalName);
    case proposedNameRole: return QString::fromStdString(item.proposedName);
    case willChangeRole: return item.willChange;
    case hasConflictRole: return item.hasConflict;
    case conflictReasonRole:
        // An empty string and not an empty QVariant, so QML gets text in both cases.
        if (!item.conflictReason) return QString();
        return QString::fromStdString(ToolErrorText::describe(*item.conflictReason, localization_));
    default: return {};
    }
}

QHash<int, QByteArray> BatchRenamePreviewList::roleNames() const
{
    return {{itemURIRole, "itemURI"},       {originalNameRole, "originalName"}, {proposedNameRole, "proposedName"},
            {willChangeRole, "willChange"}, {hasConflictRole, "hasConflict"},   {conflictReasonRole, "conflictReason"}};
}

void BatchRenamePreviewList::setItems(const std::vector<BatchRenamePreviewItem>& items)
{
    // Sizes are compared first, as std::equal would otherwise read past a shorter items_. Ids a, b
    // becoming b, a cause a reset; a, b with other proposed names do not.
    const bool sameRows =
        items.size() == items_.size() && std::equal(items.begin(), items.end(), items_.begin(),
                                                    [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        items_ = items;
        endResetModel();
        return;
    }
    items_ = items;
    // With no rows the last index would be -1, which is invalid. Naming no roles tells the view
    // that all of them may have changed.
    if (!items_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace quorvex
