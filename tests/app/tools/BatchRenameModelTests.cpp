// The batch rename window's model on real files: sources, live preview, the run and its result
// banner, undo, and the whole road through the coordinator.

#include "app/main/AppToolModels.hpp"
#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/services/PathGuards.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SettingsRepository.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/CoordinatorFixture.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TransferWindowTexts;

// One call of onDidComplete.
struct Completion {
    std::string message;
    bool isError = false;
    // Empty when a run ends in an error or when the history could not take the record, so a test
    // checks it before reading it.
    std::optional<FileOperationRecord> record;
    // Set when files were renamed but writing the history failed. The message then still counts
    // the renamed items, and the reason travels here instead of in the text.
    std::optional<QuorvexError> historyError;
};

// Builds the model on a real temporary folder and a real shared container, but stands in for its
// owner: results, undo requests and open panel requests are only recorded. No undo moves a file
// here. A test plays the owner's part by calling the stored undoDones entry with the pairs it
// wants to have gone back, so the disk keeps the renamed files even after the model lists the old
// names.
class BatchRenameModelTest : public ::testing::Test {
protected:
    BatchRenameModelTest() { fs::create_directories(files); }

    // Runs and previews work on the global thread pool. This body runs before the members are
    // destroyed, so a job still at work finds the temporary folder and the container in place,
    // even when a test ends early on a failed assertion.
    ~BatchRenameModelTest() override { QThreadPool::globalInstance()->waitForDone(); }

    // Writes a file whose content is its own name and returns its path. An empty folder argument
    // means the Files folder of the fixture.
    fs::path file(const std::string& name, const fs::path& folder = {})
    {
        const auto path = (folder.empty() ? files : folder) / name;
        testing::writeFile(path, name);
        return path;
    }

    // The callbacks capture the fixture, so a model made here must not outlive it. The tests hold
    // their models in local variables, which go before the fixture does.
    std::unique_ptr<BatchRenameViewModel> make(const std::vector<fs::path>& urls)
    {
        return std::make_unique<BatchRenameViewModel>(
            urls, service(), texts.localization(), 50,
            [this](const std::string& message, bool isError, const std::optional<FileOperationRecord>& record,
                   const std::optional<QuorvexError>& historyError) {
                completions.push_back({message, isError, record, historyError});
            },
            [this](const FileOperationRecord& record, const ToolModels::UndoDone& done) {
                undoRequests.push_back(record);
                // The done callback is kept and not called, which leaves the model in its undoing
                // state until a test answers it.
                undoDones.push_back(done);
            },
            [this](const OpenPanelRequest& request) {
                panelRequests.push_back(request);
                // An empty answer, which is what a test gets unless it fills panelAnswer, stands
                // for a cancelled panel.
                return panelAnswer;
            });
    }

    // Each call makes a new service over the same container, so all models of one test write to
    // the same history file.
    BatchRenameService service()
    {
        return BatchRenameService(SecurityBookmarkManager(container), OperationHistoryRepository(container));
    }

    // A run reports back through the event loop, so events have to be processed while waiting;
    // blocking the thread would keep the result from arriving. A wait that fails marks the test as
    // failed but lets it go on.
    static void waitForRun(const BatchRenameViewModel& model)
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model.isRunning(); }));
    }

    // The preview is computed in the background; this waits until it is that of the current rules.
    static void waitForPreview(const BatchRenameViewModel& model)
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model.isComputingPreview(); }));
    }

    static std::vector<std::string> proposedNames(const BatchRenameViewModel& model)
    {
        std::vector<std::string> names;
        for (const auto& item : model.previewItems()) names.push_back(item.proposedName);
        return names;
    }

    static std::vector<std::string> namesIn(const fs::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        // A directory is iterated in no particular order, so the names are sorted before they can
        // be compared with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The order of these members matters: files and container are initialized from folder, and
    // since destruction runs backwards, the folder is removed only after the container is gone.
    testing::TemporaryFolder folder;
    fs::path files = folder / "Files";
    SharedContainerStore container{folder / "shared", true, true};
    TransferWindowTexts texts;
    std::vector<Completion> completions;
    std::vector<FileOperationRecord> undoRequests;
    std::vector<ToolModels::UndoDone> undoDones;
    std::vector<OpenPanelRequest> panelRequests;
    std::vector<fs::path> panelAnswer;
};

