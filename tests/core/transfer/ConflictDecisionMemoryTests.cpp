/*
 * Resolves name clashes between a source item and a destination folder and compares each answer
 * with the expected one. The fixture makes real files and folders with fixed modification times;
 * resolving leaves them where they are, so one clash can be put to the memory repeatedly.
 * ScriptedUser stands for the person asked and records the prompts, which shows whether a question
 * was needed at all. Answers given for all stay in the fixture's memory object, so the order of
 * calls within a test matters. The last two tests share that object among threads.
 */
#include "core/transfer/ConflictDecisionMemory.hpp"

#include "tests/support/Eventually.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

namespace quorvex {

// GoogleTest finds this through the namespace of the argument's type, so it has to stand in
// quorvex itself. Inside the unnamed namespace below it would not be found, and failures would not
// show these words.
static void PrintTo(const TargetConflictResolution& resolution, std::ostream* out)
{
    if (const auto* proceed = resolution.as<TargetConflictResolution::Proceed>())
        *out << "proceed(" << proceed->url << (proceed->wasRenamed ? ", renamed" : "")
             << (proceed->trashExistingFirst ? ", trash first" : "") << ")";
    else if (const auto* merge = resolution.as<TargetConflictResolution::MergeDirectory>())
        *out << "merge(" << merge->url << ")";
    else *out << (resolution.is<TargetConflictResolution::Skip>() ? "skip" : "cancel");
}

namespace {

namespace fs = std::filesystem;
using Strategy = ConflictResolutionStrategy;
using Decision = TransferConflictDecision;
using testing::TemporaryFolder;

enum class Kind { file, folder };

// A user who answers every question from a script and remembers what was asked.
class ScriptedUser {
public:
    explicit ScriptedUser(std::function<TransferConflictResponse(const TransferConflictPrompt&)> answer)
        : answer_(std::move(answer))
    {
    }
    ScriptedUser(Decision decision, bool applyToAll = false)
        : ScriptedUser([=](const TransferConflictPrompt&) {
              return TransferConflictResponse{decision, applyToAll};
          })
    {
    }

    // The handler points back to this object, which must outlive it and the threads that call it.
    TransferConflictPromptHandler handler()
    {
        return [this](const TransferConflictPrompt& prompt) {
            {
                // Guards the list alone and is released before answer_ runs. Held any longer it
                // would itself keep questions apart, and the test for one open question at a time
                // would pass whatever the memory did.
                std::lock_guard guard(lock_);
                prompts_.push_back(prompt);
            }
            return answer_(prompt);
        };
    }
    [[nodiscard]] std::vector<TransferConflictPrompt> prompts() const
    {
        std::lock_guard guard(lock_);
        return prompts_;
    }
    [[nodiscard]] std::size_t questions() const { return prompts().size(); }

private:
    std::function<TransferConflictResponse(const TransferConflictPrompt&)> answer_;
    mutable std::mutex lock_;
    std::vector<TransferConflictPrompt> prompts_;
};

class ConflictDecisionMemoryTest : public ::testing::Test {
protected:
    ConflictDecisionMemoryTest()
    {
        fs::create_directories(source);
        fs::create_directories(destination);
    }

