#include "core/base/QuorvexError.hpp"
#include "core/base/TestSeam.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MoveJournal.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/UndoOperationService.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/FsZoo.hpp"
#include "tests/support/JournalWalks.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::treeOf;
using Tree = std::map<std::string, std::string>;

// Every journalled operation, killed after every K-th change it makes, its journal intact, cut
// where an entry begins, or with a byte changed in its header or in an entry, on every volume at
// hand: at the next start every file exists once under a visible name, byte-identical, and the
// history holds what moved, so that undoing what it holds brings the first tree back.
//
// The suite samples it (every fifth change, one cut, this machine's own volume with every state of
// the journal, a tmpfs with the intact one).
// bench/journal_attack.sh walks it whole: QUORVEX_JOURNAL_WALK=full takes every change and every
// cut, QUORVEX_ZOO names a folder of mounted zoo volumes (fs-zoo up), and QUORVEX_FS_ZOO the
// fs-zoo tool, to unplug each volume while recovery runs and plug it back.

enum class Damage { none, headerByte, cutAtAnEntry, entryByte };

const char* nameOf(Damage damage)
{
    switch (damage) {
    case Damage::none: return "intact";
    case Damage::headerByte: return "header byte changed";
    case Damage::cutAtAnEntry: return "cut where an entry begins";
    case Damage::entryByte: return "entry byte changed";
    }
    return "";
}

bool fullWalk()
{
    const char* walk = std::getenv("QUORVEX_JOURNAL_WALK");
    return walk != nullptr && std::string_view(walk) == "full";
}

// The attack may take one operation at a time, named by its title in QUORVEX_WALK_OPERATION (FAT
// through FUSE hangs under several walks at once).
bool walkedNow(const std::string& title)
{
    const char* only = std::getenv("QUORVEX_WALK_OPERATION");
    return only == nullptr || title == only;
}

struct Volume {
    std::string kind;
    fs::path root;
    // Unplugs the volume ("gone") or plugs it back ("back"); true when it worked. Absent where the
    // walk cannot unplug it.
    std::function<bool(const std::string&)> plug;
};

