/*
 * Exercises the list of folders the user authorized: adding and removing entries, matching a path
 * to its folder, and opening and closing access scopes. Adding and removing rewrite the folder
 * file and the monitored-paths file and post a change notice; questions about paths are answered
 * from a list kept in memory until such a notice or a change by this process. The fixture uses a
 * fake notification center to record and send notices, while the channel test forks a second
 * program to send a real one. Counting file opens and read calls shows when the list is really
 * read.
 */
#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/SecurityBookmarks.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FakeNamedNotificationCenter.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

std::vector<std::string> namesOf(const std::vector<AuthorizedFolder>& folders)
{
    std::vector<std::string> names;
    for (const auto& f : folders) names.push_back(f.displayName);
    return names;
}

// What the file keeps of an entry: its time in whole seconds.
AuthorizedFolder stored(AuthorizedFolder folder)
{
    // The entry returned by authorizeFolder() can carry a fraction of a second that the file
    // drops. Without this cut, comparing it with a loaded entry would fail unless the fraction
    // happened to be zero.
    folder.addedAt = Dates::wholeSeconds(folder.addedAt);
    return folder;
}

// The read system calls this process made so far; absent where the system does not count them.
std::optional<long long> readCallsSoFar()
{
    // The file holds pairs of a name and a number, so they can be read in turn until the wanted
    // name comes. If it cannot be opened, the first extraction fails and the result is absent.
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return std::nullopt;
}

