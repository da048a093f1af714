/*
 * Drives FileMoveService through real files, folders, links and scratch volumes, and checks what
 * is on disk together with the report, the history and the cut session. A move goes through
 * moveItems, directly or by way of pasteCutItems, which takes its sources from the staged session.
 * Failures of single items are expected in the report, while a batch that cannot start is expected
 * to throw. Moves between volumes have to copy first and remove afterwards, so many tests ask what
 * remains when a step in between fails. Write faults, a refusing trash and a hook before removal
 * bring about the failures that are hard to get otherwise.
 */
#include "core/transfer/FileMoveService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/TestSeam.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "core/transfer/ItemPlacement.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Trash.hpp"
#include "tests/support/FileMetadataTestSupport.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestTrash.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvex {

namespace {

namespace fs = std::filesystem;
using Strategy = ConflictResolutionStrategy;
using testing::readFile;
using testing::writeFile;

// Reports, errors and the session hold paths in this form, so expected paths have to pass through
// it as well: a destination given as "into/" is reported like "into".
std::string standardized(const fs::path& path) { return FilePath::standardized(path.native()); }

// The record as the history file gives it back: its time keeps whole seconds.
FileOperationRecord asStored(FileOperationRecord record)
{
    record.timestamp = Dates::wholeSeconds(record.timestamp);
    return record;
}

void setAge(const fs::path& path, std::chrono::seconds age)
{
    // A larger age means an older item. Call it after the contents are written, because writing
    // sets the modification time anew.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The service is built from the clipboard, so the clipboard has to be declared first: members are
// initialised in the order of their declaration. Both work on the same container, which lets a
// test stage items through one and see the effect of a paste by the other.
class FileMoveServiceTest : public testing::FileServiceFixture {
protected:
    CutClipboardService clipboard{container};
    FileMoveService service{clipboard, history, SecurityBookmarkManager(container)};
    // Empty until a test needs its trash on another volume; while it is set, the replacement trash
    // is in force.
    std::optional<Trash::ScopedBackend> volumeTrash;

    // The test trash renames, so it must lie on the volume of what it takes.
    void useTrashIn(const fs::path& trashFolder)
    {
        // The old override ends before the new trash takes its place. The shared pointer is then
        // both installed and kept in `trash`, so the tests read trashedItems() from the very
        // object the service fills.
        volumeTrash.reset();
        trash = std::make_shared<TestTrash>(trashFolder);
        volumeTrash.emplace(trash);
    }

    // Keeps the order of the session, so that tests can compare it with a plain list.
    std::vector<std::string> stagedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& item : clipboard.currentSession().items) paths.push_back(item.path);
        return paths;
    }

