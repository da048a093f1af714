/*
 * Checks what FastDirectoryScanner::scan reports about real folders: the entries with their modes
 * and sizes, their order, the failures, the progress ticks and the effect of a cancel. Where
 * possible the expected result comes from an independent source, either the find program, whose
 * output findInventory parses into the same map that scannedInventory makes from a scan, or a
 * plain recursive walk. The remaining tests build small trees for one case each, such as special
 * files, cloud-only files or folders that may not be read. Tests that need rights or mounts the
 * machine may not grant give up with a reason.
 */
#include "core/transfer/DirectoryScanner.hpp"

#include "platform/CloudFiles.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// What one entry is: kind ('d', 'f', 'l'), permission bits, size (files only).
struct Seen {
    char kind;
    unsigned mode;
    std::int64_t size;
    bool operator==(const Seen&) const = default;
};

// Each record ends with a NUL byte and has the path as its last field, so names with newlines or
// tabs come through whole. The root itself is left out by -mindepth 1. A prune expression has to
// end in -o, so that -printf applies only to what was not pruned.
std::map<std::string, Seen> findInventory(const fs::path& root, const std::string& pruneExpression = "")
{
    const std::string command =
        "find '" + root.string() + "' -mindepth 1 " + pruneExpression + " -printf '%y\\t%m\\t%s\\t%P\\0'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run find");
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    ::pclose(pipe);

    std::map<std::string, Seen> inventory;
    for (std::size_t start = 0; start < output.size();) {
        const auto end = output.find('\0', start);
        const std::string record = output.substr(start, end - start);
        start = end + 1;
        // Only the first three tabs separate fields. In "f\t644\t100\ta.txt" they stand at 1, 5
        // and 9, which gives the mode 644, read as octal, the size 100 and the path from position
        // 10 on.
        const auto first = record.find('\t');
        const auto second = record.find('\t', first + 1);
        const auto third = record.find('\t', second + 1);
        const char kind = record[0];
        const auto mode = static_cast<unsigned>(std::stoul(record.substr(first + 1, second - first - 1), nullptr, 8));
        const std::int64_t size = std::stoll(record.substr(second + 1, third - second - 1));
        // The mode of a link and the size of anything but a file are set to 0, as scannedInventory
        // does, because the comparison would otherwise fail on values the scan is not asked for.
        inventory[record.substr(third + 1)] = {kind, kind == 'l' ? 0u : mode, kind == 'f' ? size : 0};
    }
    return inventory;
}

// Cloud-only files are left out here, so a test that compares this map has to check separately
// that cloudFiles is empty.
std::map<std::string, Seen> scannedInventory(const ScannedDirectoryTree& tree)
{
    std::map<std::string, Seen> inventory;
    for (const auto& folder : tree.subdirectories) inventory[folder.relativePath] = {'d', folder.posixMode, 0};
    for (const auto& link : tree.symlinks) inventory[link.relativePath] = {'l', 0, 0};
    for (const auto& file : tree.localFiles)
        inventory[tree.relativePathOf(file)] = {'f', file.posixMode, file.fileSize};
    return inventory;
}