// Counts the opens of one file of a folder, by any process, from the kernel's own record.
class OpensOfFile {
public:
    // IN_NONBLOCK lets take() stop when no event is waiting instead of blocking the test.
    // IN_CLOEXEC keeps the descriptor out of programs started with exec.
    OpensOfFile(const fs::path& folder, std::string name)
        : watcher_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name))
    {
        // The watch is on the folder, so it goes on reporting the name even if the file is
        // replaced by another one. It starts here: opens made before construction are not counted.
        if (watcher_ >= 0) (void)::inotify_add_watch(watcher_, folder.c_str(), IN_OPEN);
    }
    ~OpensOfFile()
    {
        if (watcher_ >= 0) ::close(watcher_);
    }
    // The destructor closes the descriptor, so a copy would close the same number twice, possibly
    // after it was given to another file.
    OpensOfFile(const OpensOfFile&) = delete;
    OpensOfFile& operator=(const OpensOfFile&) = delete;

    // The opens since the last call; the kernel queues them before the opening call returns.
    int take()
    {
        int opens = 0;
        // The events are read in place through a cast pointer, so the buffer needs the alignment
        // of the event structure.
        alignas(struct inotify_event) char events[16384];
        // One read returns as many whole events as fit. The outer loop repeats until the queue is
        // empty, when the non-blocking read gives -1; a missing watcher gives -1 at once, and the
        // count is then 0.
        for (ssize_t length; (length = ::read(watcher_, events, sizeof events)) > 0;) {
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(events + offset);
                // An event about the folder itself has no name and a len of 0. The name ends with
                // a NUL that may be followed by padding, so it is compared as a C string and not
                // by its length.
                if ((event->mask & IN_OPEN) && event->len > 0 && name_ == event->name) ++opens;
                // Events vary in size: len counts the name with its NUL and padding. A 23-letter
                // name such as "authorized_folders.json", padded to 32 bytes after a 16-byte
                // header, moves the offset on by 48.
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int watcher_;
    std::string name_;
};

// Asks again until `condition` holds, for a change that comes from another thread or process.
bool eventually(const std::function<bool()>& condition)
{
    // The deadline only bounds a failing test. The condition is asked before the clock is looked
    // at, so it is tried at least once, and success returns without further waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class SecurityBookmarkManagerTests : public ::testing::Test {
protected:
    TemporaryFolder temporary;
    // Members are built in this order and destroyed in reverse: the fake center is installed
    // before the manager exists and stays until after it is gone. The shared pointer is kept so
    // that tests can read what was posted and post notices themselves.
    std::shared_ptr<FakeNamedNotificationCenter> notifications = std::make_shared<FakeNamedNotificationCenter>();
    ScopedNotificationCenter scoped{notifications};
    SharedContainerStore container{temporary / "shared", true, true};
    SecurityBookmarkManager manager{container};

    fs::path makeFolder(const std::string& relative)
    {
        const auto path = temporary / "user" / relative;
        fs::create_directories(path);
        return path;
    }
    // Reads the file itself, not the manager's view of it. The result is dereferenced unchecked,
    // so a test may call this only after something has written the file.
    std::vector<std::string> storedMonitoredPaths() const
    {
        return *CoordinatedJSONStore().read<std::vector<std::string>>(container.monitoredPathsFileURL());
    }
};

TEST_F(SecurityBookmarkManagerTests, AuthorizingAgainReplacesTheEntryAndBothFilesFollow)
{
    const auto projects = makeFolder("Projects");
    // The trailing "/./" must vanish from the stored path. Otherwise the second call, with the
    // plain path, would not be recognized as the same folder and would add a second entry.
    const auto first = manager.authorizeFolder(projects.string() + "/./");
    EXPECT_EQ(first.path, projects.string());
    EXPECT_EQ(first.displayName, "Projects");
    EXPECT_EQ(manager.resolveBookmark(first), projects);

    const auto second = manager.authorizeFolder(projects);
    EXPECT_NE(second.id, first.id);
    EXPECT_EQ(manager.loadFolders(), std::vector<AuthorizedFolder>{stored(second)});
    EXPECT_EQ(storedMonitoredPaths(), std::vector<std::string>{projects.string()});
    EXPECT_EQ(notifications->posted(),
              std::vector<std::string>(2, QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged()));
}

TEST_F(SecurityBookmarkManagerTests, FoldersStayInDisplayNameOrderIgnoringCase)
{
    // Plain byte order would put "Same" before "alpha2", because capitals sort before small
    // letters. The last two have the same display name, their last path component, although their
    // paths differ.
    for (const char* name : {"beta", "Alpha", "gamma", "alpha2", "x/Same", "y/Same"})
        manager.authorizeFolder(makeFolder(name));
    const auto folders = manager.loadFolders();
    EXPECT_EQ(namesOf(folders), (std::vector<std::string>{"Alpha", "alpha2", "beta", "gamma", "Same", "Same"}));
    // Equal names keep the order they came in.
    EXPECT_TRUE(folders[4].path.ends_with("x/Same"));
    std::vector<std::string> paths;
    for (const auto& f : folders) paths.push_back(f.path);
    EXPECT_EQ(storedMonitoredPaths(), paths);
    EXPECT_EQ(manager.loadMonitoredPaths(), paths);
}

TEST_F(SecurityBookmarkManagerTests, TheLongestCoveringFolderMatches)
{
    const auto outer = manager.authorizeFolder(makeFolder("A"));
    const auto inner = manager.authorizeFolder(makeFolder("A/b"));
    const auto user = temporary / "user";
    struct Case {
        fs::path target;
        std::optional<Uuid> match;
    };
    // A folder covers itself and what lies below it, and the deepest one wins. "Abc" and "A-more"
    // begin with the text of "A" but not with it as a whole component, so they do not match.
    // "A/b/../x" is standardized to "A/x" first and thus belongs to the outer folder.
    const std::vector<Case> cases{
        {user / "A", outer.id},
        {user / "A/file.txt", outer.id},
        {user / "A/b", inner.id},
        {user / "A/b/c/d.txt", inner.id},
        {user / "A/b/../x", outer.id},
        {user / "Abc", std::nullopt},
        {user / "A-more/file", std::nullopt},
        {user, std::nullopt},
        {user / "a/b", std::nullopt},  // letter case counts
    };
    for (const auto& c : cases) {
        const auto found = manager.bestMatchingFolder(c.target);
        EXPECT_EQ(found ? std::optional<Uuid>(found->id) : std::nullopt, c.match) << c.target;
        EXPECT_EQ(manager.isPathCovered(c.target), c.match.has_value()) << c.target;
    }
}

TEST_F(SecurityBookmarkManagerTests, TheRootFolderCoversEverything)
{
    // The root needs care twice: it has no last component to serve as a name, and its path already
    // ends in the separator, so a match that appended another one would look for "//" and find
    // nothing.
    const auto root = manager.authorizeFolder("/");
    EXPECT_EQ(root.displayName, "/");
    EXPECT_EQ(root.path, "/");
    EXPECT_TRUE(manager.isPathCovered("/"));
    EXPECT_TRUE(manager.isPathCovered("/usr/bin/env"));
}

TEST_F(SecurityBookmarkManagerTests, ScopesAreOpenedOncePerFolderAndAlwaysClosed)
{
    const auto a = makeFolder("A");
    const auto b = makeFolder("B");
    manager.authorizeFolder(a);
    manager.authorizeFolder(b);

    {
        // Two of the four paths lie in A, yet A gets one scope: scopes are gathered by folder, not
        // by path. The uncovered path adds none and does not make the call fail.
        const auto access = manager.access({a / "one", a / "two", b, temporary / "uncovered"});
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 1);
        {
            // Accesses are counted separately, so a nested one raises A to 2, and its end leaves
            // the outer scope open at 1.
            const auto inner = manager.access({a});
            EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 2);
        }
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);
    }
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 0);

    // The access is a local, so unwinding destroys it and closes the scope before the exception
    // reaches the caller.
    const auto failingRun = [&] {
        const auto access = manager.access({a / "x"});
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);
        throw std::runtime_error("the operation failed");
    };
    EXPECT_THROW(failingRun(), std::runtime_error);
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);

    const auto none = manager.access(std::vector<fs::path>{});
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);

    // Paths held elsewhere, as given: each is standardized before it is matched.
    const std::string inA = (a / "x" / ".." / "one").native();
    const std::string inB = b.native() + "/";
    // Views do not own their text; inA and inB have to outlive them. Naming inA twice still opens
    // one scope, since both standardize to "A/one".
    const std::vector<std::string_view> paths{inA, inB, inA};
    {
        const auto access = manager.access(paths);
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 1);
    }
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);
}

