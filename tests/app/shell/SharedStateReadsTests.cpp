// How often the application reads its state files from disk: what it wrote itself it already
// holds, so the notices of its own writes (a paste, a rename, a settings change) read nothing, and
// another program's change is read from that one file.

#include "app/shell/AppCoordinatorViewModel.hpp"

#include "app/shell/CoordinatorServices.hpp"
#include "core/base/TestSeam.hpp"
#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "core/transfer/HighSpeedTransferEngine.hpp"
#include "core/transfer/TransferControlHandle.hpp"
#include "platform/Executor.hpp"
#include "tests/support/AnotherProgram.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

class SharedStateReadsTests : public testing::CoordinatorFixture {
protected:
    SharedStateReadsTests()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        settings.autoClearCutAfterPaste = true;
        SettingsRepository(container).save(settings);
        for (const auto* name : {"a.txt", "b.txt"}) testing::writeFile(items / name, name);
    }

    // Every notice posted so far answered, and the reload it started ended.
    void settle()
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !coordinator->isReloading(); }));
        QCoreApplication::processEvents();
        ASSERT_FALSE(coordinator->isReloading());
    }

    struct Reads {
        std::uint64_t session = CutClipboardService::readCount();
        std::uint64_t history = OperationHistoryRepository::readCount();
        std::uint64_t settings = SettingsRepository::readCount();
        std::uint64_t folders = SecurityBookmarkManager::readCount();

        [[nodiscard]] std::uint64_t sessionSince() const { return CutClipboardService::readCount() - session; }
        [[nodiscard]] std::uint64_t historySince() const { return OperationHistoryRepository::readCount() - history; }
        [[nodiscard]] std::uint64_t settingsSince() const { return SettingsRepository::readCount() - settings; }
        [[nodiscard]] std::uint64_t foldersSince() const { return SecurityBookmarkManager::readCount() - folders; }
        // Every state file's reads since, in one line for a failure's message.
        [[nodiscard]] std::string since() const
        {
            return "session " + std::to_string(sessionSince()) + ", history " + std::to_string(historySince()) +
                   ", settings " + std::to_string(settingsSince()) + ", folders " + std::to_string(foldersSince());
        }
    };

    CoordinatorServices services{container, threadPerWork()};
    // The engine the transfer queue runs the pastes on.
    HighSpeedTransferEngine engine{CutClipboardService(container), OperationHistoryRepository(container),
                                   SecurityBookmarkManager(container)};
    fs::path items = makeFolder("items");
    fs::path target = makeFolder("target");
};

TEST_F(SharedStateReadsTests, APasteReadsNoStateFileAfterItsOwnWrites)
{
    auto& coordinator = start();
    settle();
    run(A::cutItems({(items / "a.txt").string(), (items / "b.txt").string()}));
    settle();
    ASSERT_EQ(coordinator.cutSession().count(), 2u);

    run(A::pasteInto(target.string()));
    ASSERT_EQ(fakes.transferQueue.enqueued.size(), 1u);
    const auto request = fakes.transferQueue.enqueued[0].request;
    // The queue's job, run here: the engine writes the history and the session and posts a
    // notice for each.
    TransferControlHandle control(false);
    const auto summary = engine.execute(request, control, {}, {});
    ASSERT_EQ(summary.completedCount(), 2);
    // What the engine read while it ran is its own; what follows its writes counts.
    const Reads reads;
    fakes.transferQueue.transferFinished(summary, request);
    // What the engine wrote is shown before any notice is answered.
    EXPECT_TRUE(coordinator.cutSession().isEmpty());
    ASSERT_EQ(coordinator.history().size(), 1u);
    EXPECT_EQ(coordinator.history()[0].pairs.size(), 2u);
    settle();

    EXPECT_EQ(reads.sessionSince() + reads.historySince() + reads.settingsSince() + reads.foldersSince(), 0u)
        << reads.since();
    EXPECT_TRUE(fs::exists(target / "a.txt"));
    EXPECT_TRUE(coordinator.cutSession().isEmpty());
    EXPECT_EQ(coordinator.history(), services.historyRepository.loadAll());
}

