/*
 * Exercises deleting files for good on real file systems: which paths are refused, what is
 * removed, and what the report, the estimate and the history say afterwards. The fixture gives its
 * tests an isolated home, a work folder and a service whose repositories share one container. A
 * typical test builds a tree in the work folder, calls deletePermanently or estimateTargets, then
 * compares the result with the disk and with the history loaded from that container. PathGuards,
 * which decides what is protected, is also asked directly. Tests that need mounts, lock flags or a
 * second user stop with a reason where the machine does not offer them.
 */
#include "core/services/PermanentDeleteService.hpp"

#include "core/base/FilePath.hpp"
#include "core/services/PathGuards.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/LockFlags.hpp"
#include "platform/MountRoots.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// The spelling in which reports name their paths. Expected values go through the same function, so
// a target given as "tree/" can be compared with the reported "tree".
std::string standardized(const fs::path& path) { return FilePath::standardized(path.native()); }

// The lock flags of an item; 0 or the errno.
int setLock(const fs::path& path, unsigned flags)
{
    unsigned current = 0;
    if (const int error = LockFlags::flagsAt(AT_FDCWD, path.native(), current); error != 0) return error;
    // Replaces the lock bits and keeps the item's other flags as they were read. With `flags` 0
    // this clears the lock.
    return LockFlags::setFlagsAt(AT_FDCWD, path.native(), (current & ~LockFlags::lockMask) | flags);
}

// Clears every lock below `root`, so the temporary folders can go.
void unlockAll(const fs::path& root)
{
    std::error_code error;
    // symlink_status looks at the entry itself, so a root that is gone ends the function here,
    // while a link whose target is missing still counts as present.
    if (!fs::exists(fs::symlink_status(root, error))) return;
    bool wasLocked = false;
    (void)LockFlags::unlockAt(AT_FDCWD, root.native(), wasLocked);
    // The walk takes an error_code, so a folder that cannot be read ends it instead of throwing
    // out of TearDown. It does not descend into linked folders, which keeps it below `root`.
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (!it->is_symlink()) (void)LockFlags::unlockAt(AT_FDCWD, it->path().native(), wasLocked);
}

// Lowers the process's soft limit of open descriptors to `headroom` above those open now, while
// it lives.
class ScopedDescriptorLimit {
public:
    explicit ScopedDescriptorLimit(rlim_t headroom)
    {
        (void)::getrlimit(RLIMIT_NOFILE, &saved_);
        // Counts the entries of /proc/self/fd. The listing holds a descriptor of its own while it
        // runs, so the count includes that one: with 10 open before, it gives 11, and a headroom
        // of 64 makes the new limit 75.
        rlim_t open = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++open;
        rlimit lowered = saved_;
        // The smaller value wins, so a process that already has a tight limit never gets a higher
        // one here. Only the soft limit changes; the hard one stays, which lets the destructor
        // raise the soft limit again without privileges.
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, open + headroom);
        lowered_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~ScopedDescriptorLimit() { (void)::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would put the old limit back when it died, while the original was still meant to hold
    // it down.
    ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
    ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;

    // False when setrlimit failed. Tests ask this first, since without the lowered limit they
    // would pass without proving anything about descriptors.
    [[nodiscard]] bool lowered() const { return lowered_; }

private:
    rlimit saved_{};
    bool lowered_ = false;
};

// A chain of `depth` folders "d" below `top`, with a file "f" of `content` in every tenth; made
// through descriptors, since its path is far longer than a path may be. `atLevel` runs in the
// folder of each level (its descriptor, its depth).
void makeDeepTree(const fs::path& top, int depth, const std::string& content,
                  const std::function<void(int, int)>& atLevel = {})
{
    // Level 0 is `top` itself, and level n lies n folders "d" below it. The folder at level
    // `depth` is created last and gets neither a file nor a call of `atLevel`, because the loop
    // ends before it.
    fs::create_directory(top);
    int folder = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An ASSERT leaves only the function it stands in, which must return void. That is why this
    // helper has no result.
    ASSERT_GE(folder, 0);
    for (int level = 0; level < depth; ++level) {
        // Levels 0, 10, 20 and so on get a file, so a depth of 3000 makes 300 files.
        if (level % 10 == 0) {
            const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ASSERT_GE(file, 0);
            ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            ::close(file);
        }
        // Runs before "d" is made in this folder. The descriptor belongs to the loop, which closes
        // it right after, so the callback must neither close nor keep it.
        if (atLevel) atLevel(folder, level);
        ASSERT_EQ(::mkdirat(folder, "d", 0755), 0);
        const int next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0);
        ::close(folder);
        // The parent is closed before going on, so at most two folders of the chain are open at a
        // time, however deep it gets.
        folder = next;
    }
    ::close(folder);
}

// The path of the folder at `level` of such a chain.
fs::path deepFolder(const fs::path& top, int level)
{
    // Level 0 gives `top`, level 2 gives top/d/d. Every level adds two characters, so the result
    // can be handed to ordinary path calls for a few hundred levels, but not for the 3000 of the
    // deepest tree.
    auto path = top;
    for (int i = 0; i < level; ++i) path /= "d";
    return path;
}

// Shared ground of the delete tests. The order of the members matters: the isolated home must
// stand before the work folder is created inside it, and members are destroyed in reverse, so the
// work folder goes first.
class PermanentDeleteServiceTest : public testing::SharedStateFixture {
protected:
    testing::IsolatedHome isolatedHome;
    testing::TemporaryFolder work;  // inside the isolated home's temporary folder
    // Both repositories are built on the fixture's container, the same one that history() reads,
    // so a test sees the records this service wrote.
    PermanentDeleteService service{SecurityBookmarkManager(container), OperationHistoryRepository(container)};

    void SetUp() override
    {
        // These two variables feed the guards: the first leads to the user-dirs.dirs file that a
        // test writes below .config, the second names the user whose folders under /media and
        // /run/media count as mounts.
        isolatedHome.environment().set("XDG_CONFIG_HOME", (isolatedHome.home() / ".config").string());
        isolatedHome.environment().set("USER", "quorvex-tester");
    }
    // TearDown runs before the members are destroyed. A lock left by a failed test would otherwise
    // keep the work folder from being removed.
    void TearDown() override { unlockAll(work.path()); }