// Unplugs (`gone`) or plugs back (`back`) a zoo volume of `fs-zoo up QUORVEX_ZOO`; true when it
// worked.
bool plugZooVolume(const std::string& what, const std::string& kind)
{
    const char* tool = std::getenv("QUORVEX_FS_ZOO");
    const char* dir = std::getenv("QUORVEX_ZOO");
    if (tool == nullptr || dir == nullptr) return false;
    const auto command = std::string(tool) + " " + what + " '" + dir + "' " + kind + (what == "gone" ? " --lazy" : "") +
                         " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The volumes of `fs-zoo list DIR`, of the kinds the walk takes.
std::vector<Volume> zooVolumes(const std::string& zoo, std::string& whyNot)
{
    const char* tool = std::getenv("QUORVEX_FS_ZOO");
    const std::string command = std::string(tool != nullptr ? tool : "fs-zoo") + " list '" + zoo + "' 2>/dev/null";
    std::vector<Volume> volumes;
    const std::unique_ptr<FILE, int (*)(FILE*)> listing(::popen(command.c_str(), "r"), ::pclose);
    if (!listing) {
        whyNot = "cannot run " + command;
        return volumes;
    }
    // Every kind but the read-only one, where nothing can be rearranged.
    const std::set<std::string> kinds{"ext4", "ext4-nobtime", "tmpfs",    "btrfs",          "xfs",           "overlay",
                                      "bind", "exfat-fuse",   "fat-fuse", "ext4-fewinodes", "ext4-fewblocks"};
    char line[4096];
    while (std::fgets(line, sizeof line, listing.get()) != nullptr) {
        std::istringstream fields(line);
        Volume volume;
        std::string path;
        fields >> volume.kind >> path;
        volume.root = path;
        volume.plug = [kind = volume.kind](const std::string& what) { return plugZooVolume(what, kind); };
        if (kinds.contains(volume.kind)) volumes.push_back(volume);
    }
    if (volumes.empty()) whyNot = "fs-zoo lists no volume in " + zoo;
    return volumes;
}

class JournalWalkTest : public testing::FileServiceFixture {
protected:
    // Runs `body` in a child that ends at once right after its `steps`-th change of the disk (a
    // rename through a hidden name, a move, a folder made or removed), as a kill would leave it.
    // True when it was cut short there.
    static bool killedAfter(int steps, const std::function<void()>& body)
    {
        testing::ForkedChild child([&] {
            int done = 0;
            const auto count = [&] {
                if (++done == steps) ::_exit(0);
            };
            const ScopedTestSeam renames(RenameJournal::afterEachRename, count);
            const ScopedTestSeam moves(MoveJournal::afterEachStep, count);
            body();
            return 1;
        });
        return child.wait() == 0;
    }

    std::vector<fs::path> journalsLeft() const
    {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(container.rootDirectory)) {
            const auto name = entry.path().filename().string();
            if (name.find(".damaged") != std::string::npos) continue;
            if (name.starts_with("moves-") || name.starts_with("renames-")) found.push_back(entry.path());
        }
        return found;
    }

    // Where each frame of `text` begins: the header twice, then the entries.
    static std::vector<std::size_t> frameStarts(const std::string& text)
    {
        std::vector<std::size_t> starts;
        for (auto at = text.find("\x1EQRJ"); at != std::string::npos; at = text.find("\x1EQRJ", at + 1))
            starts.push_back(at);
        return starts;
    }

    // The ways to damage the journal left: one for each cut point in a full walk, else one.
    std::vector<std::function<void()>> damaged(Damage how, int seed) const
    {
        std::vector<std::function<void()>> ways;
        for (const auto& file : journalsLeft()) {
            auto text = testing::readFile(file);
            const auto starts = frameStarts(text);
            if (starts.size() < 2) continue;
            const auto entries = starts.size() - 2;
            const auto write = [file](std::string bytes) { return [file, bytes] { testing::writeFile(file, bytes); }; };
            switch (how) {
            case Damage::none: break;
            case Damage::headerByte: {
                auto bytes = text;
                bytes[starts[0] + 20] ^= 0x01;
                ways.push_back(write(bytes));
                break;
            }
            case Damage::cutAtAnEntry:
                for (std::size_t entry = 0; entry < entries; ++entry) {
                    if (!fullWalk() && entry != static_cast<std::size_t>(seed) % entries) continue;
                    ways.push_back(write(text.substr(0, starts[2 + entry])));
                }
                break;
            case Damage::entryByte:
                if (entries > 0) {
                    auto bytes = text;
                    bytes[starts[2 + static_cast<std::size_t>(seed) % entries] + 20] ^= 0x01;
                    ways.push_back(write(bytes));
                }
                break;
            }
        }
        if (ways.empty()) ways.emplace_back([] {});
        return ways;
    }

    static std::multiset<std::string> fileContents(const Tree& tree)
    {
        std::multiset<std::string> contents;
        for (const auto& [path, what] : tree)
            if (what.starts_with("file ")) contents.insert(what);
        return contents;
    }

    static void expectEveryFileOnceAndVisible(const fs::path& root, const Tree& original)
    {
        const auto now = treeOf(root);
        for (const auto& [path, what] : now)
            EXPECT_FALSE(fs::path(path).filename().string().starts_with('.')) << "hidden: " << path;
        EXPECT_EQ(fileContents(now), fileContents(original));
    }

    // Undoes every undoable record, newest first.
    void undoEverything() const
    {
        const UndoOperationService undo{history, bookmarks};
        for (int guard = 0; guard < 10; ++guard) {
            const auto record = history.latestUndoable();
            if (!record) return;
            (void)undo.undo(*record);
        }
    }

    struct Operation {
        std::string title;
        // The operation as journal_fault_driver names it, and the one it undoes.
        std::string command;
        std::string undone;
        Tree tree;
        // Done before the kill (the operation an undo undoes); absent for a run of its own.
        std::function<std::optional<FileOperationRecord>(const fs::path&)> before;
        std::function<void(const fs::path&, const std::optional<FileOperationRecord>&)> run;
    };

    std::vector<Operation> operations() const
    {
        const auto renames = [this](const fs::path& root) {
            const BatchRenameService service{bookmarks, history};
            return service.execute(testing::journalWalkRenameItems(root), testing::shiftByOneRename());
        };
        const auto organize = [this](const fs::path& root) {
            const FolderOrganizerService service{bookmarks, history};
            return service.execute(service.buildPlan(root,
                                                     FolderOrganizeOptions(FolderOrganizeMode::byExtension, false),
                                                     [](OrganizeFileCategory) { return std::string("Other"); }));
        };
        const auto flatten = [this](const fs::path& root) {
            return FinderQuickUtilitiesService{bookmarks, history}.flattenFolder(root);
        };
        const auto group = [this](const fs::path& root) {
            return FinderQuickUtilitiesService{bookmarks, history}.groupItemsIntoNewFolder(
                {root / "a.txt", root / "b.txt", root / "c", root / "e.txt"}, "Bundle");
        };
        const auto undo = [this](const fs::path&, const std::optional<FileOperationRecord>& record) {
            (void)UndoOperationService{history, bookmarks}.undo(*record);
        };
        const Tree renamed{{"A/1", "A1"}, {"A/2", "A2"}, {"A/3", "A3"}, {"Z/1", "Z1"}, {"Z/2", "Z2"}};
        const Tree sorted{{"a.jpg", "a"}, {"b.pdf", "b"}, {"c.jpg", "c"}, {"d.txt", "d"}, {"PDF/b.pdf", "older b"}};
        const Tree nested{{"a/one.txt", "a/one"},
                          {"a/b/two.txt", "a/b/two"},
                          {"a/b/c/one.txt", "a/b/c/one"},
                          {"d/four.txt", "d/four"},
                          {"six.txt", "six"}};
        const Tree grouped{{"a.txt", "a"}, {"b.txt", "b"}, {"c/d.txt", "c/d"}, {"e.txt", "e"}};
        return {
            {"batch rename",
             "rename",
             "",
             renamed,
             {},
             [=](const fs::path& root, const auto&) { (void)renames(root); }},
            {"organize", "organize", "", sorted, {}, [=](const fs::path& root, const auto&) { (void)organize(root); }},
            {"flatten", "flatten", "", nested, {}, [=](const fs::path& root, const auto&) { (void)flatten(root); }},
            {"group", "group", "", grouped, {}, [=](const fs::path& root, const auto&) { (void)group(root); }},
            {"undo of a batch rename", "undo", "rename", renamed,
             [=](const fs::path& root) { return renames(root).record; }, undo},
            {"undo of an organize", "undo", "organize", sorted,
             [=](const fs::path& root) { return organize(root).record; }, undo},
            {"undo of a flatten", "undo", "flatten", nested, [=](const fs::path& root) { return flatten(root).record; },
             undo},
            {"undo of a grouping", "undo", "group", grouped,
             [=](const fs::path& root) { return std::optional(group(root).record); }, undo},
        };
    }

    // Each operation that is no undo, on one volume of `kind` (its tree in the lower layer of an
    // overlay with `inLowerLayer`), then the volume unplugged, another mounted meanwhile, so that it
    // comes back under other device numbers, and plugged back: undoing the history brings each
    // first tree back.
    void undoEachAfterComingBack(const std::string& kind, bool inLowerLayer)
    {
        if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
        const auto zoo = folder / ("zoo-" + kind);
        std::vector<Operation> runs;
        for (auto& operation : operations())
            if (operation.undone.empty()) runs.push_back(std::move(operation));
        if (inLowerLayer)
            for (const auto& operation : runs) makeTree(zoo / "overlay-lower" / operation.command, operation.tree);
        std::string whyNot;
        const auto mounted = testing::FsZooVolume::up(zoo, kind, whyNot);
        if (!mounted) QUORVEX_CANNOT_RUN_HERE(whyNot);
        std::map<std::string, Tree> originals;
        history.clearAll();
        for (const auto& operation : runs) {
            const auto root = mounted->path() / operation.command;
            if (!inLowerLayer) makeTree(root, operation.tree);
            // An overlay renames no folder of its lower layer (EXDEV): the folder a grouping moves
            // is made anew in the upper one.
            if (inLowerLayer && operation.command == "group") {
                fs::remove_all(root / "c");
                makeTree(root, {{"c/d.txt", "c/d"}});
            }
            originals[operation.command] = treeOf(root);
            // FAT through FUSE loses what a renamed folder holds, and no folder is moved there: a
            // grouping fails at its folder and puts back what it moved before.
            try {
                operation.run(root, std::nullopt);
            } catch (const QuorvexException& error) {
                EXPECT_TRUE(kind == "fat-fuse" && operation.command == "group" &&
                            error.error().is<QuorvexError::FolderNotMovableHere>())
                    << kind << ": " << operation.title;
                EXPECT_EQ(treeOf(root), originals[operation.command]) << kind << ": " << operation.title;
                continue;
            }
            ASSERT_NE(treeOf(root), originals[operation.command]) << kind << ": " << operation.title;
        }
        ASSERT_TRUE(mounted->gone());
        fs::create_directories(zoo / "meanwhile");
        const auto meanwhile = testing::ScratchVolume::tmpfs(zoo / "meanwhile", 1024 * 1024, whyNot);
        ASSERT_TRUE(mounted->back());
        undoEverything();
        for (const auto& operation : runs)
            EXPECT_EQ(treeOf(mounted->path() / operation.command), originals[operation.command])
                << kind << ": " << operation.title;
    }

public:
    // Each operation not `leftOut`, killed once after its second change, its journal intact.
    void walkVolume(const Volume& volume, const std::set<std::string>& leftOut)
    {
        walk(volume, {Damage::none}, 2, leftOut);
    }

protected:
    // The walk over one volume; `damages` says which of the journal's states it takes, `onlyAfter`
    // the one change to kill each operation after (else every K-th), `leftOut` the operations it
    // does not take.
    void walk(const Volume& volume, const std::vector<Damage>& damages, std::optional<int> onlyAfter = {},
              const std::set<std::string>& leftOut = {})
    {
        const int every = fullWalk() ? 1 : 5;
        for (const auto& operation : operations()) {
            if (leftOut.contains(operation.title) || !walkedNow(operation.title)) continue;
            for (const auto how : damages) {
                bool finished = false, rolledBack = false;
                // The attack tells what it walked: the points killed, and those that failed.
                int points = 0, failed = 0;
                const auto partsSoFar = [] {
                    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
                };
                for (int steps = onlyAfter.value_or(1); !finished; steps += every) {
                    if (onlyAfter && steps != *onlyAfter) break;
                    ASSERT_LT(steps, 200);
                    for (int way = 0;; ++way) {
                        SCOPED_TRACE(volume.kind + ": " + operation.title + ", killed after change " +
                                     std::to_string(steps) + ", journal " + nameOf(how) + " #" + std::to_string(way));
                        const auto root = volume.root / "walk";
                        fs::remove_all(root);
                        fs::create_directories(root);
                        makeTree(root, operation.tree);
                        const auto original = treeOf(root);
                        history.clearAll();
                        for (const auto& left : journalsLeft()) fs::remove(left);
                        std::optional<FileOperationRecord> record;
                        try {
                            if (operation.before) record = operation.before(root);
                        } catch (const QuorvexException& error) {
                            // A grouping cannot complete where its volume moves no folder (FAT
                            // through FUSE): it puts back what it moved, and leaves nothing to undo.
                            if (!error.error().is<QuorvexError::FolderNotMovableHere>()) throw;
                            EXPECT_EQ(treeOf(root), original);
                            rolledBack = finished = true;
                            break;
                        }
                        if (operation.before && !record) {
                            ADD_FAILURE() << "the operation to undo recorded nothing";
                            return;
                        }
                        finished = !killedAfter(steps, [&] { operation.run(root, record); });
                        if (finished) break;
                        auto ways = damaged(how, steps);
                        if (way >= static_cast<int>(ways.size())) break;
                        const auto partsBefore = partsSoFar();
                        ++points;
                        ways[static_cast<std::size_t>(way)]();

                        // The volume gone at the next start: nothing is given up, all stays.
                        if (volume.plug && volume.plug("gone")) {
                            const auto left = journalsLeft();
                            (void)UndoOperationService{history, bookmarks};
                            EXPECT_EQ(journalsLeft(), left);
                            EXPECT_TRUE(volume.plug("back")) << "cannot plug " << volume.kind << " back";
                        }
                        (void)UndoOperationService{history, bookmarks};
                        expectEveryFileOnceAndVisible(root, original);
                        // The history tells what moved, so that undoing it brings the first tree
                        // back: for the runs that move, whatever the damage (their header names
                        // every item); for the renames, while their entries are whole.
                        const bool renames = operation.command == "rename" || operation.undone == "rename";
                        if (!renames || how == Damage::none || how == Damage::headerByte) {
                            EXPECT_TRUE(journalsLeft().empty());
                            undoEverything();
                            EXPECT_EQ(treeOf(root), original);
                        }
                        if (partsSoFar() != partsBefore) ++failed;
                        if (ways.size() == 1) break;
                    }
                }
                if (fullWalk())
                    std::printf("%s: %s, journal %s: %d points, %d failed%s\n", volume.kind.c_str(),
                                operation.title.c_str(), nameOf(how), points, failed,
                                rolledBack ? " (the operation to undo rolls back here)" : "");
                if (rolledBack) break;
            }
        }
    }
};