    // Every strategy against an item already at the destination, source and destination under
    // the given folders (on one volume or on two).
    void checkEachStrategy(const fs::path& sourceRoot, const fs::path& destinationRoot)
    {
        enum class Kind { file, folder };
        // One clash and its expected end. With an empty expectedName the later fields of the
        // result are not looked at; otherwise the name tells whether the item kept its own or got
        // a numbered one.
        struct Case {
            Strategy strategy;
            Kind kind;
            bool sourceIsNewer;
            std::string expectedName;  // empty: skipped
            bool replacesExisting;
        };
        // Without an answer from the user, ask behaves like autoRename. A folder under
        // replaceIfNewer is skipped even though the source is newer, and replaceWithTrash replaces
        // although the source is older, so age matters for files under replaceIfNewer alone.
        const Case cases[] = {
            {Strategy::ask, Kind::file, true, "report (2).pdf", false},
            {Strategy::autoRename, Kind::file, true, "report (2).pdf", false},
            {Strategy::autoRename, Kind::folder, true, "Photos (2)", false},
            {Strategy::replaceIfNewer, Kind::file, true, "report.pdf", true},
            {Strategy::replaceIfNewer, Kind::file, false, "", false},
            {Strategy::replaceIfNewer, Kind::folder, true, "", false},
            {Strategy::skip, Kind::file, true, "", false},
            {Strategy::replaceWithTrash, Kind::file, false, "report.pdf", true},
            {Strategy::replaceWithTrash, Kind::folder, false, "Photos", true},
        };
        int number = 0;
        for (const auto& c : cases) {
            // Each case works in folders of its own, such as "case 1", so nothing left by an
            // earlier case can cause a clash in a later one.
            const std::string label = "case " + std::to_string(++number);
            const std::string name = c.kind == Kind::file ? "report.pdf" : "Photos";
            const auto from = sourceRoot / label;
            const auto into = destinationRoot / label;
            const auto source = from / name;
            const auto existing = into / name;
            // A folder's contents say which side it is.
            const auto contentOf = [&](const fs::path& item) {
                return readFile(c.kind == Kind::file ? item : item / "inside.txt");
            };
            // Both sides exist before the move and differ in their text, so the checks below can
            // tell which item ended up where, whatever its name.
            for (const auto& [item, text] : {std::pair{source, "new"}, std::pair{existing, "old"}}) {
                fs::create_directories(item.parent_path());
                if (c.kind == Kind::file) {
                    writeFile(item, text);
                } else {
                    fs::create_directory(item);
                    writeFile(item / "inside.txt", text);
                }
            }
            // Exactly one side is set back by a minute, the one meant to be older. For a folder
            // this has to follow the writing of inside.txt, since a new entry would refresh the
            // folder's own date.
            setAge(c.sourceIsNewer ? existing : source, std::chrono::seconds(60));

            // The trash is shared by the cases and keeps growing, so a case is judged by the
            // difference and not by the total.
            const auto trashedBefore = trash->trashedItems().size();
            const auto report = service.moveItems({source}, into, c.strategy);

            EXPECT_TRUE(report.failures.empty()) << label;
            // A skip changes neither side and leaves no record in the history, because no pair was
            // moved.
            if (c.expectedName.empty()) {
                EXPECT_EQ(report.skippedPaths, std::vector<std::string>{standardized(source)}) << label;
                EXPECT_TRUE(report.movedPairs.empty()) << label;
                EXPECT_FALSE(report.record) << label;
                EXPECT_EQ(contentOf(source), "new") << label;
                EXPECT_EQ(contentOf(existing), "old") << label;
                continue;
            }
            const auto target = into / c.expectedName;
            // Fatal, since the next lines read movedPairs[0].
            ASSERT_EQ(report.movedCount(), 1) << label;
            EXPECT_EQ(report.movedPairs[0].sourcePath, standardized(source)) << label;
            EXPECT_EQ(report.movedPairs[0].destinationPath, standardized(target)) << label;
            // The flag follows from the name: "report (2).pdf" differs from "report.pdf" and
            // counts as renamed, while a replacement keeps the name and does not.
            EXPECT_EQ(report.movedPairs[0].wasRenamedForConflict, c.expectedName != name) << label;
            EXPECT_TRUE(report.skippedPaths.empty()) << label;
            // symlink_status looks at the name itself, so even a broken link left behind would be
            // noticed.
            EXPECT_FALSE(fs::exists(fs::symlink_status(source))) << label;
            EXPECT_EQ(contentOf(target), "new") << label;
            if (c.replacesExisting) {
                ASSERT_EQ(trash->trashedItems().size(), trashedBefore + 1) << label;
                // What goes to the trash is the item that was at the destination, not the one
                // being moved.
                EXPECT_EQ(trash->trashedItems().back(), existing) << label;
            } else {
                EXPECT_EQ(trash->trashedItems().size(), trashedBefore) << label;
                EXPECT_EQ(contentOf(existing), "old") << label;
            }
            ASSERT_TRUE(report.record) << label;
            EXPECT_EQ(report.record->pairs, report.movedPairs) << label;
            // Records of earlier cases are still in the history, so finding this one at the front
            // also shows that the newest comes first.
            const auto stored = history.loadAll();
            ASSERT_FALSE(stored.empty()) << label;
            EXPECT_EQ(stored.front(), asStored(*report.record)) << label;
        }
    }
};

TEST_F(FileMoveServiceTest, EachStrategySettlesAClashOnOneVolume)
{
    checkEachStrategy(folder / "from", folder / "into");
}

TEST_F(FileMoveServiceTest, EachStrategySettlesAClashAcrossVolumes)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The items to be replaced lie on the scratch volume, so the test trash has to lie there too.
    useTrashIn(volume->path() / "trash");
    checkEachStrategy(folder / "from", volume->path() / "into");
}

