// The dashboard's list of staged items over the session its store holds: rows made when asked,
// the store's session shared rather than copied, and each change of the session told as the
// change it is.

#include "app/main-window/StagedItemsModel.hpp"

#include "app/state/CutSessionStore.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "tests/support/SharedStateFixture.hpp"

#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class StagedItemsModelTest : public testing::SharedStateFixture {
protected:
    StagedItemsModelTest()
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) { note("insert", first, last); });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) { note("remove", first, last); });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged,
            [this](const QModelIndex& from, const QModelIndex& to) { note("change", from.row(), to.row()); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { told.append("reset"); });
        QObject::connect(&store, &CutSessionStore::changed, [this] { model.setSession(store.shared()); });
    }

    void note(const char* what, int first, int last)
    {
        told.append(QStringLiteral("%1 %2-%3").arg(what).arg(first).arg(last));
    }

    // Paths of items that need not exist: the session takes them as given.
    static std::vector<fs::path> paths(const std::vector<std::string>& names)
    {
        std::vector<fs::path> made;
        for (const auto& name : names) made.emplace_back("/staged/" + name);
        return made;
    }
    QStringList shownNames() const
    {
        QStringList names;
        for (int index = 0; index < model.rowCount(); ++index)
            names.append(
                model.data(model.index(index), StagedItemsModel::RowRole).toMap().value("fileName").toString());
        return names;
    }

    CutSessionStore store{CutClipboardService(container)};
    StagedItemsModel model;
    QStringList told;
};

TEST_F(StagedItemsModelTest, RowsAreTheSessionsItemsMadeWhenAsked)
{
    store.stage(paths({"a.txt", "b folder/", "c.txt"}), TransferOperationMode::cut);
    ASSERT_EQ(model.count(), 3);
    // The store's own session, no copy of its items: held by the store, the model and here.
    const auto held = store.shared();
    EXPECT_EQ(held.use_count(), 3);
    const auto& items = store.session().items;
    for (int index = 0; index < 3; ++index) {
        const auto row = model.row(index);
        const auto& item = items[static_cast<std::size_t>(index)];
        EXPECT_EQ(row.value("id").toString().toStdString(), item.id.uuidString());
        EXPECT_EQ(row.value("path").toString().toStdString(), item.path);
        EXPECT_EQ(row.value("fileName").toString().toStdString(), item.fileName);
        EXPECT_EQ(row.value("isDirectory").toBool(), item.isDirectory);
        EXPECT_EQ(model.data(model.index(index), StagedItemsModel::RowRole).toMap(), row);
    }
    EXPECT_TRUE(model.row(3).isEmpty());
    EXPECT_TRUE(model.row(-1).isEmpty());
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.roleNames().value(StagedItemsModel::RowRole), "row");
}

TEST_F(StagedItemsModelTest, EachChangeIsToldAsWhatItIs)
{
    store.stage(paths({"a", "b", "c", "d"}), TransferOperationMode::cut);
    store.append(paths({"e", "f"}), TransferOperationMode::cut);
    store.removeItems({"/staged/b", "/staged/c"});
    store.removeItems({"/staged/f"});
    // The same paths staged again are new items: a new list.
    store.stage(paths({"a", "d", "e"}), TransferOperationMode::cut);
    store.clear();
    EXPECT_EQ(told, (QStringList{"insert 0-3", "insert 4-5", "remove 1-2", "remove 3-3", "reset", "remove 0-2"}));
    EXPECT_EQ(model.count(), 0);

    // Items removed here and there at once: a new list, in the session's order.
    store.stage(paths({"a", "b", "c", "d", "e"}), TransferOperationMode::copy);
    told.clear();
    store.removeItems({"/staged/b", "/staged/d"});
    EXPECT_EQ(told, QStringList{"reset"});
    EXPECT_EQ(shownNames(), (QStringList{"a", "c", "e"}));
}

}  // namespace
}  // namespace quorvex