    [[nodiscard]] fs::path home() const { return isolatedHome.home(); }
    [[nodiscard]] std::vector<FileOperationRecord> history() const
    {
        // A new repository loads the records on each call, so the result is what was stored at
        // that moment.
        return OperationHistoryRepository(container).loadAll();
    }

    // Whether this file system keeps lock flags and we may set them.
    bool locksWork()
    {
        // Tries the real thing: sets the immutable flag on an empty file and notes whether that
        // worked. The flag is cleared again before the remove, which would fail on an immutable
        // file.
        const auto probe = work / "lock-probe";
        writeFile(probe, "");
        const bool works = setLock(probe, LockFlags::immutable) == 0;
        (void)setLock(probe, 0);
        fs::remove(probe);
        return works;
    }

    // The work folder reachable by the unprivileged user of the permission tests.
    void openUpForOthers()
    {
        // Reaching a path needs search permission on every folder along it, so the two folders
        // above the work folder are opened too. Mode 0755 lets others enter and list, but not
        // create or remove.
        for (const auto& folder : {isolatedHome.root(), isolatedHome.root() / "tmp", work.path()})
            ::chmod(folder.c_str(), 0755);
    }
};

// A count of items may pass two thousand million: both counts are 64-bit like the byte sums.
TEST(PermanentDeleteRecords, CountsHoldSixtyFourBits)
{
    // 2^33 + 7 is 8589934599. Cut down to 32 bits it would come back as 7, so a narrower field
    // could not pass the comparisons below.
    constexpr std::int64_t beyond32Bits = (std::int64_t{1} << 33) + 7;
    PermanentDeleteEstimate estimate;
    estimate.topLevelCount = beyond32Bits;
    PermanentDeleteReport report;
    report.unlockedCount = beyond32Bits;
    EXPECT_EQ(estimate.topLevelCount, beyond32Bits);
    EXPECT_EQ(report.unlockedCount, beyond32Bits);
}

// --- Guards -------------------------------------------------------------------------------

TEST_F(PermanentDeleteServiceTest, ProtectedPathsAreTheSystemAndUserRootsExactly)
{
    // The file gives two folders relative to $HOME and one as an absolute path outside the home.
    // All three must be protected, and the usual English names stay protected beside them, as the
    // list shows with both Desktop and Schreibtisch.
    fs::create_directories(home() / ".config");
    writeFile(home() / ".config/user-dirs.dirs",
              "# written by xdg-user-dirs-update\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
              "XDG_MUSIC_DIR=\"" +
                  (work / "Musik").string() + "\"\n");
    fs::create_directories(work / "inside");
    fs::create_directory_symlink(home(), work / "to-home");

    // Besides the plain roots, the list has spellings that must come to the same answer: a
    // trailing slash, and /var/../etc, which means /etc. Protection goes by the path, so the test
    // creates none of these folders.
    const std::vector<std::string> refused = {
        "/",
        "/bin",
        "/boot",
        "/dev",
        "/etc",
        "/home",
        "/lib",
        "/lib64",
        "/libexec",
        "/opt",
        "/proc",
        "/root",
        "/run",
        "/sbin",
        "/srv",
        "/sys",
        "/tmp",
        "/usr",
        "/var",
        "/media",
        "/mnt",
        "/Users",
        "/Library",
        "/usr/",
        "/var/../etc",
        home().string(),
        home().string() + "/",
        (home() / "Documents").string(),
        (home() / "Documents/").string(),
        (home() / "Desktop").string(),
        (home() / "Downloads").string(),
        (home() / "Videos").string(),
        (home() / "Templates").string(),
        (home() / "Schreibtisch").string(),
        (home() / "Dokumente").string(),
        (work / "Musik").string(),
        // The item a path reaches through a linked folder is what counts.
        (work / "to-home").string() + "/Documents",
    };
    // A new PathGuards for each path keeps the answers independent of each other. A guards object
    // reused for many paths has its own test further down.
    for (const auto& path : refused) EXPECT_TRUE(PathGuards().isProtectedPath(path)) << path;

    // Protection covers the roots themselves and not what lies in them. "to-home" is allowed
    // because deleting it would remove the link, whereas "to-home/Documents" above is refused
    // because it names a folder of the real home. "/libexec-not-a-root/x" would trip a check that
    // merely compared the beginning of the text.
    const std::vector<std::string> allowed = {
        (home() / "Documents/report.txt").string(),
        "/usr/lib/some-folder",
        "/Library/Caches",
        "/libexec-not-a-root/x",
        (work / "inside").string(),
        (work / "to-home").string(),
        (home() / "Projects").string(),
        "/tmp/file.txt",
    };
    for (const auto& path : allowed) EXPECT_FALSE(PathGuards().isProtectedPath(path)) << path;
}