TEST_F(SecurityBookmarkManagerTests, AnAccessIsHeldForItsOwnersLifeAndPassedOnByMoving)
{
    const auto a = makeFolder("A");
    const auto b = makeFolder("B");
    manager.authorizeFolder(a);
    manager.authorizeFolder(b);

    // The optional lets the access be destroyed in mid-test, by reset(), while the one moved out
    // of it lives on.
    std::optional<SecurityBookmarkManager::Access> held(manager.access({a / "file"}));
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);

    // Moving hands the scope over once: the moved-from access closes nothing.
    auto taken = std::move(*held);
    held.reset();
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);

    // Taking another access's scopes closes the ones held before.
    taken = manager.access({b});
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 1);

    {
        // The new owner ends with this block and closes B there. The emptied `taken` is destroyed
        // later, at the end of the test, and has nothing left to close.
        const auto last = std::move(taken);
    }
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 0);
}

TEST_F(SecurityBookmarkManagerTests, ManyItemsUnderAFolderReadTheFolderListOnce)
{
    const auto a = makeFolder("A");
    manager.authorizeFolder(a);
    // An undo or a delete names every item it touches, tens of thousands of them.
    std::vector<fs::path> items;
    for (int i = 0; i < 2000; ++i) items.push_back(a / ("item" + std::to_string(i)));

    // Authorizing comes before this point, so its own reads stay out of the difference.
    const auto before = readCallsSoFar();
    if (!before) QUORVEX_CANNOT_RUN_HERE("the system does not count read calls");
    {
        const auto access = manager.access(items);
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 1);
    }
    // Reading the list for each item would take at least 2000 calls. The bound of 100 leaves room
    // for one reading of the list and for reading the counter itself, without fixing their exact
    // number.
    EXPECT_LT(*readCallsSoFar() - *before, 100);
    EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);
}

