// A Services entry that changes something is on disk once its call is answered: the application
// ended before the entry's turn runs it at the next start, and in its turn it runs once, as the
// Services entry does (the staging's sound included).

#include "app/main/ServicesProviderCoordinator.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/shell/AppCoordinatorViewModel.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

class ServicesDurabilityTests : public testing::CoordinatorFixture {
protected:
    AppCoordinatorViewModel& started()
    {
        auto& coordinator = start();
        EXPECT_TRUE(testing::processEventsUntil([&] { return !coordinator.isReloading(); }));
        services = std::make_shared<AppServicesCoordinator>(coordinator);
        return coordinator;
    }
    [[nodiscard]] std::vector<std::string> stagedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& item : coordinator->cutSession().items) paths.push_back(item.path);
        return paths;
    }
    [[nodiscard]] static bool isEmptyFolder(const fs::path& folder) { return fs::is_empty(folder); }

    std::shared_ptr<AppServicesCoordinator> services;
};

TEST_F(ServicesDurabilityTests, EachEntryIsQueuedOnDiskWhenAnsweredAndRunsOnceInItsTurn)
{
    const auto work = makeFolder("work");
    const auto item = work / "item.txt";
    testing::writeFile(item, "item");
    const auto made = makeFolder("made");

    struct Entry {
        std::string name;
        std::function<void(AppServicesCoordinator&)> call;
        std::function<bool()> done;
    };
    const std::vector<Entry> entries{
        {"cut", [&](auto& s) { s.stageCutFromService({item}); },
         [&] { return stagedPaths() == std::vector{item.string()} && !fakes.sounds.played.empty(); }},
        {"copy", [&](auto& s) { s.stageCopyFromService({item}, true); },
         [&] { return coordinator->cutSession().mode == TransferOperationMode::copy && !fakes.sounds.played.empty(); }},
        {"new file", [&](auto& s) { s.createDefaultFileFromService(made); }, [&] { return !isEmptyFolder(made); }},
        {"new folder", [&](auto& s) { s.createNewFolderFromService(work); },
         [&] { return fs::is_directory(work / "Made by services"); }},
        {"permanent delete", [&](auto& s) { s.permanentDeleteFromService({item}); }, [&] { return !fs::exists(item); }},
    };
    started();
    fakes.prompts.textAlertAnswers = {"Made by services"};
    // The delete confirmed (its first button keeps everything).
    fakes.prompts.alertAnswers = {firstButtonReturn + 1};
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        fakes.sounds.played.clear();
        entry.call(*services);
        // Answered: no turn of the loop has run it yet, and a kill now would lose nothing.
        EXPECT_EQ(testing::queuedCommandFiles(container), 1u);
        EXPECT_TRUE(testing::processEventsUntil([&] { return entry.done(); }));
        EXPECT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 0; }));
    }
    EXPECT_EQ(fakes.prompts.textAlerts.size(), 1u);
    EXPECT_EQ(fakes.prompts.alerts.size(), 1u);
}

TEST_F(ServicesDurabilityTests, AnAnsweredCutRunsAfterARestartThatCameBeforeItsTurn)
{
    const auto x = makeFolder("work") / "x.txt";
    const auto y = x.parent_path() / "y.txt";
    testing::writeFile(x, "x");
    testing::writeFile(y, "y");
    started();
    services->stageCutFromService({x});
    ASSERT_TRUE(testing::processEventsUntil([&] { return stagedPaths() == std::vector{x.string()}; }));

    // Answered, then the application ends before the cut's turn.
    services->stageCutFromService({y});
    services.reset();
    coordinator.reset();

    started();
    EXPECT_TRUE(testing::processEventsUntil([&] { return stagedPaths() == std::vector{y.string()}; }))
        << "staged: " << (stagedPaths().empty() ? std::string("nothing") : stagedPaths().front());
    EXPECT_TRUE(testing::processEventsUntil([&] { return testing::queuedCommandFiles(container) == 0; }));
}

}  // namespace
}  // namespace quorvex