TEST_F(PermanentDeleteServiceTest, MountedVolumesAreRootMountPointsAndFoldersUnderTheMountRoots)
{
    // Unlike the protection check, which judged the link to the home as a link, the two volume
    // checks follow a link in the last place: this one must answer like "/".
    fs::create_directory_symlink("/", work / "to-root");
    fs::create_directories(work / "plain");
    EXPECT_TRUE(PathGuards().isMountedVolume("/"));
    EXPECT_TRUE(PathGuards().isMountedVolume(work / "to-root"));
    // Under /mnt the direct children count; under /media and /run/media it is the children of the
    // folder named after USER. The depth decides, so /mnt/backup counts even if it does not exist,
    // while /mnt/backup/photos and another user's disk do not.
    EXPECT_TRUE(PathGuards().isMountedVolume("/mnt/backup"));
    EXPECT_TRUE(PathGuards().isMountedVolume("/media/quorvex-tester/USB STICK/"));
    EXPECT_TRUE(PathGuards().isMountedVolume("/run/media/quorvex-tester/disk"));
    EXPECT_TRUE(PathGuards().isMountedVolume("/proc"));  // a mount point of the table
    EXPECT_FALSE(PathGuards().isMountedVolume("/mnt/backup/photos"));
    EXPECT_FALSE(PathGuards().isMountedVolume("/media/someone-else/disk"));
    EXPECT_FALSE(PathGuards().isMountedVolume(work / "plain"));

    EXPECT_TRUE(PathGuards().isBootRootVolume("/"));
    EXPECT_TRUE(PathGuards().isBootRootVolume(work / "to-root"));
    EXPECT_FALSE(PathGuards().isBootRootVolume(work / "plain"));
    // /proc is a mount point but does not show the root file system, so being mounted is not
    // enough to be the boot volume.
    EXPECT_FALSE(PathGuards().isBootRootVolume("/proc"));

    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(work / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    fs::create_directory_symlink(work / "volume", work / "to-volume");
    // The plain path, the one with a trailing slash and the link must all be recognised. This link
    // is protected although the link to the home was not, since it leads to a volume.
    for (const auto& path : {work / "volume", work / "volume/", work / "to-volume"}) {
        EXPECT_TRUE(PathGuards().isMountedVolume(path)) << path;
        EXPECT_TRUE(PathGuards().isProtectedPath(path)) << path;
        EXPECT_FALSE(PathGuards().isBootRootVolume(path)) << path;
    }
    // The root file system shown a second time is still the boot volume.
    const auto rootAgain = testing::BindMount::make("/", work / "root-again", whyNot);
    if (!rootAgain) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_TRUE(PathGuards().isBootRootVolume(work / "root-again"));
}

// A file of the root file system mounted over another file is a mount point on the root's device,
// yet no volume root: only a folder can be one.
TEST_F(PermanentDeleteServiceTest, AFileOfTheRootFileSystemMountedElsewhereIsNoBootRoot)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("mounting a file needs root");
    // A file surely on the root's device: this program, wherever the temporary folder lies.
    const auto source = fs::canonical("/proc/self/exe");
    struct stat sourceStatus {};
    struct stat rootStatus {};
    ASSERT_EQ(::stat(source.c_str(), &sourceStatus), 0);
    ASSERT_EQ(::stat("/", &rootStatus), 0);
    // The case needs a source on the same device as "/". On another device the check could say no
    // for that reason alone, and the test would show nothing about files.
    if (sourceStatus.st_dev != rootStatus.st_dev)
        QUORVEX_CANNOT_RUN_HERE("this program is not on the root file system");
    const auto mounted = work / "mounted-file";
    writeFile(mounted, "");
    if (::mount(source.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0)
        QUORVEX_CANNOT_RUN_HERE(std::string("cannot bind-mount a file here: ") + std::strerror(errno));
    // Takes the mount away when the test body ends, also after a failed assertion, and so before
    // TearDown and the removal of the work folder. MNT_DETACH takes it out of the tree at once,
    // even if something still uses it.
    struct Unmount {
        fs::path path;
        ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }
    } const unmount{mounted};
    fs::create_symlink(mounted, work / "to-mounted-file");

    for (const auto& path : {mounted, work / "to-mounted-file"}) {
        EXPECT_TRUE(PathGuards().isMountedVolume(path)) << path;
        EXPECT_FALSE(PathGuards().isBootRootVolume(path)) << path;
        // The trailing slash claims that the file is a folder. The claim must not change the
        // answer.
        EXPECT_FALSE(PathGuards().isBootRootVolume(path.string() + "/")) << path;
        const PathGuards kept;
        EXPECT_FALSE(kept.isBootRootVolume(path)) << path;
    }
}

// One guards object answers many paths from what it read and resolved once; children asked
// before their folders and after them, links among them, it must answer as a fresh one does.
TEST_F(PermanentDeleteServiceTest, OneGuardsObjectAnswersEveryPathAsFreshGuardsDo)
{
    fs::create_directories(work / "plain/inner");
    fs::create_directory_symlink("/", work / "to-root");
    fs::create_directory_symlink(home(), work / "to-home");
    fs::create_directory_symlink(work / "plain", work / "plain/inner/up");
    writeFile(work / "plain/file.txt", "x");
    std::vector<fs::path> paths = {
        work / "plain/inner/up/file.txt",
        work / "plain/file.txt",
        work / "plain",
        work / "plain/inner/up",
        work / "to-root",
        work / "to-root/etc",
        work / "to-home/Documents",
        work / "to-home",
        work / "missing/deeper",
        home() / "Documents",
        home(),
        "/",
        "/proc",
        "/mnt/backup",
        "/mnt/backup/photos",
        "/usr/",
        "/var/../etc",
    };
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(work / "volume", 1 << 20, whyNot);
    // The volume is an extra here: where it cannot be mounted, the test goes on with the paths it
    // has.
    if (volume) {
        fs::create_directory_symlink(work / "volume", work / "to-volume");
        paths.insert(paths.end(), {work / "volume/", work / "to-volume", work / "to-volume/file"});
    }
    // Two passes, each with one guards object for the whole list. The given order mostly asks
    // children first and the reversed one asks their folders first, so an answer remembered for a
    // folder cannot pass unnoticed to its child, or the other way round.
    for (const bool reversed : {false, true}) {
        const PathGuards guards;
        auto order = paths;
        if (reversed) std::reverse(order.begin(), order.end());
        for (const auto& path : order) {
            EXPECT_EQ(guards.isMountedVolume(path), PathGuards().isMountedVolume(path)) << path;
            EXPECT_EQ(guards.isBootRootVolume(path), PathGuards().isBootRootVolume(path)) << path;
            EXPECT_EQ(guards.isProtectedPath(path), PathGuards().isProtectedPath(path)) << path;
        }
    }
    // The loop compares guards with guards and would also pass if both were wrong in the same way.
    // These three fixed answers rule that out for a link to the root, a folder behind a link and
    // an ordinary file.
    const PathGuards guards;
    EXPECT_TRUE(guards.isBootRootVolume(work / "to-root"));
    EXPECT_TRUE(guards.isProtectedPath(work / "to-home/Documents"));
    EXPECT_FALSE(guards.isProtectedPath(work / "plain/inner/up/file.txt"));
}

