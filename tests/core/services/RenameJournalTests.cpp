#include "core/services/RenameJournal.hpp"

#include "core/services/BatchRenameService.hpp"
#include "core/services/JournalFile.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/transfer/ItemIdentity.hpp"
#include "platform/ChecksummedFrames.hpp"
#include "platform/Log.hpp"
#include "platform/Uuid.hpp"
#include "tests/support/JournalWalks.hpp"
#include "tests/support/KilledRenames.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::treeOf;
using testing::writeFile;

// The journals beside the history whose names contain `part` (".damaged-" for those kept aside),
// or with `part` ".phase", those of runs cut short.
std::vector<fs::path> journals(const fs::path& shared, std::string_view part)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(shared)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("renames-") || name.find(part) == std::string::npos) continue;
        if (part == ".phase" && !name.ends_with(".phase1") && !name.ends_with(".phase2")) continue;
        found.push_back(entry.path());
    }
    return found;
}

// What a journal suffers between a kill and the next start.
enum class Damage { none, truncated, byteFlipped };

void damage(const fs::path& journal, Damage damage, std::size_t seed)
{
    if (damage == Damage::none) return;
    auto bytes = readFile(journal);
    if (damage == Damage::truncated) fs::resize_file(journal, bytes.size() * 6 / 10);
    if (damage == Damage::byteFlipped) {
        bytes[(seed * 7919) % bytes.size()] ^= 0x5A;
        writeFile(journal, bytes);
    }
}

// Every regular file below `root`, by contents, with where it is; fails for anything under a
// hidden name.
std::multimap<std::string, std::string> visibleFiles(const fs::path& root)
{
    std::multimap<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto relative = it->path().lexically_relative(root).string();
        EXPECT_FALSE(it->path().filename().string().starts_with('.')) << "hidden: " << relative;
        if (it->is_regular_file()) files.emplace(readFile(it->path()), relative);
    }
    return files;
}

// Every file of the tree exists under a visible name, byte-identical, none twice (each file
// holds contents of its own).
void expectEveryFileVisibleOnce(const fs::path& root, const std::set<std::string>& contents)
{
    const auto files = visibleFiles(root);
    std::multiset<std::string> found;
    for (const auto& [held, where] : files) found.insert(held);
    EXPECT_EQ(found, std::multiset<std::string>(contents.begin(), contents.end()));
}

class RenameJournalTest : public testing::SharedStateFixture {
protected:
    fs::path work = folder / "work";
    BatchRenameService service{SecurityBookmarkManager(container), OperationHistoryRepository(container)};

    void SetUp() override { fs::create_directories(work); }

    // Files "1" ... "count" in `at`, each holding "<folder name>/<name>".
    std::vector<fs::path> makeFiles(const fs::path& at, int count, std::set<std::string>& contents) const
    {
        fs::create_directories(at);
        std::vector<fs::path> urls;
        for (int i = 1; i <= count; ++i) {
            const auto path = at / std::to_string(i);
            const auto held = at.filename().string() + "/" + std::to_string(i);
            writeFile(path, held);
            contents.insert(held);
            urls.push_back(path);
        }
        return urls;
    }

    [[nodiscard]] BatchRenameService nextStart() const
    {
        return BatchRenameService{SecurityBookmarkManager(container), OperationHistoryRepository(container)};
    }
};

// ---- a damaged journal ---------------------------------------------------------------------------

