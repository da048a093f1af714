// The real application killed at a write of its own state while it takes commands, by every way a
// command arrives: after a restart each command it received runs exactly once, in the order it
// came, and Undo reverts the last operation the user saw or refuses.

#include "core/sharedstate/CommandQueue.hpp"
#include "core/sharedstate/CommandURLCodec.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "core/transfer/CutClipboardService.hpp"
#include "platform/ApplicationInstance.hpp"
#include "platform/FileURIs.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ApplicationEnvironment.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include "app/integration/ServicesProviderBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using A = FinderCommandAction;

const std::string application = testing::applicationExecutable();

// A write the application makes, by the name the child is told to be killed at: a file's own name,
// or its folder's for a file named after its command (the queue).
std::string writeName(const fs::path& file)
{
    return file.parent_path().filename() == "commands" ? "commands" : file.filename().string();
}

// Where the child ends itself: the `occurrence`th write of `name`, just before or just after it is
// put in place.
struct KillPoint {
    std::string name;
    int occurrence = 0;
    std::string phase;
};

class StateWriteKillTests : public ::testing::Test {
protected:
    StateWriteKillTests()
    {
        testing::prepareProgramEnvironment(home_, session_);
        // The sound library's cache, a file of 32 MB that only some volumes keep sparse, stays off
        // the volume a walk puts the home on: a FAT volume of that size would be full.
        home_.environment().set("XDG_CACHE_HOME", (home_.runtimeDirectory().parent_path() / "cache").string());
        qDBusRegisterMetaType<QByteArrayList>();
    }

    // One command of the scenario: what it changes, its delivery (true with a receipt) and, for
    // one with an id, the id the record of commands run knows it by.
    struct Step {
        enum class Kind { toggle, cut, newFile };
        Kind kind;
        fs::path target;
        std::function<bool()> deliver;
        std::optional<Uuid> id;
    };

    enum class Way { commandFile, socketURL, mirror, services };
    static constexpr Way allWays[] = {Way::commandFile, Way::socketURL, Way::mirror, Way::services};
    static const char* nameOf(Way way)
    {
        switch (way) {
        case Way::commandFile: return "command file";
        case Way::socketURL: return "link through the running instance's socket";
        case Way::mirror: return "mirror with a wake link";
        case Way::services: return "Services call";
        }
        return "";
    }

    [[nodiscard]] SharedContainerStore container() const
    {
        return SharedContainerStore::live(QuorvexIdentifiers::resolvedAppGroupIdentifier());
    }

    [[nodiscard]] bool answers() const
    {
        return ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
    }

