/*
 * Exercises the service that keeps a cut or copy session in a JSON file and mirrors it to a named
 * pasteboard. The fixture tests stage, append, remove and clear, then compare three things: the
 * file read directly, the mirror, and the change notifications posted. Variants of the service
 * over the same root folder switch off the sharing flag or the mirror, to show which copy wins a
 * read. The later tests bring in other programs, imitated by edits in place, a held lock or forked
 * children, and check that no newer session is hidden and no append is lost.
 */
#include "core/transfer/CutClipboardService.hpp"

#include "core/sharedstate/NamedNotifier.hpp"
#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ForkedChild;
using testing::IsolatedHome;
using testing::PumpedExecutor;
using testing::TemporaryFolder;

// A time without a fraction, because the stored file keeps whole seconds only: it comes back from
// the file unchanged, so a mirror given the same value is an exact tie.
const Date tenOClock = *Iso8601::parse("2026-12-14T10:00:05Z");

std::vector<std::string> pathsOf(const CutSession& session)
{
    std::vector<std::string> paths;
    for (const auto& item : session.items) paths.push_back(item.path);
    return paths;
}

// Gives a one-item cut whose item and session carry the same time, so a test sets the age of the
// whole session with one argument.
CutSession sessionWith(const std::string& path, Date updatedAt)
{
    return CutSession{TransferOperationMode::cut, {CutItem(path, std::nullopt, false, updatedAt)}, updatedAt};
}

class CutClipboardServiceTests : public testing::SharedStateFixture {
protected:
    // Built from the fixture's container, which the base class has set up before this member is
    // initialized. It is both shared and mirrored: the tests below see it prefer the file on a tie
    // and write the pasteboard.
    CutClipboardService clipboard{container};
    // Reads the file past the service, so neither the mirror nor the service's choice between the
    // two copies can cover up a wrong write.
    std::optional<CutSession> fileSession() const
    {
        return CoordinatedJSONStore().read<CutSession>(container.cutSessionFileURL());
    }
};

TEST_F(CutClipboardServiceTests, WithNothingStoredTheSessionIsAnEmptyCutOfNow)
{
    // The default session is stamped during the call, so its time must lie between this reading of
    // the clock and the one taken after it.
    const auto before = Dates::now();
    const auto session = clipboard.currentSession();
    EXPECT_TRUE(session.isEmpty());
    EXPECT_EQ(session.mode, TransferOperationMode::cut);
    EXPECT_GE(session.updatedAt, before);
    EXPECT_LE(session.updatedAt, Dates::now());
    // Reading must not create the file: an empty session written here would carry a fresh time and
    // could outrank a session in the mirror.
    EXPECT_FALSE(fs::exists(container.cutSessionFileURL()));
}

// On a tie the file of a folder both programs share (the app group) is the newer: every writer
// writes it first. Elsewhere the mirror is.
TEST_F(CutClipboardServiceTests, TheNewerOfFileAndMirrorIsReadOnATieTheSharedFileOrElseTheMirror)
{
    const auto fromFile = sessionWith("/file", tenOClock);
    CoordinatedJSONStore().write(fromFile, container.cutSessionFileURL());
    // Same root folder, hence the same file; only the sharing flag differs. Each case below
    // therefore shows the effect of that flag alone.
    const CutClipboardService unshared(SharedContainerStore(container.rootDirectory, false, true));
    struct Case {
        Date mirrorTime;
        std::string sharedReads;
        std::string unsharedReads;
    };
    // The file stays at tenOClock while the mirror is tied, one second older, then one second
    // newer. Only the tie separates the two services; with a second's difference both take the
    // newer copy.
    for (const auto& c : std::vector<Case>{{tenOClock, "/file", "/mirror"},
                                           {tenOClock - std::chrono::seconds(1), "/file", "/file"},
                                           {tenOClock + std::chrono::seconds(1), "/mirror", "/mirror"}}) {
        SharedStateBridge::publishSession(sessionWith("/mirror", c.mirrorTime));
        EXPECT_EQ(pathsOf(clipboard.currentSession()), std::vector<std::string>{c.sharedReads});
        EXPECT_EQ(pathsOf(unshared.currentSession()), std::vector<std::string>{c.unsharedReads});
    }

    // An hour ahead, the mirror would win any comparison of times, so reading "/file" shows that a
    // service without the mirror does not consult it.
    SharedStateBridge::publishSession(sessionWith("/mirror", tenOClock + std::chrono::hours(1)));
    const CutClipboardService unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    EXPECT_EQ(pathsOf(unmirrored.currentSession()), std::vector<std::string>{"/file"});

    // Either copy alone is enough.
    fs::remove(container.cutSessionFileURL());
    EXPECT_EQ(pathsOf(clipboard.currentSession()), std::vector<std::string>{"/mirror"});
    // A file that cannot be parsed counts like a missing one: the read falls back to the mirror
    // instead of throwing.
    testing::writeFile(container.cutSessionFileURL(), "{ damaged");
    EXPECT_EQ(pathsOf(clipboard.currentSession()), std::vector<std::string>{"/mirror"});
}