// --- Delete: what is refused and what is left alone -------------------------------------

TEST_F(PermanentDeleteServiceTest, EmptyListsAndVanishedItemsLeaveNoTrace)
{
    EXPECT_EQ(service.deletePermanently({}, 50), PermanentDeleteReport{});
    EXPECT_EQ(service.estimateTargets({}), PermanentDeleteEstimate{});
    // An item that is already gone is neither a failure nor a deletion, even when its folder is
    // missing too: the report equals an empty one and no record is written.
    const auto report = service.deletePermanently({work / "gone.txt", work / "no-folder/gone.txt"}, 50);
    EXPECT_EQ(report, PermanentDeleteReport{});
    EXPECT_TRUE(history().empty());
    // topLevelCount is the number of targets handed in. It stays 2 although neither exists.
    EXPECT_EQ(service.estimateTargets({work / "gone.txt", work / "also-gone"}).topLevelCount, 2);
}

TEST_F(PermanentDeleteServiceTest, ProtectedItemsAreRefusedAndNothingIsTouched)
{
    fs::create_directories(home() / "Documents");
    writeFile(home() / "Documents/keep.txt", "keep");
    // Taken before the call and compared after it, so a change anywhere in the home shows, not
    // just the loss of the one file.
    const auto before = treeOf(home());
    const std::vector<fs::path> targets = {home(), home() / "Documents/", "/", "/usr"};
    const auto report = service.deletePermanently(targets, 50);
    // One failure per target, in the order of the targets, which lets the loop pair them by index.
    // Each carries the standardized path, so "Documents/" is reported without its slash, and the
    // parent as its directory.
    ASSERT_EQ(report.failures.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto path = standardized(targets[i]);
        EXPECT_EQ(report.failures[i].sourcePath, path);
        EXPECT_EQ(report.failures[i].error, QuorvexError::protectedPath(path));
        EXPECT_EQ(report.failures[i].destinationDirectory, FilePath::parent(path));
    }
    EXPECT_TRUE(report.deletedPaths.empty());
    EXPECT_EQ(treeOf(home()), before);
    EXPECT_TRUE(history().empty());
}

TEST_F(PermanentDeleteServiceTest, AVolumeMountedInsideAFolderIsNeitherEnteredNorRemoved)
{
    std::string whyNot;
    fs::create_directories(work / "folder/volume");
    writeFile(work / "folder/before.txt", "1");
    writeFile(work / "folder/zz-after.txt", "22");
    writeFile(work / "folder/sub/inside.txt", "333");
    // The volume is mounted over an existing folder of the tree, and its file is written
    // afterwards so that it lands on the volume and not in the folder beneath.
    const auto volume = testing::ScratchVolume::tmpfs(work / "folder/volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    writeFile(work / "folder/volume/on-the-volume.txt", "stays");

    const auto report = service.deletePermanently({work / "folder"}, 50);
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.failures[0].error, QuorvexError::protectedPath(standardized(work / "folder/volume")));
    EXPECT_EQ(readFile(work / "folder/volume/on-the-volume.txt"), "stays");
    // The rest of the folder went, and the report says so: three files and a folder, six bytes.
    EXPECT_FALSE(fs::exists(work / "folder/before.txt"));
    EXPECT_FALSE(fs::exists(work / "folder/zz-after.txt"));
    EXPECT_FALSE(fs::exists(work / "folder/sub"));
    // The folder must stay because the volume hangs in it. The target therefore counts as not
    // deleted and there is no history record, while removedInsideCount and the bytes still tell
    // what was lost.
    EXPECT_EQ(report.deletedCount(), 0);
    EXPECT_EQ(report.removedInsideCount, 4);
    EXPECT_EQ(report.totalBytesFreed, 6);
    EXPECT_FALSE(report.record);

    // Naming the volume itself as the target is refused with the same kind of error.
    const auto direct = service.deletePermanently({work / "folder/volume"}, 50);
    ASSERT_EQ(direct.failures.size(), 1U);
    EXPECT_TRUE(direct.failures[0].error.is<QuorvexError::ProtectedPath>());
}

TEST_F(PermanentDeleteServiceTest, AnItemOnAReadOnlyVolumeFailsUntouched)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(work / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    fs::create_directories(work / "volume/folder");
    writeFile(work / "volume/folder/file.txt", "stays");
    writeFile(work / "volume/loose.txt", "stays");
    // Has to come after the files are written, since nothing can be created once the volume is
    // read-only.
    if (::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        QUORVEX_CANNOT_RUN_HERE(std::string("cannot remount read-only: ") + std::strerror(errno));

    const auto report = service.deletePermanently({work / "volume/folder", work / "volume/loose.txt"}, 50);
    ASSERT_EQ(report.failures.size(), 2U);
    // The failure names the target that was handed in, not the first file inside it that could not
    // be removed.
    EXPECT_EQ(report.failures[0].error, QuorvexError::readOnlyVolume(standardized(work / "volume/folder")));
    EXPECT_EQ(report.failures[1].error, QuorvexError::readOnlyVolume(standardized(work / "volume/loose.txt")));
    EXPECT_EQ(readFile(work / "volume/folder/file.txt"), "stays");
    (void)::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT, nullptr);
}

// --- Delete: what goes ---------------------------------------------------------------------