    // The program owns its name on the session bus.
    [[nodiscard]] bool servicesAnswer() const
    {
        return session_.waitForName(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()));
    }

    [[nodiscard]] std::vector<std::string> favourites() const
    {
        std::vector<std::string> paths;
        for (const auto& favourite : SettingsRepository(container()).load(false).favoriteDestinations)
            paths.push_back(favourite.path);
        return paths;
    }

    [[nodiscard]] std::set<std::string> staged() const
    {
        return CutClipboardService(container()).currentSession().itemPaths();
    }

    static long entries(const fs::path& folder)
    {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    }

    bool deliver(Way way, const PendingFinderCommand& command) const
    {
        switch (way) {
        case Way::commandFile: {
            const auto store = container();
            testing::writeFile(store.commandsDirectoryURL() / CommandQueueRepository::fileName(command),
                               JsonCoding::pretty(Json(command)));
            // The extension's wake; the file waits for the next start should it find no one.
            (void)ApplicationInstance::send(ipc_, {FinderCommandURLCodec::processQueueURL()});
            return true;
        }
        case Way::socketURL: return ApplicationInstance::send(ipc_, {*FinderCommandURLCodec::encode(command)});
        case Way::mirror:
            SharedStateBridge::enqueueCommand(command);
            (void)ApplicationInstance::send(ipc_, {FinderCommandURLCodec::makeMailboxWakeURL(command.id)});
            return true;
        case Way::services: break;
        }
        return false;
    }

    bool callServices(const char* method, const fs::path& item) const
    {
        auto message = QDBusMessage::createMethodCall(QString::fromStdString(QuorvexIdentifiers::appBundleIdentifier()),
                                                      QString::fromLatin1(ServicesBusObject::objectPath),
                                                      QString::fromLatin1(ServicesBusObject::interfaceName),
                                                      QString::fromLatin1(method));
        message << QString::fromStdString(FileURIs::fromPath(item) + "\r\n") << QVariant::fromValue(QByteArrayList())
                << QString();
        return session_.connection().call(message).type() == QDBusMessage::ReplyMessage;
    }

    // Toggles of two favourites, a cut and two new files, in an order each way can tell: run
    // twice a toggle takes its favourite away again and a new file makes two; the Services, which
    // toggle nothing, cut twice instead.
    std::vector<Step> scenario(Way way)
    {
        using K = Step::Kind;
        const auto cutX = runFolder() / "cut X.txt";
        const auto cutY = runFolder() / "cut Y.txt";
        testing::writeFile(cutX, "x");
        testing::writeFile(cutY, "y");
        const auto newFile1 = makeFolder("new file 1");
        const auto newFile2 = makeFolder("new file 2");
        if (way == Way::services) {
            const auto call = [this](const char* method, const fs::path& item) {
                return [this, method, item] { return callServices(method, item); };
            };
            return {
                {K::cut, cutX, call("cutSelectedItems", cutX)},
                {K::newFile, newFile1, call("createNewFileInSelectedItem", newFile1)},
                {K::cut, cutY, call("cutSelectedItems", cutY)},
                {K::newFile, newFile2, call("createNewFileInSelectedItem", newFile2)},
            };
        }
        const auto templateId = AppSettings{}.templates.front().id;
        const auto step = [way, this](K kind, const fs::path& target, FinderCommandAction action) {
            const PendingFinderCommand command(std::move(action));
            return Step{kind, target, [way, this, command] { return deliver(way, command); }, command.id};
        };
        const auto favouriteA = makeFolder("favourite A");
        const auto favouriteB = makeFolder("favourite B");
        return {
            step(K::toggle, favouriteA, A::toggleFavoriteDestination(favouriteA.string())),
            step(K::cut, cutX, A::cutItems({cutX.string()})),
            step(K::newFile, newFile1, A::createNewFile(newFile1.string(), templateId)),
            step(K::toggle, favouriteB, A::toggleFavoriteDestination(favouriteB.string())),
            step(K::newFile, newFile2, A::createNewFile(newFile2.string(), templateId)),
        };
    }

    // What the state shows once the steps marked run, each once and in order, on top of the
    // favourites there were before.
    struct Outcome {
        std::vector<std::string> favourites;
        std::set<std::string> staged;
        std::map<fs::path, long> newFiles;
        bool operator==(const Outcome&) const = default;
    };
    static Outcome outcomeOf(const std::vector<Step>& steps, const std::vector<bool>& run,
                             std::vector<std::string> favourites, std::set<std::string> staged)
    {
        Outcome outcome{std::move(favourites), std::move(staged), {}};
        for (std::size_t index = 0; index < steps.size(); ++index) {
            const auto& step = steps[index];
            if (step.kind == Step::Kind::newFile) outcome.newFiles[step.target] = run[index] ? 1 : 0;
            if (!run[index]) continue;
            if (step.kind == Step::Kind::toggle) outcome.favourites.push_back(step.target.string());
            if (step.kind == Step::Kind::cut) outcome.staged = {step.target.string()};
        }
        return outcome;
    }
    [[nodiscard]] Outcome shown(const std::vector<Step>& steps) const
    {
        Outcome outcome{favourites(), staged(), {}};
        for (const auto& step : steps)
            if (step.kind == Step::Kind::newFile) outcome.newFiles[step.target] = entries(step.target);
        return outcome;
    }
    static std::string describe(const Outcome& outcome)
    {
        std::ostringstream text;
        text << ::testing::PrintToString(outcome.favourites) << " " << ::testing::PrintToString(outcome.staged);
        for (const auto& [folder, count] : outcome.newFiles) text << " " << folder.filename() << ": " << count;
        return text.str();
    }

    // Each walk's items and state in a folder of its own: no volume sees the names of every walk in
    // one folder (a FAT server's cost grows with the square of a folder's names).
    [[nodiscard]] fs::path runFolder() const { return home_.home() / ("run " + std::to_string(runs_)); }
    fs::path makeFolder(const std::string& name) const
    {
        const auto folder = runFolder() / (name + " " + std::to_string(runs_));
        fs::create_directories(folder);
        return folder;
    }

    // Delivers the steps to a running program one after the other, each waited for until it shows
    // or the program died; the step it died on, if any.
    enum class Delivery { notYet, answered, unanswered };
    std::optional<std::size_t> deliverUntilDeath(const std::vector<Step>& steps, const std::function<bool()>& died,
                                                 std::vector<Delivery>& deliveries) const
    {
        std::vector<bool> run(steps.size(), false);
        const auto before = shown(steps);
        for (std::size_t index = 0; index < steps.size(); ++index) {
            if (died()) return index;
            deliveries[index] = steps[index].deliver() ? Delivery::answered : Delivery::unanswered;
            run[index] = true;
            const auto expected = outcomeOf(steps, run, before.favourites, before.staged);
            if (!testing::processEventsUntil([&] { return died() || shown(steps) == expected; },
                                             std::chrono::seconds(60)))
                ADD_FAILURE() << "step " << index << " never showed: " << describe(shown(steps));
            if (died()) return shown(steps) == expected ? std::nullopt : std::optional(index);
        }
        return std::nullopt;
    }

    // Whether the step's command is recorded run: by its id; for a Services call, whose caller never
    // learns the id of the command it became, by a queued command of the step recorded run.
    [[nodiscard]] bool knownRun(const Step& step) const
    {
        const CommandQueueRepository queue(container());
        const auto executed = queue.executedIds();
        if (step.id) return executed.contains(*step.id);
        const auto names = [&](const FinderCommandAction& action) {
            const auto target = step.target.string();
            if (const auto* cut = action.as<A::CutItems>()) return cut->paths == std::vector{target};
            if (const auto* file = action.as<A::CreateNewFile>()) return file->directoryPath == target;
            return false;
        };
        const auto queued = queue.drain().commands;
        return std::any_of(queued.begin(), queued.end(), [&](const CommandQueueRepository::Queued& command) {
            return executed.contains(command.command.id) && names(command.command.action);
        });
    }

    struct Writes {
        // The times each file was written, the start's writes included.
        std::map<std::string, int> seen;
        // Those made from the first delivery on.
        std::vector<KillPoint> points;
    };
    Writes walk(Way way, const std::optional<KillPoint>& point)
    {
        ++runs_;
        // A walk as a session of its own: its items, its state and its runtime folder (with the
        // mirror) are those of no other walk.
        fs::create_directories(runFolder());
        home_.environment().set("XDG_DATA_HOME", (runFolder() / "data").string());
        const auto runtime = home_.runtimeDirectory() / ("run " + std::to_string(runs_));
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        home_.environment().set("XDG_RUNTIME_DIR", runtime.string());
        // Gone when the walk ends, after its programs: a small volume would fill with every walk's
        // folders (an exFAT volume of 32 MB did after 178).
        const struct RemovedAtEnd {
            fs::path folder;
            fs::path runtime;
            ~RemovedAtEnd()
            {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
                fs::remove_all(runtime, ignored);
            }
        } removed{runFolder(), runtime};
        const auto steps = scenario(way);
        const auto before = shown(steps);
        const auto trace = home_.root() / ("writes " + std::to_string(runs_));
        std::vector<Delivery> deliveries(steps.size(), Delivery::notYet);
        std::size_t traceMark = 0;
        std::optional<std::size_t> diedOn;
        {
            std::optional<int> ended;
            testing::ChildProcess program({fs::read_symlink("/proc/self/exe").string(), "--application-killed-at-write",
                                           point ? point->name : "-", std::to_string(point ? point->occurrence : 0),
                                           point ? point->phase : "before"},
                                          {}, trace.string());
            const auto died = [&] {
                if (!ended) ended = program.poll();
                return ended.has_value();
            };
            EXPECT_TRUE(testing::processEventsUntil([&] { return died() || answers(); }, std::chrono::seconds(60)));
            EXPECT_TRUE(way != Way::services || servicesAnswer());
            traceMark = fs::file_size(trace);
            diedOn = deliverUntilDeath(steps, died, deliveries);
            // A write made on the way out is reached by the quit the user makes.
            if (!died()) ended = program.signalAndWait(SIGTERM);
            const bool killed = ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL;
            if (point && !killed) std::cout << "not reached in this run" << std::endl;
            EXPECT_TRUE(killed || (ended && testing::endedOnSIGTERM(*ended))) << (ended ? *ended : -1);
        }
        Writes writes;
        {
            const auto told = testing::readFile(trace);
            constexpr std::string_view committing = "before ";
            for (std::size_t at = 0, end = 0; at < told.size(); at = end + 1) {
                end = std::min(told.find('\n', at), told.size());
                if (told.compare(at, committing.size(), committing) != 0) continue;
                const auto name = writeName(told.substr(at + committing.size(), end - at - committing.size()));
                const int occurrence = ++writes.seen[name];
                if (at >= traceMark) writes.points.push_back({name, occurrence, ""});
            }
        }
        // Steps that may have run or not, but never twice: the command the kill cut short when it was
        // known to have run before it did (it is not run again), and a call without an id that got
        // no answer (its caller cannot tell, and does not call again).
        std::vector<std::size_t> eitherWay;
        if (diedOn && knownRun(steps[*diedOn])) eitherWay.push_back(*diedOn);
        for (std::size_t index = 0; index < steps.size(); ++index)
            if (!steps[index].id && deliveries[index] == Delivery::unanswered) eitherWay.push_back(index);

        // The next start, as the user makes it: every received command runs there, once; what was
        // not delivered, or with an id got no receipt, its sender delivers now.
        testing::ChildProcess restarted({application});
        EXPECT_TRUE(testing::processEventsUntil([&] { return answers(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(way != Way::services || servicesAnswer());
        for (std::size_t index = 0; index < steps.size(); ++index) {
            const bool again =
                deliveries[index] == Delivery::notYet || (deliveries[index] == Delivery::unanswered && steps[index].id);
            EXPECT_TRUE(!again || steps[index].deliver()) << "step " << index;
        }
        std::vector<Outcome> allowed;
        for (std::size_t subset = 0; subset < (std::size_t{1} << eitherWay.size()); ++subset) {
            std::vector<bool> run(steps.size(), true);
            for (std::size_t bit = 0; bit < eitherWay.size(); ++bit)
                if ((subset >> bit) & 1) run[eitherWay[bit]] = false;
            allowed.push_back(outcomeOf(steps, run, before.favourites, before.staged));
        }
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return std::find(allowed.begin(), allowed.end(), shown(steps)) != allowed.end() &&
                   testing::queuedCommandFiles(container()) == 0;
        })) << describe(shown(steps))
            << " instead of " << describe(allowed.front());

        // Undo takes back the last new file, or refuses: never the one before it.
        const auto atUndo = shown(steps);
        const PendingFinderCommand undo(A::undoLastMove());
        EXPECT_TRUE(deliver(Way::socketURL, undo));
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return CommandQueueRepository(container()).executedIds().contains(undo.id); }));
        EXPECT_TRUE(answers());
        const auto afterUndo = shown(steps);
        bool last = true;
        for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
            if (step->kind != Step::Kind::newFile || atUndo.newFiles.at(step->target) == 0) continue;
            EXPECT_EQ(afterUndo.newFiles.at(step->target), last ? afterUndo.newFiles.at(step->target) : 1)
                << "an older operation undone: " << step->target;
            last = false;
        }
        EXPECT_TRUE(testing::endedOnSIGTERM(restarted.signalAndWait(SIGTERM)));
        return writes;
    }

    testing::PrivateBus session_;
    testing::IsolatedHome home_;
    std::string ipc_ = QuorvexIdentifiers::ipcNamespace();
    const ScopedPasteboardStore mirror_{std::make_shared<RuntimeFolderPasteboardStore>()};
    int runs_ = 0;
};