TEST_F(CutClipboardServiceTests, StagingTakesEachStandardizedPathOnceInOrder)
{
    const auto a = folder / "a";
    fs::create_directories(a / "sub");
    testing::writeFile(a / "x", "x");
    const auto before = Dates::now();
    // Five paths make three items: "a/./x" and "a/sub/../x" both reduce to "a/x", which is already
    // taken, and "a/sub/" loses its slash. The first appearance decides the position.
    const auto session = clipboard.stageCopy({a / "x", a / "./x", a / "sub/", a / "missing", a / "sub/../x"});
    EXPECT_EQ(session.mode, TransferOperationMode::copy);
    ASSERT_EQ(pathsOf(session),
              (std::vector<std::string>{(a / "x").string(), (a / "sub").string(), (a / "missing").string()}));
    EXPECT_EQ(session.items[0].fileName, "x");
    EXPECT_FALSE(session.items[0].isDirectory);
    // The name must come from the standardized path: std::filesystem gives an empty filename for
    // "a/sub/".
    EXPECT_EQ(session.items[1].fileName, "sub");
    EXPECT_TRUE(session.items[1].isDirectory);
    EXPECT_FALSE(session.items[2].isDirectory);  // staged all the same, as a file
    EXPECT_NE(session.items[0].id, session.items[1].id);
    EXPECT_GE(session.items[0].cutAt, before);

    // The returned session keeps the finer time of the clock, while the file holds whole seconds.
    // The expected value is a copy with the session's and each item's time reduced likewise;
    // comparing the session directly would fail on the fractions.
    EXPECT_EQ(fileSession(), [&] {
        auto stored = session;
        stored.updatedAt = Dates::wholeSeconds(stored.updatedAt);
        for (auto& item : stored.items) item.cutAt = Dates::wholeSeconds(item.cutAt);
        return std::optional<CutSession>(stored);
    }());
    EXPECT_EQ(SharedStateBridge::readSession()->items.size(), 3u);
    // One announcement for the whole staging, not one for each of its three items.
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));
}

TEST_F(CutClipboardServiceTests, AnEmptyStagingIsWrittenAndAnnouncedInItsMode)
{
    // A cut is staged first so that the empty copy has something to replace; it also accounts for
    // the first of the two announcements expected below.
    clipboard.stageCut({"/a"});
    const auto session = clipboard.stage({}, TransferOperationMode::copy);
    EXPECT_TRUE(session.isEmpty());
    EXPECT_EQ(fileSession()->mode, TransferOperationMode::copy);
    EXPECT_TRUE(fileSession()->isEmpty());
    EXPECT_EQ(notifications->posted(), stateChangedTimes(2));
}

TEST_F(CutClipboardServiceTests, AppendingAddsToTheSameModeAndReplacesAnother)
{
    clipboard.stageCut({"/a/x", "/a/y"});
    // "/a/y" is staged already and keeps its place, so two items plus two paths give three.
    const auto appended = clipboard.appendCut({"/a/y", "/a/z"});
    EXPECT_EQ(pathsOf(appended), (std::vector<std::string>{"/a/x", "/a/y", "/a/z"}));
    EXPECT_EQ(appended.mode, TransferOperationMode::cut);

    // Everything is staged already: still rewritten with a new time and announced.
    const auto before = clipboard.currentSession();
    // Forgets the announcements of the calls above, so that the single one expected below belongs
    // to the repeated append.
    notifications->clearPosted();
    const auto again = clipboard.appendCut({"/a/x"});
    EXPECT_EQ(again.items, before.items);
    EXPECT_GE(again.updatedAt, before.updatedAt);
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));

    // A session has one mode for all its items, so appending in the other mode drops the three cut
    // items rather than mixing them with the copy.
    const auto copied = clipboard.appendCopy({"/b/new"});
    EXPECT_EQ(copied.mode, TransferOperationMode::copy);
    EXPECT_EQ(pathsOf(copied), std::vector<std::string>{"/b/new"});
}