TEST_F(JournalWalkTest, EveryOperationKilledAtItsChangesLeavesEveryFileOnceAndTheHistoryTellsIt)
{
    std::vector<Volume> volumes;
    std::vector<std::unique_ptr<testing::ScratchVolume>> mounted;
    std::string missing;
    if (const char* zooFolder = std::getenv("QUORVEX_ZOO")) {
        volumes = zooVolumes(zooFolder, missing);
    } else {
        volumes.push_back({"this machine's own volume", work});
        std::string whyNot;
        if (auto tmpfs = testing::ScratchVolume::tmpfs(folder / "tmpfs", 16 * 1024 * 1024, whyNot)) {
            volumes.push_back({"tmpfs", tmpfs->path()});
            mounted.push_back(std::move(tmpfs));
        } else {
            missing = "tmpfs: " + whyNot;
        }
    }
    // The suite takes every state of the journal on the first volume, and the intact one on the
    // others; the attack takes every state everywhere.
    const std::vector<Damage> every{Damage::none, Damage::headerByte, Damage::cutAtAnEntry, Damage::entryByte};
    for (std::size_t at = 0; at < volumes.size(); ++at)
        walk(volumes[at], at == 0 || fullWalk() ? every : std::vector<Damage>{Damage::none});
    if (!missing.empty()) {
        QUORVEX_CANNOT_RUN_HERE(missing);
    }
}

