// The views' incremental list: only the rows that differ are told.

#include "app/controls/RowListModel.hpp"

#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

// Each row's text is the prefix plus its id, so the same ids with another prefix give rows that
// keep their identity but differ in content: "a" holds "xa" by default and "ya" with "y".
QVariantList rows(const QStringList& ids, const QString& text = QStringLiteral("x"))
{
    QVariantList made;
    for (const auto& id : ids) made.append(QVariantMap{{"id", id}, {"text", text + id}});
    return made;
}

// Reads through `data()` and `RowRole` as a view does, so it also covers the path that `rows()`
// bypasses.
QStringList idsOf(const RowListModel& model)
{
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids.append(model.data(model.index(row), RowListModel::RowRole).toMap().value("id").toString());
    return ids;
}

// Every signal a view reacts to, in order, as "insert 2-4", "remove 0-0", "change 1-1", "reset".
struct Changes {
    // The lambdas capture `this` with no context object to disconnect them, so a recorder must
    // neither move nor die before the model's last signal.
    explicit Changes(RowListModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { note("insert", first, last); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) { note("remove", first, last); });
        // Only the row range is kept; columns and the list of changed roles are ignored.
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex& from, const QModelIndex& to) { note("change", from.row(), to.row()); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { told.append("reset"); });
    }
    void note(const char* what, int first, int last)
    {
        told.append(QStringLiteral("%1 %2-%3").arg(what).arg(first).arg(last));
    }
    QStringList told;
};

TEST(RowListModelTests, ANewListTellsOnlyTheRowsThatDiffer)
{
    struct Case {
        const char* what;
        QVariantList before;
        QVariantList after;
        QStringList told;
    };
    // Row "b" keeps its id and changes only its text, so it must be told as a change, not as a
    // removal and an insertion.
    auto changedB = rows({"a", "b", "c"});
    changedB[1] = QVariantMap{{"id", "b"}, {"text", "renamed"}};
    // Row numbers are those valid when each signal is sent. Removing "a" and "d" from a, b, c, d
    // goes from the bottom, 3-3 and then 0-0. In the last case "c" is changed at row 2 because "x"
    // has already gone in at row 1. Lists that share no id, or whose kept ids change order, expect
    // a reset.
    const std::vector<Case> cases{
        {"first rows", {}, rows({"a", "b"}), {"insert 0-1"}},
        {"rows appended", rows({"a", "b"}), rows({"a", "b", "c", "d"}), {"insert 2-3"}},
        {"rows put in between", rows({"a", "d"}), rows({"a", "b", "c", "d"}), {"insert 1-2"}},
        {"one row removed", rows({"a", "b", "c"}), rows({"a", "c"}), {"remove 1-1"}},
        {"rows removed at both ends", rows({"a", "b", "c", "d"}), rows({"b", "c"}), {"remove 3-3", "remove 0-0"}},
        {"one row changed", rows({"a", "b", "c"}), changedB, {"change 1-1"}},
        {"the same rows", rows({"a", "b"}), rows({"a", "b"}), {}},
        {"all rows gone", rows({"a", "b"}), {}, {"remove 0-1"}},
        {"other rows only", rows({"a", "b"}), rows({"c", "d"}), {"reset"}},
        {"rows reordered", rows({"a", "b", "c"}), rows({"c", "a", "b"}), {"reset"}},
        {"removed, inserted and changed at once",
         rows({"a", "b", "c"}),
         rows({"a", "x", "c"}, "y"),
         {"remove 1-1", "change 0-0", "insert 1-1", "change 2-2"}},
    };
    for (const auto& c : cases) {
        RowListModel model;
        model.setRows(c.before);
        // Attached after the starting rows are set, so their insertion is not recorded.
        Changes changes(model);
        model.setRows(c.after);
        EXPECT_EQ(changes.told, c.told) << c.what;
        EXPECT_EQ(model.rows(), c.after) << c.what;
        QStringList expectedIDs;
        for (const auto& row : c.after) expectedIDs.append(row.toMap().value("id").toString());
        EXPECT_EQ(idsOf(model), expectedIDs) << c.what;
    }
}

TEST(RowListModelTests, ThousandsOfRowsArriveInOneInsertAndTheCountFollows)
{
    RowListModel model;
    QSignalSpy counted(&model, &RowListModel::countChanged);
    QStringList ids;
    for (int index = 0; index < 5000; ++index) ids.append(QString::number(index));
    Changes changes(model);
    model.setRows(rows(ids.mid(0, 4000)));
    model.setRows(rows(ids));
    EXPECT_EQ(changes.told, (QStringList{"insert 0-3999", "insert 4000-4999"}));
    EXPECT_EQ(model.count(), 5000);
    // One count signal for each `setRows` call, not for each row.
    EXPECT_EQ(counted.count(), 2);
    EXPECT_EQ(model.roleNames().value(RowListModel::RowRole), "row");
}

}  // namespace
}  // namespace quorvex