TEST_F(CutClipboardServiceTests, RemovingComparesStoredPathsAsTheyAre)
{
    clipboard.stageCopy({"/a/x", "/a/y"});
    notifications->clearPosted();
    // Staging would have standardized "/a/x/" to "/a/x", but removal does not, so nothing matches.
    // The session is nevertheless rewritten and announced once.
    clipboard.removeItems({"/a/x/"});
    EXPECT_EQ(pathsOf(clipboard.currentSession()), (std::vector<std::string>{"/a/x", "/a/y"}));
    EXPECT_EQ(notifications->posted(), stateChangedTimes(1));

    // Removing the last item leaves an empty session that is still a copy. Only clear() below
    // takes it back to cut, and it does so by writing an empty session, not by deleting the file.
    clipboard.removeItems({"/a/x", "/a/y"});
    EXPECT_TRUE(clipboard.currentSession().isEmpty());
    EXPECT_EQ(clipboard.currentSession().mode, TransferOperationMode::copy);

    clipboard.clear();
    EXPECT_TRUE(fs::exists(container.cutSessionFileURL()));
    EXPECT_EQ(clipboard.currentSession().mode, TransferOperationMode::cut);
}

// The index in each file name makes every path distinct, as staging drops duplicates and the
// counts would otherwise fall short. Only the folder repeats: index 31 gives "Day 1/IMG_31.jpeg".
std::vector<fs::path> manyPaths(std::size_t count)
{
    std::vector<fs::path> paths;
    paths.reserve(count);
    for (std::size_t index = 0; index < count; ++index)
        paths.emplace_back("/home/someone/Pictures/Holiday 2026/Day " + std::to_string(index % 30) + "/IMG_" +
                           std::to_string(index) + ".jpeg");
    return paths;
}