// A volume that numbers its items anew each time it is plugged in (exFAT, FAT through FUSE), or
// its folders (an overlay whose layers lie on different volumes): after a kill, with the volume
// unplugged at the next start and plugged back, each operation's run is still found and finished
// or undone. Another volume is mounted while it is away, as when other volumes come and go
// meanwhile: it comes back under other device numbers. The suite kills each operation once, after
// its second change, on exFAT and on an overlay; the attack walks every such volume whole.
void walkAfterComingBack(JournalWalkTest& test, const fs::path& folder, const std::string& kind,
                         const std::set<std::string>& leftOut)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
    std::string whyNot;
    const auto mounted = testing::FsZooVolume::up(folder / "zoo", kind, whyNot);
    if (!mounted) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::vector<std::unique_ptr<testing::ScratchVolume>> meanwhile;
    const auto plug = [&](const std::string& what) {
        if (what == "gone") return mounted->gone();
        const auto mountPoint = folder / ("meanwhile-" + std::to_string(meanwhile.size()));
        fs::create_directories(mountPoint);
        if (auto other = testing::ScratchVolume::tmpfs(mountPoint, 1024 * 1024, whyNot))
            meanwhile.push_back(std::move(other));
        return mounted->back();
    };
    test.walkVolume({kind, mounted->path(), plug}, leftOut);
}