    // An item with a modification time `offsetSeconds` after a fixed moment.
    static fs::path make(const fs::path& path, Kind kind, int offsetSeconds = 0, std::string_view contents = "bytes")
    {
        if (kind == Kind::folder) fs::create_directories(path);
        else testing::writeFile(path, contents);
        // Set after the contents, since writing them changes the modification time.
        const timespec when{1'700'000'000 + offsetSeconds, 0};
        const timespec times[2] = {when, when};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return path;
    }

    // A clash of source/name with destination/name.
    fs::path clash(const std::string& name, Kind sourceKind, Kind targetKind, int sourceNewerBy = 0,
                   bool sameSize = true)
    {
        // The target gets the fixed moment and the source an offset from it, so sourceNewerBy is
        // the difference in seconds, negative for an older source. "bytes" and "more bytes" are 5
        // and 10 bytes long; for a source folder sameSize has no effect.
        make(destination / name, targetKind, 0);
        return make(source / name, sourceKind, sourceNewerBy, sameSize ? "bytes" : "more bytes");
    }

    // The 3 is the number of remaining items a prompt would report. The mode matters when the item
    // already lies in destination: a copy is then renamed, a move is a clash.
    TargetConflictResolution resolve(const fs::path& item, Strategy strategy,
                                     const TransferConflictPromptHandler& handler = {},
                                     TransferOperationMode mode = TransferOperationMode::cut)
    {
        return memory.resolve(item, destination, mode, strategy, 3, handler);
    }

    // The two flags of proceed are wasRenamed and trashExistingFirst, in that order; a free target
    // needs neither.
    TargetConflictResolution placeNew(const std::string& name) const
    {
        return TargetConflictResolution::proceed(destination / name, false, false);
    }
    TargetConflictResolution replace(const std::string& name) const
    {
        return TargetConflictResolution::proceed(destination / name, false, true);
    }
    TargetConflictResolution merge(const std::string& name) const
    {
        return TargetConflictResolution::mergeDirectory(destination / name);
    }
    TargetConflictResolution renamed(const std::string& name) const
    {
        return TargetConflictResolution::proceed(destination / name, true, false);
    }

    // Must stay declared before source and destination, which are built from it.
    TemporaryFolder folder;
    fs::path source = folder / "source";
    fs::path destination = folder / "destination";
    // GoogleTest makes a new fixture for each test, so answers remembered in one do not reach the
    // next.
    ConflictDecisionMemory memory;
};

// Renamed answers of the clash "data.txt": a file keeps its extension, a folder has none.
constexpr auto renamedFile = "data (2).txt";
constexpr auto renamedFolder = "data.txt (2)";

// Names the expected outcomes for the tables. The resolutions themselves contain paths in the
// fixture's temporary folder, so answer() builds them while a test runs.
enum class Answer { replace, merge, skip, cancel, renameFile, renameFolder };

struct Pair {
    const char* name;
    Kind source;
    Kind target;
    int sourceNewerBy;
    bool sameSize;
};

// With a tolerance of 2 s, times 10 s apart count as newer or older and times 1 s apart as equal.
const Pair newerFile{"newer file", Kind::file, Kind::file, 10, true};
const Pair olderFile{"older file", Kind::file, Kind::file, -10, true};
const Pair equalFile{"file equal within 2 s, same size", Kind::file, Kind::file, 1, true};
const Pair equalFileOtherSize{"file equal within 2 s, other size", Kind::file, Kind::file, -1, false};
const Pair newerFolder{"newer folder", Kind::folder, Kind::folder, 10, true};
const Pair olderFolder{"older folder", Kind::folder, Kind::folder, -10, true};
const Pair fileOnFolder{"newer file onto folder", Kind::file, Kind::folder, 10, true};
const Pair folderOnFile{"newer folder onto file", Kind::folder, Kind::file, 10, true};

class ConflictDecisionMemoryStrategyTest : public ConflictDecisionMemoryTest {
public:
    TargetConflictResolution answer(Answer answer) const
    {
        switch (answer) {
        case Answer::replace: return replace("data.txt");
        case Answer::merge: return merge("data.txt");
        case Answer::skip: return TargetConflictResolution::skip();
        case Answer::cancel: return TargetConflictResolution::cancel();
        case Answer::renameFile: return renamed(renamedFile);
        case Answer::renameFolder: return renamed(renamedFolder);
        }
        return TargetConflictResolution::cancel();
    }