// Volume roots are left out where the items come in (ToolCommandsTests).
TEST_F(BatchRenameModelTest, SourcesAreStandardizedOnceEach)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    const auto dotted = (files / "." / "a.txt").string();
    // The folder "sub" is not created, so this path can only be brought to files/b.txt by working
    // on its text; asking the file system to resolve it would fail.
    const auto upAndBack = (files / "sub" / ".." / "b.txt").string();
    struct Case {
        std::vector<fs::path> given;
        std::vector<fs::path> kept;
    };
    // The first mention of a path decides its place. In the third row the b.txt spelled through
    // "sub" comes first, so {upAndBack, a, b} is kept as {b, a} and the later plain b is dropped
    // as a duplicate. A trailing slash makes no difference, neither on a file nor on a folder.
    const std::vector<Case> cases{
        {{}, {}},
        {{dotted, a, a.string() + "/"}, {a}},
        {{upAndBack, a, b}, {b, a}},
        {{files.string() + "/", files}, {files}},
    };
    for (const auto& c : cases) {
        auto model = make(c.given);
        EXPECT_EQ(model->sourceURLs(), c.kept) << ::testing::PrintToString(c.given);
        waitForPreview(*model);
        EXPECT_EQ(model->previewItems().size(), c.kept.size());
    }

    // An empty list previews nothing and a run does nothing.
    auto empty = make({});
    waitForPreview(*empty);
    empty->applyRename();
    // Checked without processing events in between, so a run that had been started would still
    // show as running.
    EXPECT_FALSE(empty->isRunning());
    EXPECT_EQ(empty->changingCount(), 0);
}

// Every write asks for a new preview, computed in the background; writes made while one is
// computed are taken up together when it ends, and only the preview of the latest rules is shown.
TEST_F(BatchRenameModelTest, EveryWriteRecomputesThePreviewAndResetKeepsSourcesAndRecord)
{
    auto model = make({file("IMG_1.jpg"), file("IMG_2.jpg")});
    // Nothing waits after make, so the first preview of the sources may still be computing when
    // the rules are written. The single signal expected below covers that case too: the writes
    // made meanwhile end in one preview.
    QSignalSpy previews(model.get(), &BatchRenameViewModel::previewItemsChanged);
    QSignalSpy ruleWrites(model->rules(), &BatchRenameRules::changed);

    model->rules()->setFindText("IMG");
    model->rules()->setReplaceText("Trip");
    EXPECT_TRUE(model->isComputingPreview());
    waitForPreview(*model);
    EXPECT_EQ(proposedNames(*model), (std::vector<std::string>{"Trip_1.jpg", "Trip_2.jpg"}));
    EXPECT_EQ(model->changingCount(), 2);
    EXPECT_EQ(previews.count(), 1);
    // The same value again still notifies and recomputes.
    model->rules()->setFindText("IMG");
    // Three writes make three notifications although the third repeats a value: the rules do not
    // compare the new value with the old one.
    EXPECT_EQ(ruleWrites.count(), 3);
    EXPECT_TRUE(model->isComputingPreview());
    waitForPreview(*model);
    EXPECT_EQ(previews.count(), 2);

    // These six writes, with the find and replace texts from above, give the reset something to
    // undo. Their preview is awaited and the spy cleared afterwards, so the count below belongs to
    // the reset alone, which changes many rules and still yields one preview.
    model->rules()->setStartNumber(-5);
    model->rules()->setNumberingPosition(BatchRenameNumberingPosition::prefix);
    model->rules()->setCaseTransform(BatchRenameCaseTransform::uppercase);
    model->rules()->setUseRegex(true);
    model->rules()->setPrefix("x");
    model->rules()->setOverrideExtension("png");
    waitForPreview(*model);
    previews.clear();
    model->resetRules();
    waitForPreview(*model);
    EXPECT_EQ(previews.count(), 1);
    // Compares the whole options value, so a rule that the reset forgot would show here without a
    // check of its own. The start number goes back to 1, every other field to the default of
    // BatchRenameOptions.
    EXPECT_EQ(model->currentOptions(), BatchRenameOptions({.startNumber = 1}));
    EXPECT_EQ(model->sourceURLs().size(), 2u);
    EXPECT_EQ(model->changingCount(), 0);
    EXPECT_FALSE(model->hasResultMessage());
}

