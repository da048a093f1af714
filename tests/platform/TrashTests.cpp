#include "platform/Trash.hpp"

#include "platform/FileMove.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestTrash.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <optional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::TemporaryFolder;
using testing::writeFile;

// The user's number is part of the per-user trash's name at the top of a volume, either
// ".Trash-<uid>" or ".Trash/<uid>".
std::string uidText() { return std::to_string(::getuid()); }

// The local time a .trashinfo names, as seconds since 1970.
std::time_t parseLocal(const std::string& text)
{
    std::tm local{};
    // Text that doesn't parse gives -1, which then fails the caller's check against the time
    // before the move.
    if (::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &local) == nullptr) return -1;
    // Lets mktime work out whether summer time applied on that date. Left at 0, the result would
    // be off by the shift in summer.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A field stays empty when its line is missing, so a comparison with the expected value fails.
struct TrashInfo {
    std::string path;
    std::string deletionDate;
};

TrashInfo readInfo(const fs::path& file)
{
    const auto text = testing::readFile(file);
    EXPECT_TRUE(text.starts_with("[Trash Info]\n")) << text;
    TrashInfo info;
    const auto pathAt = text.find("\nPath=");
    const auto dateAt = text.find("\nDeletionDate=");
    // The search includes the newline, so the key only matches at the start of a line. For "[Trash
    // Info]\nPath=a\n" pathAt is 12, the value starts at 12 + 6 = 18 and the next newline is at
    // 19, which gives 19 - 12 - 6 = 1 character. Without a closing newline the length becomes huge
    // and substr stops at the end of the text.
    if (pathAt != std::string::npos) info.path = text.substr(pathAt + 6, text.find('\n', pathAt + 1) - pathAt - 6);
    if (dateAt != std::string::npos)
        info.deletionDate = text.substr(dateAt + 14, text.find('\n', dateAt + 1) - dateAt - 14);
    // Worked out like the path, with 14 as the length of "\nDeletionDate=".
    return info;
}

class TrashTest : public ::testing::Test {
protected:
    // Declared before homeTrash, which is initialized from it; members are built in the order of
    // their declaration.
    IsolatedHome home;
    TemporaryFolder folder;
    fs::path homeTrash = home.dataHome() / "Trash";
};

