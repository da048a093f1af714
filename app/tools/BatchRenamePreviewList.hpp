#pragma once

#include "core/model/BatchRenameRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <vector>

namespace quorvex {

class LocalizationEngine;

// The rows of the live preview as the window's list shows them. A recomputation that keeps the
// same files in the same order changes the rows in place, so the list keeps its scroll position
// and its rows while the user types a rule.
class BatchRenamePreviewList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the batch rename model")
public:
    enum Role {
        // The item's id (its standardized source path) as a file URI, so any file name survives QML.
        itemURIRole = Qt::UserRole + 1,
        originalNameRole,
        proposedNameRole,
        willChangeRole,
        hasConflictRole,
        // Why the item can't take its new name, in the user's language; empty without a conflict.
        conflictReasonRole,
    };

    BatchRenamePreviewList(const LocalizationEngine& localization, QObject* parent);
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;
    void setItems(const std::vector<BatchRenamePreviewItem>& items);

private:
    const LocalizationEngine& localization_;
    std::vector<BatchRenamePreviewItem> items_;
};

}  // namespace quorvex