TEST_F(BatchRenameModelTest, AddingAndRemovingSources)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    const auto c = file("c.txt");
    auto model = make({a, b});
    waitForPreview(*model);
    QSignalSpy sources(model.get(), &BatchRenameViewModel::sourceURLsChanged);
    QSignalSpy previews(model.get(), &BatchRenameViewModel::previewItemsChanged);

    // Files that are all sources already change nothing, not even the preview.
    model->addDroppedFiles({files / "." / "a.txt", b.string() + "/"});
    // Both paths are spelled differently from the sources they name, so they are standardized
    // before they are compared with the list.
    EXPECT_EQ(sources.count(), 0);
    EXPECT_FALSE(model->isComputingPreview());

    // Three kinds of path in one drop: c is new and goes to the end, a is a source already, and
    // "/" is a volume root and is left out.
    model->addDroppedFiles({c, a, "/"});
    EXPECT_EQ(model->sourceURLs(), (std::vector<fs::path>{a, b, c}));
    waitForPreview(*model);
    EXPECT_EQ(previews.count(), 1);

    // One URL from the window: only a file URL counts.
    const auto d = file("d.txt");
    // Looking at the last source alone would not show that this web address was ignored. The count
    // of four sources checked further down does: a, b, c and d.
    model->addDroppedFile(QUrl("https://example.com/d.txt"));
    model->addDroppedFile(QUrl(QString::fromStdString(FileURIs::fromPath(d))));
    EXPECT_EQ(model->sourceURLs().back(), d);

    // A path that is not a source still rewrites the sources and recomputes.
    sources.clear();
    previews.clear();
    model->removeSource((files / "nothing.txt").string());
    EXPECT_EQ(sources.count(), 1);
    waitForPreview(*model);
    EXPECT_EQ(previews.count(), 1);
    EXPECT_EQ(model->sourceURLs().size(), 4u);

    // A row's URI reaches the source it names, whatever bytes its name holds.
    const auto odd = file(std::string("caf\xE9 #1.txt"));
    model->addDroppedFiles({odd});
    // The name holds a byte that is not valid UTF-8 on its own, a space and a "#", which would
    // start a fragment if it stood unescaped in a URI. The removal works only if the URI gives
    // back exactly the same bytes.
    model->removeSourceURI(QString::fromStdString(FileURIs::fromPath(odd)));
    model->removeSource(b.string());
    EXPECT_EQ(model->sourceURLs(), (std::vector<fs::path>{a, c, d}));

    // The open panel asks for several items; its answer joins the sources, a cancel changes nothing.
    model->promptAddFiles();
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_TRUE(panelRequests[0].multiple);
    EXPECT_EQ(panelRequests[0].message, "Add folder");
    // panelAnswer is still empty at this point, so this first prompt was a cancelled one.
    EXPECT_EQ(model->sourceURLs().size(), 3u);
    panelAnswer = {b};
    model->promptAddFiles();
    // b was removed above and comes back as a new source, so it stands at the end and not in its
    // former place.
    EXPECT_EQ(model->sourceURLs(), (std::vector<fs::path>{a, c, d, b}));
}

// Thousands of dropped files are sorted from volume roots on one reading of the mount table.
TEST_F(BatchRenameModelTest, ADropOfManyFilesReadsTheMountTableOnce)
{
    auto model = make({});
    // Both leading paths are expected to be left out, the second although the test creates nothing
    // there. The comparison below therefore starts at begin() + 2, and it also shows that the 2000
    // files keep their order.
    std::vector<fs::path> dropped{"/", "/mnt/QuorvexRenameVolume"};
    for (int index = 0; index < 2000; ++index) dropped.push_back(file("item " + std::to_string(index) + ".txt"));
    // The counter runs on for the whole process, so only the difference across the drop says
    // anything. It is read after the files are written to keep that work out of the count.
    const auto reads = PathGuards::mountTableReads();
    model->addDroppedFiles(dropped);
    EXPECT_LE(PathGuards::mountTableReads() - reads, 1U);
    EXPECT_EQ(model->sourceURLs(), std::vector<fs::path>(dropped.begin() + 2, dropped.end()));
    waitForPreview(*model);
}

