// The built application started on state folders and runtime folders that hold damaged files,
// as a crash, a sync tool, an older version or a careless script leaves them.

#include "core/model/AppSettings.hpp"
#include "core/model/CutSession.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

const std::string application = testing::applicationExecutable();

// What is put in a state file's place.
struct Damage {
    const char* name;
    std::function<void(const fs::path& file, const std::string& wellFormed)> make;
};

const std::vector<Damage>& damages()
{
    static const std::vector<Damage> table{
        {"a FIFO", [](const fs::path& file, const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"a folder",
         [](const fs::path& file, const std::string& wellFormed) {
             fs::create_directory(file);
             testing::writeFile(file / "inside.json", wellFormed);
         }},
        {"a 100 MB file",
         [](const fs::path& file, const std::string&) {
             testing::writeFile(file, "[");
             fs::resize_file(file, 100 * 1024 * 1024);
         }},
        {"an array nested 100,000 levels deep",
         [](const fs::path& file, const std::string&) {
             testing::writeFile(file, std::string(100'000, '[') + std::string(100'000, ']'));
         }},
        {"a truncated copy",
         [](const fs::path& file, const std::string& wellFormed) {
             testing::writeFile(file, wellFormed.substr(0, wellFormed.size() / 2));
         }},
    };
    return table;
}

class DamagedStateEndToEndTests : public ::testing::Test {
protected:
    DamagedStateEndToEndTests() { testing::prepareProgramEnvironment(home_, session_); }

    struct StateFile {
        fs::path path;
        // What the file holds when it is whole.
        std::string wellFormed;
        // The history is read alone at start: its damaged file stays untouched in its place and
        // is set aside only before the next record is written.
        bool setAsideAtStart = true;
    };

    // The shared folder's files and the pasteboard mirrors in the runtime folder, every one the
    // application reads or replaces at start.
    [[nodiscard]] std::vector<StateFile> stateFiles() const
    {
        const auto container = SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
        const CutSession session{TransferOperationMode::cut, {CutItem("/home/user/report.pdf")}, Dates::now()};
        const auto mirror = [](std::string_view suffix) {
            return RuntimeDirectory::subfolder("pasteboards") /
                   RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(suffix));
        };
        const auto envelope = [](const Json& payload) {
            return JsonCoding::compact(Json{{"updatedAt", Dates::now()}, {"payload", payload}});
        };
        return {
            {container.settingsFileURL(), JsonCoding::pretty(Json(AppSettings{}))},
            {container.historyFileURL(), JsonCoding::pretty(Json::array()), false},
            {container.cutSessionFileURL(), JsonCoding::pretty(Json(session))},
            {container.authorizedFoldersFileURL(), JsonCoding::pretty(Json::array())},
            {mirror(SharedStateBridge::cutSessionSuffix), envelope(Json(session))},
            {mirror(SharedStateBridge::settingsSuffix), envelope(Json(AppSettings{}))},
            {mirror(SharedStateBridge::undoFlagSuffix), envelope(Json(true))},
            {mirror(SharedStateBridge::pendingCommandsSuffix), envelope(Json::array())},
        };
    }

    // The copies kept aside beside the file.
    [[nodiscard]] static std::vector<fs::path> keptAside(const fs::path& file)
    {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-"))
                kept.push_back(entry.path());
        return kept;
    }

    // Whether the running application takes a message on its socket.
    [[nodiscard]] bool answers() const
    {
        return ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
};

TEST_F(DamagedStateEndToEndTests, TheApplicationComesUpOverEveryDamagedFileAndKeepsItAside)
{
    // A first start makes the shared folder the files belong in.
    const auto comesUp = [&] {
        testing::ChildProcess program({application});
        EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
        return program.signalAndWait(SIGTERM);
    };
    ASSERT_TRUE(testing::endedOnSIGTERM(comesUp()));
    const auto files = stateFiles();

    // Each kind of damage in every file at once, one start per kind.
    for (const auto& damage : damages()) {
        SCOPED_TRACE(std::string("every file replaced by ") + damage.name);
        for (const auto& file : files) {
            fs::create_directories(file.path.parent_path());
            fs::remove_all(file.path);
            damage.make(file.path, file.wellFormed);
        }
        {
            testing::ChildProcess program({application});
            EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
            for (const auto& file : files) {
                if (!file.setAsideAtStart) continue;
                EXPECT_TRUE(testing::processEventsUntil([&] { return keptAside(file.path).size() == 1; },
                                                        std::chrono::seconds(60)))
                    << file.path.filename();
            }
            const int status = program.signalAndWait(SIGTERM);
            EXPECT_TRUE(testing::endedOnSIGTERM(status)) << status;
        }
        for (const auto& file : files) {
            if (file.setAsideAtStart) continue;
            EXPECT_TRUE(keptAside(file.path).empty()) << file.path.filename();
            EXPECT_TRUE(fs::exists(fs::symlink_status(file.path))) << file.path.filename();
        }
        for (const auto& file : files) {
            for (const auto& kept : keptAside(file.path)) fs::remove_all(kept);
            fs::remove_all(file.path);
        }
    }
}

}  // namespace
}  // namespace quorvex