// A staging of too many items is refused before any item is looked at: one that looked first
// waited for every lookup (a minute over FAT through FUSE) only to refuse. Here one of the items
// lies on a volume whose server does not answer: looking at it would wait until the server is
// let go again.
TEST_F(CutClipboardServiceTests, AStagingOfTooManyItemsIsRefusedBeforeAnyItemIsLookedAt)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounting a FUSE volume needs root");
    std::string whyNot;
    const auto volume = testing::FsZooVolume::up(folder.path() / "zoo", "fat-fuse", whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    auto tooMany = manyPaths(CutSession::maximumItemCount);
    // One item more than the maximum, with the unreachable one in front, so a staging that looked
    // at its items in order would get stuck on the very first.
    tooMany.insert(tooMany.begin(), volume->path() / "never looked at.txt");
    // Atomic because the staging thread sets it while the test's thread polls it.
    std::atomic<bool> refused{false};
    {
        const testing::StalledServer stalled(*volume, 60s);
        // Asserted before the thread starts: a return from here with a thread still joinable would
        // end the whole program through std::terminate.
        ASSERT_TRUE(stalled.isStalled());
        std::thread staging([&] {
            try {
                (void)clipboard.stageCut(tooMany);
            } catch (const CutSessionTooLarge&) {
                // Only the expected refusal is caught. Any other exception leaving the thread's
                // function would terminate the program.
                refused = true;
            }
        });
        // An EXPECT, not an ASSERT, so that a failure still reaches the join below. The 30 seconds
        // are shorter than the 60 given to the stall, so a refusal that came only after the stall
        // would be too late.
        EXPECT_TRUE(testing::eventually([&] { return refused.load(); }, 30s))
            << "the staging waited for the stalled volume";
        staging.join();
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(clipboard.currentSession().isEmpty());
}

// The application's own session of 110,000 items (about 23 MB) once passed its 16 MB read limit
// and was set aside as damaged, so the paste that followed moved nothing.
TEST_F(CutClipboardServiceTests, ACutOf110000ItemsReadsBackWhole)
{
    const auto urls = manyPaths(110'000);
    EXPECT_EQ(clipboard.stageCut(urls).count(), 110'000u);
    // Makes sure the session really exceeds 16 MiB (16,777,216 bytes); with a smaller file the
    // reads below would prove nothing about the limit.
    EXPECT_GT(fs::file_size(container.cutSessionFileURL()), 16u * 1024 * 1024);

    EXPECT_EQ(clipboard.currentSession().count(), 110'000u);
    // An append starts from the stored session, so 110,001 is reached only if all 110,000 items
    // were read back first.
    EXPECT_EQ(clipboard.appendCut({"/home/someone/one more.txt"}).count(), 110'001u);
    // Passes the session's own size limit explicitly, which fileSession() does not do.
    const auto stored =
        CoordinatedJSONStore().read<CutSession>(container.cutSessionFileURL(), CutSession::maximumStoredBytes);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->count(), 110'001u);
    EXPECT_EQ(stored->items.front().path, urls.front().string());
    // A file set aside as damaged would remain in this folder with ".damaged-" in its name.
    for (const auto& entry : fs::directory_iterator(container.rootDirectory))
        EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
}

// A staging the session cannot hold is refused before anything is written, so the user is told
// at once rather than finding the session thrown away later.
TEST_F(CutClipboardServiceTests, AStagingBeyondWhatASessionHoldsIsRefusedAndChangesNothing)
{
    clipboard.stageCut({"/home/someone/kept.txt"});
    // The raw text is kept, so even a rewrite of the same items with a new time would show up as a
    // change.
    const auto before = testing::readFile(container.cutSessionFileURL());
    const auto announced = notifications->posted().size();
    const auto tooMany = manyPaths(CutSession::maximumItemCount + 1);

    // Both ways in are tried: the staging would replace the kept item, the append would add to it.
    // One path above the maximum is enough for either to be refused.
    EXPECT_THROW(clipboard.stageCopy(tooMany), CutSessionTooLarge);
    EXPECT_THROW(clipboard.appendCut(tooMany), CutSessionTooLarge);
    EXPECT_EQ(testing::readFile(container.cutSessionFileURL()), before);
    EXPECT_EQ(pathsOf(clipboard.currentSession()), std::vector<std::string>{"/home/someone/kept.txt"});
    EXPECT_EQ(notifications->posted().size(), announced);
    // Exactly as many as it holds are staged.
    EXPECT_EQ(clipboard.stageCut(manyPaths(CutSession::maximumItemCount)).count(), CutSession::maximumItemCount);
}

TEST_F(CutClipboardServiceTests, AWriteThatFailsChangesAndAnnouncesNothing)
{
    clipboard.stageCut({"/earlier"});
    notifications->clearPosted();
    // Taken after the first staging, which writes the mirror itself; from here on the count must
    // stand still.
    const int mirrorWrites = pasteboards->writeCount();
    // Makes writes to the session file fail while this object lives. The file is written before
    // the mirror and the announcement, so a failure there must stop both; otherwise the mirror
    // would offer a session that the file does not have.
    const AtomicFile::ScopedWriteFaults failingWrites({container.cutSessionFileURL()});

    EXPECT_ANY_THROW(clipboard.stageCut({"/new"}));
    EXPECT_ANY_THROW(clipboard.appendCut({"/new"}));
    EXPECT_ANY_THROW(clipboard.appendCopy({"/new"}));
    EXPECT_ANY_THROW(clipboard.removeItems({"/earlier"}));
    EXPECT_ANY_THROW(clipboard.clear());
    EXPECT_TRUE(notifications->posted().empty());
    EXPECT_EQ(pasteboards->writeCount(), mirrorWrites);
    EXPECT_EQ(pathsOf(clipboard.currentSession()), std::vector<std::string>{"/earlier"});
}

TEST_F(CutClipboardServiceTests, WithoutTheMirrorOnlyTheFileIsWritten)
{
    const CutClipboardService unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    unmirrored.stageCut({"/a/x"});
    unmirrored.appendCut({"/a/y"});
    unmirrored.removeItems({"/a/x"});
    unmirrored.clear();
    EXPECT_EQ(pasteboards->writeCount(), 0);
    EXPECT_FALSE(SharedStateBridge::readSession());
    EXPECT_TRUE(fileSession()->isEmpty());
    // Four changes, four announcements: telling other programs does not depend on the mirror being
    // written.
    EXPECT_EQ(notifications->posted(), stateChangedTimes(4));
}

// Another program's change that keeps the file's size and date, as an edit in place can.
void renameInPlace(const fs::path& file, const std::string& from, const std::string& to)
{
    // Size and dates are noted before the edit, to be put back at the end. The ASSERTs here leave
    // only this helper, not the test that calls it.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto text = testing::readFile(file);
    // The quotes make the search match a whole JSON string and not the start of a longer path; the
    // replacement then begins one character further on, after the opening quote.
    const auto at = text.find('"' + from + '"');
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(from.size(), to.size());
    text.replace(at + 1, from.size(), to);
    {
        // Opening with std::ios::in keeps the stream from truncating the file, so the bytes are
        // overwritten in the same file. The block closes the stream before the dates are restored;
        // a later flush would set a new modification time.
        std::ofstream out(file, std::ios::binary | std::ios::in);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST_F(CutClipboardServiceTests, EveryChangeOfTheFileIsReadHoweverAlikeItLooks)
{
    // Without the mirror, whatever is read below can only come from the file.
    const CutClipboardService unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    const auto file = container.cutSessionFileURL();
    unmirrored.stageCut({"/a/x", "/a/y"});
    EXPECT_EQ(pathsOf(unmirrored.currentSession()), (std::vector<std::string>{"/a/x", "/a/y"}));

    // The service has just read this file. Had it kept that session and compared only size and
    // modification time, it would still answer "/a/x".
    renameInPlace(file, "/a/x", "/a/z");
    EXPECT_EQ(pathsOf(unmirrored.currentSession()), (std::vector<std::string>{"/a/z", "/a/y"}));
    unmirrored.removeItems({"/a/z"});
    EXPECT_EQ(pathsOf(*fileSession()), std::vector<std::string>{"/a/y"});

    // Read by the service, changed by another program, then trimmed: the change is kept.
    EXPECT_EQ(pathsOf(unmirrored.currentSession()), std::vector<std::string>{"/a/y"});
    renameInPlace(file, "/a/y", "/a/w");
    // Nothing matches, yet the file is rewritten. If the removal started from the session read
    // above instead of from the file, it would put "/a/y" back over "/a/w".
    unmirrored.removeItems({"/a/nothing"});
    EXPECT_EQ(pathsOf(*fileSession()), std::vector<std::string>{"/a/w"});
    EXPECT_EQ(pathsOf(unmirrored.currentSession()), std::vector<std::string>{"/a/w"});
}

// Another program stages in the same second while this one's copy for the mirror waits for the
// pasteboards, which that program holds as it writes them: the copy lands after the newer session
// with the same whole-second time, and the newer one is still what both programs read.
TEST(CutClipboardAcrossProcesses, AMirrorCopyLandingLateNeverHidesANewerSessionOfTheSameSecond)
{
    IsolatedHome home;
    // Keeps the pasteboards as files in the runtime folder, so the test can lock and write the
    // mirror's file as another program would.
    const ScopedPasteboardStore runtimeFolder(std::make_shared<RuntimeFolderPasteboardStore>());
    const SharedContainerStore container(home.root() / "shared", true, true);
    const CutClipboardService application(container);
    const auto mirrored =
        RuntimeDirectory::subfolder("pasteboards") /
        RuntimeDirectory::fileName(SharedStateBridge::pasteboardName(SharedStateBridge::cutSessionSuffix));
    struct Case {
        std::string name;
        std::function<CutSession()> write;
    };
    // The order matters: each round leaves "/newer" in the file, so the addition has a session to
    // extend and the removal has an item to take away.
    const std::vector<Case> cases{
        {"a staging", [&] { return application.stageCut({"/older"}); }},
        {"an addition", [&] { return application.appendCut({"/added"}); }},
        {"a removal", [&] { return application.removeItems({"/newer"}); }},
    };
    // Flipped in each round, so that the value waited for differs from the one the previous round
    // left; an unchanged value would end the wait at once.
    bool undoable = false;
    for (const auto& c : cases) {
        const CutSession newer = sessionWith("/newer", Dates::now());
        {
            const CoordinationLock otherProgram(mirrored, CoordinationLock::Mode::writing);
            // Returns although the mirror is locked: the file is written now and the mirror's copy
            // waits for the lock. A change that waited for its own mirror write would hang here,
            // as this same thread holds the lock.
            const auto older = c.write();
            // Takes the time of the older write, so both sessions have the same updatedAt and only
            // the tie rule can decide between them.
            const CutSession sameSecond{newer.mode, newer.items, older.updatedAt};
            CoordinatedJSONStore().write(sameSecond, container.cutSessionFileURL());
            AtomicFile::write(mirrored,
                              JsonCoding::compact(Json{{"updatedAt", sameSecond.updatedAt}, {"payload", sameSecond}}));
        }
        // The late copy has landed once a mirror write handed over after it has.
        undoable = !undoable;
        SharedStateBridge::publishHasUndoableMove(undoable);
        ASSERT_TRUE(testing::eventually([&] { return SharedStateBridge::readHasUndoableMove() == undoable; }))
            << c.name;
        // The mirror now holds the older session with an equal time, and the shared file wins the
        // tie. The fresh service in the next check shows that this does not rest on anything the
        // first one remembers.
        EXPECT_EQ(pathsOf(application.currentSession()), std::vector<std::string>{"/newer"}) << c.name;
        EXPECT_EQ(pathsOf(CutClipboardService(container).currentSession()), std::vector<std::string>{"/newer"})
            << c.name;
    }
}

TEST(CutClipboardAcrossProcesses, BothProgramsChangeOneSessionAndHearEachOther)
{
    IsolatedHome home;
    const SharedContainerStore container(home.root() / "shared", true, true);
    const CutClipboardService application(container);
    // Callbacks are handed to this executor and run when the test pumps it, so a plain int is
    // enough for the counter.
    PumpedExecutor mainLoop;
    int stateChanges = 0;
    auto token = NamedNotifier::observe(
        QuorvexIdentifiers::NamedNotification::stateChanged(), [&] { ++stateChanges; }, mainLoop.executor());

    ForkedChild extension([&] {
        const CutClipboardService clipboard(container);
        clipboard.stageCut({"/Users/a/one", "/Users/a/two"});
        clipboard.appendCut({"/Users/a/three"});
        return 0;
    });
    ASSERT_TRUE(extension.started());
    ASSERT_EQ(extension.wait(), 0);
    // At least one announcement from the child must arrive; runPending() then takes whatever else
    // is queued. The number is left open, as the child made two changes.
    ASSERT_TRUE(mainLoop.runNext());
    mainLoop.runPending();
    EXPECT_EQ(pathsOf(application.currentSession()),
              (std::vector<std::string>{"/Users/a/one", "/Users/a/two", "/Users/a/three"}));

    application.removeItems({"/Users/a/two"});
    ForkedChild clearing([&] {
        const CutClipboardService clipboard(container);
        const auto seen = clipboard.currentSession();
        // A failed EXPECT in a forked child would not reach the parent's results, so the child
        // reports through its exit code, which the parent checks with wait().
        if (pathsOf(seen) != std::vector<std::string>{"/Users/a/one", "/Users/a/three"}) return 1;
        clipboard.clear();
        return 0;
    });
    ASSERT_TRUE(clearing.started());
    ASSERT_EQ(clearing.wait(), 0);
    const int heardBefore = stateChanges;
    ASSERT_TRUE(mainLoop.runNext());
    mainLoop.runPending();
    EXPECT_GT(stateChanges, heardBefore);
    EXPECT_TRUE(application.currentSession().isEmpty());
}

// Two programs appending at once: each change is one read-modify-write under one lock, so none
// is lost (the read and the write once took separate locks).
TEST_F(CutClipboardServiceTests, AppendsFromTwoProgramsAtOnceAreAllKept)
{
    // With no mirror involved, the final count depends on the file and its lock alone.
    const CutClipboardService unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    unmirrored.stageCut({"/start"});
    constexpr int perProgram = 100;
    const auto appender = [&](const std::string& prefix) {
        // The prefix is captured by value because the returned function outlives the parameter,
        // which refers to a temporary string.
        return [&unmirrored, prefix] {
            for (int i = 0; i < perProgram; ++i) unmirrored.appendCut({"/" + prefix + std::to_string(i)});
            return 0;
        };
    };
    // Both children are started before either is waited for, so that their appends overlap.
    testing::ForkedChild first(appender("a"));
    testing::ForkedChild second(appender("b"));
    ASSERT_EQ(first.wait(), 0);
    ASSERT_EQ(second.wait(), 0);
    // 1 + 2 * 100 = 201. The prefixes keep "/a0" to "/a99" apart from "/b0" to "/b99", so no path
    // is dropped as a duplicate and a lower count means a lost append.
    EXPECT_EQ(unmirrored.currentSession().items.size(), 1u + 2 * perProgram);
}

}  // namespace
}  // namespace quorvex