// Follows one model through a run and its undo, with the test answering as the owner. Sources are
// remapped as soon as the run ends, but an undo remaps only the pairs the owner hands back: first
// none, then one of three, then all of them with a second model.
TEST_F(BatchRenameModelTest, ARenameRemapsTheSourcesAndUndoMapsThemBack)
{
    const auto a = file("a.txt");
    const auto b = file("b.txt");
    const auto untouched = file("keep.md");
    auto model = make({a, b, untouched});
    model->rules()->setFindText("txt");  // the extension is outside find and replace: nothing changes
    waitForPreview(*model);
    EXPECT_EQ(model->changingCount(), 0);
    model->applyRename();
    // With nothing to change, applyRename returns without starting a run, so there is nothing to
    // wait for.
    EXPECT_FALSE(model->isRunning());

    model->rules()->setFindText("");
    model->rules()->setPrefix("new_");
    model->rules()->setOverrideExtension("txt");  // keep.md → new_keep.txt as well
    waitForPreview(*model);
    ASSERT_EQ(model->changingCount(), 3);
    model->applyRename();
    EXPECT_TRUE(model->isRunning());
    model->applyRename();  // ignored while running
    waitForRun(*model);

    EXPECT_EQ(namesIn(files), (std::vector<std::string>{"new_a.txt", "new_b.txt", "new_keep.txt"}));
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].message, "Items renamed: 3");
    EXPECT_FALSE(completions[0].isError);
    ASSERT_TRUE(completions[0].record);
    EXPECT_EQ(model->resultMessage(), "Items renamed: 3");
    EXPECT_FALSE(model->resultIsError());
    EXPECT_EQ(model->lastRecord(), completions[0].record);
    EXPECT_EQ(model->sourceURLs(),
              (std::vector<fs::path>{files / "new_a.txt", files / "new_b.txt", files / "new_keep.txt"}));
    // The rules stay: the prefix is proposed once more for the new names.
    waitForPreview(*model);
    EXPECT_EQ(proposedNames(*model), (std::vector<std::string>{"new_new_a.txt", "new_new_b.txt", "new_new_keep.txt"}));

    model->undoLastRename();
    ASSERT_EQ(undoRequests.size(), 1u);
    EXPECT_EQ(undoRequests[0], *completions[0].record);
    // Nothing changes in the window before the owner tells what went back.
    const std::vector<fs::path> renamedSources{files / "new_a.txt", files / "new_b.txt", files / "new_keep.txt"};
    EXPECT_EQ(model->sourceURLs(), renamedSources);
    EXPECT_TRUE(model->isUndoing());
    model->undoLastRename();
    model->applyRename();
    // The preview at this point proposes three changes, so applyRename would have work to do. It
    // is the undo in progress that holds back both the run and a second request.
    EXPECT_EQ(undoRequests.size(), 1u);
    EXPECT_FALSE(model->isRunning());

    // Nothing went back (refused while another undo ran, say): the list and the offer stay.
    ASSERT_TRUE(undoDones[0]);
    undoDones[0]({});
    EXPECT_FALSE(model->isUndoing());
    EXPECT_EQ(model->sourceURLs(), renamedSources);
    EXPECT_TRUE(model->hasLastRecord());
    EXPECT_TRUE(model->hasResultMessage());

    // Asked again, only b went back: only b shows its old name.
    model->undoLastRename();
    ASSERT_EQ(undoRequests.size(), 2u);
    // A reference into undoRequests holds only until the next request is appended, as the vector
    // may then move its elements. The pair is looked up and handed back before another undo is
    // asked for.
    const auto& pairs = undoRequests[1].pairs;
    const auto pairOfB = std::find_if(pairs.begin(), pairs.end(),
                                      [&](const MovedItemPair& pair) { return pair.sourcePath == b.native(); });
    // Must stop the test when the pair is missing, since the next line dereferences the iterator.
    ASSERT_NE(pairOfB, pairs.end());
    undoDones[1]({*pairOfB});
    EXPECT_EQ(model->sourceURLs(), (std::vector<fs::path>{files / "new_a.txt", b, files / "new_keep.txt"}));
    // A partial undo uses up the offer as well: the a and keep pairs did not go back, yet they
    // can't be asked for again from this window.
    EXPECT_FALSE(model->hasLastRecord());
    EXPECT_FALSE(model->hasResultMessage());
    model->undoLastRename();
    EXPECT_EQ(undoRequests.size(), 2u);

    // Everything went back: every source shows its old name.
    auto again = make({files / "new_a.txt", b, files / "new_keep.txt"});
    again->rules()->setPrefix("z_");
    waitForPreview(*again);
    // The undo above moved nothing on disk, so b.txt is missing and the file is still called
    // new_b.txt. This run can rename only the other two, to z_new_a.txt and z_new_keep.txt. That
    // is why b stands unchanged in the list below once all the recorded pairs have gone back.
    again->applyRename();
    waitForRun(*again);
    ASSERT_TRUE(again->hasLastRecord());
    again->undoLastRename();
    ASSERT_EQ(undoRequests.size(), 3u);
    undoDones[2](undoRequests[2].pairs);
    EXPECT_EQ(again->sourceURLs(), (std::vector<fs::path>{files / "new_a.txt", b, files / "new_keep.txt"}));
}