    // A fresh clash for every case.
    TargetConflictResolution resolvePair(const Pair& pair, Strategy strategy,
                                         const TransferConflictPromptHandler& handler = {})
    {
        // Both sides are removed because the kinds change between cases: create_directories cannot
        // make a folder where a file lies.
        fs::remove_all(source / "data.txt");
        fs::remove_all(destination / "data.txt");
        return resolve(clash("data.txt", pair.source, pair.target, pair.sourceNewerBy, pair.sameSize), strategy,
                       handler);
    }
};

// Under replaceIfNewer equal times lead to a skip only if the sizes agree too: a source 1 s older
// but of another size still replaces the target. Folders are merged, and a file against a folder
// is skipped even when the source is newer. For autoRename the source's kind shapes the name, so a
// file onto a folder gives "data (2).txt" and a folder onto a file "data.txt (2)".
TEST_F(ConflictDecisionMemoryStrategyTest, EachStrategySettlesEveryKindOfClashWithoutAsking)
{
    using enum Answer;
    // Inside this body replace and merge are the enumerators: brought in at block scope, they hide
    // the fixture's functions of the same names.
    const struct {
        Pair pair;
        Answer replaceIfNewer, autoRename, skip, replaceWithTrash;
    } cases[] = {
        {newerFile, replace, renameFile, Answer::skip, replace},
        {olderFile, Answer::skip, renameFile, Answer::skip, replace},
        {equalFile, Answer::skip, renameFile, Answer::skip, replace},
        {equalFileOtherSize, replace, renameFile, Answer::skip, replace},
        // Dates are never compared between folders.
        {newerFolder, merge, renameFolder, Answer::skip, replace},
        {olderFolder, merge, renameFolder, Answer::skip, replace},
        {fileOnFolder, Answer::skip, renameFile, Answer::skip, replace},
        {folderOnFile, Answer::skip, renameFolder, Answer::skip, replace},
    };
    // A question would be answered with a cancel, which no row expects, so asking would show in
    // the result as well as in the count.
    ScriptedUser user(Decision::cancelTransfer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pair.name);
        EXPECT_EQ(resolvePair(c.pair, Strategy::replaceIfNewer, user.handler()), answer(c.replaceIfNewer));
        EXPECT_EQ(resolvePair(c.pair, Strategy::autoRename, user.handler()), answer(c.autoRename));
        EXPECT_EQ(resolvePair(c.pair, Strategy::skip, user.handler()), answer(c.skip));
        EXPECT_EQ(resolvePair(c.pair, Strategy::replaceWithTrash, user.handler()), answer(c.replaceWithTrash));
    }
    EXPECT_EQ(user.questions(), 0U);
}

// A decision that does not suit the clash is turned into one that does: mergeFolders on two files
// replaces the target, and replaceIfNewer on two folders merges them, whatever their dates.
TEST_F(ConflictDecisionMemoryStrategyTest, AskMapsTheUsersAnswerByKindOfClash)
{
    using enum Answer;
    const struct {
        Decision decision;
        Answer folders, newer, older;
    } cases[] = {
        {Decision::mergeFolders, merge, replace, replace},
        {Decision::replaceWithTrash, replace, replace, replace},
        {Decision::replaceIfNewer, merge, replace, Answer::skip},
        {Decision::autoRename, renameFolder, renameFile, renameFile},
        {Decision::skip, Answer::skip, Answer::skip, Answer::skip},
        {Decision::cancelTransfer, cancel, cancel, cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.decision));
        ScriptedUser user(c.decision);
        EXPECT_EQ(resolvePair(newerFolder, Strategy::ask, user.handler()), answer(c.folders));
        EXPECT_EQ(resolvePair(newerFile, Strategy::ask, user.handler()), answer(c.newer));
        EXPECT_EQ(resolvePair(olderFile, Strategy::ask, user.handler()), answer(c.older));
        EXPECT_EQ(user.questions(), 3U);
    }
}

TEST_F(ConflictDecisionMemoryTest, AFreeTargetIsTakenUnderEveryStrategyWithoutAQuestion)
{
    const auto item = make(source / "fresh.txt", Kind::file);
    ScriptedUser user(Decision::skip);
    for (const auto strategy : allCases<Strategy>())
        for (const auto mode : allCases<TransferOperationMode>())
            EXPECT_EQ(resolve(item, strategy, user.handler(), mode), placeNew("fresh.txt")) << rawValue(strategy);
    EXPECT_EQ(user.questions(), 0U);
}

// Such a copy would clash with itself, so even skip gives way to a new name. Comparing the folders
// ignores "." and a trailing slash, but the result is built on the destination as it was passed:
// fs::path compares element by element, so "destination/./a (2).txt" does not equal the shortened
// form.
TEST_F(ConflictDecisionMemoryTest, CopyingIntoItsOwnFolderMakesADuplicateWhateverTheStrategy)
{
    const auto item = make(destination / "a.txt", Kind::file);
    ScriptedUser user(Decision::skip);
    for (const auto strategy : allCases<Strategy>())
        EXPECT_EQ(resolve(item, strategy, user.handler(), TransferOperationMode::copy), renamed("a (2).txt"))
            << rawValue(strategy);
    // The destination given unstandardized is still the same folder.
    EXPECT_EQ(memory.resolve(item, destination / "." / "", TransferOperationMode::copy, Strategy::skip, 0, {}),
              TargetConflictResolution::proceed(destination / "." / "" / "a (2).txt", true, false));
    EXPECT_EQ(user.questions(), 0U);

    // Moving into its own folder is an ordinary clash.
    EXPECT_EQ(resolve(item, Strategy::skip, user.handler(), TransferOperationMode::cut),
              TargetConflictResolution::skip());
    // The one question of this test: under ask, a move onto itself is put to the user, where the
    // copies above were settled without.
    EXPECT_EQ(resolve(item, Strategy::ask, user.handler(), TransferOperationMode::cut),
              TargetConflictResolution::skip());
    EXPECT_EQ(user.questions(), 1U);
}

TEST_F(ConflictDecisionMemoryTest, ThePromptDescribesBothSidesOfTheClash)
{
    const auto item = clash("report.pdf", Kind::file, Kind::file, 10);
    ScriptedUser user(Decision::skip);
    (void)memory.resolve(item, destination, TransferOperationMode::copy, Strategy::ask, 7, user.handler());

    ASSERT_EQ(user.questions(), 1U);
    const auto prompt = user.prompts().front();
    EXPECT_EQ(prompt.source(), ConflictItemMetadata::inspect(item));
    EXPECT_EQ(prompt.destination(), ConflictItemMetadata::inspect(destination / "report.pdf"));
    EXPECT_EQ(prompt.mode(), TransferOperationMode::copy);
    EXPECT_EQ(prompt.remainingCount(), 7);
    EXPECT_EQ(prompt.comparisonHint(), ConflictComparisonHint::sourceNewer);
}

// One answer is kept for folder against folder and another for the other clashes. Remembering one
// leaves the other as it is.
TEST_F(ConflictDecisionMemoryTest, AnAnswerForAllCoversOnlyClashesOfItsKind)
{
    const auto file1 = clash("one.txt", Kind::file, Kind::file);
    const auto file2 = clash("two.txt", Kind::file, Kind::file);
    const auto fileOnFolder = clash("three", Kind::file, Kind::folder);
    const auto folder1 = clash("Photos", Kind::folder, Kind::folder);
    const auto folder2 = clash("Music", Kind::folder, Kind::folder);

    ScriptedUser skipAll(Decision::skip, true);
    EXPECT_EQ(resolve(file1, Strategy::ask, skipAll.handler()), TargetConflictResolution::skip());
    EXPECT_EQ(resolve(file2, Strategy::ask, skipAll.handler()), TargetConflictResolution::skip());
    // A file against a folder is not folder-against-folder: the file answer holds.
    EXPECT_EQ(resolve(fileOnFolder, Strategy::ask, skipAll.handler()), TargetConflictResolution::skip());
    EXPECT_EQ(skipAll.questions(), 1U);

    // Folder clashes are still asked about, and remembered on their own.
    ScriptedUser mergeAll(Decision::mergeFolders, true);
    EXPECT_EQ(resolve(folder1, Strategy::ask, mergeAll.handler()), merge("Photos"));
    EXPECT_EQ(resolve(folder2, Strategy::ask, mergeAll.handler()), merge("Music"));
    EXPECT_EQ(mergeAll.questions(), 1U);
    // If asked, mergeAll would have the file replaced. The skip shows that the earlier answer for
    // files is still in force after the one for folders.
    EXPECT_EQ(resolve(file2, Strategy::ask, mergeAll.handler()), TargetConflictResolution::skip());
    EXPECT_EQ(mergeAll.questions(), 1U);

    // Remembered answers are for `ask` only.
    EXPECT_EQ(resolve(file1, Strategy::replaceWithTrash), replace("one.txt"));
}

// What is remembered is the decision and not the resolution it led to: mergeFolders is mapped anew
// for the second file and gives a replace with that file's own path.
TEST_F(ConflictDecisionMemoryTest, ARememberedMergeReplacesAClashingFile)
{
    const auto first = clash("one.txt", Kind::file, Kind::file);
    const auto second = clash("two.txt", Kind::file, Kind::file);
    ScriptedUser user(Decision::mergeFolders, true);
    EXPECT_EQ(resolve(first, Strategy::ask, user.handler()), replace("one.txt"));
    EXPECT_EQ(resolve(second, Strategy::ask, user.handler()), replace("two.txt"));
    EXPECT_EQ(user.questions(), 1U);
}

// A cancel given for all must still leave the next clash open. The skip that follows is given for
// one clash, so nothing is carried from the file to the folder.
TEST_F(ConflictDecisionMemoryTest, ACancelIsNeverRemembered)
{
    const auto file = clash("one.txt", Kind::file, Kind::file);
    const auto folder = clash("Photos", Kind::folder, Kind::folder);
    for (const auto& item : {file, folder}) {
        ScriptedUser cancelAll(Decision::cancelTransfer, true);
        EXPECT_EQ(resolve(item, Strategy::ask, cancelAll.handler()), TargetConflictResolution::cancel());
        ScriptedUser skipOnce(Decision::skip);
        EXPECT_EQ(resolve(item, Strategy::ask, skipOnce.handler()), TargetConflictResolution::skip());
        EXPECT_EQ(skipOnce.questions(), 1U);
    }
}

// An empty handler is allowed and makes ask behave like autoRename. The second call shows that
// this was not stored, as the user is still asked.
TEST_F(ConflictDecisionMemoryTest, AskWithoutAHandlerRenamesAndRemembersNothing)
{
    const auto item = clash("data.txt", Kind::file, Kind::file);
    EXPECT_EQ(resolve(item, Strategy::ask), renamed(renamedFile));
    ScriptedUser user(Decision::skip);
    EXPECT_EQ(resolve(item, Strategy::ask, user.handler()), TargetConflictResolution::skip());
    EXPECT_EQ(user.questions(), 1U);
}

// The number goes before the last dot, so "archive.tar.gz" splits into "archive.tar" and ".gz".
// The leading dot of ".env" and the trailing one of "notes." start no extension, although
// fs::path::extension() would return "." for the latter. A folder keeps its whole name in front of
// the number.
TEST_F(ConflictDecisionMemoryTest, UniqueNamesKeepTheExtensionAfterTheNumber)
{
    const struct {
        const char* name;
        Kind kind;
        const char* unique;
    } cases[] = {
        {"report.pdf", Kind::file, "report (2).pdf"},
        {"archive.tar.gz", Kind::file, "archive.tar (2).gz"},
        {".env", Kind::file, ".env (2)"},
        {".config.json", Kind::file, ".config (2).json"},
        {"README", Kind::file, "README (2)"},
        {"notes.", Kind::file, "notes. (2)"},
        {"Photos.2024", Kind::folder, "Photos.2024 (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = clash(c.name, c.kind, c.kind);
        EXPECT_EQ(ConflictDecisionMemory::uniqueDestinationURL(c.name, destination, c.kind == Kind::folder),
                  destination / c.unique);
        EXPECT_EQ(resolve(item, Strategy::autoRename), renamed(c.unique));
    }
}

// Counting starts at 2, and a number is taken whatever lies there: file, folder or link. A check
// that followed links would find nothing behind the dangling one and hand out "report (4).pdf"
// again.
TEST_F(ConflictDecisionMemoryTest, UniqueNamesSkipEveryTakenNumberDanglingLinksIncluded)
{
    const auto item = clash("report.pdf", Kind::file, Kind::file);
    make(destination / "report (2).pdf", Kind::file);
    make(destination / "report (3).pdf", Kind::folder);
    EXPECT_EQ(resolve(item, Strategy::autoRename), renamed("report (4).pdf"));

    fs::create_symlink(folder / "nowhere", destination / "report (4).pdf");
    EXPECT_EQ(resolve(item, Strategy::autoRename), renamed("report (5).pdf"));
}

// An existence check that followed the link would say that nothing is there, and the item would be
// placed as if the name were free.
TEST_F(ConflictDecisionMemoryTest, ADanglingLinkAtTheTargetIsAClash)
{
    const auto item = make(source / "link.txt", Kind::file);
    fs::create_symlink(folder / "nowhere", destination / "link.txt");
    EXPECT_EQ(resolve(item, Strategy::skip), TargetConflictResolution::skip());
    EXPECT_EQ(resolve(item, Strategy::replaceWithTrash), replace("link.txt"));
}

TEST_F(ConflictDecisionMemoryTest, OneQuestionIsOpenAtATimeAcrossWorkers)
{
    constexpr int workers = 8;
    constexpr int clashesPerWorker = 6;
    std::vector<fs::path> items;
    for (int i = 0; i < workers * clashesPerWorker; ++i)
        items.push_back(clash("file" + std::to_string(i) + ".txt", Kind::file, Kind::file));

    std::atomic<int> open = 0;
    std::atomic<int> mostOpen = 0;
    std::atomic<bool> first = true;
    ScriptedUser user([&](const TransferConflictPrompt&) {
        const int now = ++open;
        mostOpen = std::max(mostOpen.load(), now);
        // The first question stays open until every other worker has come to a stop: were questions
        // not kept apart, the others would be asking meanwhile.
        if (first.exchange(false)) {
            EXPECT_TRUE(testing::eventually([] { return testing::otherThreadsAsleep(); }));
        }
        --open;
        // Answered for this clash alone, so the 8 * 6 = 48 clashes lead to 48 questions; an answer
        // for all would spare the later ones.
        return TransferConflictResponse{Decision::autoRename, false};
    });
    const auto handler = user.handler();

    std::vector<std::thread> threads;
    // w is captured by value because the loop changes it while threads already run. Each worker
    // takes six items of its own, worker 2 those from 12 to 17.
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < clashesPerWorker; ++i)
                (void)resolve(items[w * clashesPerWorker + i], Strategy::ask, handler);
        });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(user.questions(), static_cast<std::size_t>(workers * clashesPerWorker));
    EXPECT_EQ(mostOpen.load(), 1);
}

