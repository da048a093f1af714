/*
 * Checks what TransferPreflight decides before a transfer starts: whether two paths share a
 * volume, how many bytes and items are covered, which permissions are lacking and whether a
 * progress window is due at once. The fixture builds a small source tree with known sizes, and the
 * tests add folders, modes and mounts of their own. Permission tests ask their questions inside
 * runUnprivileged, since root would pass most mode checks, and compare the text it brings back.
 * Where a mount cannot be made, a test either stops with the reason in whyNot or leaves that case
 * out of the comparison.
 */
#include "core/transfer/TransferPreflight.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;
using TransferOperationMode::copy;
using TransferOperationMode::cut;

class TransferPreflightTest : public ::testing::Test {
protected:
    // The modes are set with chmod after creation, because the umask can cut the ones mkdir
    // applies. Other users may enter the root folder and write in state, so code run without
    // privileges can reach both.
    void SetUp() override
    {
        ::chmod(folder.path().c_str(), 0755);
        fs::create_directories(folder / "state");
        ::chmod((folder / "state").c_str(), 0777);
        fs::create_directories(folder / "src/tree/sub");
        fs::create_directories(folder / "src/empty");
        fs::create_directories(folder / "dest");
        writeFile(folder / "src/file.bin", std::string(1000, 'f'));
        // The tree holds 10 + 20 + 30 + 40 = 100 bytes in four files; the estimates below are sums
        // of these.
        writeFile(folder / "src/tree/a", std::string(10, 'a'));
        writeFile(folder / "src/tree/sub/b", std::string(20, 'b'));
        writeFile(folder / "src/tree/sub/c", std::string(30, 'c'));
        writeFile(folder / "src/tree/debug.log", std::string(40, 'l'));
        // Both links point at items that have a size, so following one would show up as 1000 or
        // 100 bytes instead of 0.
        fs::create_symlink(folder / "src/file.bin", folder / "src/link");
        fs::create_directory_symlink(folder / "src/tree", folder / "src/folder link");
    }

    // Nothing has to exist at the resulting paths, as several cases ask about missing items.
    std::vector<fs::path> paths(std::initializer_list<const char*> relative) const
    {
        std::vector<fs::path> result;
        for (const char* item : relative) result.push_back(folder / item);
        return result;
    }

    // Stays ahead of bookmarks, whose initializer already uses this path. Members are built in
    // order of declaration and destroyed in reverse.
    TemporaryFolder folder;
    SecurityBookmarkManager bookmarks{SharedContainerStore(folder / "state", false, false)};
};