class DirectoryScannerTest : public ::testing::Test {
protected:
    // Every kind of entry and awkward name a folder can hold.
    fs::path makeAwkwardTree()
    {
        const auto root = folder / "tree";
        fs::create_directories(root / "empty");
        writeFile(root / "a.txt", std::string(100, 'a'));
        writeFile(root / "with space.txt", "12345");
        writeFile(root / "new\nline", "newline");
        // These two bytes are not valid UTF-8; the name has to pass through the scan byte for
        // byte.
        writeFile(root / "bad\xff\xfename", "bad");
        fs::create_directories(root / "sub");
        writeFile(root / "sub/b.bin", std::string(2000, 'b'));
        // Its mode becomes 07666, with the setuid, setgid and sticky bits set, to show that the
        // scan keeps more than the nine permission bits.
        writeFile(root / "sub/all bits", "x");
        ::chmod((root / "sub/all bits").c_str(), 07666);
        writeFile(root / "sub/x.log", "log");
        // Two links lead to entries that are also in the tree, and one leads nowhere. Following
        // them would list things twice or produce a failure.
        fs::create_symlink("../a.txt", root / "sub/link to file");
        fs::create_symlink("../deep", root / "sub/link to folder");
        fs::create_symlink("nowhere", root / "sub/dangling");
        auto deep = root / "deep";
        for (int level = 1; level <= 40; ++level) deep /= "level " + std::to_string(level);
        fs::create_directories(deep);
        writeFile(deep / "leaf.txt", "leaf");
        fs::create_directories(root / "skip me/inner");
        writeFile(root / "skip me/inner/file", "hidden");
        // A folder whose name matches *.log only when case is ignored. Excluding it has to take
        // inside.txt along, although that name matches no pattern.
        fs::create_directories(root / "Old.LOG");
        writeFile(root / "Old.LOG/inside.txt", "inside");
        ::chmod((root / "sub").c_str(), 0751);
        return root;
    }

    TemporaryFolder folder;
};

TEST_F(DirectoryScannerTest, InventoryMatchesFind)
{
    const auto root = makeAwkwardTree();
    const struct {
        const char* name;
        // The patterns and the prune expression state the same exclusions twice, once for the
        // scanner and once for find, and must be changed together. -iname ignores case, as the
        // matcher is expected to.
        std::vector<std::string> patterns;
        std::string prune;
    } cases[] = {
        {"no exclusions", {}, ""},
        {"excluded names and folders", {"*.log", "skip me"}, "\\( -iname '*.log' -o -iname 'skip me' \\) -prune -o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tree = FastDirectoryScanner::scan(root, "/destination", TransferExclusionMatcher(c.patterns));
        EXPECT_EQ(tree.rootPath, root.string());
        EXPECT_TRUE(tree.scanFailures.empty());
        EXPECT_FALSE(tree.wasCancelled);
        EXPECT_TRUE(tree.cloudFiles.empty());
        EXPECT_EQ(scannedInventory(tree), findInventory(root, c.prune));

        // Only file contents count, not links or folders. Without exclusions the sum is 2135; the
        // patterns take away x.log, the hidden file and inside.txt with 3, 6 and 6 bytes, which
        // leaves 2120.
        std::int64_t bytes = 0;
        for (const auto& file : tree.localFiles) {
            bytes += file.fileSize;
            EXPECT_EQ(tree.sourcePathOf(file), root.string() + "/" + tree.relativePathOf(file));
            EXPECT_EQ(file.fileName, fs::path(tree.relativePathOf(file)).filename().string());
        }
        EXPECT_EQ(tree.totalBytes, bytes);
        EXPECT_EQ(tree.totalFileCount(), static_cast<int>(tree.localFiles.size()));
        for (const auto& link : tree.symlinks) EXPECT_EQ(link.sourcePath, root.string() + "/" + link.relativePath);

        // A folder always comes before what it holds.
        std::set<std::string> listed;
        for (const auto& sub : tree.subdirectories) {
            const auto parent = fs::path(sub.relativePath).parent_path().string();
            EXPECT_TRUE(parent.empty() || listed.count(parent)) << sub.relativePath;
            listed.insert(sub.relativePath);
        }
    }
}

// Folders are listed ahead of the walk on other threads; the lists still keep the walk's order:
// each folder's whole subtree right after it, its entries in the order the folder lists them.
TEST_F(DirectoryScannerTest, ManyFoldersKeepTheWalksOrder)
{
    const auto root = folder / "wide";
    for (int outer = 0; outer < 12; ++outer)
        for (int inner = 0; inner < 12; ++inner) {
            const auto sub = root / ("o" + std::to_string(outer)) / ("i" + std::to_string(inner));
            fs::create_directories(sub / "leaf");
            // The sizes are 0, 1 and 2 bytes, and "last" adds 1, so each of the 144 inner folders
            // holds 4 bytes in 4 files.
            for (int file = 0; file < 3; ++file) writeFile(sub / ("f" + std::to_string(file)), std::string(file, 'x'));
            writeFile(sub / "leaf" / "last", "y");
        }

    // The same walk, one folder after another, in the order each folder lists its entries.
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // A lambda cannot name itself, so it is passed to itself as self. A folder is recorded before
    // the walk goes into it, which puts its subtree right behind it. The comparison relies on an
    // unchanged folder listing its entries in the same order each time.
    const auto walk = [&](const auto& self, const fs::path& path, const std::string& relative) -> void {
        for (const auto& entry : fs::directory_iterator(path)) {
            const auto name = entry.path().filename().string();
            const auto below = relative.empty() ? name : relative + "/" + name;
            if (entry.is_directory()) {
                folders.push_back(below);
                self(self, entry.path(), below);
            } else {
                files.push_back(below);
            }
        }
    };
    walk(walk, root, "");

    // Repeated because the timing of the threads differs from run to run, while the order of the
    // lists must not.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const auto tree = FastDirectoryScanner::scan(root, "");
        std::vector<std::string> scannedFolders;
        for (const auto& sub : tree.subdirectories) {
            EXPECT_EQ(sub.sourcePath, root.string() + "/" + sub.relativePath);
            scannedFolders.push_back(sub.relativePath);
        }
        std::vector<std::string> scannedFiles;
        for (const auto& file : tree.localFiles) scannedFiles.push_back(tree.relativePathOf(file));
        EXPECT_EQ(scannedFolders, folders);
        EXPECT_EQ(scannedFiles, files);
        EXPECT_EQ(tree.totalBytes, 12 * 12 * 4);
    }
}