// A rename the history could not record: the window says it can't be undone and why, offers no
// undo, and hands the reason on.
TEST_F(BatchRenameModelTest, ARenameTheHistoryCouldNotRecordSaysItCannotBeUndone)
{
    const auto a = file("a.txt");
    auto model = make({a});
    model->rules()->setPrefix("new_");
    waitForPreview(*model);
    {
        // Makes writes to the history file fail as on a full disk, while the renames themselves go
        // through. The wait belongs inside this scope: the run works in the background, and if the
        // fault ended first, the history could be written after all.
        const AtomicFile::ScopedWriteFaults full({container.historyFileURL()}, ENOSPC);
        model->applyRename();
        waitForRun(*model);
    }
    EXPECT_EQ(namesIn(files), std::vector<std::string>{"new_a.txt"});
    ASSERT_EQ(completions.size(), 1u);
    // The callback gets the count alone, while the banner below adds a second line with the
    // reason. Whoever receives the callback words the failure from historyError.
    EXPECT_EQ(completions[0].message, "Items renamed: 1");
    ASSERT_TRUE(completions[0].historyError);
    EXPECT_TRUE(completions[0].historyError->is<QuorvexError::InsufficientDiskSpace>());
    const auto reason = ToolErrorText::describe(*completions[0].historyError, texts.localization());
    EXPECT_EQ(model->resultMessage(),
              "Items renamed: 1\n" + texts.localization().string(LocalizationKey::feedbackNotUndoable, reason));
    EXPECT_FALSE(model->resultIsError());
    EXPECT_FALSE(model->hasLastRecord());
    model->undoLastRename();
    EXPECT_TRUE(undoRequests.empty());
    // The sources follow the rename even without a record, because the files do carry their new
    // names.
    EXPECT_EQ(model->sourceURLs(), std::vector<fs::path>{files / "new_a.txt"});
}