// Every operation on user files asks for its scope: the folder list is read once, and again only
// after its change notice or a change this process made.
TEST_F(SecurityBookmarkManagerTests, TheFolderListIsReadOnceUntilItsChangeNotice)
{
    const auto a = makeFolder("A");
    const auto b = makeFolder("B");
    manager.authorizeFolder(a);
    // The watch begins after the authorization, whose own opens of the file would otherwise be
    // counted.
    OpensOfFile opens(container.rootDirectory, container.authorizedFoldersFileURL().filename());
    const SecurityBookmarkManager other(container);
    // Each of the 50 rounds asks three questions, with access() alternating between the two
    // managers, so 150 answers have to come from one shared list.
    const auto askOften = [&] {
        for (int i = 0; i < 50; ++i) {
            const auto access = (i % 2 ? manager : other).access({a / "item", b / "item"});
            EXPECT_TRUE(other.isPathCovered(a / "item"));
            EXPECT_TRUE(manager.bestMatchingFolder(a));
        }
    };
    askOften();
    // Authorizing A may already have left the list in memory, so no open at all is right as well.
    EXPECT_LE(opens.take(), 1);

    // Written behind its back and not announced: not read.
    auto folders = manager.loadFolders();
    folders.push_back(AuthorizedFolder(b.string(), "B", SecurityBookmarks::create(b, true)));
    CoordinatedJSONStore().write(folders, container.authorizedFoldersFileURL());
    // Drops the opens caused by the test's own loading and writing, so that the next count holds
    // only those of the questions.
    opens.take();
    askOften();
    EXPECT_EQ(opens.take(), 0);
    EXPECT_FALSE(manager.isPathCovered(b));

    notifications->post(QuorvexIdentifiers::NamedNotification::authorizedFoldersChanged());
    EXPECT_TRUE(manager.isPathCovered(b));
    askOften();
    // The question just before made the one read, and both managers then use its result. A list
    // kept separately by each of them would give 2.
    EXPECT_EQ(opens.take(), 1);

    // A change of this process is seen at once, by every manager of the folder list.
    manager.removeFolder(manager.bestMatchingFolder(b)->id);
    EXPECT_FALSE(other.isPathCovered(b));
    {
        const auto access = other.access({b});
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(b), 0);
    }
}

// Uses no fixture, because its fake center would keep the notice from travelling between
// processes. The isolated home keeps the test apart from the user's own files.
TEST(SecurityBookmarkManagerChannelTests, AFolderAnotherProgramAuthorizedIsSeenAfterItsNotice)
{
    testing::IsolatedHome home;
    TemporaryFolder temporary;
    const SharedContainerStore container(temporary / "shared", true, true);
    const SecurityBookmarkManager manager(container);
    const auto a = temporary / "A";
    const auto b = temporary / "B";
    fs::create_directories(a);
    fs::create_directories(b);
    manager.authorizeFolder(a);
    // This question must come before the fork: it makes sure the list without B is in memory, so
    // that B can appear only through the other program's notice.
    EXPECT_FALSE(manager.isPathCovered(b));
    OpensOfFile opens(container.rootDirectory, container.authorizedFoldersFileURL().filename());

    // The child builds its own manager on the same folder. Its change happens in another process,
    // so this process's memory of the list is not touched by it directly.
    testing::ForkedChild application([&] {
        (void)SecurityBookmarkManager(container).authorizeFolder(b);
        return 0;
    });
    ASSERT_TRUE(application.started());
    ASSERT_EQ(application.wait(), 0);
    (void)opens.take();  // the other program's own

    // The child has finished, but its notice may still be on its way, so the first answers can be
    // the old ones. Asking again before it arrives opens nothing.
    EXPECT_TRUE(eventually([&] { return manager.isPathCovered(b); }));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(manager.isPathCovered(a));
    // One open proves both sides: the repeated questions before the notice did not read the file,
    // and the 50 after it used the new list.
    EXPECT_EQ(opens.take(), 1);
}

TEST_F(SecurityBookmarkManagerTests, AFolderWhoseBookmarkCannotBeResolvedRunsWithoutScope)
{
    const auto a = makeFolder("A");
    // Written directly, since authorizeFolder() would make a real bookmark. The path still matches
    // this entry; only resolving fails, and access() then goes on without a scope instead of
    // throwing.
    auto folders = std::vector<AuthorizedFolder>{AuthorizedFolder(a.string(), "A", "not a bookmark")};
    CoordinatedJSONStore().write(folders, container.authorizedFoldersFileURL());
    EXPECT_FALSE(manager.resolveBookmark(folders.front()));
    {
        const auto access = manager.access({a / "file"});
        EXPECT_EQ(SecurityBookmarks::activeAccessCount(a), 0);
    }

    // A folder that moved away still resolves to where it was.
    const auto entry = manager.authorizeFolder(a);
    fs::rename(a, temporary / "user" / "A-moved");
    EXPECT_EQ(manager.resolveBookmark(entry), a);
}