TEST_F(FileMoveServiceTest, UniqueNamesCountFromTwoBeforeTheExtension)
{
    const auto into = folder / "into";
    fs::create_directories(into / "Photos");
    for (const auto* name : {".env", ".config.json", "archive.tar.gz", "report.pdf", "report (2).pdf"})
        writeFile(into / name, "");
    struct Case {
        std::string name;
        bool isDirectory;
        std::string expected;
    };
    // A leading dot does not start an extension, so ".env" becomes ".env (2)". Otherwise the last
    // dot counts, which turns "archive.tar.gz" into "archive.tar (2).gz". "report (2).pdf" is
    // taken already, so the count goes on to 3, and a free name comes back unchanged.
    const Case cases[] = {
        {"Photos", true, "Photos (2)"},
        {".env", false, ".env (2)"},
        {".config.json", false, ".config (2).json"},
        {"archive.tar.gz", false, "archive.tar (2).gz"},
        {"report.pdf", false, "report (3).pdf"},
        {"free.txt", false, "free.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMoveService::uniqueDestinationURL(c.name, into, c.isDirectory), into / c.expected) << c.name;

    writeFile(folder / "report.pdf", "new");
    // The same numbering has to come out of a real move, not just from the naming function.
    const auto report = service.moveItems({folder / "report.pdf"}, into, Strategy::autoRename);
    ASSERT_EQ(report.movedCount(), 1);
    EXPECT_EQ(report.movedPairs[0].destinationPath, standardized(into / "report (3).pdf"));
    EXPECT_TRUE(report.movedPairs[0].wasRenamedForConflict);
    EXPECT_EQ(readFile(into / "report (3).pdf"), "new");
}

TEST_F(FileMoveServiceTest, ItemsThatCannotMoveEndInTheReport)
{
    // "A/B" lies inside "A", while "AB" merely shares its first letter; the last move in this test
    // depends on that difference.
    fs::create_directories(folder / "A/B");
    fs::create_directories(folder / "AB");
    writeFile(folder / "A/file.txt", "stays");
    struct Case {
        fs::path source;
        fs::path destination;
        std::optional<QuorvexError> failure;
        bool skipped;
    };
    const std::string a = standardized(folder / "A");
    // A folder can go neither into its own subfolder nor into itself, and both attempts give the
    // same kind of failure. A file whose folder is already the destination is a skip instead, even
    // with a trailing slash on that folder.
    const Case cases[] = {
        {folder / "A", folder / "A/B", QuorvexError::cannotMoveIntoSelf(a, a + "/B"), false},
        {folder / "A", folder / "A", QuorvexError::cannotMoveIntoSelf(a, a), false},
        {folder / "missing", folder / "AB", QuorvexError::sourceNotFound(standardized(folder / "missing")), false},
        {folder / "A/file.txt", folder / "A/", std::nullopt, true},
    };
    for (const auto& c : cases) {
        // The strategy is the most dangerous one here: if a file already in place were taken as
        // clashing with itself, it would be sent to the trash. The skip has to be decided before
        // the strategy is applied.
        const auto report = service.moveItems({c.source}, c.destination, Strategy::replaceWithTrash);
        const std::string sourcePath = standardized(c.source);
        if (c.failure) {
            ASSERT_EQ(report.failures.size(), 1u) << sourcePath;
            EXPECT_EQ(report.failures[0], (MoveItemFailure{sourcePath, *c.failure, std::nullopt}));
        } else {
            EXPECT_FALSE(report.hasFailures()) << sourcePath;
        }
        EXPECT_EQ(report.skippedPaths, c.skipped ? std::vector<std::string>{sourcePath} : std::vector<std::string>{});
        EXPECT_FALSE(report.record) << sourcePath;
    }
    // Neither failures nor skips leave a record when nothing was moved.
    EXPECT_TRUE(history.loadAll().empty());
    EXPECT_EQ(readFile(folder / "A/file.txt"), "stays");

    // The prefix ends with a slash: a sibling that only begins with the same name is no inside.
    const auto report = service.moveItems({folder / "A"}, folder / "AB", Strategy::skip);
    EXPECT_EQ(report.movedCount(), 1);
    EXPECT_EQ(readFile(folder / "AB/A/file.txt"), "stays");
}

TEST_F(FileMoveServiceTest, ABatchThatCannotStartThrowsAndChangesNothing)
{
    writeFile(folder / "file.txt", "stays");
    writeFile(folder / "plain", "");
    // A missing destination and one that is a plain file are refused with the same error, and by
    // an exception, because no item could succeed.
    for (const auto& destination : {folder / "missing", folder / "plain"}) {
        try {
            (void)service.moveItems({folder / "file.txt"}, destination, Strategy::autoRename);
            ADD_FAILURE() << destination << " was taken";
        } catch (const QuorvexException& error) {
            EXPECT_EQ(error.error(), QuorvexError::destinationNotDirectory(standardized(destination)));
        }
    }

    fs::create_directory(folder / "into");
    // The destination is valid this time, so the refusal comes from the empty session.
    try {
        (void)service.pasteCutItems(folder / "into", Strategy::autoRename, true);
        ADD_FAILURE() << "an empty session was pasted";
    } catch (const QuorvexException& error) {
        EXPECT_EQ(error.error(), QuorvexError::emptyCutQueue());
    }
    EXPECT_EQ(readFile(folder / "file.txt"), "stays");
    EXPECT_TRUE(history.loadAll().empty());
}

TEST_F(FileMoveServiceTest, OneHistoryRecordDescribesTheBatch)
{
    fs::create_directories(folder / "into");
    writeFile(folder / "one.txt", "1");
    fs::create_directories(folder / "two/inner");
    writeFile(folder / "into/already.txt", "here");
    // Taken before the move, so that the record's time can be checked without knowing it exactly.
    const auto before = Dates::now();

    // The middle item already lies in the destination. Placed between two real moves, it shows
    // that a skip neither stops the batch nor splits it into two records.
    const auto report = service.moveItems({folder / "one.txt", folder / "into/already.txt", folder / "two"},
                                          folder / "into/", Strategy::autoRename);

    ASSERT_TRUE(report.record);
    const auto& record = *report.record;
    EXPECT_EQ(record.kind, FileOperationKind::move);
    EXPECT_EQ(record.destinationDirectory, standardized(folder / "into"));
    EXPECT_EQ(record.pairs, report.movedPairs);
    EXPECT_EQ(record.skippedCount, 1);
    EXPECT_FALSE(record.isUndone);
    EXPECT_GE(record.timestamp, before);
    EXPECT_EQ(report.skippedPaths, std::vector<std::string>{standardized(folder / "into/already.txt")});
    ASSERT_EQ(report.movedCount(), 2);
    // Index 1 is "two", although it was the third source: a skipped item takes no place among the
    // moved pairs.
    EXPECT_EQ(report.movedPairs[1].destinationPath, standardized(folder / "into/two"));
    EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{asStored(record)});

    // A history that cannot be written does not undo the move; the report says so and names no
    // record that is not there.
    writeFile(folder / "three.txt", "3");
    // The lambda keeps the write fault alive just for this one move; it ends when the report is
    // returned.
    const auto unrecorded = [&] {
        const AtomicFile::ScopedWriteFaults failingWrites({container.historyFileURL()});
        return service.moveItems({folder / "three.txt"}, folder / "into", Strategy::autoRename);
    }();
    EXPECT_FALSE(unrecorded.record);
    EXPECT_TRUE(unrecorded.historyError);
    // The move counts as done although it was not recorded, so a caller has to look at
    // historyError as well as at the failures.
    EXPECT_EQ(unrecorded.movedCount(), 1);
    EXPECT_EQ(readFile(folder / "into/three.txt"), "3");
}

TEST_F(FileMoveServiceTest, APasteUpdatesTheCutSession)
{
    struct Case {
        bool withFailure;
        bool clearAfterPaste;
        bool failedItemOnlyStays;  // else: everything stays staged, or nothing when cleared
    };
    // With clearing on, a failed item stays staged for another try while moved and skipped ones
    // go; with no failure the session ends up empty. With clearing off, everything stays staged,
    // even the item that was moved.
    const Case cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
    int number = 0;
    for (const auto& c : cases) {
        const auto root = folder / ("paste " + std::to_string(++number));
        fs::create_directories(root / "into");
        writeFile(root / "moved.txt", "m");
        // Staged from inside the destination itself, so the paste skips it.
        writeFile(root / "into/skipped.txt", "s");
        std::vector<fs::path> staged{root / "moved.txt", root / "into/skipped.txt"};
        // This file is never created, which makes it the failing item.
        if (c.withFailure) staged.push_back(root / "vanished.txt");
        // Staging replaces the session. Otherwise the vanished file left over from the first case
        // would make the second one fail as well.
        clipboard.stageCut(staged);

        const auto report = service.pasteCutItems(root / "into", Strategy::autoRename, c.clearAfterPaste);

        EXPECT_EQ(report.movedCount(), 1);
        EXPECT_EQ(report.hasFailures(), c.withFailure);
        EXPECT_FALSE(report.sessionUpdateError);
        // Stays empty for the second case, where clearing leaves nothing behind.
        std::vector<std::string> expected;
        if (c.failedItemOnlyStays) expected = {standardized(root / "vanished.txt")};
        else if (!c.clearAfterPaste)
            for (const auto& item : staged) expected.push_back(standardized(item));
        EXPECT_EQ(stagedPaths(), expected) << number;
        EXPECT_EQ(readFile(root / "into/moved.txt"), "m");
    }
}

TEST_F(FileMoveServiceTest, APasteWhoseSessionCannotBeUpdatedStillReturnsItsReport)
{
    fs::create_directories(folder / "into");
    writeFile(folder / "moved.txt", "m");
    // The session has to be stored before the write fault begins, or there would be nothing to
    // paste.
    clipboard.stageCut({folder / "moved.txt"});
    // The mirror still holds the session; the file can no longer be replaced.
    const AtomicFile::ScopedWriteFaults failingWrites({container.cutSessionFileURL()});

    const auto report = service.pasteCutItems(folder / "into", Strategy::autoRename, true);

    ASSERT_EQ(report.movedCount(), 1);
    // The failed update is reported beside the result and not thrown: the file has already moved,
    // and an exception would lose the list of what was done.
    EXPECT_TRUE(report.sessionUpdateError);
    ASSERT_TRUE(report.record);
    EXPECT_EQ(history.loadAll(), std::vector<FileOperationRecord>{asStored(*report.record)});
    EXPECT_EQ(readFile(folder / "into/moved.txt"), "m");
    // The path stays staged although its file has gone, because the smaller session could not be
    // written.
    EXPECT_EQ(stagedPaths(), std::vector<std::string>{standardized(folder / "moved.txt")});
}

TEST_F(FileMoveServiceTest, ATrashThatRefusesKeepsBothItems)
{
    fs::create_directories(folder / "into");
    writeFile(folder / "report.pdf", "new");
    writeFile(folder / "into/report.pdf", "old");
    // From here on the trash turns items down with EIO, so the existing report cannot be put
    // aside.
    trash->refuse(EIO);

    const auto report = service.moveItems({folder / "report.pdf"}, folder / "into", Strategy::replaceWithTrash);

    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].sourcePath, standardized(folder / "report.pdf"));
    // The failure belongs to the source, but the error names the item at the destination, since
    // that is the one that could not be trashed.
    EXPECT_EQ(report.failures[0].error, QuorvexError::notTrashed(standardized(folder / "into/report.pdf")));
    EXPECT_FALSE(report.record);
    EXPECT_EQ(readFile(folder / "report.pdf"), "new");
    // Replacing must not go on without the trash: the old file would be lost with no way to get it
    // back.
    EXPECT_EQ(readFile(folder / "into/report.pdf"), "old");
}