TEST_F(SharedStateReadsTests, ABatchRenameReadsNoStateFileAfterItsOwnWrite)
{
    auto& coordinator = start();
    settle();

    run(A::openBatchRename({(items / "a.txt").string(), (items / "b.txt").string()}));
    auto* model = lastModel();
    ASSERT_NE(model, nullptr);
    // The window's run, done here: the service writes its record and posts a notice.
    const auto result = services.batchRenameService.execute(model->urls, BatchRenameOptions({.prefix = "renamed "}),
                                                            model->maxHistoryEntries);
    ASSERT_TRUE(result.record);
    const Reads reads;
    model->onDidComplete("Renamed 2 items", false, result.record, result.historyError);
    ASSERT_EQ(coordinator.history().size(), 1u);
    EXPECT_EQ(coordinator.history()[0].id, result.record->id);
    settle();

    EXPECT_EQ(reads.sessionSince() + reads.historySince() + reads.settingsSince() + reads.foldersSince(), 0u)
        << reads.since();
    EXPECT_TRUE(fs::exists(items / "renamed a.txt"));
    EXPECT_EQ(coordinator.history(), services.historyRepository.loadAll());
}

TEST_F(SharedStateReadsTests, ASettingsChangeReadsNoStateFileAndAppliesItsEffectsOnce)
{
    auto& coordinator = start();
    settle();
    const auto appliedBefore = std::count(fakes.log.begin(), fakes.log.end(), "hotkeys.apply");

    const Reads reads;
    coordinator.updateSettings([](AppSettings& settings) {
        settings.preferredLanguageCode = "ar";
        settings.shortcuts.enableFinderShortcuts = !settings.shortcuts.enableFinderShortcuts;
    });
    EXPECT_EQ(coordinator.localization().currentLanguageCode(), "ar");
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "hotkeys.apply"), appliedBefore + 1);
    settle();

    EXPECT_EQ(reads.sessionSince() + reads.historySince() + reads.settingsSince() + reads.foldersSince(), 0u)
        << reads.since();
    EXPECT_EQ(SettingsRepository(container).load(false), coordinator.settings());
    // The notice of its own write applied nothing again.
    EXPECT_EQ(std::count(fakes.log.begin(), fakes.log.end(), "hotkeys.apply"), appliedBefore + 1);
}

// Each file another program writes is read alone, once it is told; the others are not.
TEST_F(SharedStateReadsTests, AnotherProgramsChangeReadsOnlyItsOwnFile)
{
    auto& coordinator = start();
    settle();

    const Reads beforeFolder;
    testing::inAnotherProgram([&] { (void)SecurityBookmarkManager(container).authorizeFolder(items); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.authorizedFolders().size() == 1; }));
    settle();
    EXPECT_EQ(beforeFolder.foldersSince(), 1u) << beforeFolder.since();
    EXPECT_EQ(beforeFolder.historySince() + beforeFolder.settingsSince() + beforeFolder.sessionSince(), 0u)
        << beforeFolder.since();

    const Reads beforeRecord;
    const FileOperationRecord record(FileOperationKind::move, {{"/from/a", "/to/a"}}, "/to");
    testing::inAnotherProgram([&] { OperationHistoryRepository(container).append(record, 10); });
    ASSERT_TRUE(testing::processEventsUntil([&] { return coordinator.history().size() == 1; }));
    settle();
    EXPECT_EQ(coordinator.history()[0].id, record.id);
    EXPECT_EQ(beforeRecord.historySince(), 1u) << beforeRecord.since();
    EXPECT_EQ(beforeRecord.sessionSince() + beforeRecord.settingsSince() + beforeRecord.foldersSince(), 0u)
        << beforeRecord.since();
}