TEST_F(SecurityBookmarkManagerTests, RemovingRewritesAndAnnouncesEvenWhenNothingMatched)
{
    const auto kept = manager.authorizeFolder(makeFolder("Kept"));
    const auto gone = manager.authorizeFolder(makeFolder("Gone"));
    // Forgets the two notices from authorizing, so the final count of 2 belongs to the two
    // removals, one of which has an id that no entry carries.
    notifications->clearPosted();
    manager.removeFolder(gone.id);
    manager.removeFolder(Uuid::random());
    EXPECT_EQ(manager.loadFolders(), std::vector<AuthorizedFolder>{stored(kept)});
    EXPECT_EQ(storedMonitoredPaths(), std::vector<std::string>{kept.path});
    EXPECT_EQ(notifications->posted().size(), 2u);
}

TEST_F(SecurityBookmarkManagerTests, DamagedOrMissingFilesReadAsNothing)
{
    testing::writeFile(container.authorizedFoldersFileURL(), "[{ damaged");
    EXPECT_TRUE(manager.loadFolders().empty());
    EXPECT_TRUE(manager.loadMonitoredPaths().empty());
    EXPECT_FALSE(manager.isPathCovered(temporary.path()));

    // Adding on top of the damaged file starts from an empty list: the new entry is the only one
    // afterwards, and the bad text does not block the write.
    const auto entry = manager.authorizeFolder(makeFolder("Fresh"));
    EXPECT_EQ(manager.loadFolders(), std::vector<AuthorizedFolder>{stored(entry)});

    // Without the monitored-paths file (or with an empty one) the folder list stands in.
    for (const char* monitored : {"[]", "{ damaged"}) {
        testing::writeFile(container.monitoredPathsFileURL(), monitored);
        EXPECT_EQ(manager.loadMonitoredPaths(), std::vector<std::string>{entry.path}) << monitored;
    }
}

TEST_F(SecurityBookmarkManagerTests, AFolderThatCannotBeBookmarkedChangesNothing)
{
    // The bookmark has to be made before anything is written or announced. In the other order a
    // failure would leave an entry for a folder that cannot be opened.
    EXPECT_THROW(manager.authorizeFolder(temporary / "missing"), std::system_error);
    EXPECT_FALSE(fs::exists(container.authorizedFoldersFileURL()));
    EXPECT_TRUE(notifications->posted().empty());
}

TEST(AuthorizedFolderTests, CodesItsBookmarkAsBase64AndRequiresEveryKey)
{
    // The length 8 is given because the data starts with a zero byte, at which a C string would
    // end. The date has no fraction of a second, so encoding and decoding can give back an equal
    // entry.
    const AuthorizedFolder folder("/Users/a/./Docs/", "Docs", std::string("\x00\xff bytes", 8),
                                  *Iso8601::parse("2026-12-14T08:15:32Z"));
    EXPECT_EQ(folder.path, "/Users/a/Docs");
    EXPECT_EQ(folder.url(), fs::path("/Users/a/Docs/"));
    const Json json = folder;
    // The first three bytes 00 FF 20 become "AP8g". Eight bytes leave a last group of two, hence
    // the single "=" at the end.
    EXPECT_EQ(json.at("bookmarkData"), "AP8gYnl0ZXM=");
    EXPECT_EQ(JsonCoding::decode<AuthorizedFolder>(json), folder);

    for (const char* key : {"id", "path", "displayName", "bookmarkData", "addedAt"}) {
        // A fresh copy each round leaves one key out at a time, so each error is due to that key
        // alone.
        Json missing = json;
        missing.erase(key);
        EXPECT_THROW((void)JsonCoding::decode<AuthorizedFolder>(missing), DecodingError) << key;
    }
    Json badData = json;
    badData["bookmarkData"] = "not base64!";
    EXPECT_THROW((void)JsonCoding::decode<AuthorizedFolder>(badData), DecodingError);
    // Decoding keeps the path as it was stored, whereas the constructor turns "/Users/a/./Docs/"
    // into "/Users/a/Docs".
    Json unstandard = json;
    unstandard["path"] = "/Users/a/./Docs";
    EXPECT_EQ(JsonCoding::decode<AuthorizedFolder>(unstandard).path, "/Users/a/./Docs");
}

}  // namespace
}  // namespace quorvex