TEST_F(PermanentDeleteServiceTest, DeletesFilesAndTreesAndRecordsOneHistoryEntry)
{
    fs::create_directories(work / "tree/a/b/c");
    fs::create_directories(work / "tree/empty");
    writeFile(work / "tree/top.txt", "12345");
    writeFile(work / "tree/a/b/c/deep.txt", "123");
    writeFile(work / "loose.bin", std::string(100, 'x'));
    ::mkfifo((work / "tree/a/pipe").c_str(), 0600);

    const auto report = service.deletePermanently({work / "tree/", work / "loose.bin"}, 50);
    EXPECT_TRUE(report.failures.empty());
    // The paths come in the order of the targets, and "tree/" has lost its slash.
    EXPECT_EQ(report.deletedPaths,
              (std::vector<std::string>{standardized(work / "tree"), standardized(work / "loose.bin")}));
    EXPECT_EQ(report.deletedCount(), 2);
    // 5 bytes of top.txt, 3 of deep.txt and 100 of loose.bin make 108. The pipe and the folders
    // add nothing.
    EXPECT_EQ(report.totalBytesFreed, 108);
    EXPECT_EQ(report.unlockedCount, 0);
    EXPECT_TRUE(fs::is_empty(work.path()));

    const auto records = history();
    // One call makes one record, however many targets it had; each deleted target becomes a pair
    // in it.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].kind, FileOperationKind::permanentDelete);
    EXPECT_EQ(records[0].destinationDirectory, standardized(work.path()));
    ASSERT_EQ(records[0].pairs.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[0].pairs[i].sourcePath, report.deletedPaths[i]);
        // A permanent delete has no destination, so the pair repeats the source path. Nothing is
        // left to move back, hence the record cannot be undone.
        EXPECT_EQ(records[0].pairs[i].destinationPath, report.deletedPaths[i]);
        EXPECT_FALSE(records[0].pairs[i].wasRenamedForConflict);
    }
    EXPECT_FALSE(records[0].canUndo());
}

TEST_F(PermanentDeleteServiceTest, AProtectedFirstItemStillNamesTheHistoryFolder)
{
    fs::create_directories(work / "one");
    writeFile(work / "one/a.txt", "a");
    writeFile(work / "two.txt", "b");
    const auto report = service.deletePermanently({home(), work / "one", work / "two.txt"}, 50);
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.deletedCount(), 2);
    const auto records = history();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].pairs.size(), 2U);
    // The record's folder is the parent of the first target, even though that target was refused.
    // The two items that were deleted lie in the work folder, so a choice made from them would
    // give another path.
    EXPECT_EQ(records[0].destinationDirectory, standardized(home().parent_path()));
}

TEST_F(PermanentDeleteServiceTest, ALinkIsRemovedAsALinkAndItsTargetStays)
{
    fs::create_directories(work / "target/sub");
    // The 4000 bytes tell the two readings apart: an estimate that followed the link would show
    // them, one that looks at the link itself shows the length of the path stored in it.
    writeFile(work / "target/sub/file.txt", std::string(4000, 'x'));
    fs::create_directory_symlink(work / "target", work / "link");
    fs::create_directories(work / "tree");
    fs::create_directory_symlink(work / "target", work / "tree/inner-link");
    fs::create_symlink(work / "target/sub/file.txt", work / "tree/file-link");
    const auto targetBefore = treeOf(work / "target");

    const auto estimate = service.estimateTargets({work / "link"});
    EXPECT_EQ(estimate.totalBytes, static_cast<std::int64_t>((work / "target").string().size()));

    const auto report = service.deletePermanently({work / "link", work / "tree"}, 50);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(report.deletedCount(), 2);
    // symlink_status asks about the link itself. The target still exists, so this shows that the
    // entry is gone whatever it pointed to.
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / "tree")));
    EXPECT_EQ(treeOf(work / "target"), targetBefore);
}

TEST_F(PermanentDeleteServiceTest, LockedItemsAreUnlockedCountedAndRemoved)
{
    if (!locksWork()) QUORVEX_CANNOT_RUN_HERE("this file system keeps no lock flags (or we may not set them)");
    // The lock goes on after the content is written, because an immutable file cannot be written.
    // The tree below is filled before its locks for the same reason.
    writeFile(work / "locked.txt", "locked");
    ASSERT_EQ(setLock(work / "locked.txt", LockFlags::immutable), 0);
    fs::create_directories(work / "tree/append-only");
    fs::create_directories(work / "tree/read-only");
    writeFile(work / "tree/locked.txt", "1");
    writeFile(work / "tree/append-only/inside.txt", "22");
    writeFile(work / "tree/read-only/inside.txt", "333");
    ::chmod((work / "tree/read-only/inside.txt").c_str(), 0400);
    ::chmod((work / "tree/read-only").c_str(), 0500);
    ASSERT_EQ(setLock(work / "tree/locked.txt", LockFlags::immutable), 0);
    ASSERT_EQ(setLock(work / "tree/append-only", LockFlags::appendOnly), 0);

    const auto estimate = service.estimateTargets({work / "locked.txt", work / "tree"});
    // Two targets; 6 bytes of "locked" plus 1, 2 and 3 in the tree make 12; there are locked items
    // and no cloud-only ones.
    EXPECT_EQ(estimate, (PermanentDeleteEstimate{2, 12, true, false}));
    // Mode bits that forbid writing are not a lock. That is also why the read-only folder and file
    // are missing from the unlocked count below.
    EXPECT_FALSE(service.estimateTargets({work / "tree/read-only"}).containsLockedItems);

    const auto single = service.deletePermanently({work / "locked.txt"}, 50);
    EXPECT_TRUE(single.failures.empty());
    EXPECT_EQ(single.unlockedCount, 1);
    const auto report = service.deletePermanently({work / "tree"}, 50);
    EXPECT_TRUE(report.failures.empty());
    // The immutable file and the append-only folder. The lock of locked.txt was counted in the
    // report of its own call.
    EXPECT_EQ(report.unlockedCount, 2);
    EXPECT_EQ(report.totalBytesFreed, 6);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

TEST_F(PermanentDeleteServiceTest, ALockedParentIsUnlockedForTheDeleteAndLockedAgain)
{
    if (!locksWork()) QUORVEX_CANNOT_RUN_HERE("this file system keeps no lock flags (or we may not set them)");
    fs::create_directories(work / "parent");
    writeFile(work / "parent/file.txt", "x");
    // Linux lets entries be added to an append-only folder but not removed, so the file cannot go
    // until its parent has been unlocked.
    ASSERT_EQ(setLock(work / "parent", LockFlags::appendOnly), 0);

    const auto report = service.deletePermanently({work / "parent/file.txt"}, 50);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_FALSE(fs::exists(work / "parent/file.txt"));
    unsigned flags = 0;
    // The flags are read from the disk afterwards. The same kind of lock must be back, append-only
    // and not merely some lock.
    ASSERT_EQ(LockFlags::flagsAt(AT_FDCWD, (work / "parent").native(), flags), 0);
    EXPECT_EQ(flags & LockFlags::lockMask, LockFlags::appendOnly);
}

TEST_F(PermanentDeleteServiceTest, AnUnprivilegedUserRemovesReadOnlyTrees)
{
    // The body runs as a user without privileges because root passes over mode bits, and the
    // closed folders would then be no obstacle.
    openUpForOthers();
    fs::create_directories(work / "shared");
    ::chmod((work / "shared").c_str(), 0777);
    const auto tree = work / "shared/tree";
    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            // The tree is made inside the callback so that it belongs to the unprivileged user,
            // who may then change its modes. Mode 0 bars even listing a folder, and 0500 allows
            // reading but not removing entries, so the delete must open each folder before
            // emptying it.
            fs::create_directories(tree / "closed/deeper");
            writeFile(tree / "closed/deeper/file.txt", "x");
            writeFile(tree / "closed/file.txt", "y");
            writeFile(tree / "readonly.txt", "z");
            ::chmod((tree / "readonly.txt").c_str(), 0400);
            ::chmod((tree / "closed/deeper").c_str(), 0);
            ::chmod((tree / "closed").c_str(), 0500);
            ::chmod(tree.c_str(), 0500);
            const auto report = service.deletePermanently({tree}, 50);
            // One text carries all three facts, so a mismatch shows the whole outcome at once.
            return std::to_string(report.deletedCount()) + " deleted, " + std::to_string(report.failures.size()) +
                   " failed, exists: " + (fs::exists(fs::symlink_status(tree)) ? "yes" : "no");
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*outcome, "1 deleted, 0 failed, exists: no");
}