TEST_F(JournalWalkTest, OnAVolumeThatNumbersItsItemsAnewEveryKilledRunIsRecoveredAfterItCameBack)
{
    walkAfterComingBack(*this, folder.path(), "exfat-fuse", {});
}

// FAT through FUSE also numbers its items anew at every mount, keeps no birth time, and changes a
// file's times when it renames it: there the batch's items, of one size, are told apart by where
// each run left them.
TEST_F(JournalWalkTest, OnFatThroughFuseEveryKilledRunIsRecoveredAfterItCameBack)
{
    walkAfterComingBack(*this, folder.path(), "fat-fuse", {});
}

TEST_F(JournalWalkTest, OnAnOverlayThatNumbersItsFoldersAnewEveryKilledRunIsRecoveredAfterItCameBack)
{
    walkAfterComingBack(*this, folder.path(), "overlay", {});
}

// exFAT through FUSE lists its items with inode numbers that are none of those stat gives, and shows
// one mode for every folder: a flatten killed after any of its moves there, one of them to a
// numbered name, is recorded at the next start whole; its undo killed after any folder it made
// again or any item it moved back leaves a record that the next undo finishes, also when its
// journal lost the entries that noted the folders made. Undoing the history brings the first tree
// back.
TEST_F(JournalWalkTest, OnExfatAFlattenAndItsUndoKilledAfterAnyChangeAreRecordedWhole)
{
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
    std::string whyNot;
    const auto mounted = testing::FsZooVolume::up(folder / "zoo", "exfat-fuse", whyNot);
    if (!mounted) QUORVEX_CANNOT_RUN_HERE(whyNot);
    for (const std::string walked : {"flatten", "undo of a flatten"}) {
        std::set<std::string> leftOut;
        for (const auto& operation : operations())
            if (operation.title != walked) leftOut.insert(operation.title);
        for (int steps = 1; steps <= 12; ++steps)
            walk({"exfat-fuse", mounted->path(), {}}, {Damage::none, Damage::cutAtAnEntry}, steps, leftOut);
    }
}

// On an overlay, the first change of a file of its lower layer (a rename, a move) copies it up,
// and the copy has a birth time of its own (a folder of the lower layer cannot be moved there).
// Plugged back, the volume's files and folders have other device numbers (another volume was
// mounted meanwhile), its folders other inode numbers, a copied-up file another handle. Every
// operation on files of the lower layer is undone after that.
TEST_F(JournalWalkTest, OnAnOverlayEveryOperationOnFilesOfTheLowerLayerIsUndoneAfterItCameBack)
{
    undoEachAfterComingBack("overlay", true);
}

// exFAT and FAT through FUSE number their items anew at every mount: every operation is undone
// after the volume came back.
TEST_F(JournalWalkTest, OnExfatAndFatThroughFuseEveryOperationIsUndoneAfterTheVolumeCameBack)
{
    undoEachAfterComingBack("exfat-fuse", false);
    undoEachAfterComingBack("fat-fuse", false);
}