TEST_F(TrashTest, ItemsOnTheHomeVolumeGoToTheHomeTrash)
{
    // Mixes characters that need escaping with a two-byte UTF-8 letter and a lone 0xFF, which is
    // not valid UTF-8. The path must therefore be escaped byte by byte, never converted as text.
    const auto item = folder / "Report 100% #1 \xC3\xA9\xFF.txt";
    writeFile(item, "contents");
    const auto before = std::time(nullptr);
    const auto trashed = Trash::trashItem(item);
    const auto after = std::time(nullptr);

    EXPECT_EQ(trashed, homeTrash / "files" / item.filename());
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(testing::readFile(trashed), "contents");
    const auto info = readInfo(homeTrash / "info" / (item.filename().string() + ".trashinfo"));
    // The slashes stay as they are, and the folder is compared in its canonical form in case the
    // temporary path runs through a link.
    EXPECT_EQ(info.path, fs::canonical(folder.path()).string() + "/Report%20100%25%20%231%20%C3%A9%FF.txt");
    const auto deleted = parseLocal(info.deletionDate);
    // The info file holds whole seconds, so one second of slack is allowed on either side.
    EXPECT_GE(deleted, before - 1);
    EXPECT_LE(deleted, after + 1);
    EXPECT_EQ(fs::status(homeTrash).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A name as long as a folder entry can be leaves no room for the info file's suffix: the trash
// entry is cut to fit, and the info file keeps the whole original path for a restore.
TEST_F(TrashTest, ALongestNameIsCutToFitAndItsInfoKeepsTheWholePath)
{
    fs::create_directories(folder / "one");
    fs::create_directories(folder / "two");
    // 251 + 4 = 255 bytes, the longest entry name. With the 10 bytes of ".trashinfo" to add, the
    // trash entry may take 245 at most.
    const std::string name = std::string(251, 'n') + ".txt";
    writeFile(folder / "one" / name, "first");
    writeFile(folder / "two" / name, "second");
    // Both names are cut the same way, so the second item also has to find a free name within the
    // limit.
    for (const auto* from : {"one", "two"}) {
        SCOPED_TRACE(from);
        const auto trashed = Trash::trashItem(folder / from / name);
        EXPECT_FALSE(fs::exists(folder / from / name));
        EXPECT_EQ(testing::readFile(trashed), from == std::string("one") ? "first" : "second");
        const auto entry = trashed.filename().string();
        // The extension has to survive the cut, so the bytes must come out of the stem.
        EXPECT_LE(entry.size() + std::string(".trashinfo").size(), 255u) << entry;
        EXPECT_TRUE(entry.ends_with(".txt")) << entry;
        const auto info = readInfo(homeTrash / "info" / (entry + ".trashinfo"));
        EXPECT_EQ(info.path, (fs::canonical(folder.path()) / from / name).string());
    }
}

// Covers a file, a folder with contents and a link. The link itself moves, and its target keeps
// its place and contents.
TEST_F(TrashTest, SameNamesGetNumberedAndLinksGoThemselves)
{
    fs::create_directories(folder / "one" / "inside");
    fs::create_directories(folder / "two");
    writeFile(folder / "one/notes.txt", "first");
    writeFile(folder / "two/notes.txt", "second");
    writeFile(folder / "one/inside/kept", "x");
    writeFile(folder / "target", "the target");
    fs::create_symlink(folder / "target", folder / "two/link");

    EXPECT_EQ(Trash::trashItem(folder / "one/notes.txt"), homeTrash / "files/notes.txt");
    EXPECT_EQ(Trash::trashItem(folder / "two/notes.txt"), homeTrash / "files/notes (2).txt");
    EXPECT_EQ(Trash::trashItem(folder / "one/inside"), homeTrash / "files/inside");
    EXPECT_EQ(Trash::trashItem(folder / "two/link"), homeTrash / "files/link");

    EXPECT_EQ(testing::readFile(homeTrash / "files/notes (2).txt"), "second");
    EXPECT_TRUE(fs::exists(homeTrash / "info/notes (2).txt.trashinfo"));
    EXPECT_EQ(testing::readFile(homeTrash / "files/inside/kept"), "x");
    EXPECT_TRUE(fs::is_symlink(homeTrash / "files/link"));
    EXPECT_EQ(testing::readFile(folder / "target"), "the target");
    // A leftover in files/ without its info file still holds the name.
    writeFile(homeTrash / "files/stray", "");
    writeFile(folder / "stray", "new");
    // No info file claims "stray", so only a check of files/ itself can reveal that the name is
    // taken.
    EXPECT_EQ(Trash::trashItem(folder / "stray"), homeTrash / "files/stray (2)");
}

// A taken name in the trash is numbered as a conflict answer numbers it: a folder's dot is part
// of its name, and a file whose name ends in a dot has no extension.
TEST_F(TrashTest, TakenNamesAreNumberedByTheConflictRule)
{
    // Only the last extension counts for a file, so the number goes before ".gz" and not before
    // ".tar.gz".
    const struct {
        const char* name;
        bool isFolder;
        const char* second;
    } cases[] = {
        {"Photos.2024", true, "Photos.2024 (2)"},
        {"notes.", false, "notes. (2)"},
        {"archive.tar.gz", false, "archive.tar (2).gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto* from : {"one", "two"}) {
            const auto item = folder / from / c.name;
            if (c.isFolder) fs::create_directories(item);
            else writeFile(item, from);
        }
        EXPECT_EQ(Trash::trashItem(folder / "one" / c.name), homeTrash / "files" / c.name);
        EXPECT_EQ(Trash::trashItem(folder / "two" / c.name), homeTrash / "files" / c.second);
        EXPECT_TRUE(fs::exists(homeTrash / "info" / (std::string(c.second) + ".trashinfo")));
    }
}

TEST_F(TrashTest, ItemsOnOtherVolumesGoToTheTrashAtTheirTop)
{
    std::string whyNot;
    // 4 << 20 bytes is 4 MiB. As a file system of its own, the volume can't pass items to the home
    // trash by a rename.
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 4 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto top = volume->path();
    fs::create_directories(top / "docs");

    // The rows run in this order on one volume and build on each other: the second makes the
    // shared .Trash without the sticky bit, and the third only adds that bit.
    const struct {
        const char* name;
        std::function<void()> prepare;
        fs::path trash;
    } cases[] = {
        {"own trash made on demand", [] {}, top / (".Trash-" + uidText())},
        {"shared trash without sticky bit is ignored",
         [&] {
             // The mode is set by chmod because the umask would cut down the one given at
             // creation.
             fs::create_directories(top / ".Trash");
             ::chmod((top / ".Trash").c_str(), 0777);
         },
         top / (".Trash-" + uidText())},
        {"sticky shared trash", [&] { ::chmod((top / ".Trash").c_str(), 01777); }, top / ".Trash" / uidText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Named after its row, so that no row has to number its item even when two use the same
        // trash.
        const auto item = top / "docs" / (std::string(c.name) + ".txt");
        writeFile(item, "on the volume");
        const auto trashed = Trash::trashItem(item);
        EXPECT_EQ(trashed, c.trash / "files" / item.filename());
        EXPECT_FALSE(fs::exists(item));
        // Relative to the top of the volume, so that it holds wherever the volume is mounted.
        std::string encoded = std::string("docs/") + c.name + ".txt";
        // Escapes one space per turn and ends because "%20" brings in no new space: "docs/sticky
        // shared trash.txt" becomes "docs/sticky%20shared%20trash.txt".
        for (std::size_t at; (at = encoded.find(' ')) != std::string::npos;) encoded.replace(at, 1, "%20");
        EXPECT_EQ(readInfo(c.trash / "info" / (item.filename().string() + ".trashinfo")).path, encoded);
        EXPECT_EQ(fs::status(c.trash).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    volume.reset();
}

TEST_F(TrashTest, VolumeWithoutUsableTrashKeepsTheItem)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 4 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto top = volume->path();
    const auto own = top / (".Trash-" + uidText());
    // Each row clears away what the one before left at the trash's name. The read-only row has to
    // come last, since nothing can be prepared on the volume after it.
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"own trash is a file", [&] { writeFile(own, ""); }},
        {"own trash is a link to a folder",
         [&] {
             // On the next row the same call removes only the link, not the folder behind it.
             fs::remove(own);
             fs::create_directories(top / "elsewhere");
             fs::create_directory_symlink(top / "elsewhere", own);
         }},
        {"read-only volume",
         [&] {
             fs::remove(own);
             ASSERT_EQ(::mount(nullptr, top.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
         }},
    };
    // Written before the loop, while the volume still takes writes.
    writeFile(top / "keep.txt", "keep");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // The failure must reach the caller, and the item must stay where it was instead of being
        // deleted or trashed elsewhere.
        EXPECT_THROW(Trash::trashItem(top / "keep.txt"), std::system_error);
        EXPECT_EQ(testing::readFile(top / "keep.txt"), "keep");
        // If the link had been followed, a files folder would have appeared in its target.
        EXPECT_FALSE(fs::exists(top / "elsewhere/files"));
    }
    volume.reset();
}

// Names in files/ taken behind the info files' back (by a stray, or another program between our
// claim and the move) are never replaced, also where the file system has no no-replace rename.
TEST_F(TrashTest, ANameTakenInTheTrashIsNeverReplaced)
{
    // Neither of these two has an info file, so claiming the name in info/ succeeds and the clash
    // comes up only in files/.
    fs::create_directories(homeTrash / "files/tree");  // rename(2) would replace an empty folder
    writeFile(homeTrash / "files/notes.txt", "precious");

    for (const bool withoutNoReplace : {false, true}) {
        SCOPED_TRACE(withoutNoReplace ? "without the no-replace rename" : "with it");
        // Holds the rename flag back for this pass only; the first pass leaves it empty.
        std::optional<FileMove::ScopedWithoutNoReplaceRename> withoutFlag;
        if (withoutNoReplace) withoutFlag.emplace();
        const auto from = folder / (withoutNoReplace ? "second" : "first");
        writeFile(from / "notes.txt", "trashed");
        fs::create_directories(from / "tree/inner");

        const auto trashedFile = Trash::trashItem(from / "notes.txt");
        EXPECT_EQ(trashedFile.parent_path(), homeTrash / "files");
        EXPECT_NE(trashedFile.filename(), "notes.txt");
        EXPECT_EQ(testing::readFile(trashedFile), "trashed");
        EXPECT_TRUE(fs::exists(homeTrash / "info" / (trashedFile.filename().string() + ".trashinfo")));

        // The first pass finds "tree" taken and uses (2). The second finds both taken and uses
        // (3).
        EXPECT_EQ(Trash::trashItem(from / "tree"),
                  homeTrash / (withoutNoReplace ? "files/tree (3)" : "files/tree (2)"));
    }
    EXPECT_EQ(testing::readFile(homeTrash / "files/notes.txt"), "precious");
    // Still empty, so the trashed folder neither took its place nor was moved into it.
    EXPECT_TRUE(fs::is_empty(homeTrash / "files/tree"));
    // Only trashed items keep an info file.
    std::vector<std::string> infos;
    // Folder iteration has no set order, hence the sort before comparing.
    for (const auto& entry : fs::directory_iterator(homeTrash / "info")) infos.push_back(entry.path().filename());
    std::sort(infos.begin(), infos.end());
    // There is none for plain "notes.txt" or "tree": a claim on a name that turned out to be taken
    // must be withdrawn.
    EXPECT_EQ(infos, (std::vector<std::string>{"notes (2).txt.trashinfo", "notes (3).txt.trashinfo",
                                               "tree (2).trashinfo", "tree (3).trashinfo"}));
}

// A bind mount is a mount of its own even on the home trash's device: a rename cannot leave it,
// so its items go to the trash at its top.
TEST_F(TrashTest, ItemsOnABindMountGoToTheTrashAtTheTopOfTheirMount)
{
    std::string whyNot;
    const auto bound = testing::BindMount::make(folder / "shown", folder / "bound", whyNot);
    if (!bound) QUORVEX_CANNOT_RUN_HERE(whyNot);
    writeFile(bound->path() / "docs/notes.txt", "on the bind mount");

    const auto trashed = Trash::trashItem(bound->path() / "docs/notes.txt");

    const auto trash = bound->path() / (".Trash-" + uidText());
    EXPECT_EQ(trashed, trash / "files/notes.txt");
    EXPECT_EQ(testing::readFile(trashed), "on the bind mount");
    // Relative to the top of the bind mount, not to the file system that lies behind it.
    EXPECT_EQ(readInfo(trash / "info/notes.txt.trashinfo").path, "docs/notes.txt");
    // The item must not have gone through the home trash at all, even for a moment that left its
    // folders behind.
    EXPECT_FALSE(fs::exists(homeTrash / "files"));
}

TEST_F(TrashTest, MissingItemIsAnError) { EXPECT_THROW(Trash::trashItem(folder / "missing"), std::system_error); }

TEST_F(TrashTest, TestTrashStandsInAndRefusesOnRequest)
{
    auto fake = std::make_shared<TestTrash>(folder / "fake trash");
    // Takes the place of the real trash until the end of the test.
    const Trash::ScopedBackend installed(fake);
    writeFile(folder / "a", "a");
    writeFile(folder / "b", "b");
    fake->refuse(EROFS, folder / "b");

    const auto moved = Trash::trashItem(folder / "a");
    EXPECT_EQ(testing::readFile(moved), "a");
    // Caught by hand because the error code matters too: the refusal has to arrive with the very
    // errno that was asked for.
    try {
        (void)Trash::trashItem(folder / "b");
        FAIL() << "refused item was trashed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EROFS);
    }
    EXPECT_TRUE(fs::exists(folder / "b"));
    // Only the accepted item is recorded, under the path it came from.
    EXPECT_EQ(fake->trashedItems(), std::vector<fs::path>{folder / "a"});
    EXPECT_FALSE(fs::exists(homeTrash));
}

}  // namespace
}  // namespace quorvex