TEST_F(FileMoveServiceTest, AcrossVolumesFilesFoldersAndLinksAreCopiedThenRemoved)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto tree = folder / "tree";
    fs::create_directories(tree / "inner/deeper");
    fs::create_directories(tree / "empty");
    writeFile(tree / "top.txt", "top");
    writeFile(tree / "inner/deeper/leaf.txt", std::string(300000, 'x'));
    fs::create_symlink("../top.txt", tree / "inner/link");
    ::chmod((tree / "inner").c_str(), 0750);
    ::chmod((tree / "top.txt").c_str(), 0640);
    // An old date tells a preserved time from one the copy would get by being written just now.
    setAge(tree / "top.txt", std::chrono::hours(1));
    writeFile(folder / "single.txt", "single");
    // The target does not exist, so a move that followed links would fail here; the link itself
    // has to be carried over.
    fs::create_symlink("nowhere", folder / "dangling");
    const auto into = volume->path() / "into";
    fs::create_directories(into);
    // Read before the move, because the source is gone afterwards.
    const auto topTime = fs::last_write_time(tree / "top.txt");

    const auto report = service.moveItems({tree, folder / "single.txt", folder / "dangling"}, into, Strategy::ask);

    // The streamed text is evaluated when the assertion fails, so failures[0] is read just when
    // there is one.
    ASSERT_FALSE(report.hasFailures()) << ::testing::PrintToString(report.failures[0].error);
    ASSERT_EQ(report.movedCount(), 3);
    // With the folder as the move left it, for the undo.
    MovedItemPair movedTree(standardized(tree), standardized(into / "tree"), false, report.movedPairs[0].id);
    // The identity can be read only after the move, from the folder at its new place. The pair's
    // id is taken from the report above, so the comparison rests on the other fields.
    movedTree.identity = ItemIdentity::identityAt(AT_FDCWD, (into / "tree").native());
    ASSERT_TRUE(movedTree.identity);
    EXPECT_EQ(report.movedPairs[0], movedTree);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(fs::exists(folder / "single.txt"));
    // A plain exists() follows the link and would be false for this one even if it had been left
    // behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "dangling")));

    EXPECT_EQ(readFile(into / "tree/top.txt"), "top");
    EXPECT_EQ(readFile(into / "tree/inner/deeper/leaf.txt"), std::string(300000, 'x'));
    EXPECT_TRUE(fs::is_directory(into / "tree/empty"));
    // The link text is kept as it was written. Being relative, it leads to the copied top.txt
    // inside the moved tree.
    EXPECT_EQ(fs::read_symlink(into / "tree/inner/link"), "../top.txt");
    EXPECT_EQ(fs::status(into / "tree/top.txt").permissions() & fs::perms::mask, fs::perms(0640));
    EXPECT_EQ(fs::status(into / "tree/inner").permissions() & fs::perms::mask, fs::perms(0750));
    EXPECT_EQ(fs::last_write_time(into / "tree/top.txt"), topTime);
    EXPECT_EQ(readFile(into / "single.txt"), "single");
    EXPECT_EQ(fs::read_symlink(into / "dangling"), "nowhere");
    ASSERT_TRUE(report.record);
    EXPECT_EQ(history.loadAll().front().pairs, report.movedPairs);
}