// A run of 200 items killed in its first phase (150 items under hidden names), its journal then
// damaged: every intact entry is applied, every item of a lost one still comes back under a
// visible name, and the journal is kept aside rather than removed.
TEST_F(RenameJournalTest, ADamagedJournalHidesNothingAndIsKeptAside)
{
    constexpr int items = 200;
    struct Case {
        std::string title;
        std::function<void(std::string&)> damage;
        // How many items, at most and at least, lost their entry and took a free name.
        int recoveredAtLeast;
        int recoveredAtMost;
    };
    const Case cases[] = {
        {"truncated to 60 %", [](std::string& bytes) { bytes.resize(bytes.size() * 6 / 10); }, 1, 149},
        {"one byte of an entry changed", [](std::string& bytes) { bytes[bytes.size() / 3] ^= 0x01; }, 1, 1},
        {"one byte of the header changed", [](std::string& bytes) { bytes[40] ^= 0x01; }, 0, 0},
        {"one byte of the format field changed", [](std::string& bytes) { bytes[3] ^= 0x01; }, 0, 0},
    };
    for (const auto& damaged : cases) {
        SCOPED_TRACE(damaged.title);
        fs::remove_all(work);
        for (const auto& old : journals(container.rootDirectory, "")) fs::remove(old);
        std::set<std::string> contents;
        const auto urls = makeFiles(work, items, contents);
        ASSERT_EQ(
            testing::runKilledAfterRenames(150, [&] { (void)service.execute(urls, testing::shiftByOneRename()); }), 0);
        const auto cutShort = journals(container.rootDirectory, ".phase1");
        ASSERT_EQ(cutShort.size(), 1u);
        auto bytes = readFile(cutShort[0]);
        damaged.damage(bytes);
        writeFile(cutShort[0], bytes);

        std::vector<std::string> logged;
        const Log::ScopedSink sink(
            [&](LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
        (void)nextStart();
        expectEveryFileVisibleOnce(work, contents);
        int recovered = 0;
        for (const auto& [held, where] : visibleFiles(work)) {
            if (where.starts_with(RenameJournal::recoveredItemName)) ++recovered;
            else EXPECT_EQ("work/" + where, held);  // under its old name
        }
        EXPECT_GE(recovered, damaged.recoveredAtLeast);
        EXPECT_LE(recovered, damaged.recoveredAtMost);
        // Kept aside with the bytes it had, and said so.
        EXPECT_TRUE(journals(container.rootDirectory, ".phase").empty());
        const auto aside = journals(container.rootDirectory, ".damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(readFile(aside[0]), bytes);
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                                [](const std::string& line) { return line.find("damaged") != std::string::npos; }));
        // Nothing carries a new name, so nothing is recorded.
        EXPECT_TRUE(OperationHistoryRepository(container).loadAll().empty());
    }
}

// A journal with no readable frame at all is kept aside as it is, never removed.
TEST_F(RenameJournalTest, AJournalThatCannotBeReadAtAllIsKeptAside)
{
    const auto file = container.rootDirectory / ("renames-" + Uuid::random().uuidString() + ".phase2");
    const std::string garbage(300, '\x07');
    writeFile(file, garbage);
    (void)nextStart();
    EXPECT_FALSE(fs::exists(file));
    const auto aside = journals(container.rootDirectory, ".damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(aside[0]), garbage);
    // The next start leaves what was kept aside alone.
    (void)nextStart();
    EXPECT_EQ(journals(container.rootDirectory, ".damaged-"), aside);
}

// Journals written before entries were checked one by one, before they kept birth times, or
// before they kept an item's size and mount, still recover: to the old name in the first phase, to
// the new one (recorded) in the second.
TEST_F(RenameJournalTest, AJournalOfAnEarlierFormatStillRecovers)
{
    // 1: fields without frames; 2: frames, without birth times; 3: frames, whose header names the
    // folders, identities without size and mount.
    struct Case {
        int form;
        std::string phase;
        std::string expectedName;
        std::size_t records;
    };
    for (const auto& [form, phase, expectedName, records] :
         {Case{1, ".phase1", "old.txt", 0}, Case{1, ".phase2", "new.txt", 1}, Case{2, ".phase1", "old.txt", 0},
          Case{2, ".phase2", "new.txt", 1}, Case{3, ".phase1", "old.txt", 0}, Case{3, ".phase2", "new.txt", 1}}) {
        SCOPED_TRACE("form " + std::to_string(form) + phase);
        fs::remove_all(work);
        fs::create_directories(work);
        OperationHistoryRepository(container).clearAll();
        const auto hidden = work / ("." + Uuid::random().uuidString() + ".quorvex-rename.tmp");
        writeFile(hidden, "mine");
        struct stat status {};
        ASSERT_EQ(::lstat(hidden.c_str(), &status), 0);
        const std::vector<std::string> header{"batchRename", Uuid::random().uuidString(), "0", "50"};
        std::vector<std::string> entry{(work / "old.txt").native(), hidden.native(), (work / "new.txt").native(),
                                       std::to_string(status.st_dev), std::to_string(status.st_ino)};
        const auto appendFields = [](std::string& text, const std::vector<std::string>& fields) {
            for (const auto& field : fields) text.append(field).push_back('\0');
        };
        const auto appendFrame = [&](std::string& text, const std::vector<std::vector<std::string>>& parts) {
            const auto start = ChecksummedFrames::begin(text);
            for (const auto& fields : parts) appendFields(text, fields);
            ChecksummedFrames::seal(text, start, "\x1EQRJ");
        };
        std::string text;
        if (form == 3) {
            struct stat folderStatus {};
            ASSERT_EQ(::lstat(work.c_str(), &folderStatus), 0);
            entry.emplace_back();  // no birth time
            appendFields(text, {"quorvex journal 3"});
            const std::vector<std::string> folders{work.native(), std::to_string(folderStatus.st_dev),
                                                   std::to_string(folderStatus.st_ino), ""};
            for (int copy = 0; copy < 2; ++copy) appendFrame(text, {{"H"}, header, {"1", ""}, folders});
            appendFrame(text, {{"E"}, entry});
        } else if (form == 2) {
            appendFields(text, {"quorvex rename journal 2"});
            appendFrame(text, {{"H"}, header, {"1"}});
            appendFrame(text, {{"E"}, entry});
        } else {
            appendFields(text, {"quorvex rename journal 1"});
            appendFields(text, header);
            appendFields(text, entry);
        }
        const auto file = container.rootDirectory / ("renames-" + Uuid::random().uuidString() + phase);
        writeFile(file, text);

        (void)nextStart();
        EXPECT_EQ(treeOf(work), (std::map<std::string, std::string>{{expectedName, "file mine"}}));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(journals(container.rootDirectory, "").empty());
        EXPECT_EQ(OperationHistoryRepository(container).loadAll().size(), records);
    }
}

// A run cut short after its renames is recorded at the next start with the items that carry
// their new names, told by birth time where the file system keeps one: an item on the recycled
// inode of one the run renamed (deleted meanwhile) is another item, and not recorded.
TEST_F(RenameJournalTest, RecoveryTellsARenamedItemFromALaterOneOnItsInode)
{
    writeFile(work / "new.txt", "renamed");
    writeFile(work / "b-new.txt", "made after the run on the freed inode");
    const auto renamed = ItemIdentity::identityAt(AT_FDCWD, (work / "new.txt").native());
    auto recycled = ItemIdentity::identityAt(AT_FDCWD, (work / "b-new.txt").native());
    ASSERT_TRUE(renamed && recycled);
    if (!renamed->birthTime) QUORVEX_CANNOT_RUN_HERE("this file system keeps no birth times");
    // The item the run renamed was born before the one found on its inode now.
    *recycled->birthTime -= 1'000'000'000;
    const auto recordId = Uuid::random();
    {
        const OperationHistoryRepository history(container);
        RenameJournal journal(history, RenameJournal::Kind::batchRename, recordId,
                              {{(work / "a.txt").native(), "", (work / "new.txt").native(), renamed},
                               {(work / "b.txt").native(), "", (work / "b-new.txt").native(), recycled}},
                              {JournalFile::folderAt(work.native())});
        journal.enterSecondPhase();
    }  // cut short: never finished

    (void)nextStart();
    const auto records = OperationHistoryRepository(container).loadAll();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, recordId);
    ASSERT_EQ(records[0].pairs.size(), 1u);
    EXPECT_EQ(records[0].pairs[0].sourcePath, (work / "a.txt").native());
    EXPECT_EQ(records[0].pairs[0].destinationPath, (work / "new.txt").native());
    EXPECT_TRUE(journals(container.rootDirectory, "").empty());
}

// ---- folders the recovery cannot reach, and entries it cannot read --------------------------------

// A run killed in its first phase whose folder is not there as it was at the next start (renamed
// by the user, or its volume unplugged with an empty mount point left): the journal stays, and
// every start tries it again; once the folder is back, every item leaves its hidden name.
TEST_F(RenameJournalTest, AJournalWhoseFolderIsMissingStaysUntilTheFolderIsBack)
{
    const auto backing = folder / "backing";
    struct Case {
        const char* title;
        std::function<std::string()> prepare;  // makes the folder the batch runs in; a reason to skip
        std::function<void()> takeAway;
        std::function<void()> bringBack;
    };
    std::unique_ptr<testing::BindMount> mounted;
    std::string whyNot;
    const Case cases[] = {
        {"folder renamed meanwhile", [&] { return std::string(); }, [&] { fs::rename(work / "A", work / "A-renamed"); },
         [&] { fs::rename(work / "A-renamed", work / "A"); }},
        {"volume unplugged, its mount point left empty",
         [&] {
             fs::create_directories(backing);
             mounted = testing::BindMount::make(backing, work / "A", whyNot);
             return mounted ? std::string() : whyNot;
         },
         [&] { mounted.reset(); }, [&] { mounted = testing::BindMount::make(backing, work / "A", whyNot); }},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(work);
        fs::create_directories(work);
        if (const auto reason = c.prepare(); !reason.empty()) {
            skipped += std::string(c.title) + ": " + reason + "; ";
            continue;
        }
        std::set<std::string> contents;
        const auto urls = makeFiles(work / "A", 20, contents);
        ASSERT_EQ(testing::runKilledAfterRenames(15, [&] { (void)service.execute(urls, testing::shiftByOneRename()); }),
                  0);
        ASSERT_EQ(journals(container.rootDirectory, ".phase1").size(), 1u);

        c.takeAway();
        for (int start = 0; start < 2; ++start) {
            (void)nextStart();
            EXPECT_EQ(journals(container.rootDirectory, ".phase1").size(), 1u);
            EXPECT_TRUE(journals(container.rootDirectory, ".damaged-").empty());
        }
        c.bringBack();
        (void)nextStart();
        expectEveryFileVisibleOnce(work / "A", contents);
        for (const auto& [held, where] : visibleFiles(work / "A")) EXPECT_EQ("A/" + where, held);
        EXPECT_TRUE(journals(container.rootDirectory, "").empty());
        mounted.reset();
    }
    if (!skipped.empty()) {
        // A machine that cannot play a case must say so, and CI must have every case.
        QUORVEX_CANNOT_RUN_HERE(skipped);
    }
}

// A run over two folders killed in its first phase, its journal cut at every boundary between
// its frames (before the first entry, before the entries of the second folder, ...): the header
// names both folders, so every item under a hidden name in either comes back, whatever entries
// are left; only an item whose entry was cut away takes a recovered item's name.
TEST_F(RenameJournalTest, AJournalCutBeforeTheEntriesOfAFolderStillBringsItsItemsBack)
{
    std::set<std::string> contents;
    const auto prepare = [&] {
        contents.clear();
        fs::remove_all(work);
        for (const auto& old : journals(container.rootDirectory, "")) fs::remove(old);
        auto urls = makeFiles(work / "A", 6, contents);
        const auto z = makeFiles(work / "Z", 4, contents);
        urls.insert(urls.end(), z.begin(), z.end());
        EXPECT_EQ(testing::runKilledAfterRenames(8, [&] { (void)service.execute(urls, testing::shiftByOneRename()); }),
                  0);
        const auto cutShort = journals(container.rootDirectory, ".phase1");
        EXPECT_EQ(cutShort.size(), 1u);
        return cutShort.empty() ? fs::path() : cutShort.front();
    };
    const auto whole = readFile(prepare());
    std::vector<std::size_t> boundaries;
    for (auto at = whole.find("\x1EQRJ"); at != std::string::npos; at = whole.find("\x1EQRJ", at + 1))
        boundaries.push_back(at);
    ASSERT_EQ(boundaries.size(), 2u + 10u);  // the header twice, then an entry an item
    // From the end of the header's first copy on: the header is on disk before the first rename.
    for (std::size_t boundary = 1; boundary < boundaries.size(); ++boundary) {
        const auto cut = boundaries[boundary];
        SCOPED_TRACE("journal cut at byte " + std::to_string(cut));
        const auto journal = prepare();
        fs::resize_file(journal, cut);
        (void)nextStart();
        expectEveryFileVisibleOnce(work, contents);
        // The entries before the cut are whole: at most the items of those cut away lost their name.
        const auto entriesLeft = boundary < 2 ? 0 : static_cast<int>(boundary) - 2;
        int recovered = 0;
        for (const auto& [held, where] : visibleFiles(work))
            if (where.find(RenameJournal::recoveredItemName) != std::string::npos) ++recovered;
        EXPECT_LE(recovered, 10 - entriesLeft);
        EXPECT_TRUE(journals(container.rootDirectory, ".phase").empty());
    }
}

// A journal names each item once, in its own entry: the header names only the folders, so a
// batch of many thousands costs one entry an item on disk.
TEST_F(RenameJournalTest, EachItemIsWrittenInTheJournalOnce)
{
    std::set<std::string> contents;
    const auto urls = makeFiles(work, 30, contents);
    ASSERT_EQ(testing::runKilledAfterRenames(10, [&] { (void)service.execute(urls, testing::shiftByOneRename()); }), 0);
    const auto cutShort = journals(container.rootDirectory, ".phase1");
    ASSERT_EQ(cutShort.size(), 1u);
    const auto bytes = readFile(cutShort[0]);
    const auto occurrences = [&](const std::string& text) {
        std::size_t count = 0;
        for (auto at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
        return count;
    };
    std::size_t hidden = 0;
    for (const auto& entry : fs::directory_iterator(work)) {
        const auto name = entry.path().filename().string();
        if (!RenameJournal::isHiddenName(name)) continue;
        ++hidden;
        EXPECT_EQ(occurrences(name), 1u) << name;
    }
    EXPECT_EQ(hidden, 10u);
    // Each old path once as the item's own, and once more as the name another item takes.
    for (const auto& url : urls) EXPECT_LE(occurrences(url.native() + std::string(1, '\0')), 2u) << url;
    // The folder in each header copy, and in each entry's paths.
    const auto journal = JournalFile::read(bytes);
    ASSERT_TRUE(journal && journal->header);
    EXPECT_EQ(journal->header->folders.size(), 1u);
    EXPECT_TRUE(journal->header->renames.empty());
    EXPECT_EQ(journal->renames.size(), 30u);
    EXPECT_FALSE(journal->damaged);
}

// A journal written when the header listed every item (the entries follow it) is still read: an
// item whose entry was lost gets its own old name back from the header's list.
TEST_F(RenameJournalTest, AJournalWhoseHeaderListsEveryItemStillRecoversOldNames)
{
    std::set<std::string> contents;
    const auto urls = makeFiles(work, 12, contents);
    ASSERT_EQ(testing::runKilledAfterRenames(8, [&] { (void)service.execute(urls, testing::shiftByOneRename()); }), 0);
    const auto cutShort = journals(container.rootDirectory, ".phase1");
    ASSERT_EQ(cutShort.size(), 1u);
    const auto read = JournalFile::read(readFile(cutShort[0]));
    ASSERT_TRUE(read && read->header);
    auto header = *read->header;
    header.renames = read->renames;
    // That form, its entries all lost after the header.
    std::string earlier;
    JournalFile::appendStart(earlier, header);
    writeFile(cutShort[0], earlier);

    (void)nextStart();
    expectEveryFileVisibleOnce(work, contents);
    for (const auto& [held, where] : visibleFiles(work)) EXPECT_EQ("work/" + where, held);
    EXPECT_TRUE(journals(container.rootDirectory, ".phase").empty());
    EXPECT_EQ(journals(container.rootDirectory, ".damaged-").size(), 1u);
}

// ---- no journal, no rename -----------------------------------------------------------------------

// A journal that cannot be written (its volume full) refuses a batch rename and the undo of one
// before any item is renamed, saying why: killed without a journal, a run would leave items under
// hidden names with nothing to find them by.
TEST_F(RenameJournalTest, ARunWhoseJournalCannotBeWrittenRenamesNothingAndSaysWhy)
{
    std::set<std::string> contents;
    const auto record = service.execute(makeFiles(work, 3, contents), testing::shiftByOneRename()).record;
    ASSERT_TRUE(record);
    std::string whyNot;
    const auto volume = testing::ScratchVolume::tmpfs(folder / "full", 256 * 1024, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(std::string("no full volume can be made for the journal: ") + whyNot);
    const SharedContainerStore fullState{folder / "full" / "shared", true, true};
    const BatchRenameService renames{SecurityBookmarkManager(fullState), OperationHistoryRepository(fullState)};
    const UndoOperationService undo{OperationHistoryRepository(fullState), SecurityBookmarkManager(fullState)};
    volume->fillUp();

    const auto before = treeOf(work);
    const BatchRenameOptions onwards({.findText = "^.*$",
                                      .useRegex = true,
                                      .numberingPosition = BatchRenameNumberingPosition::suffix,
                                      .startNumber = 7,
                                      .numberPadding = 1,
                                      .numberSeparator = ""});
    const std::vector<fs::path> renamedItems{work / "2", work / "3", work / "4"};
    const std::pair<std::string, std::function<void()>> runs[] = {
        {"batch rename", [&] { (void)renames.execute(renamedItems, onwards); }},
        {"undo of a batch rename", [&] { (void)undo.undo(*record); }},
    };
    for (const auto& [title, run] : runs) {
        SCOPED_TRACE(title);
        const auto error = testing::errorOf(run);
        ASSERT_TRUE(error && error->is<QuorvexError::InsufficientDiskSpace>());
        EXPECT_EQ(treeOf(work), before);
        EXPECT_TRUE(journals(fullState.rootDirectory, ".phase").empty());
    }
}

// ---- kills at every step, with and without damage ---------------------------------------------

// A batch over two folders (shifts within and between names the batch frees, a folder among the
// items), and the undo of one, killed after each of their renames in turn, the journal left as it
// was, truncated to 60 % or with one byte changed: after the next start every file of the tree is
// under a visible name, byte-identical, none twice, and what the history records is what happened.
TEST_F(RenameJournalTest, EveryKillPointWithOrWithoutDamageLeavesEveryFileVisibleOnce)
{
    const auto freshTree = [&](std::set<std::string>& contents) {
        fs::remove_all(work);
        OperationHistoryRepository(container).clearAll();
        for (const auto& old : journals(container.rootDirectory, "")) fs::remove(old);
        auto urls = makeFiles(work / "A", 4, contents);
        const auto b = makeFiles(work / "B", 3, contents);
        urls.insert(urls.end(), b.begin(), b.end());
        fs::create_directories(work / "A" / "sub");
        for (const auto* name : {"x", "y"}) {
            writeFile(work / "A" / "sub" / name, std::string("A/sub/") + name);
            contents.insert(std::string("A/sub/") + name);
        }
        urls.push_back(work / "A" / "sub");
        return urls;
    };
    const auto contentsAt = [](const fs::path& root) {
        std::map<std::string, std::string> byPath;
        for (const auto& [held, where] : visibleFiles(root)) byPath[where] = held;
        return byPath;
    };

    struct Run {
        std::string title;
        // Prepares the tree and hands back what the killed child runs.
        std::function<std::function<void()>(std::set<std::string>&)> prepare;
        // Whether the tree before the child is the one its record's old paths name.
        bool recordsFromTreeBefore;
    };
    const Run runs[] = {
        {"batch rename",
         [&](std::set<std::string>& contents) -> std::function<void()> {
             auto urls = freshTree(contents);
             return [this, urls] { (void)service.execute(urls, testing::shiftByOneRename()); };
         },
         true},
        {"undo of a batch rename",
         [&](std::set<std::string>& contents) -> std::function<void()> {
             const auto record = service.execute(freshTree(contents), testing::shiftByOneRename()).record;
             EXPECT_TRUE(record.has_value());
             return [this, record] {
                 (void)UndoOperationService{OperationHistoryRepository(container), SecurityBookmarkManager(container)}
                     .undo(*record);
             };
         },
         false},
    };
    for (const auto& run : runs) {
        for (const auto damaged : {Damage::none, Damage::truncated, Damage::byteFlipped}) {
            bool ranToTheEnd = false;
            for (int killedAfter = 1; !ranToTheEnd && killedAfter < 100; ++killedAfter) {
                SCOPED_TRACE(run.title + ", killed after rename " + std::to_string(killedAfter) + ", damage " +
                             std::to_string(static_cast<int>(damaged)));
                std::set<std::string> contents;
                const auto body = run.prepare(contents);
                const auto before = contentsAt(work);
                const int status = testing::runKilledAfterRenames(killedAfter, body);
                ASSERT_TRUE(status == 0 || status == 1) << status;
                ranToTheEnd = status == 1;
                for (const auto& journal : journals(container.rootDirectory, ".phase"))
                    damage(journal, damaged, static_cast<std::size_t>(killedAfter));

                (void)nextStart();
                expectEveryFileVisibleOnce(work, contents);
                EXPECT_TRUE(journals(container.rootDirectory, ".phase").empty());
                // A recorded pair's new path holds what stood at its old one.
                const auto after = contentsAt(work);
                if (!run.recordsFromTreeBefore) continue;
                for (const auto& record : OperationHistoryRepository(container).loadAll()) {
                    if (record.kind != FileOperationKind::batchRename || record.isUndone) continue;
                    for (const auto& pair : record.pairs) {
                        const auto from = fs::path(pair.sourcePath).lexically_relative(work).string();
                        const auto to = fs::path(pair.destinationPath).lexically_relative(work).string();
                        if (!before.contains(from)) continue;  // a folder
                        const auto now = after.find(to);
                        ASSERT_NE(now, after.end()) << to;
                        EXPECT_EQ(now->second, before.at(from)) << to;
                    }
                }
            }
            EXPECT_TRUE(ranToTheEnd);
        }
    }
}

}  // namespace
}  // namespace quorvex