TEST_F(TransferPreflightTest, SameVolume)
{
    EXPECT_TRUE(TransferPreflight::isSameVolume(folder / "src/file.bin", folder / "dest"));
    EXPECT_TRUE(TransferPreflight::isSameVolume(folder / "src/link", folder / "dest"));
    // A path that does not exist gives false on either side, the answer that promises no rename.
    EXPECT_FALSE(TransferPreflight::isSameVolume(folder / "missing", folder / "dest"));
    EXPECT_FALSE(TransferPreflight::isSameVolume(folder / "dest", folder / "missing"));

    std::string whyNot;
    // One device, yet a rename cannot leave a mount.
    const auto bound = testing::BindMount::make(folder / "dest", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_FALSE(TransferPreflight::isSameVolume(folder / "src/file.bin", bound->path()));
    auto volume = testing::ScratchVolume::tmpfs(folder / "other", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_FALSE(TransferPreflight::isSameVolume(folder / "src/file.bin", volume->path()));
    // Lets go of the volume while the folder that holds its mount point still exists.
    volume.reset();
}

TEST_F(TransferPreflightTest, SizeEstimates)
{
    // Expected values are bytes, then items. A missing path, a link and an empty folder count as
    // one item of 0 bytes, while a folder with files counts its files and not itself. Patterns
    // match without regard to case ("*.LOG" drops debug.log: 100 - 40 = 60) and can drop a whole
    // folder ("sub": 10 + 40 = 50). The last case adds 1000 + 60 + 0 bytes and 1 + 3 + 1 items.
    const struct {
        std::initializer_list<const char*> items;
        std::vector<std::string> patterns;
        TransferSizeEstimate expected;
    } cases[] = {
        {{"missing one", "missing two"}, {}, {0, 2}},
        {{"src/file.bin"}, {}, {1000, 1}},
        {{"src/link"}, {}, {0, 1}},
        {{"src/folder link"}, {}, {0, 1}},
        {{"src/tree"}, {}, {100, 4}},
        {{"src/tree"}, {"*.LOG"}, {60, 3}},
        {{"src/tree"}, {"sub"}, {50, 2}},
        {{"src/empty"}, {}, {0, 1}},
        {{"src/./tree/../file.bin", "src/tree", "missing"}, {"*.log"}, {1060, 5}},
    };
    for (const auto& c : cases) {
        // Names the case by its first item, so no list in the table may be empty.
        SCOPED_TRACE(*c.items.begin());
        EXPECT_EQ(TransferPreflight::estimateTotalBytes(bookmarks, paths(c.items), c.patterns), c.expected);
    }
}

TEST_F(TransferPreflightTest, NothingToAuthorizeWhereEverythingIsOpen)
{
    // Even the missing source asks for no permission, in either mode.
    for (const auto mode : {cut, copy}) {
        const auto sources = paths({"src/file.bin", "src/tree", "src/link", "missing"});
        EXPECT_TRUE(TransferPreflight::missingAccess(bookmarks, sources, folder / "dest", mode).empty());
    }
}

TEST_F(TransferPreflightTest, WhatAnOrdinaryUserMayNotReadOrWrite)
{
    // Root's folders as an ordinary user meets them.
    fs::create_directories(folder / "open");
    // The modes below decide the outcome: writable (0777) takes entries from anyone, dest (0755)
    // can be entered but not written by others, and secret.txt (0600) can be read by its owner
    // alone.
    fs::create_directories(folder / "writable");
    writeFile(folder / "open/public.txt", "x");
    writeFile(folder / "open/secret.txt", "x");
    writeFile(folder / "writable/mine.txt", "x");
    fs::create_symlink(folder / "nowhere", folder / "open/dangling");
    ::chmod((folder / "open/secret.txt").c_str(), 0600);
    ::chmod((folder / "writable").c_str(), 0777);
    ::chmod((folder / "writable/mine.txt").c_str(), 0644);
    ::chmod((folder / "dest").c_str(), 0755);

    // A folder on the way that cannot be searched hides its items.
    fs::create_directories(folder / "closed/inner");
    writeFile(folder / "closed/inner/hidden.txt", "x");
    ::chmod((folder / "closed").c_str(), 0700);
    // An item directly inside a folder of external volumes.
    testing::ScopedEnvironment environment;
    // The process id keeps test processes that run at the same time out of each other's folders.
    // The same name goes into USER and into the path below /run/media.
    const std::string user = "quorvex-test-" + std::to_string(::getpid());
    environment.set("USER", user);
    const fs::path media = "/run/media";
    // Remembered before anything is created, so that the cleanup knows whether /run/media itself
    // may be removed or just the user's folder in it.
    const bool madeMedia = !fs::exists(media);
    // The error_code overload does not throw. On failure the case is skipped, with an empty line
    // on both sides of the comparison.
    std::error_code error;
    fs::create_directories(media / user / "stick", error);
    const bool haveMedia = !error;
    if (haveMedia) ::chmod((media / user / "stick").c_str(), 0700);

    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "ro", 1 << 20, whyNot);
    if (volume) {
        // The contents must be in place before the remount below makes the volume read-only.
        writeFile(volume->path() / "item.txt", "x");
        fs::create_directories(volume->path() / "inbox");
        ::chmod((volume->path() / "inbox").c_str(), 0755);
        ::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    }

    // Flattens one answer to text, in the order given, and ends it with a line break even when
    // nothing is missing. That way an empty answer still takes up its line.
    const auto listed = [&](const std::vector<fs::path>& sources, const fs::path& destination,
                            TransferOperationMode mode) {
        std::string text;
        for (const auto& missing : TransferPreflight::missingAccess(bookmarks, sources, destination, mode))
            text += missing.path.string() + (missing.permission == AccessPermission::read ? " read;" : " write;");
        return text + "\n";
    };
    const auto outcome = testing::runUnprivileged(
        [&] {
            std::string text;
            // For the cut, public.txt, secret.txt and dangling all sit in open, which is named
            // once. The missing path adds nothing, and mine.txt sits in a folder that others may
            // write to.
            const auto sources =
                paths({"open/public.txt", "open/secret.txt", "writable/mine.txt", "missing", "open/dangling"});
            text += listed(sources, folder / "dest", cut);
            text += listed(sources, folder / "dest", copy);
            text += listed(paths({"open/public.txt", "writable/mine.txt"}), folder / "writable", copy);
            text += haveMedia ? listed({media / user / "stick"}, folder / "writable", copy) : "\n";
            text += volume ? listed({volume->path() / "item.txt"}, volume->path() / "inbox", cut) : "\n";
            text += listed(paths({"closed/inner/hidden.txt"}), folder / "writable", copy);
            return text;
        },
        whyNot);

    // The mount and the folder outside the fixture are cleared before any check or early exit
    // below, so a failing run leaves neither behind.
    volume.reset();
    if (haveMedia) fs::remove_all(madeMedia ? media : media / user, error);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);

    const auto dest = (folder / "dest").string() + " write;";
    const auto secret = (folder / "open/secret.txt").string() + " read;";
    // One entry for each listed call above, in the same order. In the last one the folder that
    // blocks the way is named, not the hidden file behind it.
    std::vector<std::string> expected{
        // The cut takes the items out of their folder once, and writes into the destination.
        (folder / "open").string() + " write;" + secret + dest + "\n",
        secret + dest + "\n",  // the copy only reads its items
        "\n",
        haveMedia ? (media / user / "stick").string() + " read;\n" : "\n",
        "\n",  // a read-only disk is no permission of the user's
        (folder / "closed").string() + " read;\n",
    };
    std::string joined;
    for (const auto& line : expected) joined += line;
    EXPECT_EQ(*outcome, joined);
}