// The outcomes of a run as the banner, the callback and the undo offer show them.
TEST_F(BatchRenameModelTest, OutcomesOfARun)
{
    struct Case {
        std::string name;
        // Changes the files after the preview was computed, before the run.
        std::function<void(const std::vector<fs::path>&)> meanwhile;
        // Without a value the run ends silently: no banner in the window and no call of
        // onDidComplete.
        std::optional<std::string> banner;
        bool isError;
        bool hasRecord;
        std::vector<std::string> namesAfter;
    };
    const std::vector<Case> cases{
        {"every name taken meanwhile: nothing renamed, nothing reported",
         [this](const auto&) {
             file("p_a.txt");
             file("p_b.txt");
         },
         std::nullopt,
         false,
         false,
         {"a.txt", "b.txt", "p_a.txt", "p_b.txt"}},
        {"every file gone meanwhile: the first failure's reason",
         [](const auto& sources) {
             for (const auto& source : sources) fs::remove(source);
         },
         "The operation couldn\u2019t be completed. No such file or directory (a.txt)",
         true,
         false,
         {}},
        {"one file gone: the success banner counts the other and tells the one left, with its reason",
         [](const auto& sources) { fs::remove(sources[0]); },
         "Items renamed: 1\nLeft as they were: 1. The operation couldn\u2019t be completed. No such file or "
         "directory (a.txt)",
         false,
         true,
         {"p_b.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves other files behind, so the folder is emptied first. Otherwise a p_b.txt
        // from one case could take the name that the next one needs.
        fs::remove_all(files);
        fs::create_directories(files);
        completions.clear();
        // The elements of a braced list are evaluated from left to right, so sources[0] is a.txt,
        // the file that the last case removes.
        const std::vector<fs::path> sources{file("a.txt"), file("b.txt")};
        auto model = make(sources);
        model->rules()->setPrefix("p_");
        // The preview has to be complete before the files are changed. The run then starts from
        // proposals that were right when they were computed and no longer match the disk.
        waitForPreview(*model);
        c.meanwhile(sources);
        model->applyRename();
        waitForRun(*model);
        EXPECT_EQ(model->resultMessage(), c.banner);
        EXPECT_EQ(model->resultIsError(), c.isError);
        EXPECT_EQ(model->hasLastRecord(), c.hasRecord);
        EXPECT_EQ(completions.size(), c.banner ? 1u : 0u);
        // The size check above does not stop the test, so an empty list has to be ruled out again
        // before its first element is read.
        if (c.banner && !completions.empty()) {
            EXPECT_EQ(completions[0].message, *c.banner);
            EXPECT_EQ(completions[0].isError, c.isError);
            EXPECT_EQ(completions[0].record.has_value(), c.hasRecord);
        }
        EXPECT_EQ(namesIn(files), c.namesAfter);
    }
}

// Uses a volume of its own that is remounted read-only between two runs. Such a mount refuses
// writes even to root, which permission bits do not. The first run supplies an undo offer, and the
// second shows that a failed run leaves the offer and the sources alone.
TEST_F(BatchRenameModelTest, AFolderThatCannotBeWrittenFailsBeforeAnythingIsRenamed)
{
    std::string whyNot;
    const auto mountPoint = folder / "volume";
    fs::create_directories(mountPoint);
    auto volume = testing::ScratchVolume::tmpfs(mountPoint, 1 << 20, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const auto a = file("a.txt", mountPoint);
    auto model = make({a});
    model->rules()->setPrefix("p_");
    waitForPreview(*model);
    // A successful run first, so an undo offer is there to keep.
    model->applyRename();
    waitForRun(*model);
    ASSERT_TRUE(model->hasLastRecord());
    // Kept as a copy, to be compared with what the model still offers after the failed run.
    const auto record = model->lastRecord();
    // A remount needs only the target and the flags, so the other arguments are null. The kernel
    // refuses to make a mount read-only while a file on it is open for writing, so the first run
    // has to be over by now.
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);

    completions.clear();
    // The source is now p_a.txt and the prefix still applies, so the preview proposes p_p_a.txt.
    // Without such a change the second run would not start and could not fail.
    waitForPreview(*model);
    model->applyRename();
    waitForRun(*model);
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_TRUE(completions[0].isError);
    EXPECT_FALSE(completions[0].record);
    EXPECT_EQ(model->resultMessage(), completions[0].message);
    // Only the folder's name is looked for: the message has to tell which folder could not be
    // written.
    EXPECT_NE(completions[0].message.find("volume"), std::string::npos) << completions[0].message;
    EXPECT_TRUE(model->resultIsError());
    // Sources and the undo offer stay as they were.
    EXPECT_EQ(model->sourceURLs(), std::vector<fs::path>{mountPoint / "p_a.txt"});
    EXPECT_EQ(model->lastRecord(), record);
    EXPECT_EQ(namesIn(mountPoint), std::vector<std::string>{"p_a.txt"});
}

TEST_F(BatchRenameModelTest, AModelGoneBeforeItsRunEndsHearsNothing)
{
    const auto a = file("a.txt");
    auto model = make({a});
    model->rules()->setPrefix("p_");
    waitForPreview(*model);
    model->applyRename();
    model.reset();
    // The order counts: the worker has to finish first, so that whatever it posts for the model is
    // already queued when events are processed. The other way round, a late result would go
    // unnoticed.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    // The service finished its work; the result found no model.
    EXPECT_EQ(namesIn(files), std::vector<std::string>{"p_a.txt"});
    EXPECT_TRUE(completions.empty());
}

// A rule the user types that backtracks without end on a name holds up neither the window nor
// the next preview: the write returns at once, and the rule fails as too complex for every item.
TEST_F(BatchRenameModelTest, APreviewIsComputedAwayFromTheWindowAndARuleTooComplexFails)
{
    // The pattern used below can match the 40 letters but then fails at the "!". A run of n
    // letters can be split among the repeated groups in 2^(n-1) ways, here 2^39 or about 550
    // billion, and a backtracking matcher may try them all. The name b.txt holds no "a" and would
    // be quick by itself, yet it is expected to fail as well, since the rule is given up as a
    // whole.
    auto model = make({file(std::string(40, 'a') + "!"), file("b.txt")});
    waitForPreview(*model);
    QSignalSpy previews(model.get(), &BatchRenameViewModel::previewItemsChanged);
    model->rules()->setUseRegex(true);
    model->rules()->setFindText("(a+)+$");
    EXPECT_TRUE(model->isComputingPreview());
    model->rules()->setReplaceText("x");
    waitForPreview(*model);
    // Three rule writes, one preview: the initial preview was awaited before the spy was made, and
    // the writes that came during the computation were taken up together.
    EXPECT_EQ(previews.count(), 1);
    EXPECT_EQ(model->conflictCount(), 2);
    EXPECT_EQ(model->changingCount(), 0);
    for (const auto& item : model->previewItems()) EXPECT_EQ(item.conflictReason, BatchRenameConflict::tooComplex);

    // A model gone before its preview arrives hears nothing of it.
    model->rules()->setFindText("a");
    // Destroys the model while its preview is still pending. No expectation follows; the test asks
    // that finishing the job and processing its events gets by without the destroyed model.
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

// ---- through the coordinator ----

// The real batch rename model; every other tool the fakes make.
class RealBatchRenameModels final : public ToolModels {
public:
    explicit RealBatchRenameModels(ToolModels& others) : others_(others) {}
    std::unique_ptr<ToolViewModel> makeBatchRename(const std::vector<fs::path>& urls, BatchRenameService service,
                                                   LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                   CompletionWithRecord onDidComplete,
                                                   UndoRequest onRequestUndo) override
    {
        // The model comes from the application's own factory, so the coordinator is tested with
        // the callbacks it really passes in.
        return real_->makeBatchRename(urls, std::move(service), localization, maxHistoryEntries,
                                      std::move(onDidComplete), std::move(onRequestUndo));
    }
    std::unique_ptr<ToolViewModel> makeChecksum(const fs::path& fileURL, const std::string& expected,
                                                ChecksumService service, LocalizationEngine& localization) override
    {
        return others_.makeChecksum(fileURL, expected, std::move(service), localization);
    }
    std::unique_ptr<DropShelfViewModel> makeDropShelf(LocalizationEngine& localization,
                                                      SecurityBookmarkManager bookmarkManager,
                                                      const std::vector<FavoriteDestination>& favorites) override
    {
        return others_.makeDropShelf(localization, std::move(bookmarkManager), favorites);
    }
    std::unique_ptr<ToolViewModel> makeFolderOrganizer(const fs::path& directoryURL, FolderOrganizerService service,
                                                       AuthorizeFolder authorizeFolder,
                                                       LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                       CompletionWithRecord onDidComplete,
                                                       UndoRequest onRequestUndo) override
    {
        return others_.makeFolderOrganizer(directoryURL, std::move(service), std::move(authorizeFolder), localization,
                                           maxHistoryEntries, std::move(onDidComplete), std::move(onRequestUndo));
    }
    std::unique_ptr<ToolViewModel> makeMediaTools(const std::vector<fs::path>& urls, MediaToolsTab tab,
                                                  MediaPrivacyService service, SecurityBookmarkManager bookmarkManager,
                                                  LocalizationEngine& localization, Completion feedback) override
    {
        return others_.makeMediaTools(urls, tab, std::move(service), std::move(bookmarkManager), localization,
                                      std::move(feedback));
    }

private:
    // Not owned: the object passed in has to outlive this one. In the fixture below it belongs to
    // the base class, which is built earlier and destroyed later.
    ToolModels& others_;
    std::unique_ptr<ToolModels> real_ = makeAppToolModels();
};

// Runs the batch rename model against a real coordinator and the files on disk, with fakes for the
// other parts. Unlike in the tests above, an undo asked for by the window is carried out here, and
// the coordinator answers the model with what went back.
class BatchRenameCoordinatorTest : public testing::CoordinatorFixture {
protected:
    BatchRenameCoordinatorTest()
    {
        AppSettings settings;
        settings.dimCutIcons = false;
        // Saved before the coordinator is created on the same container, so that the settings are
        // there from its start.
        SettingsRepository(container).save(settings);
        auto p = fakes.parts();
        coordinator = std::make_unique<AppCoordinatorViewModel>(
            container, CoordinatorParts{p.prompts, p.feedbackNotifier, p.powerAndVolumeService, p.globalShortcutManager,
                                        p.finderShortcutMonitor, p.extensionStatusService, p.loginItemService,
                                        p.transferQueueManager, p.toolWindows, p.workspace, p.pasteboard,
                                        p.activateApplication, p.systemPreferredLanguages, p.finderBridge, toolModels});
    }
    // Waits while toolModels and the base class's coordinator still exist, since jobs in the pool
    // may belong to either.
    ~BatchRenameCoordinatorTest() override { QThreadPool::globalInstance()->waitForDone(); }

    RealBatchRenameModels toolModels{fakes.toolModels};
};

TEST_F(BatchRenameCoordinatorTest, FiveHundredFilesRenamedWithAPrefixAndUndone)
{
    const auto files = makeFolder("Photos");
    std::vector<fs::path> urls;
    std::vector<std::string> names;
    for (int index = 0; index < 500; ++index) {
        names.push_back("photo " + std::to_string(index) + ".jpg");
        urls.push_back(files / names.back());
        testing::writeFile(urls.back(), names.back());
    }
    // Sorted as text to match namesNow, so "photo 10.jpg" comes before "photo 2.jpg". The urls
    // keep their numeric order, which does no harm because only the sorted names are compared.
    std::sort(names.begin(), names.end());
    const auto namesNow = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(files)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };

    coordinator->toolCommands()->openBatchRename(urls);
    // The window keeps the model and this pointer only borrows it. A model of another type gives
    // null, which the next assertion catches.
    auto* model = dynamic_cast<BatchRenameViewModel*>(fakes.toolWindows.presented["batchRename"].get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->sourceCount(), 500);
    model->rules()->setPrefix("2026 ");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isComputingPreview(); }));
    ASSERT_EQ(model->changingCount(), 500);
    model->applyRename();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isRunning(); }));
    std::vector<std::string> renamed;
    for (const auto& name : names) renamed.push_back("2026 " + name);
    std::sort(renamed.begin(), renamed.end());
    EXPECT_EQ(namesNow(), renamed);
    EXPECT_EQ(banner(), "Items renamed: 500");
    EXPECT_FALSE(bannerIsError());
    // All 500 renames go into one record, which is why a single undo can bring them all back.
    ASSERT_EQ(OperationHistoryRepository(container).loadAll().size(), 1u);

    model->undoLastRename();
    // The call above only starts the undo, so the test waits until the folder itself shows the old
    // names.
    EXPECT_TRUE(testing::processEventsUntil([&] { return namesNow() == names; }));
    EXPECT_EQ(namesNow(), names);
    EXPECT_EQ(model->sourceURLs().size(), 500u);
    EXPECT_EQ(model->sourceURLs().front().parent_path(), files);
    // The window goes on with the old names: the prefix is proposed for all of them again.
    model->refreshPreview();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isComputingPreview(); }));
    EXPECT_EQ(model->changingCount(), 500);
}