// The calls a faulted run may meet: those that change the disk.
constexpr const char* faultedWrites =
    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat,rmdir,write,"
    "pwrite64,writev,fsync,fdatasync,ftruncate,fallocate";

// The output of `command` (its standard error too) and its exit status.
std::pair<std::string, int> outputOf(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {"cannot run " + command, -1};
    char buffer[4096];
    for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
    const int status = ::pclose(pipe);
    return {output, status};
}

// The attack tells what a faultgrid walk walked: its summary lines, after `what`.
void tellWalked(const std::string& what, const std::string& output)
{
    if (!fullWalk()) return;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("faultgrid:")) std::printf("%s: %s\n", what.c_str(), line.c_str());
}

// One journalled operation in journal_fault_driver under the hostile-world kit's faultgrid, in
// `base` on whatever volume that lies.
class FaultedOperation {
public:
    // `base`/original holds the first tree.
    FaultedOperation(const fs::path& base, const std::string& command, const std::string& undone)
        : root_(base / "root"), run_(quoted(driver_) + " run " + quoted(base / "state") + " " + command + " " +
                                     quoted(root_) + " " + quoted(base / "outcome"))
    {
        const auto state = base / "state", original = base / "original";
        const auto outcome = base / "outcome", scratch = base / "scratch";
        // Each point starts from the first tree, with the operation to undo done anew (its record
        // names the items by identity, which a copy would not keep). Copied without modes, and the
        // outcome files removed and written anew, never extended nor rewritten in place: FAT through
        // FUSE does neither (a rewrite there fails with EPERM).
        setup_ = "rm -rf " + quoted(root_) + " " + quoted(state) + " " + quoted(outcome) + " " + quoted(scratch) +
                 " && mkdir -p " + quoted(state) + " && cp -R " + quoted(original) + " " + quoted(root_) +
                 " && head -c 4096 /dev/zero > " + quoted(outcome) + " && head -c 4096 /dev/zero > " + quoted(scratch);
        if (!undone.empty())
            setup_ += " && " + quoted(driver_) + " run " + quoted(state) + " " + undone + " " + quoted(root_) + " " +
                      quoted(scratch) + " >/dev/null 2>&1";
        check_ = quoted(driver_) + " check " + quoted(state) + " " + quoted(root_) + " " + quoted(original) + " " +
                 quoted(outcome);
    }

    // faultgrid's walk with `fault` ("fail EIO", "fail ENOSPC --all-after", "kill") at `points`
    // ("--every 10", "--points 3,4") of the calls `calls`: its report, and whether every point held.
    [[nodiscard]] std::pair<std::string, bool> walk(const std::string& fault, const std::string& points,
                                                    const std::string& calls = faultedWrites) const
    {
        const auto [output, status] =
            outputOf(quoted(faultgrid_) + " walk " + fault + " " + points + " -e " + calls + " --setup \"" + setup_ +
                     "\" --check \"" + check_ + "\" -- sh -c \"exec " + run_ + " 2>/dev/null\"");
        return {output, status == 0};
    }

    // Where among the calls `calls` of a run from the first tree each call comes (from 1), by its
    // name, as faultgrid counts them: recorded under strace.
    [[nodiscard]] std::map<std::string, std::vector<int>> points(const std::string& calls = faultedWrites) const
    {
        std::map<std::string, std::vector<int>> points;
        int at = 0;
        for (const auto& call : recorded(calls)) points[call.name].push_back(++at);
        return points;
    }

    // Every `every`-th of the calls `calls` of a run from the first tree that changes nothing
    // outside `volume` (the program's runtime folder, say, where the history's notice goes), as
    // faultgrid counts them.
    [[nodiscard]] std::string pointsOn(const fs::path& volume, int every,
                                       const std::string& calls = faultedWrites) const
    {
        std::string listed;
        int at = 0, taken = 0;
        for (const auto& call : recorded(calls)) {
            ++at;
            const auto& root = volume.native();
            const bool outside =
                !call.path.empty() &&
                !(call.path.starts_with(root) && (call.path.size() == root.size() || call.path[root.size()] == '/'));
            if (outside) continue;
            if (taken++ % every == 0) listed += (listed.empty() ? "" : ",") + std::to_string(at);
        }
        return listed;
    }

    [[nodiscard]] const fs::path& root() const { return root_; }

    // Why this machine cannot fault a run, or empty.
    static std::string whyNot()
    {
        if (::access(faultgrid_.c_str(), X_OK) != 0) return "no faultgrid at " + faultgrid_.string();
        if (!testing::onPath("strace")) return "strace (with fault injection) is not installed";
        return {};
    }

private:
    static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

    struct Call {
        std::string name;
        // The whole path it names, or empty (a call on a descriptor, or by a name in a folder held
        // open).
        std::string path;
    };