TEST_F(TransferPreflightTest, TheFirstPathAnOrdinaryUserMayNotReadOrWriteInto)
{
    fs::create_directories(folder / "closed/inner");
    fs::create_directories(folder / "writable");
    writeFile(folder / "src/secret.txt", "x");
    ::chmod((folder / "src/secret.txt").c_str(), 0600);
    ::chmod((folder / "closed").c_str(), 0700);
    ::chmod((folder / "writable").c_str(), 0777);
    // Paths are tried in order and the first denial ends the search: in the second case secret.txt
    // is reported and src is not, although src would fail as well. A missing path is passed over.
    // For closed, which allows neither, reading is reported ahead of writing.
    const struct {
        std::initializer_list<const char*> paths;
        std::string expected;
    } cases[] = {
        {{"missing", "writable", "src/file.bin"}, "none"},
        // A file is only read; a folder is also written into.
        {{"src/file.bin", "src/secret.txt", "src"}, "src/secret.txt read"},
        {{"writable", "src"}, "src write"},
        {{"closed/inner"}, "closed read"},
        {{"closed"}, "closed read"},
    };
    std::string whyNot;
    const auto outcome = testing::runUnprivileged(
        [&] {
            std::string text;
            for (const auto& c : cases) {
                const auto missing = TransferPreflight::firstDeniedAccess(paths(c.paths));
                // The extra 1 covers the slash: with a root of "/tmp/x" the prefix is 7, and
                // "/tmp/x/src" becomes "src".
                const auto prefix = folder.path().string().size() + 1;
                text += missing ? missing->path.string().substr(prefix) +
                                      (missing->permission == AccessPermission::read ? " read" : " write")
                                : "none";
                text += "\n";
            }
            return text;
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::string expected;
    for (const auto& c : cases) expected += c.expected + "\n";
    EXPECT_EQ(*outcome, expected);
}

TEST_F(TransferPreflightTest, WhenTheProgressWindowOpensAtOnce)
{
    // Fields not named in the initializer keep their defaults. The relative names become paths
    // right away, since an initializer_list does not own its items.
    const auto request = [&](std::initializer_list<const char*> items, TransferOperationMode mode,
                             bool allowClone = true, std::vector<std::string> patterns = {}) {
        return TransferRequest{.sourceURLs = paths(items),
                               .destinationDirectory = folder / "dest",
                               .mode = mode,
                               .allowInstantAPFSClone = allowClone,
                               .excludedPatterns = std::move(patterns)};
    };
    // tree now exists on both sides, which sets up the name clash of the last case, while fresh is
    // empty and has no counterpart in dest.
    fs::create_directories(folder / "dest/tree");
    fs::create_directories(folder / "src/fresh");

    // The threshold is inclusive: 1000 bytes against 1000 opens the window. A missing item does
    // not open it, even at a threshold of 0. With 1 << 20 = 1048576 the sizes here stay far below
    // the limit, so the answer comes from verification, the number of items or the way a folder is
    // handled.
    const struct {
        const char* name;
        TransferRequest request;
        std::int64_t threshold;
        bool verify;
        bool expected;
    } cases[] = {
        {"small file", request({"src/file.bin"}, copy), 1 << 20, false, false},
        {"file at the threshold", request({"src/file.bin"}, cut), 1000, false, true},
        {"verifying", request({"src/file.bin", "src/link"}, copy), 1 << 20, true, true},
        {"three items", request({"src/file.bin", "src/link", "src/empty"}, cut), 1 << 20, false, true},
        {"missing item", request({"missing"}, copy), 0, false, false},
        {"folder moved", request({"src/fresh"}, cut), 1 << 20, false, false},
        // No folder is cloned whole here: every folder copy is scanned and copied file by file.
        {"folder copied where files clone", request({"src/fresh"}, copy), 1 << 20, false, true},
        {"folder copied without clone", request({"src/fresh"}, copy, false), 1 << 20, false, true},
        {"folder copied with exclusions", request({"src/fresh"}, copy, true, {"*.log"}), 1 << 20, false, true},
        {"folder meets its namesake", request({"src/tree"}, cut), 1 << 20, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TransferPreflight::shouldShowProgressImmediately(bookmarks, c.request, c.threshold, c.verify),
                  c.expected);
    }

    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "other", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    writeFile(volume->path() / "small.txt", "x");
    // One file of one byte, without verification: just the change of volume can make the answer
    // true.
    const TransferRequest fromElsewhere{
        .sourceURLs = {volume->path() / "small.txt"}, .destinationDirectory = folder / "dest", .mode = copy};
    EXPECT_TRUE(TransferPreflight::shouldShowProgressImmediately(bookmarks, fromElsewhere, 1 << 20, false));
    volume.reset();

    // A move into a bind mount of the same device copies its item.
    const auto bound = testing::BindMount::make(folder / "dest", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The file has 1000 bytes, well below the threshold, and stays on its device, so the mount
    // boundary alone calls for the window.
    const TransferRequest intoBindMount{
        .sourceURLs = {folder / "src/file.bin"}, .destinationDirectory = bound->path(), .mode = cut};
    EXPECT_TRUE(TransferPreflight::shouldShowProgressImmediately(bookmarks, intoBindMount, 1 << 20, false));
}

}  // namespace
}  // namespace quorvex