// A folder bound below itself is walked once, where it was first met.
TEST_F(DirectoryScannerTest, FolderBoundBelowItselfIsWalkedOnce)
{
    const auto root = folder / "bound";
    // Once the root is bound onto mirror, both are the same folder to the system. A walk that went
    // in would find "inside" and its file again, so mirror is expected neither as a folder nor as
    // a failure.
    fs::create_directories(root / "inside" / "mirror");
    writeFile(root / "inside" / "file", "x");
    if (::mount(root.c_str(), (root / "inside" / "mirror").c_str(), nullptr, MS_BIND, nullptr) != 0)
        QUORVEX_CANNOT_RUN_HERE(std::string("no bind mount here: ") + std::strerror(errno));
    const auto tree = FastDirectoryScanner::scan(root, "");
    ::umount2((root / "inside" / "mirror").c_str(), MNT_DETACH);

    // The mount is undone before the first check, since a failed ASSERT leaves the test at once
    // and would leave the mount in place.
    std::vector<std::string> folders;
    for (const auto& sub : tree.subdirectories) folders.push_back(sub.relativePath);
    EXPECT_EQ(folders, (std::vector<std::string>{"inside"}));
    ASSERT_EQ(tree.localFiles.size(), 1u);
    EXPECT_EQ(tree.relativePathOf(tree.localFiles[0]), "inside/file");
    EXPECT_TRUE(tree.scanFailures.empty());
}

TEST_F(DirectoryScannerTest, ModesAndLinksAreTakenAsFound)
{
    const auto tree = FastDirectoryScanner::scan(makeAwkwardTree(), "");
    for (const auto& file : tree.localFiles)
        if (file.fileName == "all bits") {
            EXPECT_EQ(file.posixMode, 07666);
        }
    for (const auto& sub : tree.subdirectories)
        if (sub.fileName == "sub") {
            EXPECT_EQ(sub.posixMode, 0751);
        }
    // The folder behind "link to folder" is walked once, under its own name.
    int leaves = 0;
    // Each match adds 1. Following "link to folder" would reach leaf.txt a second time and give 2.
    for (const auto& file : tree.localFiles) leaves += file.fileName == "leaf.txt";
    EXPECT_EQ(leaves, 1);
}