// A history another program wrote is held once: the records the application shows are those
// the repository remembers for the file, not a copy of them, also after a reload that found the
// file unchanged.
TEST_F(SharedStateReadsTests, AHistoryReadFromDiskIsHeldOnce)
{
    auto& coordinator = start();
    settle();
    std::vector<MovedItemPair> pairs;
    for (int index = 0; index < 2000; ++index)
        pairs.emplace_back("/from/item " + std::to_string(index), "/to/item " + std::to_string(index));
    services.historyRepository.append(FileOperationRecord(FileOperationKind::move, std::move(pairs), "/to"), 50);
    testing::refreshAllAndWait(coordinator);
    ASSERT_EQ(coordinator.history().size(), 1u);
    ASSERT_EQ(coordinator.history()[0].pairs.size(), 2000u);

    const auto remembered = services.historyRepository.loadShared();
    EXPECT_TRUE(remembered.remembered);
    EXPECT_EQ(coordinator.historyStore().shared(), remembered.records);
    testing::refreshAllAndWait(coordinator);
    EXPECT_EQ(coordinator.historyStore().shared(), remembered.records);
}

// The same for a session another program staged: the application holds the session the
// clipboard service remembers for the file, one copy however many reloads find it unchanged.
TEST_F(SharedStateReadsTests, ASessionStagedByAnotherProgramIsHeldOnce)
{
    auto& coordinator = start();
    settle();
    std::vector<fs::path> urls;
    for (int index = 0; index < 2000; ++index) urls.push_back(items / ("item " + std::to_string(index)));
    services.clipboardService.stage(urls, TransferOperationMode::cut);
    testing::refreshAllAndWait(coordinator);
    ASSERT_EQ(coordinator.cutSession().count(), 2000u);

    const auto remembered = services.clipboardService.currentSharedSession();
    EXPECT_EQ(coordinator.cutSessionStore().shared(), remembered);
    // The mirror's copy is that one too.
    EXPECT_EQ(SharedStateBridge::readSharedSession().get(), remembered.get());
    testing::refreshAllAndWait(coordinator);
    EXPECT_EQ(coordinator.cutSessionStore().shared(), remembered);
}

// A change this program makes while a reload reads the files is newer than what that read: it
// stays, and the file is read again after. A session another program staged after that change and
// before the read is then what the application holds.
TEST_F(SharedStateReadsTests, AnotherProgramsStagingFoundByAReloadThatKeptItsOwnChangeIsReadAgain)
{
    auto& coordinator = start();
    settle();
    const auto a = (items / "a.txt").string();
    const auto b = (items / "b.txt").string();
    run(A::cutItems({a, b}));
    settle();
    ASSERT_EQ(coordinator.cutSession().count(), 2u);

    std::atomic<bool> reading{false};
    std::promise<void> goOn;
    const std::shared_future<void> told = goOn.get_future().share();
    const ScopedTestSeam<> readsLater(AppCoordinatorViewModel::beforeReadingChanges, [&reading, told] {
        if (!reading.exchange(true)) (void)told.wait_for(std::chrono::seconds(60));
    });
    NamedNotifier::post(QuorvexIdentifiers::NamedNotification::stateChanged());
    ASSERT_TRUE(testing::processEventsUntil([&] { return reading.load(); }));
    coordinator.cutSessionStore().removeItems({a});
    const auto other = (items / "other.txt").string();
    testing::inAnotherProgram([&] { (void)CutClipboardService(container).stageCut({other}); });
    goOn.set_value();

    EXPECT_TRUE(testing::processEventsUntil([&] { return coordinator.cutSession().itemPaths().contains(other); }))
        << coordinator.cutSession().count() << " staged";
    settle();
    EXPECT_EQ(coordinator.cutSession().itemPaths(), std::set<std::string>{other});
}

}  // namespace
}  // namespace quorvex