// A worker held up behind a question has to look for a remembered answer again when its turn
// comes. Had it looked only before waiting, it would go on to ask as well, and there could be more
// than two prompts for the 16 items.
TEST_F(ConflictDecisionMemoryTest, WorkersWaitingOnAQuestionUseItsAnswerForAll)
{
    constexpr int perKind = 8;
    std::vector<std::pair<fs::path, bool>> items;
    for (int i = 0; i < perKind; ++i) {
        items.emplace_back(clash("file" + std::to_string(i) + ".txt", Kind::file, Kind::file), false);
        items.emplace_back(clash("Folder" + std::to_string(i), Kind::folder, Kind::folder), true);
    }
    ScriptedUser user([](const TransferConflictPrompt& prompt) {
        return TransferConflictResponse{prompt.areBothDirectories() ? Decision::mergeFolders : Decision::skip, true};
    });
    const auto handler = user.handler();

    // Sized beforehand, so each thread writes to its own element with no lock and no reallocation.
    // The initial cancel matches no expected result, so a slot left unwritten would show.
    std::vector<TargetConflictResolution> results(items.size(), TargetConflictResolution::cancel());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < items.size(); ++i)
        threads.emplace_back([&, i] { results[i] = resolve(items[i].first, Strategy::ask, handler); });
    for (auto& thread : threads) thread.join();

    // One question per kind, whichever worker met its kind first.
    const auto prompts = user.prompts();
    ASSERT_EQ(prompts.size(), 2U);
    EXPECT_NE(prompts[0].areBothDirectories(), prompts[1].areBothDirectories());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& [item, isFolder] = items[i];
        EXPECT_EQ(results[i], isFolder ? merge(item.filename()) : TargetConflictResolution::skip()) << item;
    }
}

}  // namespace
}  // namespace quorvex
