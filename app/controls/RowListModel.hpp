#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QVariantList>

namespace quorvex {

// The rows one view lists, each a map of plain values with a unique "id", for a Repeater or a
// ListView: the delegate reads its map as the required property "row". A new list changes only
// what differs (rows removed, inserted or changed in place, each run of neighbours in one
// signal), so a list that grows by one row costs one row; a list with no row left of the old one
// replaces the whole model at once.
class RowListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }
    [[nodiscard]] const QVariantList& rows() const { return rows_; }
    void setRows(const QVariantList& rows);

signals:
    void countChanged();

private:
    [[nodiscard]] bool applyInPlace(const QVariantList& rows);
    void removeRows(int first, int last);
    void insertRows(int at, const QVariantList& rows, int first, int last);

    QVariantList rows_;
};

}  // namespace quorvex
