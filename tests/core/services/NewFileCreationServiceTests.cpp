/*
 * Checks how new files and folders are created, by running the service against real directories
 * and comparing names, bytes, returned errors and recorded history. The fixture gives a test an
 * empty work folder and builds a new service for every call, so successive calls share state only
 * through the disk and the container. Races and failures are provoked with scoped guards and a
 * hook that runs between choosing a name and creating the item. Those guards last as long as their
 * C++ scope, so where they are declared decides which calls they affect. Refusals are checked by
 * comparing the tree before and after and by looking for an empty history.
 */
#include "core/services/NewFileCreationService.hpp"

#include "core/base/TestSeam.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileMove.hpp"
#include "platform/Log.hpp"
#include "platform/StagedFile.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// A template as stored by a user: decoding keeps the extension as it was typed.
NewFileTemplate storedTemplate(std::string extension, std::string baseName = "Untitled", std::string content = "")
{
    NewFileTemplate result;
    result.id = "user.template";
    result.displayName = "Mine";
    result.fileExtension = std::move(extension);
    result.defaultBaseName = std::move(baseName);
    result.initialContent = std::move(content);
    return result;
}

// Tests see two separate places: the work folder, where new items appear, and the container
// inherited from the base fixture, where history is kept. Emptying the work folder inside a test
// therefore leaves earlier history records in place.
class NewFileCreationServiceTest : public testing::SharedStateFixture {
protected:
    void SetUp() override { fs::create_directory(work); }

    // Built anew on each call, so a second creation can learn about the first only from what is on
    // disk, not from memory held in a service object.
    NewFileCreationService service() const
    {
        return NewFileCreationService(SecurityBookmarkManager(container), OperationHistoryRepository(container));
    }
    // Reloads from the container each time. The tests rely on the newest record coming first and
    // on an empty list when nothing was recorded.
    std::vector<FileOperationRecord> history() const { return OperationHistoryRepository(container).loadAll(); }

    // The names in the work folder.
    std::vector<std::string> names() const
    {
        // Directory iteration has no defined order, hence the sort. It compares bytes, so
        // "Untitled 2.txt" comes before "Untitled.txt" because a space sorts below a dot. Names
        // starting with a dot are listed too, which lets a size or equality check catch a leftover
        // hidden file.
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(work)) result.push_back(entry.path().filename().string());
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path work = folder / "work";
};

// All templates are created in the same work folder without emptying it, so the unnumbered name
// expected for each one also requires that no two built-in templates produce the same file name.
TEST_F(NewFileCreationServiceTest, EveryBuiltInTemplateWritesItsExactBytesAndIsRecorded)
{
    for (const auto& fileTemplate : NewFileTemplate::builtInDefaults()) {
        SCOPED_TRACE(fileTemplate.id);
        const auto created = service().createFile(fileTemplate, work).url;
        EXPECT_EQ(created, work / (fileTemplate.defaultBaseName + "." + fileTemplate.fileExtension));
        EXPECT_EQ(readFile(created), fileTemplate.initialContent);

        // Read inside the loop, right after the creation, so the front record is the one for this
        // template.
        const auto latest = history().front();
        EXPECT_EQ(latest.kind, FileOperationKind::createFile);
        ASSERT_EQ(latest.pairs.size(), 1u);
        // A creation has no separate source, so the record carries the new path on both sides of
        // its single pair.
        EXPECT_EQ(latest.pairs[0].sourcePath, created.string());
        EXPECT_EQ(latest.pairs[0].destinationPath, created.string());
        EXPECT_FALSE(latest.pairs[0].wasRenamedForConflict);
        EXPECT_EQ(latest.destinationDirectory, work.string());
        EXPECT_FALSE(latest.isUndone);
        EXPECT_EQ(latest.skippedCount, 0);
        // Not yet undone does not mean undoable: the record of a creation reports false for both.
        EXPECT_FALSE(latest.canUndo());
    }
    EXPECT_EQ(history().size(), NewFileTemplate::builtInDefaults().size());
    // Nothing but the new files: no staging file is left behind.
    EXPECT_EQ(names().size(), NewFileTemplate::builtInDefaults().size());
}

