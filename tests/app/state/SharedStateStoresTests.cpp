// The stores of the shared state: what they hold after a write, and when they say so.

#include "app/state/CutSessionStore.hpp"
#include "app/state/HistoryStore.hpp"
#include "app/state/SettingsStore.hpp"

#include "tests/support/Eventually.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class SharedStateStoresTests : public testing::AppTestEnvironment {
protected:
    SharedContainerStore container{folder / "shared", true, true};
};

TEST_F(SharedStateStoresTests, AStoreHoldsWhatItWroteAndSignalsOnlyAChange)
{
    CutSessionStore sessions{CutClipboardService(container)};
    QSignalSpy sessionChanges(&sessions, &CutSessionStore::changed);
    const auto file = makeFolder("items") / "a.txt";
    testing::writeFile(file, "a");
    sessions.stage({file}, TransferOperationMode::cut);
    EXPECT_EQ(sessions.session().itemPaths(), std::set<std::string>{file.string()});
    EXPECT_EQ(sessionChanges.count(), 1);
    sessions.set(sessions.session());
    EXPECT_EQ(sessionChanges.count(), 1);
    sessions.clear();
    EXPECT_TRUE(sessions.session().isEmpty());
    EXPECT_TRUE(CutClipboardService(container).currentSession().isEmpty());
    EXPECT_EQ(sessionChanges.count(), 2);

    SettingsStore settings{SettingsRepository(container)};
    QSignalSpy settingsChanges(&settings, &SettingsStore::changed);
    auto changed = settings.settings();
    changed.excludedPatterns = {"*.tmp"};
    settings.save(changed);
    EXPECT_EQ(settingsChanges.count(), 1);
    EXPECT_EQ(SettingsRepository(container).load(false).excludedPatterns, std::vector<std::string>{"*.tmp"});
    settings.set(changed);
    EXPECT_EQ(settingsChanges.count(), 1);
}

// A record handed to the history store reads back the same from the file, and the store keeps
// as many as the file does.
TEST_F(SharedStateStoresTests, TheHistoryStoreKeepsRecordsAsTheFileDoes)
{
    const OperationHistoryRepository repository(container);
    HistoryStore history{repository};
    QSignalSpy changes(&history, &HistoryStore::changed);
    std::vector<FileOperationRecord> written;
    for (const auto* name : {"a", "b", "c"}) {
        written.emplace_back(FileOperationKind::move, std::vector<MovedItemPair>{MovedItemPair(name, name)}, "/to");
        repository.append(written.back(), 2);
        history.add(written.back(), 2);
    }
    EXPECT_EQ(history.records(), repository.loadAll());
    EXPECT_EQ(history.records().size(), 2u);
    EXPECT_EQ(changes.count(), 3);

    history.markUndone(written.back().id);
    repository.markUndone(written.back().id);
    EXPECT_EQ(history.records(), repository.loadAll());
    history.markUndone(Uuid::random());
    EXPECT_EQ(changes.count(), 4);

    history.clear();
    EXPECT_TRUE(history.records().empty());
    EXPECT_TRUE(repository.loadAll().empty());
}

// A session set aside by a failed staging stays withdrawn after a restart on a volume that keeps
// coarse times (FAT: whole 2 seconds), and a staging after it does not.
TEST_F(SharedStateStoresTests, AWithdrawnSessionIsToldFromANewerOneOnAVolumeOfCoarseTimes)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounting a volume needs root");
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder / "zoo", "fat-fuse", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const SharedContainerStore onVolume{volume->path() / "shared", true, false};
    const auto item = volume->path() / "a.txt";
    testing::writeFile(item, "a");
    CutClipboardService(onVolume).stageCut({item});
    // Withdrawn in an odd second, the volume's rounding falls before a session staged in it.
    using namespace std::chrono;
    ASSERT_TRUE(testing::eventually([] {
        const auto now = Dates::now().time_since_epoch();
        return floor<seconds>(now).count() % 2 == 1 && now - floor<seconds>(now) < milliseconds(700);
    }));
    // A session is dated in whole seconds on disk.
    const auto second = Date(floor<seconds>(Dates::now().time_since_epoch()));
    CutSessionStore::withdraw(onVolume);
    struct Row {
        const char* name;
        Date updatedAt;
        bool withdrawn;
    };
    const std::vector<Row> rows{
        {"staged in the second of the withdrawal", second, true},
        {"staged a second before", second - seconds(1), true},
        {"staged after", second + seconds(3), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CutSession read{TransferOperationMode::cut, {CutItem(item.string())}, row.updatedAt};
        EXPECT_EQ(CutSessionStore::isWithdrawn(onVolume, read), row.withdrawn);
    }
}

}  // namespace
}  // namespace quorvex