TEST_F(FileMoveServiceTest, AcrossVolumesAFolderThatCannotBeCopiedWholeStaysWhereItIs)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // A pipe the scan cannot take, or a file that fails halfway through the copy.
    for (const bool withPipe : {true, false}) {
        const auto tree = folder / (withPipe ? "piped" : "unreadable");
        fs::create_directories(tree / "inner");
        writeFile(tree / "inner/a.txt", "kept");
        writeFile(tree / "inner/b.txt", "kept");
        fs::create_symlink("a.txt", tree / "inner/link");
        if (withPipe) {
            // A named pipe has no contents that could be copied like those of a file.
            ASSERT_EQ(::mkfifo((tree / "inner/pipe").c_str(), 0600), 0);
        }
        // Optional, because just the second round needs a fault: opening inner/b.txt for the copy
        // then fails with EIO.
        std::optional<FileCopy::ScopedFaults> faults;
        if (!withPipe) faults.emplace(std::vector<FileCopy::Fault>{{FileCopy::Call::open, EIO, tree / "inner/b.txt"}});

        const auto report = service.moveItems({tree}, volume->path(), Strategy::autoRename);
        // Ended before the checks, so they look at the tree under normal conditions.
        faults.reset();

        ASSERT_EQ(report.failures.size(), 1u) << tree;
        EXPECT_EQ(report.failures[0].sourcePath, standardized(tree));
        // The pipe's own failure, or the system's reason for the file.
        EXPECT_TRUE(report.failures[0].error.is<QuorvexError::UnderlyingFailure>() ||
                    (withPipe && report.failures[0].error.is<QuorvexError::SpecialFileNotCopied>()))
            << ::testing::PrintToString(report.failures[0].error);
        EXPECT_FALSE(report.record);
        // A folder moves whole or not at all: even the items that could be copied have to remain
        // at the source.
        EXPECT_EQ(readFile(tree / "inner/a.txt"), "kept");
        EXPECT_EQ(readFile(tree / "inner/b.txt"), "kept");
        EXPECT_EQ(fs::read_symlink(tree / "inner/link"), "a.txt");
        // What was copied before the failure is taken away again.
        EXPECT_FALSE(fs::exists(volume->path() / tree.filename())) << tree;
    }
}