    // The calls `calls` of a run from the first tree, in the order faultgrid counts them: recorded
    // under strace.
    [[nodiscard]] std::vector<Call> recorded(const std::string& calls) const
    {
        const auto trace = root_.parent_path() / "trace";
        (void)outputOf("sh -c \"" + setup_ + "\" && strace -f -q -e trace=" + calls + " -o " + quoted(trace) +
                       " -- sh -c \"exec " + run_ + "\" >/dev/null");
        std::vector<Call> found;
        std::istringstream lines(testing::readFile(trace));
        for (std::string line; std::getline(lines, line);) {
            // "[TID ]NAME(": a call, also one left unfinished while another thread ran. strace pads
            // a short TID with more spaces.
            std::size_t start = line.find_first_not_of("0123456789");
            if (start != 0 && start != std::string::npos) start = line.find_first_not_of(' ', start);
            const auto paren = line.find('(', start);
            if (start == std::string::npos || paren == std::string::npos) continue;
            auto& call = found.emplace_back(Call{line.substr(start, paren - start), {}});
            if (call.name.empty() ||
                call.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") != std::string::npos) {
                found.pop_back();
                continue;
            }
            // What a write carries is no path.
            if (call.name.find("write") != std::string::npos) continue;
            if (const auto quote = line.find("\"/", paren); quote != std::string::npos)
                call.path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
        }
        return found;
    }

    static inline const fs::path faultgrid_ = testing::hostileKitTool("faultgrid");
    static inline const std::string driver_ = testing::journalFaultDriver();
    fs::path root_;
    std::string run_;
    std::string setup_;
    std::string check_;
};