// Each case creates the same thing several times, and every expected name after the first depends
// on the ones before it still being there.
TEST_F(NewFileCreationServiceTest, RepeatedCreationsCountUpBeforeTheExtension)
{
    struct Case {
        NewFileTemplate fileTemplate;
        // When set, this is passed as the requested base name and takes the place of the
        // template's own; nullopt leaves the template's in use.
        std::optional<std::string> baseName;
        std::vector<std::string> names;
    };
    // " .md" loses its space and dot and becomes "md", while ". " comes down to nothing, so no dot
    // is added. In "a/b:c\d" each of the three separators turns into a hyphen. A requested name of
    // only a tab gives "Untitled", not the template's "Notes". With "tar.gz" the number goes
    // before the whole extension: "Backup 2.tar.gz".
    const Case cases[] = {
        {storedTemplate(" .md"), std::nullopt, {"Untitled.md", "Untitled 2.md", "Untitled 3.md"}},
        {storedTemplate(""), std::nullopt, {"Untitled", "Untitled 2", "Untitled 3"}},
        {storedTemplate(". "), std::nullopt, {"Untitled", "Untitled 2", "Untitled 3"}},
        {storedTemplate("txt", "Notes"), std::string("a/b:c\\d"), {"a-b-c-d.txt", "a-b-c-d 2.txt", "a-b-c-d 3.txt"}},
        {storedTemplate("txt", " \n "), std::nullopt, {"Untitled.txt", "Untitled 2.txt", "Untitled 3.txt"}},
        {storedTemplate("txt", "Notes"), std::string("\t"), {"Untitled.txt", "Untitled 2.txt", "Untitled 3.txt"}},
        {storedTemplate("tar.gz", "Archive"),
         std::string("  Backup  "),
         {"Backup.tar.gz", "Backup 2.tar.gz", "Backup 3.tar.gz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.front());
        // Several cases expect the same names, such as "Untitled.txt", so the folder is emptied to
        // make counting start again at the unnumbered name.
        fs::remove_all(work);
        fs::create_directory(work);
        for (const auto& expected : c.names)
            EXPECT_EQ(service().createFile(c.fileTemplate, work, c.baseName).url, work / expected);
    }
}

TEST_F(NewFileCreationServiceTest, ContentIsStoredAsItsExactUtf8Bytes)
{
    // Mixes multi-byte characters with a CR LF pair, so re-encoding the text or converting its
    // line ends would show up in the comparison.
    const std::string content = "Grüße, 日本語, مرحبا\r\n\xF0\x9F\x93\x84";
    const auto created = service().createFile(storedTemplate("txt", "Untitled", content), work).url;
    EXPECT_EQ(readFile(created), content);
}

// Whatever already holds a name keeps it, a link that leads nowhere included.
TEST_F(NewFileCreationServiceTest, NothingThatHoldsANameIsEverReplaced)
{
    writeFile(work / "Untitled.md", "mine");
    // The link's target does not exist, so a check that follows links would call this name free.
    // It has to count as taken for the result to reach number 4.
    fs::create_symlink(work / "nowhere", work / "Untitled 2.md");
    fs::create_directory(work / "Untitled 3.md");
    const auto before = treeOf(work);
    const auto created = service().createFile(storedTemplate("md", "Untitled", "new"), work).url;
    EXPECT_EQ(created, work / "Untitled 4.md");
    // Taking the one new entry out of the second snapshot leaves exactly what was there before, so
    // the comparison covers the file, the link and the directory at once.
    auto after = treeOf(work);
    after.erase("Untitled 4.md");
    EXPECT_EQ(after, before);
}

// Another program creates an item under the chosen name after it was found free: ours moves on
// to the next name, with and without the file system's own no-replace rename.
TEST_F(NewFileCreationServiceTest, AnItemAppearingBetweenCheckAndCreateIsNeverReplaced)
{
    struct Case {
        std::string title;
        // Each false value switches one mechanism off for that case. The last case turns both off,
        // which leaves only the link fallback.
        bool unnamedFiles, noReplaceRename;
    };
    const Case cases[] = {
        {"unnamed file", true, true},
        {"hidden name, no-replace rename", false, true},
        {"hidden name, link fallback", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(work);
        fs::create_directory(work);
        // An optional makes the guard conditional while still tying it to this iteration: if
        // emplaced, it is destroyed at the end of the loop body and does not carry over to the
        // next case.
        std::optional<StagedFile::ScopedWithoutUnnamedFiles> hiddenName;
        if (!c.unnamedFiles) hiddenName.emplace();
        std::optional<FileMove::ScopedWithoutNoReplaceRename> fallback;
        if (!c.noReplaceRename) fallback.emplace();
        std::vector<fs::path> offered;
        // Takes the first two offered names just before they are used, one with a file and one
        // with a dangling link, and leaves the third alone so that the creation can finish.
        const ScopedTestSeam interloper(NewFileCreationService::beforeCreating, [&](const fs::path& path) {
            offered.push_back(path);
            if (offered.size() == 1) writeFile(path, "theirs");
            if (offered.size() == 2) fs::create_symlink("nowhere", path);
        });
        const auto created = service().createFile(storedTemplate("txt", "Untitled", "ours"), work).url;
        // The exact sequence matters: each collision moves on by one number, and no name is
        // skipped or offered twice.
        EXPECT_EQ(offered,
                  (std::vector<fs::path>{work / "Untitled.txt", work / "Untitled 2.txt", work / "Untitled 3.txt"}));
        EXPECT_EQ(created, work / "Untitled 3.txt");
        EXPECT_EQ(readFile(work / "Untitled.txt"), "theirs");
        EXPECT_TRUE(fs::is_symlink(work / "Untitled 2.txt"));
        // Still pointing at "nowhere" shows that the link was neither replaced nor retargeted.
        EXPECT_EQ(fs::read_symlink(work / "Untitled 2.txt"), "nowhere");
        EXPECT_EQ(readFile(created), "ours");
        // Exactly three names also rules out a staging file left behind by either of the lost
        // attempts.
        EXPECT_EQ(names(), (std::vector<std::string>{"Untitled 2.txt", "Untitled 3.txt", "Untitled.txt"}));
    }
}

// The folder counterpart of the race above: a plain file takes "Reports" after it was found free,
// so the folder must move on to "Reports 2" and leave the file's content alone.
TEST_F(NewFileCreationServiceTest, AFolderAppearingBetweenCheckAndCreateIsNeverReplaced)
{
    int calls = 0;
    const ScopedTestSeam interloper(NewFileCreationService::beforeCreating, [&](const fs::path& path) {
        if (++calls == 1) writeFile(path, "theirs");
    });
    const auto created = service().createFolder("Reports", work).url;
    EXPECT_EQ(created, work / "Reports 2");
    EXPECT_TRUE(fs::is_directory(created));
    EXPECT_EQ(readFile(work / "Reports"), "theirs");
}

// A folder name differs from a file name in two ways checked here: the caller supplies the
// fallback, and a dot does not start an extension, so the number goes at the very end, as in
// "photos.2024 2".
TEST_F(NewFileCreationServiceTest, FolderNamesAreCleanedAndMadeFree)
{
    struct Case {
        std::string wanted;
        std::string fallback;
        std::vector<std::string> names;
    };
    // Each forbidden character becomes its own hyphen, with runs not merged: the quote, angle
    // brackets and bar after "w" give four. Blank text, "." and ".." (after trimming) are not
    // cleaned but replaced by the fallback.
    const Case cases[] = {
        {"a*b?", "New Folder", {"a-b-", "a-b- 2"}},
        {"x/y:z\\w\"<>|", "New Folder", {"x-y-z-w----", "x-y-z-w---- 2"}},
        {"   ", "New Folder", {"New Folder", "New Folder 2", "New Folder 3"}},
        {".", "New Folder", {"New Folder", "New Folder 2"}},
        {" .. ", "New Folder", {"New Folder", "New Folder 2"}},
        {"", "Neuer Ordner", {"Neuer Ordner", "Neuer Ordner 2"}},
        {"photos.2024", "New Folder", {"photos.2024", "photos.2024 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        fs::remove_all(work);
        fs::create_directory(work);
        for (const auto& expected : c.names) {
            // The proposal always falls back on "New Folder".
            if (c.fallback == "New Folder") {
                // Asked just before the creation, so the proposal must equal the name the next
                // call really uses.
                EXPECT_EQ(service().nextAvailableFolderName(c.wanted, work), expected);
            }
            const auto created = service().createFolder(c.wanted, work, c.fallback).url;
            EXPECT_EQ(created, work / expected);
            EXPECT_TRUE(fs::is_directory(created));
        }
    }
    // Emptying the work folder between cases does not touch the history, so the front record
    // belongs to the last creation of the last case, "photos.2024 2".
    const auto latest = history().front();
    EXPECT_EQ(latest.kind, FileOperationKind::createFolder);
    ASSERT_EQ(latest.pairs.size(), 1u);
    EXPECT_EQ(latest.pairs[0].sourcePath, (work / "photos.2024 2").string());
    EXPECT_EQ(latest.pairs[0].destinationPath, (work / "photos.2024 2").string());
    EXPECT_EQ(latest.destinationDirectory, work.string());
    EXPECT_FALSE(latest.canUndo());
}

TEST_F(NewFileCreationServiceTest, NextAvailableFolderNameCreatesNothingAndCountsADanglingLink)
{
    fs::create_symlink(work / "nowhere", work / "New Folder");
    // Blank text falls back on "New Folder", which the dangling link already holds, so the
    // proposal moves on to 2.
    EXPECT_EQ(service().nextAvailableFolderName("  ", work), "New Folder 2");
    EXPECT_EQ(service().nextAvailableFolderName("Fresh", work), "Fresh");
    // A parent that does not exist is no error for a proposal: nothing in it can hold the name, so
    // the name comes back unnumbered. Creating in such a parent is refused.
    EXPECT_EQ(service().nextAvailableFolderName("Fresh", work / "missing"), "Fresh");
    EXPECT_EQ(names(), std::vector<std::string>{"New Folder"});
}

TEST_F(NewFileCreationServiceTest, ATargetThatIsNoFolderCreatesNothing)
{
    writeFile(work / "file.txt", "x");
    fs::create_symlink(work / "nowhere", work / "dangling");
    const auto before = treeOf(work);
    // A regular file, a missing path and a link to nowhere must all give the same kind of error,
    // carrying the target path as the caller passed it.
    for (const auto& target : {work / "file.txt", work / "missing", work / "dangling"}) {
        SCOPED_TRACE(target.string());
        const auto expected = QuorvexError::destinationNotDirectory(target.string());
        EXPECT_EQ(errorOf([&] { (void)service().createFile(storedTemplate("txt"), target); }), expected);
        EXPECT_EQ(errorOf([&] { (void)service().createFolder("New", target); }), expected);
    }
    EXPECT_EQ(treeOf(work), before);
    EXPECT_TRUE(history().empty());
}

TEST_F(NewFileCreationServiceTest, AFolderReachedThroughALinkTakesTheNewItems)
{
    fs::create_directory(work / "real");
    fs::create_directory_symlink(work / "real", work / "link");
    // The trailing "." and empty component are dropped from the returned path, but the link stays:
    // the result is "link/Untitled.txt", not the resolved "real/Untitled.txt".
    const auto file = service().createFile(storedTemplate("txt"), work / "link" / "." / "").url;
    EXPECT_EQ(file, work / "link" / "Untitled.txt");
    EXPECT_TRUE(fs::is_regular_file(work / "real" / "Untitled.txt"));
    EXPECT_EQ(service().createFolder("Sub", work / "link").url, work / "link" / "Sub");
    EXPECT_TRUE(fs::is_directory(work / "real" / "Sub"));
}

// Runs once for each way of staging content, because a hidden name could remain in the folder
// after a failure, while an unnamed file has no name to leave.
TEST_F(NewFileCreationServiceTest, AFailedWriteLeavesNothingBehind)
{
    for (const bool unnamedFiles : {true, false}) {
        SCOPED_TRACE(unnamedFiles ? "unnamed file" : "hidden name");
        std::optional<StagedFile::ScopedWithoutUnnamedFiles> hiddenName;
        if (!unnamedFiles) hiddenName.emplace();
        // Makes the write call report a full disk. The template below carries text so that there
        // are bytes to write.
        const FileCopy::ScopedFaults faults({{.call = FileCopy::Call::write, .error = ENOSPC}});
        const auto error =
            errorOf([&] { (void)service().createFile(storedTemplate("txt", "Untitled", "text"), work); });
        // ENOSPC has to arrive as the service's own disk space error rather than as a general
        // failure.
        EXPECT_TRUE(error && error->is<QuorvexError::InsufficientDiskSpace>());
        EXPECT_TRUE(names().empty());
        EXPECT_TRUE(history().empty());
    }
}

// A template's extension and base name and the folder names of a setting or language pack are
// text from outside: what they make must name one new item in the target folder, or nothing is
// made at all.
TEST_F(NewFileCreationServiceTest, NamesThatWouldLeaveTheFolderAreInvalid)
{
    // With a folder of this name, "Untitled./../../escaped" reaches the parent of the work folder.
    fs::create_directory(work / "Untitled.");
    // Well above the 255 bytes that a single name may have, whichever part of the name it is used
    // for.
    const std::string tooLong(300, 'x');
    struct Case {
        std::string title;
        std::function<void()> create;
        // Else no name at all.
        bool tooLong;
    };
    constexpr bool invalid = false;
    constexpr bool tooLongText = true;
    // Slashes in a requested name are replaced with hyphens, but in an extension or a folder
    // fallback they are refused outright. "tar/gz" is thus an error, not "tar-gz". The requested
    // ".." falls back, yet a fallback that is itself ".." has nothing further to fall back on and
    // is invalid.
    const Case cases[] = {
        {"extension climbing out", [&] { (void)service().createFile(storedTemplate("/../../escaped"), work); },
         invalid},
        {"extension with a folder", [&] { (void)service().createFile(storedTemplate("tar/gz"), work); }, invalid},
        {"extension too long", [&] { (void)service().createFile(storedTemplate(tooLong), work); }, tooLongText},
        {"base name of two dots", [&] { (void)service().createFile(storedTemplate("", ".."), work); }, invalid},
        // Never the hidden "..txt" or "...txt".
        {"base name of one dot before an extension",
         [&] { (void)service().createFile(storedTemplate("txt", "Notes"), work, std::string(" . ")); }, invalid},
        {"base name of two dots before an extension",
         [&] { (void)service().createFile(storedTemplate("txt", ".."), work); }, invalid},
        {"base name too long", [&] { (void)service().createFile(storedTemplate("txt"), work, tooLong); }, tooLongText},
        {"folder fallback of a slash", [&] { (void)service().createFolder("", work, "/"); }, invalid},
        {"folder fallback climbing out", [&] { (void)service().createFolder(" ", work, "../escaped"); }, invalid},
        {"folder fallback of two dots", [&] { (void)service().createFolder("..", work, ".."); }, invalid},
        {"folder name too long", [&] { (void)service().createFolder(tooLong, work); }, tooLongText},
    };
    // Taken after "Untitled." was made, so that folder is part of the expected state.
    const auto before = treeOf(work);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto error = errorOf(c.create);
        // Must be an ASSERT, since the error is dereferenced on the lines that follow.
        ASSERT_TRUE(error);
        if (c.tooLong) EXPECT_TRUE(error->is<QuorvexError::NameTooLong>()) << QuorvexException(*error).what();
        else EXPECT_TRUE(error->is<QuorvexError::InvalidName>()) << QuorvexException(*error).what();
        // This is where the climbing names would land, one level above the work folder and so
        // outside the snapshot. symlink_status does not follow links, so even a dangling link
        // there would count.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "escaped")));
        EXPECT_EQ(treeOf(work), before);
    }
    EXPECT_TRUE(history().empty());
}

// The limit applies to the finished name including its number, so a name that fits the first time
// can fail the second time: 251 + 2 + 4 = 257 bytes for the file and 255 + 2 = 257 for the folder.
TEST_F(NewFileCreationServiceTest, ASecondItemWhoseNumberedNameWouldPassTheLimitSaysSo)
{
    // 251 + ".txt" and a folder of 255 bytes fit; " 2" takes either past 255 bytes.
    const std::string base(251, 'f');
    const std::string folderName(255, 'd');
    struct Case {
        std::string title;
        std::function<fs::path()> create;
    };
    const Case cases[] = {
        {"file", [&] { return service().createFile(storedTemplate("txt"), work, base).url; }},
        {"folder", [&] { return service().createFolder(folderName, work).url; }},
    };
    // The same call is made twice per case. The first must succeed and take the name, which forces
    // the second to add a number.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const auto first = c.create();
        EXPECT_TRUE(fs::exists(first));
        const auto before = treeOf(work);
        const auto error = errorOf(c.create);
        ASSERT_TRUE(error && error->is<QuorvexError::NameTooLong>());
        // The numbered name, past the limit.
        EXPECT_GT(error->as<QuorvexError::NameTooLong>()->name.size(), 255u);
        EXPECT_EQ(treeOf(work), before);
    }
    // One record for each first creation; the two refused ones add none.
    EXPECT_EQ(history().size(), 2u);
}

TEST_F(NewFileCreationServiceTest, AFolderTheUserMayNotWriteIsAPermissionFailure)
{
    ::chmod(folder.path().c_str(), 0755);
    ::chmod(work.c_str(), 0555);
    // Receives the reason when the unprivileged run is not possible, and is only read when no
    // result came back.
    std::string whyNot;
    // Mode bits do not stop a privileged user from writing, so the attempts have to run without
    // privileges. The callback makes no test assertions itself but packs both outcomes into one
    // string that is compared afterwards.
    const auto seen = testing::runUnprivileged(
        [&] {
            const auto expected = QuorvexError::permissionDenied(work.string());
            std::string text;
            text += errorOf([&] { (void)service().createFile(storedTemplate("txt"), work); }) == expected
                        ? "file refused;"
                        : "file other;";
            text += errorOf([&] { (void)service().createFolder("New", work); }) == expected ? "folder refused"
                                                                                            : "folder other";
            return text;
        },
        whyNot);
    ::chmod(work.c_str(), 0755);
    // Checked only after the folder's mode has been restored, so leaving here does not leave it
    // unwritable. The next line dereferences the result and needs it to be present.
    if (!seen) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*seen, "file refused;folder refused");
    EXPECT_TRUE(names().empty());
}

TEST_F(NewFileCreationServiceTest, AReadOnlyVolumeRefusesAFolderBeforeTryingToCreateIt)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::tmpfs(work / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The volume is mounted writable first and then switched to read-only. For a remount the
    // kernel ignores the source and the file system type, so null will do for both.
    ASSERT_EQ(::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    bool attempted = false;
    const ScopedTestSeam interloper(NewFileCreationService::beforeCreating, [&](const fs::path&) { attempted = true; });
    EXPECT_EQ(errorOf([&] { (void)service().createFolder("New", volume->path()); }),
              QuorvexError::readOnlyVolume(volume->path().string()));
    // Has to be checked before the file attempt below, which uses the same hook and could set the
    // flag.
    EXPECT_FALSE(attempted);
    // A new file is refused by the volume itself.
    EXPECT_EQ(errorOf([&] { (void)service().createFile(storedTemplate("txt"), volume->path()); }),
              QuorvexError::readOnlyVolume(volume->path().string()));
    EXPECT_TRUE(fs::is_empty(volume->path()));
}

// The item is what the user asked for, so it must be made and returned even when its record cannot
// be saved. The failure travels beside the path in the result instead of being thrown.
TEST_F(NewFileCreationServiceTest, AHistoryThatCannotBeWrittenDoesNotFailTheCreationAndSaysWhy)
{
    std::vector<std::string> logged;
    const Log::ScopedSink sink(
        [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    // Limited to the history file, so writing the new items themselves still works. The optional
    // lets the fault be ended partway through the test, before the last creation.
    std::optional<AtomicFile::ScopedWriteFaults> full(std::in_place, std::vector<fs::path>{container.historyFileURL()},
                                                      ENOSPC);
    const auto file = service().createFile(storedTemplate("txt"), work);
    // From here on this name hides the fixture's folder member and means the result of the
    // creation.
    const auto folder = service().createFolder("New", work);
    full.reset();
    EXPECT_EQ(file.url, work / "Untitled.txt");
    EXPECT_EQ(folder.url, work / "New");
    // The reason comes back for the user to be told the creation can't be undone.
    for (const auto& made : {file, folder}) {
        ASSERT_TRUE(made.historyError) << made.url;
        EXPECT_TRUE(made.historyError->is<QuorvexError::InsufficientDiskSpace>());
    }
    // One message for each of the two failed history writes.
    EXPECT_EQ(logged.size(), 2u);
    // With the fault lifted, the next creation records normally and reports no error. It goes into
    // "New", which also shows that the folder made during the failure is usable.
    EXPECT_FALSE(service().createFile(storedTemplate("txt"), work / "New").historyError);
}

}  // namespace
}  // namespace quorvex
