/*
 * Presents one staged session as a flat Qt list and, when another session arrives, picks the
 * notification that fits the difference. Reads go straight to the session held, so no row is
 * cached. Items are matched by id, first from the front and then from the back, and the session
 * pointer is swapped between the begin and end calls, as Qt's model contract demands.
 */
#include "app/main-window/StagedItemsModel.hpp"

#include "app/main-window/DashboardTabRows.hpp"

#include <algorithm>
#include <utility>

namespace quorvex {

namespace {

bool sameItem(const CutItem& a, const CutItem& b) { return a.id == b.id; }

}  // namespace

int StagedItemsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

int StagedItemsModel::count() const { return session_ ? static_cast<int>(session_->items.size()) : 0; }

QVariant StagedItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != RowRole) return {};
    return row(index.row());
}

QVariantMap StagedItemsModel::row(int index) const
{
    // Covers a missing session too: count() is then 0, so session_ is not dereferenced.
    if (index < 0 || index >= count()) return {};
    return DashboardTabRows::stagedItem(session_->items[static_cast<std::size_t>(index)]);
}

QHash<int, QByteArray> StagedItemsModel::roleNames() const { return {{RowRole, "row"}}; }

void StagedItemsModel::setSession(std::shared_ptr<const CutSession> session)
{
    if (session == session_) return;
    static const std::vector<CutItem> none;
    const auto& before = session_ ? session_->items : none;
    const auto& after = session ? session->items : none;
    const auto oldCount = before.size();
    const auto newCount = after.size();
    const auto kept = static_cast<std::size_t>(
        std::mismatch(before.begin(), before.end(), after.begin(), after.end(), sameItem).first - before.begin());
    const auto last = [](std::size_t count) { return static_cast<int>(count) - 1; };

    if (kept == oldCount && kept == newCount) {
        // The same items: only what a row shows may have changed.
        const bool changed = !std::equal(before.begin(), before.end(), after.begin(), after.end());
        // `before` refers into the old session, which this assignment may free, so the comparison
        // has to come first.
        session_ = std::move(session);
        if (changed && newCount > 0) emit dataChanged(index(0), index(last(newCount)), {RowRole});
        return;
    }
    if (kept == oldCount) {
        beginInsertRows({}, static_cast<int>(kept), last(newCount));
        session_ = std::move(session);
        endInsertRows();
    } else if (newCount < oldCount &&
               std::equal(after.begin() + static_cast<std::ptrdiff_t>(kept), after.end(),
                          before.end() - static_cast<std::ptrdiff_t>(newCount - kept), before.end(), sameItem)) {
        // Old A B C D E, new A D E: kept is 1, the tail D E matches, and rows 1 to (1 + 5 - 3) - 1
        // = 2 go. A list cut off at its end leaves an empty tail, which matches as well.
        beginRemoveRows({}, static_cast<int>(kept), static_cast<int>(kept + oldCount - newCount) - 1);
        session_ = std::move(session);
        endRemoveRows();
    } else {
        beginResetModel();
        session_ = std::move(session);
        endResetModel();
    }
    // After the swap, so a listener that reads count() gets the new number.
    if (oldCount != newCount) emit countChanged();
}

}  // namespace quorvex