TEST_F(DirectoryScannerTest, RootWithTrailingSlashOrDotsGivesTheSameRelativePaths)
{
    const auto root = makeAwkwardTree();
    const auto plain = FastDirectoryScanner::scan(root, "");
    // "/./sub/.." leads back to the root, as sub is a real folder. The whole trees are compared,
    // so rootPath has to come out in the plain form as well.
    for (const auto& variant : {root.string() + "/", root.string() + "/./sub/..", root.string() + "//"}) {
        SCOPED_TRACE(variant);
        EXPECT_EQ(FastDirectoryScanner::scan(variant, ""), plain);
    }
}

TEST_F(DirectoryScannerTest, RootsThatAreNoFolder)
{
    writeFile(folder / "file", "x");
    fs::create_directories(folder / "real");
    writeFile(folder / "real/inside", "x");
    fs::create_symlink(folder / "real", folder / "link");

    for (const char* name : {"file", "link"}) {
        SCOPED_TRACE(name);
        const auto tree = FastDirectoryScanner::scan(folder / name, "/to");
        // Neither case is a failure: the result holds the root path and nothing else. The link is
        // not followed although it leads to a real folder with a file in it.
        EXPECT_EQ(tree, ScannedDirectoryTree{.rootPath = (folder / name).string()});
    }

    const auto missing = FastDirectoryScanner::scan(folder / "missing", "/to");
    ASSERT_EQ(missing.scanFailures.size(), 1u);
    const auto& failure = missing.scanFailures[0];
    EXPECT_EQ(failure.sourcePath, (folder / "missing").string());
    // When the root itself cannot be read, the failure carries the destination of the scan
    // unchanged.
    EXPECT_EQ(failure.destinationDirectory, "/to");
    ASSERT_TRUE(failure.error.is<QuorvexError::UnderlyingFailure>());
    EXPECT_NE(failure.error.as<QuorvexError::UnderlyingFailure>()->message.find("No such file or directory"),
              std::string::npos);
    EXPECT_TRUE(missing.subdirectories.empty() && missing.localFiles.empty());
}

TEST_F(DirectoryScannerTest, TicksComeInBatchesOf64)
{
    // One progress call. Both count and bytes belong to that batch alone and are not running
    // totals.
    struct Tick {
        int count;
        std::int64_t bytes;
        std::string name;
        bool operator==(const Tick&) const = default;
    };
    for (const int files : {0, 1, 64, 65, 130}) {
        SCOPED_TRACE(files);
        const auto root = folder / ("files" + std::to_string(files));
        fs::create_directories(root);
        for (int index = 0; index < files; ++index) writeFile(root / ("f" + std::to_string(index)), "abc");
        // Excluded entries neither count nor name a tick.
        writeFile(root / "zz.log", "not counted");

        std::vector<Tick> ticks;
        const auto tree = FastDirectoryScanner::scan(root, "", TransferExclusionMatcher({"*.log"}), nullptr,
                                                     [&](int count, std::int64_t bytes, const std::string& name) {
                                                         ticks.push_back({count, bytes, name});
                                                     });
        ASSERT_EQ(tree.localFiles.size(), static_cast<std::size_t>(files));
        std::vector<Tick> expected;
        // With 130 files the ticks are 64, 64 and 2 files with 192, 192 and 6 bytes, named after
        // the files at index 63, 127 and 129. With 64 files there is one tick and no empty one
        // behind it, and with 0 files there is none.
        for (int done = 0; done < files; done += 64) {
            const int count = std::min(64, files - done);
            expected.push_back({count, 3 * count, tree.localFiles[done + count - 1].fileName});
        }
        EXPECT_EQ(ticks, expected);
    }
}