// Every journalled operation, in a process of its own, with a full disk from each K-th write it
// makes on (ENOSPC there and at every later one) and with an I/O error at each K-th write alone
// (the hostile-world kit's faultgrid): a failure it reports says why, nothing is lost, and after
// the next start the history matches the disk, so that undoing it brings the first tree back
// (journal_fault_driver checks it). The suite takes every tenth write and one kind of fault an
// operation, on this machine's own volume; the attack (QUORVEX_JOURNAL_WALK=full) every write and
// both, on the ext4 (with and without birth times), btrfs, xfs, tmpfs, overlay, exFAT and FAT
// volumes of QUORVEX_ZOO where it names one.
TEST_F(JournalWalkTest, EveryOperationWithAFullDiskOrAnIOErrorAtItsWritesLosesNothing)
{
    if (const auto whyNot = FaultedOperation::whyNot(); !whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
    std::vector<Volume> volumes{{"this machine's own volume", folder.path(), {}}};
    std::string missing;
    if (const char* zooFolder = std::getenv("QUORVEX_ZOO"); zooFolder != nullptr && fullWalk()) {
        volumes.clear();
        // A bind mount is the volume below it; the volumes made small fill up for real anyway.
        for (const auto& volume : zooVolumes(zooFolder, missing))
            if (volume.kind != "bind" && volume.kind != "ext4-fewinodes" && volume.kind != "ext4-fewblocks")
                volumes.push_back(volume);
    }
    // The attack may sample the writes (every K-th).
    const char* every = std::getenv("QUORVEX_FAULT_EVERY");
    const int each = every != nullptr ? std::atoi(every) : fullWalk() ? 1 : 10;
    for (const auto& volume : volumes) {
        int index = 0;
        for (const auto& operation : operations()) {
            const auto base = volume.root / ("faults-" + std::to_string(index++));
            if (!walkedNow(operation.title)) continue;
            makeTree(base / "original", operation.tree);
            const FaultedOperation faulted(base, operation.command, operation.undone);
            // The suite takes one kind of fault an operation, in turn; the attack both.
            std::vector<std::string> faults{"fail ENOSPC --all-after", "fail EIO"};
            if (!fullWalk()) faults = {faults[static_cast<std::size_t>(index) % 2]};
            for (const auto& fault : faults) {
                SCOPED_TRACE(volume.kind + ": " + operation.title + " with " + fault);
                const auto [output, held] = faulted.walk(fault, "--points " + faulted.pointsOn(volume.root, each));
                EXPECT_TRUE(held) << output;
                tellWalked(volume.kind + ": " + operation.title + ", " + fault, output);
            }
            fs::remove_all(faulted.root().parent_path());
        }
    }
    if (!missing.empty()) QUORVEX_CANNOT_RUN_HERE(missing);
}

// exFAT through FUSE has neither the no-replace rename nor hard links: there a file is moved onto
// an empty file made first to claim its name. Every journalled operation on such a volume, killed
// at each of its plain renames (the name claimed, the item not moved yet) and at every K-th change
// it makes: after the next start every file exists once under a visible name, byte-identical, and
// undoing the history brings the first tree back (journal_fault_driver checks it). The attack
// (QUORVEX_JOURNAL_WALK=full) kills at every change, and fails each with EIO and with a full disk.
TEST_F(JournalWalkTest, OnExfatEveryOperationKilledOrFaultedAtItsChangesLosesNothing)
{
    if (const auto whyNot = FaultedOperation::whyNot(); !whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
    if (::geteuid() != 0) QUORVEX_CANNOT_RUN_HERE("making a volume needs root");
    std::string whyNot;
    const auto mounted = testing::FsZooVolume::up(folder / "zoo", "exfat-fuse", whyNot);
    if (!mounted) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const std::vector<std::string> faults =
        fullWalk() ? std::vector<std::string>{"kill", "fail EIO", "fail ENOSPC --all-after"}
                   : std::vector<std::string>{"kill"};
    // The suite takes every fifth claim and every 50th change; the attack every claim and every
    // change, or every QUORVEX_FAULT_EVERY-th.
    const char* sampled = std::getenv("QUORVEX_FAULT_EVERY");
    const int claims = fullWalk() ? 1 : 5, every = fullWalk() ? (sampled != nullptr ? std::atoi(sampled) : 1) : 50;
    int index = 0;
    for (const auto& operation : operations()) {
        const auto base = mounted->path() / ("faults-" + std::to_string(index++));
        makeTree(base / "original", operation.tree);
        const FaultedOperation faulted(base, operation.command, operation.undone);
        const auto calls = faulted.points();
        std::set<int> points;
        for (const auto& [name, at] : calls) {
            for (std::size_t nth = 0; nth < at.size(); ++nth)
                if ((name == "renameat" && nth % claims == 0) || at[nth] % every == 0) points.insert(at[nth]);
        }
        ASSERT_TRUE(calls.contains("renameat")) << operation.title << ": no file was moved onto a claimed name";
        std::string listed;
        for (const int point : points) listed += (listed.empty() ? "" : ",") + std::to_string(point);
        for (const auto& fault : faults) {
            SCOPED_TRACE(operation.title + " with " + fault + " at " + std::to_string(points.size()) + " points");
            const auto [output, held] = faulted.walk(fault, "--points " + listed);
            EXPECT_TRUE(held) << output;
            tellWalked("exfat-fuse: " + operation.title + ", " + fault, output);
        }
        fs::remove_all(base);
    }
}

// A grouping makes its folder before it moves anything into it: with a full disk from any call
// up to its first move (the journal's room taken, the folder made), it fails with the reason and
// leaves no folder behind, not even for the next start to find.
TEST_F(JournalWalkTest, AGroupingMeetingAFullDiskBeforeItsFirstMoveLeavesNoFolder)
{
    if (const auto whyNot = FaultedOperation::whyNot(); !whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto group = operations()[3];
    ASSERT_EQ(group.command, "group");
    makeTree(folder / "group" / "original", group.tree);
    const FaultedOperation faulted(folder / "group", group.command, group.undone);
    auto calls = faulted.points();
    const auto& moves = calls["renameat2"];
    const auto& reserved = calls["fallocate"];
    ASSERT_FALSE(moves.empty());
    ASSERT_FALSE(reserved.empty());
    std::string points;
    for (int point = reserved.front(); point <= moves.front(); ++point)
        points += (points.empty() ? "" : ",") + std::to_string(point);
    const auto [output, held] = faulted.walk("fail ENOSPC --all-after", "--points " + points);
    EXPECT_TRUE(held) << output;
}

// An undo removes the folders its operation made once they are empty. Where that removal fails
// (an I/O error at it), the record still holds the folder and says so: the undo reports the
// folder, and, tried again, removes it. The check undoes what the history holds and expects the
// first tree.
TEST_F(JournalWalkTest, AnUndoThatCannotRemoveAFolderItsOperationMadeKeepsItInTheRecord)
{
    if (const auto whyNot = FaultedOperation::whyNot(); !whyNot.empty()) QUORVEX_CANNOT_RUN_HERE(whyNot);
    for (const auto& operation : operations()) {
        if (operation.title != "undo of an organize" && operation.title != "undo of a grouping") continue;
        SCOPED_TRACE(operation.title);
        makeTree(folder / operation.undone / "original", operation.tree);
        const FaultedOperation faulted(folder / operation.undone, operation.command, operation.undone);
        // Every folder removal of the undo, each alone: the only calls of that name it makes.
        const auto [output, held] = faulted.walk("fail EIO", "", "unlinkat");
        EXPECT_TRUE(held) << output;
    }
}

}  // namespace
}  // namespace quorvex