// An undo that brings back only some names: the window lists what the disk holds, and an undo
// asked for meanwhile is refused with a word.
TEST_F(BatchRenameCoordinatorTest, APartialUndoLeavesTheWindowListingWhatTheDiskHolds)
{
    const auto files = makeFolder("Notes");
    const auto a = files / "a.txt";
    const auto b = files / "b.txt";
    testing::writeFile(a, "a");
    testing::writeFile(b, "b");
    const auto namesNow = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(files)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };

    coordinator->toolCommands()->openBatchRename({a, b});
    auto* model = dynamic_cast<BatchRenameViewModel*>(fakes.toolWindows.presented["batchRename"].get());
    ASSERT_NE(model, nullptr);
    model->rules()->setPrefix("x ");
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isComputingPreview(); }));
    model->applyRename();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(namesNow(), (std::vector<std::string>{"x a.txt", "x b.txt"}));
    // Another file takes the renamed b's place: it is not the rename's to undo.
    fs::remove(files / "x b.txt");
    // The old file is removed and a new one written instead of overwriting it, so the path leads
    // to a different file. An undo that went by the name alone would move this newcomer to b.txt.
    testing::writeFile(files / "x b.txt", "a new file");

    model->undoLastRename();
    EXPECT_TRUE(model->isUndoing());
    // No events are processed since the first undo was asked for, so it is still under way when
    // this one arrives. The refusal shows in the banner at once.
    coordinator->undoLatestMove();
    EXPECT_EQ(banner(), coordinator->localization().string(LocalizationKey::feedbackUndoAlreadyRunning));
    EXPECT_TRUE(bannerIsError());

    ASSERT_TRUE(testing::processEventsUntil([&] {
        // Work handed to the fake main thread runs only when asked to, so each round of the wait
        // runs what has gathered there.
        fakes.mainThread.runPending();
        return !model->isUndoing();
    }));
    EXPECT_EQ(namesNow(), (std::vector<std::string>{"a.txt", "x b.txt"}));
    // Each source follows the disk on its own: a went back to its old name, while the second entry
    // keeps the new name because its pair was not undone.
    EXPECT_EQ(model->sourceURLs(), (std::vector<fs::path>{a, files / "x b.txt"}));
    EXPECT_TRUE(banner().starts_with(coordinator->localization().string(LocalizationKey::feedbackUndoSuccess, 1)))
        << banner();
    // The banner opens with the success text for one item and still counts as an error, because
    // the other item did not go back.
    EXPECT_TRUE(bannerIsError());
    EXPECT_FALSE(model->hasLastRecord());
    for (const auto& source : model->sourceURLs()) EXPECT_TRUE(fs::exists(source)) << source;
}

}  // namespace
}  // namespace quorvex