TEST_F(PermanentDeleteServiceTest, AFailedDeletePutsBackTheModesItChanged)
{
    // A folder of the user holding a folder of another user: the other's file cannot go.
    openUpForOthers();
    const auto parent = work / "parent";
    const auto tree = parent / "tree";
    fs::create_directories(tree / "not-mine");
    writeFile(tree / "not-mine/theirs.txt", "stays");
    writeFile(tree / "mine.txt", "goes");
    // Gives the parent, the tree and mine.txt to user 65534. The folder "not-mine" and its file
    // stay with the user who made them, so their modes cannot be changed by the one who deletes.
    for (const auto& path : {parent, tree, tree / "mine.txt"}) ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ::chmod(tree.c_str(), 0500);
    ::chmod(parent.c_str(), 0555);

    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            const auto report = service.deletePermanently({tree}, 50);
            if (report.failures.size() != 1) return "failures: " + std::to_string(report.failures.size());
            // as<> gives a null pointer when the error is of another kind, which the next line
            // turns into a text that cannot equal the expected path.
            const auto* denied = report.failures[0].error.as<QuorvexError::PermissionDenied>();
            return denied ? denied->path : "another error";
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The path in the error is the file that resisted, deep in the tree, and not the target.
    EXPECT_EQ(*outcome, standardized(tree / "not-mine/theirs.txt"));
    EXPECT_EQ(readFile(tree / "not-mine/theirs.txt"), "stays");
    // That mine.txt went shows the tree's mode 0500 was really opened for a while. The two checks
    // below then show that the modes were put back and had not simply stayed.
    EXPECT_FALSE(fs::exists(tree / "mine.txt"));
    EXPECT_EQ(fs::status(tree).permissions(), fs::perms(0500));
    EXPECT_EQ(fs::status(parent).permissions(), fs::perms(0555));
}

TEST_F(PermanentDeleteServiceTest, ALockThatCannotBeClearedFailsAsPermissionDenied)
{
    if (!locksWork()) QUORVEX_CANNOT_RUN_HERE("this file system keeps no lock flags (or we may not set them)");
    openUpForOthers();
    fs::create_directories(work / "folder");
    writeFile(work / "folder/locked.txt", "stays");
    ::chown((work / "folder").c_str(), 65534, 65534);
    ::chown((work / "folder/locked.txt").c_str(), 65534, 65534);
    // Comes after the change of owner, which an immutable file would refuse. On Linux clearing the
    // flag takes a privilege that owning the file does not give, so the unprivileged user meets a
    // lock that stays.
    ASSERT_EQ(setLock(work / "folder/locked.txt", LockFlags::immutable), 0);

    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            const auto report = service.deletePermanently({work / "folder/locked.txt"}, 50);
            if (report.failures.size() != 1) return "failures: " + std::to_string(report.failures.size());
            const auto* denied = report.failures[0].error.as<QuorvexError::PermissionDenied>();
            return denied ? denied->path : "another error";
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*outcome, standardized(work / "folder/locked.txt"));
    EXPECT_EQ(readFile(work / "folder/locked.txt"), "stays");
}

TEST_F(PermanentDeleteServiceTest, OtherErrorsNameTheItemAndTheSystemText)
{
    // 300 characters are more than the 255 a name may have on common Linux file systems, so the
    // lookup fails with ENAMETOOLONG. This is not the same as a missing item, which would have
    // left the report empty.
    const std::string longName(300, 'n');
    const auto report = service.deletePermanently({work / longName}, 50);
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.failures[0].error, QuorvexError::notDeleted(standardized(work / longName), ENAMETOOLONG));
    EXPECT_TRUE(history().empty());
}

