/*
 * Checks the tests a transfer must pass before anything moves, the short text shown for each kind
 * of error, and what becomes of an item that a transfer replaces. The fixture lays out a small
 * tree of folders, a file and links, and most of its tests run tables of source, destination and
 * mode through validate, comparing the whole error and not just its presence. Conditions that
 * cannot be faked in a plain folder are made for real: a volume remounted read-only, and checks
 * run as an unprivileged user. The Trash tests use an isolated home, a backend that refuses, and a
 * volume that cannot hold a Trash folder.
 */
#include "core/transfer/TransferValidation.hpp"

#include "platform/CloudFiles.hpp"
#include "platform/Trash.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestTrash.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <sstream>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;
using TransferOperationMode::copy;
using TransferOperationMode::cut;
namespace TV = TransferValidation;

// Turns a result into one line of text, "ok" when there is no error, so that results can be passed
// out of the unprivileged run as a plain string.
std::string describe(const std::optional<QuorvexError>& error) { return error ? TV::describeShort(*error) : "ok"; }

// Gives each test a fresh tree under a temporary folder. The tables name paths relative to that
// folder.
class TransferValidationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // "a/b" and "a/bc" share their first letters on purpose: a check that compared paths as
        // text would take "a/bc" for something inside "a/b".
        fs::create_directories(folder / "a/b/c");
        fs::create_directories(folder / "a/bc");
        fs::create_directories(folder / "dest");
        writeFile(folder / "a/file.txt", "x");
        // The target is never created, so this link exists while whatever it points at does not.
        fs::create_symlink(folder / "nowhere", folder / "a/dangling");
        fs::create_directory_symlink(folder / "a/b", folder / "a/link to b");
    }

    // A small volume holding "ro/item.txt" and "ro/folder", then mounted read-only.
    std::unique_ptr<testing::ScratchVolume> readOnlyVolume(std::string& whyNot)
    {
        // On failure the reason is left in whyNot and null is returned, which callers must test
        // before they use the volume.
        auto volume = testing::ScratchVolume::tmpfs(folder / "ro", 1 << 20, whyNot);
        if (!volume) return nullptr;
        // The contents have to be written before the remount, since nothing can be created on the
        // volume afterwards.
        writeFile(volume->path() / "item.txt", "read only");
        fs::create_directories(volume->path() / "folder");
        // A remount changes the flags of the mount already at this path, so source, type and data
        // can stay null.
        if (::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            whyNot = "cannot remount read-only";
            return nullptr;
        }
        return volume;
    }

    // Gives the absolute path as a string, the form in which the errors carry it.
    std::string path(const char* relative) const { return (folder / relative).string(); }

    TemporaryFolder folder;
};

// The rows show which check wins and where each one stops. A dangling link counts as an existing
// source. Cutting into the item's own folder is refused, while copying there is allowed, and
// "a/./b/.." is recognised as "a" however it is written. A folder is refused as its own
// destination and at any depth tried below it, for cut and copy alike, and the trailing slash of
// "a/b/c/" is gone from the error.
TEST_F(TransferValidationTest, ChecksComeInTheirOrder)
{
    const struct {
        const char* source;
        const char* destination;
        TransferOperationMode mode;
        std::optional<QuorvexError> expected;
    } cases[] = {
        {"a/missing", "dest", copy, QuorvexError::sourceNotFound(path("a/missing"))},
        {"a/dangling", "dest", cut, std::nullopt},
        {"a/file.txt", "a", cut, QuorvexError::sameSourceAndDestination(path("a/file.txt"))},
        {"a/file.txt", "a", copy, std::nullopt},
        {"a/file.txt", "a/./b/..", cut, QuorvexError::sameSourceAndDestination(path("a/file.txt"))},
        {"a/b", "a/b", copy, QuorvexError::cannotMoveIntoSelf(path("a/b"), path("a/b"))},
        {"a/b", "a/b/c", cut, QuorvexError::cannotMoveIntoSelf(path("a/b"), path("a/b/c"))},
        {"a/b", "a/b/c/", copy, QuorvexError::cannotMoveIntoSelf(path("a/b"), path("a/b/c"))},
        {"a/b", "a/bc", cut, std::nullopt},
        {"a/link to b", "a/b", copy, std::nullopt},  // a link is no folder to move into itself
        {"a/b", "dest", cut, std::nullopt},
        {"a/file.txt", "dest", copy, std::nullopt},
    };
    // The trace names the row, since the failing line is the same for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        EXPECT_EQ(TV::validate(folder / c.source, folder / c.destination, c.mode), c.expected);
    }
}