TEST_F(DirectoryScannerTest, CancelledScanStopsAtTheNext64thEntry)
{
    const auto root = folder / "many";
    fs::create_directories(root);
    for (int index = 0; index < 200; ++index) writeFile(root / ("f" + std::to_string(index)), "ab");
    TransferControlHandle control(false);
    // Cancelled before the scan starts, so the result shows where the walk first looks at the
    // handle and does not depend on timing.
    control.cancel();
    std::vector<int> counts;
    const auto tree = FastDirectoryScanner::scan(
        root, "", {}, &control, [&](int count, std::int64_t, const std::string&) { counts.push_back(count); });
    EXPECT_TRUE(tree.wasCancelled);
    // The root is the first entry; the 64th stops the walk before it is recorded.
    EXPECT_EQ(tree.localFiles.size(), 62u);
    // Entries 2 to 63 are files of 2 bytes, which makes 62 files and 124 bytes. They had not
    // filled a batch, yet the tick for them is still sent.
    EXPECT_EQ(tree.totalBytes, 124);
    EXPECT_EQ(counts, std::vector<int>{62});
}

TEST_F(DirectoryScannerTest, ScanningTheRootFolderGivesRelativePaths)
{
    TransferControlHandle control(false);
    control.cancel();  // a glimpse is enough
    const auto tree = FastDirectoryScanner::scan("/", "", {}, &control);
    EXPECT_EQ(tree.rootPath, "/");
    ASSERT_FALSE(tree.subdirectories.empty());
    for (const auto& sub : tree.subdirectories) {
        EXPECT_FALSE(sub.relativePath.starts_with("/")) << sub.relativePath;
        // The root path already ends in a slash, so joining it like other roots would give a
        // double slash at the front.
        EXPECT_EQ(sub.sourcePath, "/" + sub.relativePath);
    }
}

TEST_F(DirectoryScannerTest, CloudOnlyFilesAreListedApart)
{
    const auto root = folder / "cloud";
    fs::create_directories(root / "sub");
    writeFile(root / "local.txt", std::string(10, 'l'));
    writeFile(root / "sub/remote.pages", std::string(700, 'r'));
    fs::create_symlink("local.txt", root / "link");
    auto provider = std::make_shared<TestCloudProvider>();
    provider->makeDataless(root / "sub/remote.pages");
    // The provider stays installed only as long as this object lives, so it has to be declared
    // before the scan and kept until after it.
    const CloudFiles::ScopedProvider installed(provider);

    const auto tree = FastDirectoryScanner::scan(root, "");
    ASSERT_EQ(tree.cloudFiles.size(), 1u);
    EXPECT_TRUE(tree.cloudFiles[0].isDataless);
    EXPECT_EQ(tree.relativePathOf(tree.cloudFiles[0]), "sub/remote.pages");
    ASSERT_EQ(tree.localFiles.size(), 1u);
    EXPECT_FALSE(tree.localFiles[0].isDataless);
    // The 700 bytes of the cloud-only file count in full next to the 10 local ones.
    EXPECT_EQ(tree.totalBytes, 710);
    EXPECT_EQ(tree.totalFileCount(), 2);  // not the folder, not the link
}

