#pragma once

#include "core/model/CutSession.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QVariantMap>

#include <memory>

namespace quorvex {

// The staged items as the dashboard lists them: one row per item of the session it is given, each
// a map {id, path, fileName, isDirectory} that the delegate reads as the required property "row".
// A row is made when the view asks for it, so a session of a hundred thousand items costs no
// more than the session itself, which the model shares with its store. A session that grew at
// its end or lost one run of items is told as that change; any other as a new list.
class StagedItemsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const;
    // The row at `index`; empty beyond the list.
    [[nodiscard]] QVariantMap row(int index) const;
    void setSession(std::shared_ptr<const CutSession> session);

signals:
    void countChanged();

private:
    std::shared_ptr<const CutSession> session_;
};

}  // namespace quorvex