// A read-only volume refuses to receive items and to let them go, but copying from it is fine. The
// error names the destination folder when the destination is at fault, and the root of the volume
// when a cut would have to remove the source. The first row breaks two rules at once and shows
// that a missing source is reported first.
TEST_F(TransferValidationTest, ReadOnlyVolumes)
{
    std::string whyNot;
    auto volume = readOnlyVolume(whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto ro = volume->path();
    const struct {
        fs::path source;
        fs::path destination;
        TransferOperationMode mode;
        std::optional<QuorvexError> expected;
    } cases[] = {
        {folder / "a/missing", ro / "folder", cut, QuorvexError::sourceNotFound(path("a/missing"))},
        {folder / "a/file.txt", ro / "folder", copy, QuorvexError::readOnlyVolume((ro / "folder").string())},
        {ro / "item.txt", folder / "dest", copy, std::nullopt},
        {ro / "item.txt", folder / "dest", cut, QuorvexError::readOnlyVolume(ro.string())},
        {ro / "folder", folder / "dest", cut, QuorvexError::readOnlyVolume(ro.string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.string() + " -> " + c.destination.string());
        EXPECT_EQ(TV::validate(c.source, c.destination, c.mode), c.expected);
    }
    // The probe works for an item inside the volume, not just for its root, and a path that does
    // not exist counts as not read-only.
    EXPECT_TRUE(TV::isReadOnlyVolume(ro / "item.txt"));
    EXPECT_FALSE(TV::isReadOnlyVolume(folder / "a"));
    EXPECT_FALSE(TV::isReadOnlyVolume(folder / "missing"));
    // Releases the volume while the temporary folder that holds its mount point still exists.
    volume.reset();
}

// The link itself is examined, not its target: a dangling link and a link to a folder both count,
// while a real folder and a missing path do not.
TEST_F(TransferValidationTest, SymbolicLinkProbe)
{
    EXPECT_TRUE(TV::isSymbolicLink(folder / "a/dangling"));
    EXPECT_TRUE(TV::isSymbolicLink(folder / "a/link to b"));
    EXPECT_FALSE(TV::isSymbolicLink(folder / "a/b"));
    EXPECT_FALSE(TV::isSymbolicLink(folder / "a/missing"));
}

// Root passes ordinary permission checks, so the tree is prepared with exact modes and then judged
// as another user. "open" can be read but not written, "shut" cannot be entered, and "writable"
// takes anything. The modes are set explicitly because those given at creation depend on the
// umask.
TEST_F(TransferValidationTest, PermissionsAsAnOrdinaryUser)
{
    // Root's folders, as the unprivileged user meets them.
    ::chmod(folder.path().c_str(), 0755);
    fs::create_directories(folder / "open/closed folder/inner");
    fs::create_directories(folder / "shut");
    fs::create_directories(folder / "writable");
    writeFile(folder / "open/secret.txt", "x");
    writeFile(folder / "open/public.txt", "x");
    writeFile(folder / "shut/hidden.txt", "x");
    fs::create_symlink("public.txt", folder / "open/link");
    fs::create_symlink("hidden.txt", folder / "shut/link");
    writeFile(folder / "writable/mine.txt", "x");
    writeFile(folder / "open/remote.pages", "x");
    ::chmod((folder / "open").c_str(), 0755);
    ::chmod((folder / "open/secret.txt").c_str(), 0600);
    ::chmod((folder / "open/public.txt").c_str(), 0644);
    ::chmod((folder / "open/remote.pages").c_str(), 0600);
    ::chmod((folder / "open/closed folder").c_str(), 0700);
    ::chmod((folder / "shut").c_str(), 0700);
    ::chmod((folder / "writable").c_str(), 0777);
    ::chmod((folder / "writable/mine.txt").c_str(), 0644);
    // The file is marked as having no local data and also has mode 0600. Its row expects the
    // permission error, so being in the cloud does not hide that the user may not read it.
    auto provider = std::make_shared<TestCloudProvider>();
    provider->makeDataless(folder / "open/remote.pages");
    const CloudFiles::ScopedProvider installed(provider);

    // The expected texts name the item that refuses. Cutting "open/public.txt" blames "open",
    // because removing an entry needs write permission on its folder, not on the file.
    // "writable/mine.txt" may leave its folder, so there the destination "a" is blamed.
    const struct {
        const char* source;
        const char* destination;
        TransferOperationMode mode;
        std::string expected;
    } cases[] = {
        {"open/public.txt", "writable", copy, "ok"},
        {"open/public.txt", "open", copy, "Permission denied (open)"},
        {"open/secret.txt", "writable", copy, "Permission denied (secret.txt)"},
        {"open/closed folder", "writable", copy, "Permission denied (closed folder)"},
        {"open/remote.pages", "writable", copy, "Permission denied (remote.pages)"},
        {"open/public.txt", "writable", cut, "Permission denied (open)"},  // its folder must let it go
        {"writable/mine.txt", "a", cut, "Permission denied (a)"},
        {"open/link", "writable", copy, "ok"},
    };
    std::string whyNot;
    // The lambda only gathers text, one line for each result, and the expectations are checked
    // after it has returned. The lines must be read back below in the order they are written here.
    const auto outcome = testing::runUnprivileged(
        [&] {
            std::string text;
            for (const auto& c : cases)
                text += describe(TV::validate(folder / c.source, folder / c.destination, c.mode)) + "\n";
            // In these calls the first flag is true just for the folder and the second just for
            // the link. The link fails too, because its folder "shut" cannot be entered.
            text += describe(TV::verifySourceReadable(folder / "shut/link", false, true)) + "\n";
            text += describe(TV::verifySourceReadable(folder / "shut/hidden.txt", false, false)) + "\n";
            text += describe(TV::verifySourceReadable(folder / "shut", true, false)) + "\n";
            return text;
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::istringstream lines(*outcome);
    std::string line;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        std::getline(lines, line);
        EXPECT_EQ(line, c.expected);
    }
    // These are the lines of the direct verifySourceReadable calls, which follow those of the
    // table.
    for (const char* expected :
         {"Permission denied (link)", "Permission denied (hidden.txt)", "Permission denied (shut)"}) {
        std::getline(lines, line);
        EXPECT_EQ(line, expected);
    }
}

// Texts show the last component of a path, not the whole of it: "/media/disk/" gives "disk", "/"
// stays "/", and an empty path drops the parentheses of the permission and read-only texts. Sizes
// use decimal units, so 1200000 bytes read "1.2 MB" and 52000 read "52 KB". When the needed size
// is 0, both amounts are left out, even though 5000 bytes are given as free.
TEST(TransferValidationErrors, ShortTexts)
{
    using R = CloudUnavailableReason;
    const struct {
        QuorvexError error;
        const char* text;
    } cases[] = {
        {QuorvexError::sourceNotFound("/a/b"), "Source not found"},
        {QuorvexError::cannotMoveIntoSelf("/a", "/a/b"), "Cannot move folder into itself"},
        {QuorvexError::permissionDenied("/a/secret.txt"), "Permission denied (secret.txt)"},
        {QuorvexError::permissionDenied("/"), "Permission denied (/)"},
        {QuorvexError::permissionDenied(""), "Permission denied"},
        {QuorvexError::readOnlyVolume("/media/disk/"), "Read-only volume (disk)"},
        {QuorvexError::readOnlyVolume(""), "Read-only volume"},
        {QuorvexError::insufficientDiskSpace("/media/disk/dir", 0, 5000), "Insufficient space on dir"},
        {QuorvexError::insufficientDiskSpace("/media/disk", 1200000, 52000),
         "Insufficient space on disk (1.2 MB needed, 52 KB free)"},
        {QuorvexError::insufficientDiskSpace("", 1, 0), "Insufficient space on  (1 byte needed, Zero KB free)"},
        {QuorvexError::cloudFileUnavailable("/x", R::accountUnreachable), "iCloud account unreachable (Code 4355)"},
        {QuorvexError::cloudFileUnavailable("/x", R::quotaExceeded), "iCloud storage quota full (Code 4354)"},
        {QuorvexError::cloudFileUnavailable("/x", R::networkOffline), "Offline \xE2\x80\x94 cannot reach iCloud"},
        {QuorvexError::cloudFileUnavailable("/x", R::syncStalled),
         "iCloud cloud-only (0 bytes on disk) \xE2\x80\x94 sync stalled"},
        {QuorvexError::underlyingFailure("Disk went away (file)"), "Disk went away (file)"},
        {QuorvexError::destinationNotDirectory("/x"), "Destination is not a folder (x)"},
        {QuorvexError::sameSourceAndDestination("/x/y"), "Already in this folder"},
        {QuorvexError::protectedPath("/"), "Protected by the system (/)"},
        {QuorvexError::protectedPath("/usr/bin"), "Protected by the system (bin)"},
        {QuorvexError::templateNotFound("blank"), "Template not found"},
        {QuorvexError::undoDestinationOccupied("/a"), "Another item has its place (a)"},
        {QuorvexError::invalidLanguagePack("no code"), "Invalid language pack: no code"},
        {QuorvexError::emptyCutQueue(), "Nothing to paste"},
        {QuorvexError::nothingToUndo(), "Nothing to undo"},
    };
    for (const auto& c : cases) EXPECT_EQ(TV::describeShort(c.error), c.text);
}

// A replaced item must end up in the Trash with its name and content intact, together with the
// .trashinfo file that records it. If the Trash will not take it, it stays where it was.
TEST(TransferValidationTrash, ReplacedItemsGoToTheTrashOrStay)
{
    testing::IsolatedHome home;
    TemporaryFolder folder;
    writeFile(folder / "old report.txt", "old");
    TV::trashOrRemoveExisting(folder / "old report.txt");
    EXPECT_FALSE(fs::exists(folder / "old report.txt"));
    EXPECT_EQ(testing::readFile(home.dataHome() / "Trash/files/old report.txt"), "old");
    EXPECT_TRUE(fs::exists(home.dataHome() / "Trash/info/old report.txt.trashinfo"));

    // When the Trash refuses, nothing is deleted.
    auto fake = std::make_shared<TestTrash>(folder / "fake");
    // From here the fake backend answers with a read-only error, and it stays installed until the
    // end of the test.
    fake->refuse(EROFS);
    const Trash::ScopedBackend installed(fake);
    fs::create_directories(folder / "kept/inner");
    writeFile(folder / "kept/inner/file", "keep");
    // Caught by hand instead of with EXPECT_THROW, because the error inside is compared as well,
    // including the path it names.
    try {
        TV::trashOrRemoveExisting(folder / "kept");
        FAIL() << "no error";
    } catch (const QuorvexException& error) {
        EXPECT_EQ(error.error(), QuorvexError::notTrashed((folder / "kept").string()));
    }
    // A file two levels down is read back, so a removal that had begun inside the folder would
    // show.
    EXPECT_EQ(testing::readFile(folder / "kept/inner/file"), "keep");
}

// Covers a volume on which no Trash folder can be made, using the real backend instead of the fake
// one.
TEST(TransferValidationTrash, VolumeWithoutTrashKeepsTheItem)
{
    testing::IsolatedHome home;
    TemporaryFolder folder;
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // A plain file takes the name that the volume's Trash folder for this user would have, so the
    // folder cannot be created.
    writeFile(volume->path() / (".Trash-" + std::to_string(::getuid())), "not a folder");
    writeFile(volume->path() / "existing.txt", "keep");
    EXPECT_THROW(TV::trashOrRemoveExisting(volume->path() / "existing.txt"), QuorvexException);
    EXPECT_EQ(testing::readFile(volume->path() / "existing.txt"), "keep");
    volume.reset();
}

}  // namespace
}  // namespace quorvex