// Every write the application makes while it takes the commands, found by a run that is not
// killed, × a kill just before and just after it is put in place × every way a command arrives.
// QUORVEX_FULL_WALK=1 (bench/intake_attack.sh) walks every point of every way. Here a quarter of
// the points of every way.
TEST_F(StateWriteKillTests, EachReceivedCommandRunsOnceInOrderAfterAKillAtAnyStateWrite)
{
    const bool full = std::getenv("QUORVEX_FULL_WALK") != nullptr;
    std::size_t walked = 0;
    std::vector<std::string> failed;
    for (const auto way : allWays) {
        SCOPED_TRACE(nameOf(way));
        std::vector<KillPoint> points;
        for (const auto& write : walk(way, std::nullopt).points)
            for (const char* at : {"before", "after"}) points.push_back({write.name, write.occurrence, at});
        std::cout << nameOf(way) << ": " << points.size() << " points" << std::endl;
        for (std::size_t index = 0; index < points.size(); ++index) {
            if (!full && (index + static_cast<std::size_t>(way)) % 4 != 0) continue;
            const auto& point = points[index];
            SCOPED_TRACE("killed " + point.phase + " write " + std::to_string(point.occurrence) + " of " + point.name);
            const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            const int reportedBefore = result->total_part_count();
            (void)walk(way, point);
            ++walked;
            if (result->total_part_count() > reportedBefore)
                failed.push_back(std::string(nameOf(way)) + ": " + point.name + " #" +
                                 std::to_string(point.occurrence) + " " + point.phase);
        }
    }
    std::cout << walked << " points walked, " << failed.size() << " failed" << std::endl;
    for (const auto& point : failed) std::cout << "  failed: " << point << std::endl;
}

// A command taken from a link or the mirror and killed before the record of the commands run names
// it was lost: it is on disk from the moment it is taken, and the next start runs it, once.
TEST_F(StateWriteKillTests, ACommandTakenByLinkOrMirrorOutlivesAKillBeforeItIsRecordedRun)
{
    for (const auto way : {Way::socketURL, Way::mirror}) {
        SCOPED_TRACE(nameOf(way));
        const auto writes = walk(way, std::nullopt).points;
        const auto record = std::find_if(writes.begin(), writes.end(),
                                         [](const KillPoint& write) { return write.name == "executed_commands.json"; });
        ASSERT_NE(record, writes.end());
        (void)walk(way, KillPoint{record->name, record->occurrence, "before"});
    }
}

}  // namespace
}  // namespace quorvex