// A link moved to another volume goes only while it is the link that was made again there: a
// file the user put in its place meanwhile stays, and the move says why.
TEST_F(FileMoveServiceTest, AcrossVolumesALinkReplacedDuringTheMoveIsKept)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto link = folder / "link";
    fs::create_symlink("a.txt", link);
    bool replaced = false;
    // The hook runs when the link has been made again on the other volume and the old one is about
    // to be removed, which is the moment when a change by someone else would be lost.
    const ScopedTestSeam interloper(ItemPlacement::beforeRemoving, [&](const fs::path& path) {
        // The path is tested first, so the flag is set by the awaited link alone. exchange returns
        // the old value, which makes the swap happen once, even if the hook is called again.
        if (path != link || std::exchange(replaced, true)) return;
        fs::remove(link);
        writeFile(link, "the user's file");
    });

    const auto report = service.moveItems({link}, volume->path(), Strategy::ask);

    // Unless the hook has run, the checks below would show nothing about a replaced link.
    ASSERT_TRUE(replaced);
    EXPECT_EQ(readFile(link), "the user's file");
    // The new link is not taken back: the old one is gone, so this is the last copy of it.
    EXPECT_EQ(fs::read_symlink(volume->path() / "link"), "a.txt");
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(TransferValidation::describeShort(report.failures[0].error),
              "link changed during the move and was kept where it was");
    // An item whose source stayed is a failure and not a move, although its copy exists.
    EXPECT_EQ(report.movedCount(), 0);
}