TEST_F(PermanentDeleteServiceTest, SizesOfLargeFoldersStopAfterFiveThousandEntries)
{
    fs::create_directories(work / "many/sub");
    // 5100 files and the subfolder make 5101 entries, just over the limit, so some sizes must go
    // unseen.
    for (int i = 0; i < 5100; ++i) writeFile(work / "many" / ("f" + std::to_string(i)), "0123456789");
    writeFile(work / "small.txt", "abc");
    const auto estimate = service.estimateTargets({work / "many", work / "small.txt"});
    // 5000 entries seen, one of them the subfolder (no size of its own).
    EXPECT_GE(estimate.totalBytes, 4999 * 10 + 3);
    EXPECT_LE(estimate.totalBytes, 5000 * 10 + 3);
    const auto report = service.deletePermanently({work / "many", work / "small.txt"}, 50);
    EXPECT_TRUE(report.failures.empty());
    // The freed bytes are measured under the same limit as the estimate. The files held 51003
    // bytes and all were removed, but the report gives the smaller number, so totalBytesFreed is a
    // lower bound for large folders.
    EXPECT_EQ(report.totalBytesFreed, estimate.totalBytes);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// A walk that held one descriptor per level ran out of them and left the tree half deleted.
TEST_F(PermanentDeleteServiceTest, ATreeThousandsOfLevelsDeepNeedsFewDescriptors)
{
    constexpr int depth = 3000;
    const auto tree = work / "deep";
    makeDeepTree(tree, depth, "12345");
    // One file of 5 bytes in every tenth level: 3000 / 10 * 5 = 1500.
    const std::int64_t bytes = depth / 10 * 5;
    // Set after the tree is built and lifted when the test body ends, so neither the set-up nor
    // TearDown runs under it. With 64 spare descriptors for 3000 levels, a walk holding one per
    // level would fail early.
    const ScopedDescriptorLimit limit(64);
    if (!limit.lowered()) QUORVEX_CANNOT_RUN_HERE("cannot lower the limit of open files");

    // Under the limit of entries looked at: every size is seen.
    EXPECT_EQ(service.estimateTargets({tree}), (PermanentDeleteEstimate{1, bytes, false, false}));
    const auto report = service.deletePermanently({tree}, 50);
    // Comparing with an empty list instead of testing for emptiness makes the test print any
    // failure it finds.
    EXPECT_EQ(report.failures, std::vector<MoveItemFailure>{});
    EXPECT_EQ(report.deletedPaths, std::vector<std::string>{standardized(tree)});
    EXPECT_EQ(report.totalBytesFreed, bytes);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// Deep down, a folder whose subfolder is listed first and gone long before the rest of its listing
// is done (locked files, so the forced pass sees the same) was opened again from far above, one
// descriptor per level, and stayed.
TEST_F(PermanentDeleteServiceTest, ADeepFolderOutlivedByItsSubfolderIsRemovedWithFewDescriptors)
{
    if (!locksWork()) QUORVEX_CANNOT_RUN_HERE("this file system keeps no lock flags (or we may not set them)");
    constexpr int depth = 300;
    constexpr int fileCount = 1500;
    const auto tree = work / "deep";
    makeDeepTree(tree, depth, "x");
    // At 300 levels the path adds some 600 characters and can still be used directly. The bottom
    // folder itself got no file "f" from the helper, so it holds just what is put there now.
    const auto bottom = deepFolder(tree, depth);
    for (int i = 0; i < fileCount; ++i) writeFile(bottom / ("f" + std::to_string(i)), "");
    // The name listed first becomes the subfolder: the order goes by name, whatever the kind.
    const auto first = fs::directory_iterator(bottom)->path();
    // The file is replaced by a folder of the same name, with one file in it, so the number of
    // files stays at 1500.
    fs::remove(first);
    fs::create_directory(first);
    writeFile(first / "f", "");
    // Confirms that the subfolder really is listed first. If the file system orders its entries
    // otherwise, the test stops here instead of passing without meeting its case.
    ASSERT_EQ(fs::directory_iterator(bottom)->path(), first);
    ASSERT_EQ(setLock(first / "f", LockFlags::immutable), 0);
    for (const auto& entry : fs::directory_iterator(bottom))
        if (entry.is_regular_file()) {
            // Locks the 1499 files that are left in the bottom folder; the subfolder itself is
            // skipped and stays unlocked.
            ASSERT_EQ(setLock(entry.path(), LockFlags::immutable), 0);
        }

    const ScopedDescriptorLimit limit(64);
    if (!limit.lowered()) QUORVEX_CANNOT_RUN_HERE("cannot lower the limit of open files");
    const auto report = service.deletePermanently({tree}, 50);
    EXPECT_EQ(report.failures, std::vector<MoveItemFailure>{});
    EXPECT_EQ(report.deletedPaths, std::vector<std::string>{standardized(tree)});
    // 1499 files of the bottom folder and the one in the subfolder, each unlocked once. The files
    // "f" higher up carry no lock and do not count.
    EXPECT_EQ(report.unlockedCount, fileCount);
    EXPECT_TRUE(fs::is_empty(work.path()));
}

// Deep down, where folders are opened again rather than held, links are still removed as links
// and another volume is still neither entered nor removed.
TEST_F(PermanentDeleteServiceTest, DeepInATreeLinksAndVolumesAreLeftAlone)
{
    constexpr int depth = 600;
    constexpr int volumeLevel = 40;
    const auto tree = work / "deep";
    const auto outside = work / "outside";
    fs::create_directories(outside / "inner");
    writeFile(outside / "inner/precious.txt", "keep");
    const auto outsideBefore = treeOf(outside);
    makeDeepTree(tree, depth, "x", [&](int folder, int level) {
        // Makes an empty folder at level 40 to mount on. The volume comes later, when the whole
        // chain is built, and can be reached by path because the level is low.
        if (level == volumeLevel) {
            ASSERT_EQ(::mkdirat(folder, "volume", 0755), 0);
        }
        // Hits levels 25, 75, 125 and on to 575, twelve in all. That puts links both above and far
        // below the volume, one pair leading to the outside folder and to the folder in it.
        if (level % 50 == 25) {
            ASSERT_EQ(::symlinkat(outside.c_str(), folder, "to-outside"), 0);
            ASSERT_EQ(::symlinkat((outside / "inner").c_str(), folder, "d-link"), 0);
        }
    });
    std::string whyNot;
    const auto volumePath = deepFolder(tree, volumeLevel) / "volume";
    const auto volume = testing::ScratchVolume::tmpfs(volumePath, 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    writeFile(volumePath / "on-the-volume.txt", "stays");

    const ScopedDescriptorLimit limit(64);
    if (!limit.lowered()) QUORVEX_CANNOT_RUN_HERE("cannot lower the limit of open files");
    const auto report = service.deletePermanently({tree}, 50);
    // The volume is the one failure. The links cause none, as they are removed like any other
    // entry.
    ASSERT_EQ(report.failures.size(), 1U);
    EXPECT_EQ(report.failures[0].error, QuorvexError::protectedPath(standardized(volumePath)));
    EXPECT_EQ(readFile(volumePath / "on-the-volume.txt"), "stays");
    EXPECT_EQ(treeOf(outside), outsideBefore);
    // Only the folders on the way to the volume stay.
    EXPECT_FALSE(fs::exists(fs::symlink_status(deepFolder(tree, volumeLevel + 1))));
    // Level 40 is a multiple of ten, so the helper did put a file there. Its absence shows that
    // the folder holding the volume was emptied around it.
    EXPECT_FALSE(fs::exists(deepFolder(tree, volumeLevel) / "f"));
    EXPECT_TRUE(fs::is_directory(volumePath));
}

TEST_F(PermanentDeleteServiceTest, TheEstimateSeesCloudOnlyItems)
{
    auto provider = std::make_shared<TestCloudProvider>();
    // The provider is in place as long as this object lives, so the estimate asks the test's
    // provider and later tests are not affected.
    const CloudFiles::ScopedProvider scoped(provider);
    fs::create_directories(work / "synced");
    writeFile(work / "synced/placeholder.txt", "");
    writeFile(work / "local.txt", "");
    // The placeholder is an empty file like local.txt at this point, and size alone must not make
    // an item cloud-only. After makeDataless the same file is reported, found through the folder
    // that holds it.
    EXPECT_FALSE(service.estimateTargets({work / "synced", work / "local.txt"}).containsCloudOnlyItems);
    provider->makeDataless(work / "synced/placeholder.txt");
    EXPECT_TRUE(service.estimateTargets({work / "synced"}).containsCloudOnlyItems);
}

// A second thread keeps putting links to an outside folder in place of the tree's folders while
// the delete runs: whatever it catches, nothing outside the tree goes. Its swaps are counted: each
// leaves one more entry for the delete, and an unbounded swapper on a loaded machine outruns it.
TEST_F(PermanentDeleteServiceTest, FoldersSwappedForLinksDuringTheDeleteNeverLeadOutside)
{
    // An upper bound for the loop of the swapper, which also ends early once the delete is done.
    constexpr int swapsPerRound = 200;
    const auto outside = work / "outside";
    // The subfolder must not be called "inner". The swapper's own path d0/inner may run through a
    // link into this folder, and its rename would then move something outside by itself and spoil
    // the comparison.
    fs::create_directories(outside / "nested");
    for (int i = 0; i < 20; ++i) writeFile(outside / ("precious" + std::to_string(i)), "keep");
    writeFile(outside / "nested/precious", "keep");
    const auto outsideBefore = treeOf(outside);

    for (int round = 0; round < 25; ++round) {
        const auto tree = work / "tree";
        const auto parked = work / "parked";
        // Eight folders with 40 files and 10 more in "inner" make 400 files a round, which gives
        // the swapper work to interfere with while the delete runs.
        for (int d = 0; d < 8; ++d) {
            const auto folder = tree / ("d" + std::to_string(d));
            fs::create_directories(folder / "inner");
            for (int f = 0; f < 40; ++f) writeFile(folder / ("f" + std::to_string(f)), "x");
            for (int f = 0; f < 10; ++f) writeFile(folder / "inner" / ("g" + std::to_string(f)), "y");
        }
        fs::create_directories(parked);
        std::atomic<bool> stop{false};
        std::thread swapper([&] {
            for (int n = 0; n < swapsPerRound && !stop.load(); ++n) {
                // Goes round the eight folders: swap 9 takes d1 again. The running number in the
                // new name keeps a folder moved earlier from being in the way.
                const auto name = "d" + std::to_string(n % 8);
                const auto folder = tree / name;
                // Move the folder inside the tree out of the way and put a link where it was.
                if (::rename(folder.c_str(), (tree / ("moved-" + std::to_string(n))).c_str()) == 0)
                    (void)::symlink(outside.c_str(), folder.c_str());
                const auto inner = tree / name / "inner";
                if (::rename(inner.c_str(), (parked / ("inner-" + std::to_string(n))).c_str()) == 0)
                    (void)::symlink(outside.c_str(), inner.c_str());
            }
        });
        const auto report = service.deletePermanently({tree}, 50);
        stop = true;
        // The thread uses the round's variables by reference, so it must end before they do.
        // Joining ahead of the assertion also matters because a failed one leaves the function,
        // and destroying a thread that is still joinable ends the program.
        swapper.join();
        ASSERT_EQ(treeOf(outside), outsideBefore) << "round " << round;
        // How many failures a round gives depends on timing, so the number is left open. Only the
        // kind is checked: an entry that moved away or could not be reached may be reported as one
        // of these two.
        for (const auto& failure : report.failures)
            EXPECT_TRUE(failure.error.is<QuorvexError::UnderlyingFailure>() ||
                        failure.error.is<QuorvexError::PermissionDenied>());
        // A disturbed delete may leave parts of the tree, and the parked folders are not its
        // target, so both are cleared for the next round. remove_all removes links without
        // following them, which keeps the outside folder whole.
        std::error_code ignored;
        fs::remove_all(tree, ignored);
        fs::remove_all(parked, ignored);
    }
}

}  // namespace
}  // namespace quorvex