TEST_F(DirectoryScannerTest, SpecialFilesAreReportedNotCopied)
{
    const auto root = folder / "special";
    fs::create_directories(root / "dev");
    writeFile(root / "plain", "x");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);
    // This one matches the exclusion *.fifo and must not show up among the failures, unlike the
    // pipe above.
    ASSERT_EQ(::mkfifo((root / "ignored.fifo").c_str(), 0644), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto socketPath = (root / "sock").string();
    // Strictly less, so that at least one zero byte of the cleared address remains behind the path
    // as its end.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Making a device node takes privileges. Without them the test goes on and leaves the device
    // out of the expected failures.
    const bool madeDevice = ::mknod((root / "dev/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;

    std::vector<int> counts;
    const auto tree =
        FastDirectoryScanner::scan(root, "/dest", TransferExclusionMatcher({"*.fifo"}), nullptr,
                                   [&](int count, std::int64_t, const std::string&) { counts.push_back(count); });
    ::close(sock);

    // Keyed by path, so the order in which the scan met the special files does not matter.
    std::map<std::string, QuorvexError> failures;
    for (const auto& failure : tree.scanFailures) {
        EXPECT_EQ(failure.destinationDirectory, "/dest");
        failures.emplace(failure.sourcePath, failure.error);
    }
    std::map<std::string, QuorvexError> expected{
        {(root / "pipe").string(),
         QuorvexError::specialFileNotCopied((root / "pipe").string(), SpecialFileKind::namedPipe)},
        {(root / "sock").string(),
         QuorvexError::specialFileNotCopied((root / "sock").string(), SpecialFileKind::socket)},
    };
    if (madeDevice)
        expected.emplace((root / "dev/null").string(),
                         QuorvexError::specialFileNotCopied((root / "dev/null").string(), SpecialFileKind::device));
    EXPECT_EQ(failures, expected);
    EXPECT_EQ(tree.localFiles.size(), 1u);
    EXPECT_TRUE(tree.symlinks.empty());
    // The files that were refused are left out of the tick as well, and so is the root.
    EXPECT_EQ(counts, std::vector<int>{2});  // the file and the folder only
}

TEST_F(DirectoryScannerTest, UnreadableFolderIsListedOnceAndFailsOnce)
{
    const auto root = folder / "locked";
    // Both folders get mode 0700 below, so another user cannot list them, while the outer folder
    // is opened so that this user can reach the root at all.
    fs::create_directories(root / "closed/below");
    fs::create_directories(root / "closed.skip/below");
    writeFile(root / "open.txt", "x");
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((root / "closed").c_str(), 0700);
    ::chmod((root / "closed.skip").c_str(), 0700);

    // Puts the scan into plain text, one line for each entry or failure, as the result of the
    // unprivileged run. A failure of another kind than PermissionDenied shows up as "denied ?".
    const auto summarize = [&](const std::vector<std::string>& patterns) {
        const auto tree = FastDirectoryScanner::scan(root, "/dest", TransferExclusionMatcher(patterns));
        std::string text;
        for (const auto& sub : tree.subdirectories) text += "folder " + sub.relativePath + "\n";
        for (const auto& file : tree.localFiles) text += "file " + tree.relativePathOf(file) + "\n";
        for (const auto& failure : tree.scanFailures) {
            const auto* denied = failure.error.as<QuorvexError::PermissionDenied>();
            text += "denied " + (denied ? denied->path : std::string("?")) + "\n";
        }
        return text;
    };
    std::string whyNot;
    const auto plain = testing::runUnprivileged([&] { return summarize({}); }, whyNot);
    if (!plain) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto excluded = testing::runUnprivileged([&] { return summarize({"*.skip"}); }, whyNot);

    // The newline is part of the search, so "denied" with the path of closed is not found by
    // accident in the line for closed.skip.
    const auto contains = [](const std::string& text, const std::string& line) {
        return text.find(line + "\n") != std::string::npos;
    };
    EXPECT_TRUE(contains(*plain, "folder closed"));
    EXPECT_TRUE(contains(*plain, "denied " + (root / "closed").string()));
    EXPECT_TRUE(contains(*plain, "denied " + (root / "closed.skip").string()));
    EXPECT_TRUE(contains(*plain, "file open.txt"));
    EXPECT_EQ(plain->find("below"), std::string::npos);

    ASSERT_TRUE(excluded);
    // An excluded folder is not even opened: it appears neither as a folder nor as a denied path.
    EXPECT_EQ(excluded->find("closed.skip"), std::string::npos);
    EXPECT_TRUE(contains(*excluded, "denied " + (root / "closed").string()));
}

}  // namespace
}  // namespace quorvex
