/*
 * Holds the rows of a flat list and turns each new list into the smallest fitting set of model
 * signals. setRows() first lets applyInPlace() match old and new rows by id; that removes, then
 * inserts and changes runs of rows, or refuses, and the model is reset instead. rows_ is changed
 * only between the matching begin and end calls, or just before dataChanged, so views stay in step
 * with it.
 */
#include "app/controls/RowListModel.hpp"

#include <QHash>
#include <QVariantMap>

namespace quorvex {

namespace {

// A row without an id gives an empty string; two such rows count as duplicates and lead to a
// reset.
QString rowID(const QVariant& row) { return row.toMap().value(QStringLiteral("id")).toString(); }

}  // namespace

// A valid parent is a row, and rows of a flat list have no children.
int RowListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant RowListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count() || role != RowRole) return {};
    return rows_.at(index.row());
}

QHash<int, QByteArray> RowListModel::roleNames() const { return {{RowRole, "row"}}; }

void RowListModel::setRows(const QVariantList& rows)
{
    const int before = count();
    if (!applyInPlace(rows)) {
        beginResetModel();
        rows_ = rows;
        endResetModel();
    }
    // Sent after the rows are final, and not when rows were only swapped or changed at the same
    // count.
    if (count() != before) emit countChanged();
}

// Answers false only before the first change to rows_, so the reset in setRows() starts from an
// untouched model. Example: from a, b, c to a, d, c it removes b, inserts d at 1 and leaves a and
// c alone.
bool RowListModel::applyInPlace(const QVariantList& rows)
{
    if (rows_.isEmpty()) {
        if (!rows.isEmpty()) insertRows(0, rows, 0, static_cast<int>(rows.size()) - 1);
        return true;
    }
    if (rows.isEmpty()) {
        removeRows(0, count() - 1);
        return true;
    }

    QHash<QString, int> newPositions;
    newPositions.reserve(rows.size());
    for (int position = 0; position < rows.size(); ++position) {
        const auto id = rowID(rows[position]);
        // Rows without distinct ids cannot be followed one by one.
        if (newPositions.contains(id)) return false;
        newPositions.insert(id, position);
    }

    // The rows that stay must keep their order; a list reordered or with nothing left of the old
    // one is simpler told as a whole.
    QHash<QString, int> oldPositions;
    oldPositions.reserve(rows_.size());
    int lastKept = -1;
    for (int position = 0; position < rows_.size(); ++position) {
        const auto id = rowID(rows_[position]);
        oldPositions.insert(id, position);
        const auto found = newPositions.constFind(id);
        if (found == newPositions.cend()) continue;
        // From a, b to b, a: a is found at 1, then b at 0, which is less, so the order changed.
        if (found.value() < lastKept) return false;
        lastKept = found.value();
    }
    // Nothing was kept, or the old rows had duplicate ids, which makes the map smaller than the
    // list.
    if (lastKept < 0 || oldPositions.size() != rows_.size()) return false;

    // Rows that went, from the back so the positions ahead stay valid.
    for (int position = count() - 1; position >= 0;) {
        if (newPositions.contains(rowID(rows_[position]))) {
            --position;
            continue;
        }
        const int last = position;
        while (position >= 0 && !newPositions.contains(rowID(rows_[position]))) --position;
        // The loop stopped one before the run, at -1 if the run reaches the front, hence the + 1.
        removeRows(position + 1, last);
    }
    // What is left is the new list without its new rows: insert those, and change the rest in place.
    for (int position = 0; position < rows.size();) {
        // Up to this position rows_ already equals the new list, so one index serves both, and a
        // kept id here means that rows_ has the same row at this position.
        if (!oldPositions.contains(rowID(rows[position]))) {
            const int first = position;
            while (position < rows.size() && !oldPositions.contains(rowID(rows[position]))) ++position;
            insertRows(first, rows, first, position - 1);
            continue;
        }
        if (rows_[position] == rows[position]) {
            ++position;
            continue;
        }
        const int first = position;
        // The run ends at a new row or an unchanged one, so views refresh only rows that differ.
        while (position < rows.size() && oldPositions.contains(rowID(rows[position])) &&
               rows_[position] != rows[position]) {
            rows_[position] = rows[position];
            ++position;
        }
        emit dataChanged(index(first), index(position - 1), {RowRole});
    }
    return true;
}

void RowListModel::removeRows(int first, int last)
{
    beginRemoveRows({}, first, last);
    rows_.remove(first, last - first + 1);
    endRemoveRows();
}

void RowListModel::insertRows(int at, const QVariantList& rows, int first, int last)
{
    // Qt takes the last row inclusively: three rows put in at 2 are announced as 2 to 4.
    beginInsertRows({}, at, at + last - first);
    for (int position = first; position <= last; ++position) rows_.insert(at + position - first, rows[position]);
    endInsertRows();
}

}  // namespace quorvex