TEST_F(FileMoveServiceTest, AMoveOnAReadOnlyVolumeKeepsTheSystemsText)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    writeFile(volume->path() / "file.txt", "stays");
    fs::create_directories(volume->path() / "into");
    // The volume turns read-only after its contents are in place. A remount changes the flags of
    // the existing mount and ignores the source and type arguments, so they may be null.
    ASSERT_EQ(::mount(nullptr, volume->path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    // Both ends lie on the same volume, so the error is that of a rename and not of a copy.
    const auto report = service.moveItems({volume->path() / "file.txt"}, volume->path() / "into", Strategy::autoRename);

    ASSERT_EQ(report.failures.size(), 1u);
    // The move rule gives EROFS no case of its own, so the bare system text comes through and not
    // readOnlyVolume.
    EXPECT_EQ(report.failures[0].error, QuorvexError::underlyingFailure("Read-only file system"));
    EXPECT_EQ(readFile(volume->path() / "file.txt"), "stays");
}

TEST_F(FileMoveServiceTest, AMoveRefusedForRightsNamesTheTarget)
{
    // The temporary folders lie inside the isolated home, which only its owner may enter.
    for (auto path = folder.path(); path.native().starts_with(home.root().native()); path = path.parent_path())
        ::chmod(path.c_str(), 0755);
    // The source folder is opened to everyone further down, so taking the file out of it is
    // allowed; the refusal can then come from the destination alone.
    const auto open = folder / "open";
    const auto closed = folder / "closed";
    fs::create_directories(open);
    fs::create_directories(closed);
    ::chmod(open.c_str(), 0777);
    writeFile(open / "file.txt", "stays");

    std::string whyNot;
    // Permission checks do not stop a privileged user, so the move itself runs without privileges.
    // The outcome comes back as text and is judged outside the call.
    const auto outcome = testing::runUnprivileged(
        [&]() -> std::string {
            const auto report = service.moveItems({open / "file.txt"}, closed, Strategy::autoRename);
            if (report.failures.size() != 1) return "failures: " + std::to_string(report.failures.size());
            const auto* denied = report.failures[0].error.as<QuorvexError::PermissionDenied>();
            // A different error returns its description instead of a path, so the comparison below
            // fails with a message that says what happened.
            return denied ? denied->path : TransferValidation::describeShort(report.failures[0].error);
        },
        whyNot);
    if (!outcome) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // The path is the item's full target, neither the source nor just the closed folder.
    EXPECT_EQ(*outcome, standardized(closed / "file.txt"));
    EXPECT_EQ(readFile(open / "file.txt"), "stays");
}

// A folder moved to another volume keeps what `cp -a` keeps: the names of one file stay one file,
// the owner, the exact mode, the attributes, the dates of folders that received files; and every
// source name goes.
TEST_F(FileMoveServiceTest, AcrossVolumesAFolderKeepsItsHardLinksOwnersModesAndDates)
{
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "volume", 8 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // With this mask a file created with mode 0666 ends up as 0644. The expected 0666 can
    // therefore be reached only if the mode is set explicitly after creation.
    const testing::ScopedUmask umask(022);
    const auto album = folder / "album";
    fs::create_directories(album / "raw");
    fs::create_directories(album / "picks");
    writeFile(album / "raw/first.jpg", "one picture");
    // Three names for one file, spread over two folders, so the links have to be remembered across
    // the whole tree and not folder by folder.
    fs::create_hard_link(album / "raw/first.jpg", album / "raw/second.jpg");
    fs::create_hard_link(album / "raw/first.jpg", album / "picks/third.jpg");
    writeFile(album / "notes.txt", "notes");
    // Ids unlike those of the user running the test, so a copy that simply belonged to its creator
    // would be noticed. Giving files away like this needs privileges.
    ASSERT_EQ(::chown((album / "notes.txt").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod((album / "notes.txt").c_str(), 0666), 0);
    ASSERT_EQ(testing::setAttribute(album / "notes.txt", "user.comment", "from the camera"), 0);
    // Not every volume accepts user attributes, so a probe on its root decides whether the
    // attribute check below makes sense.
    const bool volumeKeepsUserAttributes = testing::setAttribute(volume->path(), "user.probe", "") == 0;
    // The nanoseconds are not zero, so a copy that keeps whole seconds alone would fail.
    const timespec rawDate{1500000000, 123456789};
    const timespec dates[2] = {rawDate, rawDate};
    // Set after the pictures are in place, because each new entry renews the folder's date. The
    // move meets the same problem and has to restore the date after filling its copy.
    ASSERT_EQ(::utimensat(AT_FDCWD, (album / "raw").c_str(), dates, 0), 0);
    const auto into = volume->path() / "into";
    fs::create_directories(into);

    const auto report = service.moveItems({album}, into, Strategy::ask);

    ASSERT_FALSE(report.hasFailures()) << ::testing::PrintToString(report.failures[0].error);
    EXPECT_FALSE(fs::exists(fs::symlink_status(album)));
    const auto moved = into / "album";
    // The count of 3 means that the names were linked again. Separate copies would have a count of
    // 1 each and take up three times the space.
    EXPECT_EQ(fs::hard_link_count(moved / "raw/first.jpg"), 3u);
    for (const char* name : {"raw/first.jpg", "raw/second.jpg", "picks/third.jpg"}) {
        // Equal contents would not be enough: equivalent() asks whether both names lead to the
        // same file on the same device.
        EXPECT_TRUE(fs::equivalent(moved / name, moved / "raw/first.jpg")) << name;
        EXPECT_EQ(readFile(moved / name), "one picture") << name;
    }
    struct stat notes {};
    ASSERT_EQ(::lstat((moved / "notes.txt").c_str(), &notes), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so an unexpected special
    // bit would show up too.
    EXPECT_EQ(notes.st_mode & 07777, 0666u);
    EXPECT_EQ(notes.st_uid, 4242u);
    EXPECT_EQ(notes.st_gid, 4343u);
    if (volumeKeepsUserAttributes) {
        EXPECT_EQ(testing::attributesOf(moved / "notes.txt"),
                  (std::map<std::string, std::string>{{"user.comment", "from the camera"}}));
    }
    struct stat raw {};
    ASSERT_EQ(::lstat((moved / "raw").c_str(), &raw), 0);
    // Seconds and nanoseconds are compared separately, since a timespec has no comparison
    // operator.
    EXPECT_EQ(raw.st_mtim.tv_sec, rawDate.tv_sec);
    EXPECT_EQ(raw.st_mtim.tv_nsec, rawDate.tv_nsec);
}

}  // namespace
}  // namespace quorvex
