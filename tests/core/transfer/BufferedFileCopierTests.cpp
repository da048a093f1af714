/*
 * Runs BufferedFileCopier on real files in a temporary folder and checks the bytes and attributes
 * left on disk, the result it returns and the error it raises. Most tests go through the fixture's
 * copy(), which builds the request, counts the bytes and verification starts reported, and passes
 * both events on to the test's own callbacks. Tests that need folder handles, a forked child or
 * several workers call copyRegularFile directly. FileCopy::ScopedFaults makes chosen file calls
 * fail and counts calls while it is in scope, so it has to exist before the copy it observes.
 * Content is judged by the hash that writePatternFile returned when the source was written.
 */
#include "core/transfer/BufferedFileCopier.hpp"

#include "core/transfer/FileErrors.hpp"
#include "platform/CloudFiles.hpp"
#include "platform/FileCopy.hpp"
#include "tests/support/CopierTestFiles.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/QuietFork.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using FileCopy::Call;
using FileCopy::Fault;
using testing::errorOf;
using testing::TemporaryFolder;

// Typed as 64-bit so that sizes built from it are computed in 64 bits and compare with the byte
// counts without a change of sign; 1024 * MiB is 1073741824.
constexpr std::int64_t MiB = 1024 * 1024;

// What a test may vary in one copy. Tests fill it with designated initializers, which must name
// the members in the order declared here, so moving a member breaks callers that name both it and
// its neighbours. Cloning is off by default, so a test streams its bytes unless it asks otherwise.
struct CopyOptions {
    bool allowInstantClone = false;
    TransferSpeedProfile profile = TransferSpeedProfile::balanced;
    // True by default, so that ordinary tests do not consult a cloud provider; the placeholder
    // test turns it off to get the file brought in first.
    bool knownNotDataless = true;
    std::optional<bool> supportsPreallocation;
    // Borrowed, not owned: it must outlive the copy. Null means that the request carries no
    // worker's buffer.
    ReusableIOBuffer* buffer = nullptr;
    std::function<void(std::int64_t)> onBytesDelta;
    std::function<void()> onVerificationStarted;
    // Handed to the copier as it is, even when empty; the two callbacks above are tested for
    // emptiness in copy() before they are called.
    std::function<void()> onWaitingForCloud;
};

// Supplies a temporary folder, a fixed umask and the counters filled by copy(). GoogleTest builds
// a new fixture for each test, so files and counters do not pass from one test to another, though
// they do pass between the loop rounds inside one test.
class BufferedFileCopierTest : public ::testing::Test {
protected:
    // Modes of new files are reduced by the umask; tests fix it so expectations hold anywhere.
    void SetUp() override { previousUmask_ = ::umask(022); }
    // The umask belongs to the whole process, so leaving 022 in place would change the modes of
    // files made by later tests.
    void TearDown() override { ::umask(previousUmask_); }

    // Builds the request and runs it on the calling thread. The callbacks hold references to
    // options, which is often a temporary made in the call; it lives until the full expression
    // ends, and so for the whole copy.
    SingleFileCopyResult copy(const fs::path& from, const fs::path& to, TransferControlHandle& control,
                              const CopyOptions& options = {})
    {
        // Both counters start again here, so they describe only the latest copy. They are not
        // touched when the copy throws, which lets the cancellation tests read how far it got.
        delivered = 0;
        verificationStarts = 0;
        return BufferedFileCopier{}.copyRegularFile({
            .source = from,
            .destination = to,
            .control = control,
            .allowInstantClone = options.allowInstantClone,
            .speedProfile = options.profile,
            .knownNotDataless = options.knownNotDataless,
            .supportsPreallocation = options.supportsPreallocation,
            .reusableBuffer = options.buffer,
            .onBytesDelta =
                [&](std::int64_t count) {
                    // Counted before the test's callback runs, so a chunk on which the callback
                    // cancels is still included in delivered.
                    delivered += count;
                    if (options.onBytesDelta) options.onBytesDelta(count);
                },
            .onVerificationStarted =
                [&] {
                    ++verificationStarts;
                    if (options.onVerificationStarted) options.onVerificationStarted();
                },
            .onWaitingForCloud = options.onWaitingForCloud,
        });
    }

    // Builds the expected identity from lstat, so a link would be described itself and not the
    // file it points to.
    static SourceIdentity sourceIdentity(const fs::path& path) { return SourceIdentity::of(testing::lstatOf(path)); }

    // Compares the copy with the hash of what was first written, not with a fresh read of the
    // source, so a copy that damaged its source could not hide it by matching. st_mode holds the
    // file type as well as the permissions, and lstat does not follow links, so a link standing in
    // for the copy fails too. The checks are EXPECT, so one run reports each difference.
    static void expectSameFile(const fs::path& source, const fs::path& destination, const std::string& sourceHex)
    {
        EXPECT_EQ(testing::sha256HexOfFile(destination), sourceHex);
        const auto from = testing::lstatOf(source);
        const auto to = testing::lstatOf(destination);
        EXPECT_EQ(to.st_size, from.st_size);
        EXPECT_EQ(to.st_mode, from.st_mode);
        EXPECT_TRUE(testing::sameTime(to.st_mtim, from.st_mtim));
    }

    TemporaryFolder folder;
    // A plain integer: reading it while another thread is inside copy() would be a data race. The
    // pause test therefore keeps its own atomic count.
    std::int64_t delivered = 0;
    int verificationStarts = 0;

private:
    mode_t previousUmask_ = 022;
};

// Every size the copier treats differently, through every way of streaming it.
TEST_F(BufferedFileCopierTest, CopiesBytesModeAndTimesForEverySizeAndWay)
{
    // The values around 1 MiB and 16 MiB sit one byte below and exactly on the boundary. Zero
    // checks that an empty source still yields a file with its mode and time, though no bytes are
    // delivered.
    const std::int64_t sizes[] = {0, 10, MiB - 1, MiB, 16 * MiB - 1, 16 * MiB};
    struct Way {
        const char* name;
        bool allowInstantClone;
        bool verify;
        bool workerBuffer;
    };
    // The third row allows a clone and verifies as well; the checks below expect verification to
    // win, with neither a clone nor a kernel copy attempted.
    const Way ways[] = {
        {"read and write", false, false, false},
        {"kernel copy after a refused clone", true, false, false},
        {"verified, clone allowed but never tried", true, true, false},
        {"verified through a worker's buffer", false, true, true},
    };
    for (const auto size : sizes) {
        const auto source = folder / ("source-" + std::to_string(size));
        // The seed follows the size, so each source has its own pattern and a copy left from
        // another size would not pass for this one.
        const auto sourceHex = testing::writePatternFile(source, size, static_cast<std::uint64_t>(size) + 7);
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(size) + " bytes");
            const auto destination = folder / "copy";
            // The copier refuses a name that is taken, so the copy from the round before has to
            // go. On the first round there is nothing to remove, and fs::remove then just returns
            // false.
            fs::remove(destination);
            // The constructor's flag is the verification switch: true asks for the copy to be
            // verified and its SHA-256 reported.
            TransferControlHandle control(way.verify);
            ReusableIOBuffer buffer(262144);
            // Refuse clones, so the streaming paths run whatever this volume can do.
            FileCopy::ScopedFaults faults({{Call::clone, EOPNOTSUPP}});

            const auto result = copy(source, destination, control,
                                     {.allowInstantClone = way.allowInstantClone,
                                      .profile = TransferSpeedProfile::turbo,
                                      .buffer = way.workerBuffer ? &buffer : nullptr});

            expectSameFile(source, destination, sourceHex);
            EXPECT_EQ(result.bytesCopied, size);
            EXPECT_EQ(delivered, size);
            EXPECT_FALSE(result.usedInstantClone);
            EXPECT_EQ(result.isVerified, way.verify);
            EXPECT_EQ(result.sha256Hex, way.verify ? std::optional(sourceHex) : std::nullopt);
            // Only the second row, with a clone allowed and no verification, expects a refused
            // clone. It expects one for each size, so the test relies on a refusal met in one
            // round not being remembered in the next, where a new ScopedFaults is in force.
            EXPECT_EQ(faults.injectedCount(Call::clone), way.allowInstantClone && !way.verify ? 1 : 0);
            // The kernel's copy may share blocks like a clone, so it runs only where a clone may.
            EXPECT_EQ(faults.calls(Call::copyRange) > 0, way.allowInstantClone && !way.verify && size > 0);
            EXPECT_EQ(verificationStarts, way.verify ? 1 : 0);
        }
    }
}

// Once the volumes refused a clone, the next files go straight to the copy, and a refused clone
// costs no second create of the destination: one open of the source and one create each.
TEST_F(BufferedFileCopierTest, VolumesThatRefusedACloneAreNotAskedAgain)
{
    // Only the first clone is refused by injection. The later files must avoid cloning because the
    // copier remembers the refusal; another attempt would raise the call count checked at the end.
    FileCopy::ScopedFaults faults({{.call = Call::clone, .error = EOPNOTSUPP, .count = 1}});
    constexpr int files = 5;
    for (int index = 0; index < files; ++index) {
        SCOPED_TRACE(index);
        const auto source = folder / ("source-" + std::to_string(index));
        // Sizes run from 1000 to 17384 bytes (1000 + 4 * 4096), so each file differs in length as
        // well as in seed and a mix-up between files shows.
        const auto sourceHex =
            testing::writePatternFile(source, 1000 + index * 4096, static_cast<std::uint64_t>(index));
        const auto destination = folder / ("copy-" + std::to_string(index));
        TransferControlHandle control(false);
        const auto result = copy(source, destination, control, {.allowInstantClone = true});
        EXPECT_FALSE(result.usedInstantClone);
        EXPECT_EQ(result.bytesCopied, 1000 + index * 4096);
        expectSameFile(source, destination, sourceHex);
    }
    EXPECT_EQ(faults.calls(Call::clone), 1);
    // Five files give 10 opens. The helpers that write the patterns and hash the copies also open
    // files inside this scope, so the sum holds only while they stay outside the counted file
    // layer.
    EXPECT_EQ(faults.calls(Call::open), 2 * files);
}

// The single buffer is sized by the file (at least 64 KiB, at most the profile's 4 MiB); files
// from 16 MiB on take the pipeline's own slots and leave the worker's buffer alone.
TEST_F(BufferedFileCopierTest, WorkerBufferTakesTheChunkOfEachFile)
{
    // Size against expected capacity: 10 bytes is raised to the 65536 floor; 1048575 is taken as
    // it is, without rounding; 16777215 is cut to 4194304; one byte more goes to the pipeline and
    // the buffer keeps its 65536.
    const struct {
        std::int64_t size;
        std::size_t capacityAfter;
    } cases[] = {
        {10, 65536},
        {MiB - 1, static_cast<std::size_t>(MiB - 1)},
        {16 * MiB - 1, static_cast<std::size_t>(4 * MiB)},
        {16 * MiB, 65536},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.size);
        const auto source = folder / "source";
        const auto hex = testing::writePatternFile(source, item.size);
        // Asking for 0 still gives the 65536 minimum. Starting from there, growth shows the single
        // buffer in use, while an unchanged capacity at 16 MiB shows that it was left alone.
        ReusableIOBuffer buffer(0);
        ASSERT_EQ(buffer.capacity(), 65536u);
        TransferControlHandle control(false);
        fs::remove(folder / "copy");
        copy(source, folder / "copy", control, {.profile = TransferSpeedProfile::turbo, .buffer = &buffer});
        EXPECT_EQ(buffer.capacity(), item.capacityAfter);
        // The buffer must start on a 4096-byte boundary after it has grown too, not only when
        // first made.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.pointer()) % 4096, 0u);
        EXPECT_EQ(testing::sha256HexOfFile(folder / "copy"), hex);
    }
}

// A worker keeps the folder of its last file open: each file still lands in its own folder, and a
// folder that could not be opened is tried again for the next file.
TEST_F(BufferedFileCopierTest, AWorkersKeptFolderFollowsEachFilesFolder)
{
    const auto source = folder / "source";
    const auto hex = testing::writePatternFile(source, 100);
    const auto root = folder / "root";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(root / "c");
    const auto pinned = DirectoryHandle::open(root, true);
    ASSERT_TRUE(pinned.isOpen());
    // One cache serves all the calls below, as it would for a single worker; a new one for each
    // file would never show a kept folder used for the wrong file.
    DestinationFolderCache folders;
    // The destination is given twice, as a full path and as a name relative to the pinned root.
    // Both are built from the same string, so they cannot disagree.
    const auto copyTo = [&](const std::string& relative) {
        TransferControlHandle control(false);
        BufferedFileCopier{}.copyRegularFile({.source = source,
                                              .destination = root / relative,
                                              .control = control,
                                              .destinationFolder = &pinned,
                                              .destinationName = relative,
                                              .knownNotDataless = true,
                                              .destinationFolders = &folders});
    };
    // The order matters: the same folder twice, a change to another, a return to the first, a file
    // directly in the root with no subfolder, then a subfolder again. A stale folder would put a
    // file in the wrong place, and its hash could not be read from the expected path.
    for (const std::string relative : {"a/b/one", "a/b/two", "c/three", "a/b/four", "five", "c/six"}) {
        SCOPED_TRACE(relative);
        copyTo(relative);
        EXPECT_EQ(testing::sha256HexOfFile(root / relative), hex);
    }
    // The folder does not exist yet, so this copy must fail. The same cache is used again once the
    // folder is made, which shows that the failure was not kept as an answer.
    EXPECT_TRUE(errorOf([&] { copyTo("later/seven"); }).has_value());
    fs::create_directories(root / "later");
    copyTo("later/seven");
    EXPECT_EQ(testing::sha256HexOfFile(root / "later" / "seven"), hex);
}

// A source read through its open folder, into a folder the transfer made: what stands at the
// copy's name (put there by a race) is never replaced and nothing is left beside it; a source that
// is gone, or a link, is named in the error as by its path.
TEST_F(BufferedFileCopierTest, SourceInAnOpenFolderAndCopyIntoANewFolder)
{
    const auto sources = folder / "sources";
    fs::create_directories(sources);
    const auto hex = testing::writePatternFile(sources / "one", 5000);
    // The link leads to a readable regular file, so following it would succeed; the ELOOP expected
    // below can only come from refusing to follow.
    fs::create_symlink(sources / "one", sources / "link");
    const auto root = folder / "root";
    fs::create_directories(root / "new");
    testing::writeFile(root / "new" / "taken", "earlier");
    const auto pinned = DirectoryHandle::open(root, true);
    const auto sourceFolder = DirectoryHandle::open(sources, true);
    ASSERT_TRUE(pinned.isOpen());
    ASSERT_TRUE(sourceFolder.isOpen());
    // Claims that the destination folder is new even though the test has already put a file in it.
    // That stands in for another process taking the name after the transfer made the folder.
    const auto copyTo = [&](const std::string& name, const std::string& relative) {
        TransferControlHandle control(false);
        return BufferedFileCopier{}.copyRegularFile({.source = sources / name,
                                                     .destination = root / relative,
                                                     .control = control,
                                                     .destinationFolder = &pinned,
                                                     .destinationName = relative,
                                                     .destinationFolderIsNew = true,
                                                     .sourceFolder = &sourceFolder,
                                                     .sourceName = name,
                                                     .knownNotDataless = true});
    };

    EXPECT_EQ(copyTo("one", "new/copy").bytesCopied, 5000);
    EXPECT_EQ(testing::sha256HexOfFile(root / "new" / "copy"), hex);
    EXPECT_EQ(fs::status(root / "new" / "copy").permissions(), fs::status(sources / "one").permissions());

    // Lists the whole folder, so a leftover under any name is noticed. The names are sorted
    // because directory_iterator gives no fixed order.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root / "new")) found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
    };
    EXPECT_THROW(copyTo("one", "new/taken"), DestinationTakenError);
    EXPECT_EQ(testing::readFile(root / "new" / "taken"), "earlier");
    EXPECT_EQ(names(), (std::vector<std::string>{"copy", "taken"}));

    const struct {
        const char* name;
        int error;
    } refusals[] = {{"gone", ENOENT}, {"link", ELOOP}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // The source is opened by name inside a folder handle, yet the error must carry the full
        // path, as sources / "gone" does. The listing after the loop shows that neither refusal
        // left a file behind.
        EXPECT_EQ(errorOf([&] { copyTo(refusal.name, std::string("new/") + refusal.name); }),
                  FileErrors::fromErrno(refusal.error, sources / refusal.name));
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"copy", "taken"}));
}

// One large file, written once and used for every check that needs its size.
TEST_F(BufferedFileCopierTest, OneGibibyteCopiesVerifiesAndCancelsCleanly)
{
    const auto source = folder / "large.bin";
    const auto sourceHex = testing::writePatternFile(source, 1024 * MiB);
    const auto destination = folder / "large copy.bin";

    {
        SCOPED_TRACE("unverified");
        TransferControlHandle control(false);
        const auto result = copy(source, destination, control);
        // The values are positional: bytes copied, cloned, verified, hash, source identity.
        // Comparing the whole result also catches a field that should have stayed unset, such as a
        // hash on an unverified copy.
        EXPECT_EQ(result, (SingleFileCopyResult{1024 * MiB, false, false, std::nullopt, sourceIdentity(source)}));
        expectSameFile(source, destination, sourceHex);
        // Frees the gigabyte as well as the name, which the next copy needs vacant.
        fs::remove(destination);
    }
    {
        SCOPED_TRACE("verified");
        TransferControlHandle control(true);
        const auto result = copy(source, destination, control);
        EXPECT_EQ(result, (SingleFileCopyResult{1024 * MiB, false, true, sourceHex, sourceIdentity(source)}));
        expectSameFile(source, destination, sourceHex);
        fs::remove(destination);
    }
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "cancelled half-way, verified" : "cancelled half-way, kernel copy");
        TransferControlHandle control(verify);
        // Without this a volume able to clone could finish the unverified round in a single
        // report, leaving nothing to cancel half-way. The verified round does not try a clone at
        // all.
        FileCopy::ScopedFaults faults({{Call::clone, EOPNOTSUPP}});
        std::int64_t seen = 0;
        EXPECT_THROW(copy(source, destination, control,
                          {.allowInstantClone = true,
                           .onBytesDelta =
                               [&](std::int64_t count) {
                                   seen += count;
                                   // Cancels from inside the progress callback once 536870912
                                   // bytes are reported. The copier must notice before the end, so
                                   // delivered has to lie from that figure up to, but not
                                   // including, 1073741824.
                                   if (seen >= 512 * MiB) control.cancel();
                               }}),
                     CancellationError);
        EXPECT_GE(delivered, 512 * MiB);
        EXPECT_LT(delivered, 1024 * MiB);
        // symlink_status does not follow links, so even a dangling link left at the name would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
    }
}

// A pause holds the pipeline: nothing more is written until resume finishes the copy, or until
// cancel ends it and removes the partial file.
TEST_F(BufferedFileCopierTest, PauseHoldsThePipelineUntilResumeOrCancel)
{
    const auto source = folder / "source.bin";
    const auto sourceHex = testing::writePatternFile(source, 64 * MiB);
    const auto destination = folder / "copy.bin";
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resumed" : "cancelled while paused");
        TransferControlHandle control(true);
        // Atomic because the copy's callback changes it while the test's thread reads it. The
        // result and the cancelled flag below can be plain, since they are read only after join().
        std::atomic<std::int64_t> written = 0;
        std::atomic<bool> pausedOnce = false;
        std::optional<SingleFileCopyResult> result;
        bool cancelled = false;
        std::thread worker([&] {
            try {
                result = copy(source, destination, control, {.onBytesDelta = [&](std::int64_t count) {
                                  written += count;
                                  // exchange makes only the first chunk pause the copy. Pausing on
                                  // each one would stop it again straight after resume(), and the
                                  // join below would never return.
                                  if (!pausedOnce.exchange(true)) control.pause();
                              }});
            } catch (const CancellationError&) {
                cancelled = true;
            }
        });
        while (!pausedOnce) std::this_thread::yield();
        // The copy's thread sleeps in its pause: nothing more was written.
        ASSERT_TRUE(testing::eventually(testing::otherThreadsAsleep));
        // One 4 MiB chunk has been reported out of 64 MiB. Checking only once the other threads
        // sleep makes this a settled figure and not a moment in a running copy.
        EXPECT_EQ(written.load(), 4 * MiB);
        // A large copy stands under its name only once complete.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
        if (resume) control.resume();
        else control.cancel();
        // Joining comes before any look at the outcome. It returns only if resume() or cancel()
        // really woke the copy from its pause.
        worker.join();
        if (resume) {
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->sha256Hex, sourceHex);
            expectSameFile(source, destination, sourceHex);
            fs::remove(destination);
        } else {
            EXPECT_TRUE(cancelled);
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}

// Cancels from the test thread before the copy and from both callbacks during it. Verification is
// on because the last stage is reached only then; by that time the bytes are written, and the
// finished but unverified copy must still disappear.
TEST_F(BufferedFileCopierTest, CancellationAtEveryStageLeavesNoDestination)
{
    const auto source = folder / "source.bin";
    testing::writePatternFile(source, 8 * MiB);
    const auto destination = folder / "copy.bin";
    const struct {
        const char* stage;
        bool cancelBefore;
        bool cancelOnFirstChunk;
        bool cancelOnVerification;
    } cases[] = {
        {"before the start", true, false, false},
        {"after the first chunk", false, true, false},
        {"when verification starts", false, false, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.stage);
        TransferControlHandle control(true);
        // With the handle already cancelled the copy must stop before it reports a byte, hence the
        // check on delivered after the throw.
        if (item.cancelBefore) control.cancel();
        EXPECT_THROW(copy(source, destination, control,
                          {.onBytesDelta =
                               [&](std::int64_t) {
                                   if (item.cancelOnFirstChunk) control.cancel();
                               },
                           .onVerificationStarted =
                               [&] {
                                   if (item.cancelOnVerification) control.cancel();
                               }}),
                     CancellationError);
        EXPECT_FALSE(fs::exists(destination));
        if (item.cancelBefore) {
            EXPECT_EQ(delivered, 0);
        }
    }
}

// The switch is read when a file starts and again when it ends.
TEST_F(BufferedFileCopierTest, VerificationSwitchedDuringTheCopy)
{
    // 8 MiB goes through the single buffer and 24 MiB through the pipeline, so the late change of
    // the switch is checked on both sides of the 16 MiB limit.
    for (const std::int64_t size : {8 * MiB, 24 * MiB}) {
        const auto source = folder / "source.bin";
        const auto sourceHex = testing::writePatternFile(source, size);
        for (const bool switchOn : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (switchOn ? " bytes, switched on" : " bytes, switched off"));
            const auto destination = folder / "copy.bin";
            fs::remove(destination);
            // Starts with the opposite of the wanted setting, so the result can only be right if
            // the change made during the copy is honoured. Switching on late must still produce
            // the hash of the whole file, including what was copied before the switch.
            TransferControlHandle control(!switchOn);
            // Each chunk sets the same value again, so it makes no difference how many chunks the
            // size is split into.
            const auto result = copy(source, destination, control,
                                     {.onBytesDelta = [&](std::int64_t) { control.setVerifyAfterTransfer(switchOn); }});
            EXPECT_EQ(result.isVerified, switchOn);
            EXPECT_EQ(result.sha256Hex, switchOn ? std::optional(sourceHex) : std::nullopt);
            EXPECT_EQ(verificationStarts, switchOn ? 1 : 0);
            expectSameFile(source, destination, sourceHex);
        }
    }
}

// The copy has no name until it is verified, so the bytes that differ are the source's: changed
// after the copy read them, and read again because verification came on during the copy.
TEST_F(BufferedFileCopierTest, DigestMismatchFailsAndRemovesTheCopy)
{
    const auto source = folder / "source.bin";
    testing::writePatternFile(source, 3 * MiB);
    const auto destination = folder / "copy.bin";
    TransferControlHandle control(false);
    const auto error = errorOf([&] {
        copy(source, destination, control,
             {.onBytesDelta = [&](std::int64_t) { control.setVerifyAfterTransfer(true); },
              .onVerificationStarted =
                  [&] {
                      // Opening for both input and output keeps the existing content; output alone
                      // would empty the file. The stream closes when the callback returns, so the
                      // changed byte is in the file before verification reads it.
                      std::fstream file(source, std::ios::in | std::ios::out | std::ios::binary);
                      // Overwrites the byte at offset 1048576, inside the 3 MiB file, so the
                      // length stays the same and only the digest can tell. The test relies on the
                      // pattern not already holding 0x5a there.
                      file.seekp(MiB);
                      file.put('\x5a');
                  }});
    });
    // The error names the destination, although it was the source that changed.
    EXPECT_EQ(error, QuorvexError::digestMismatch(destination.string()));
    EXPECT_FALSE(fs::exists(destination));
}

// Failures a root process cannot provoke for real come through the file layer's seam.
TEST_F(BufferedFileCopierTest, FileErrorsMapToTheFileTheyConcern)
{
    const auto source = folder / "src.bin";
    const auto destination = folder / "dst.bin";
    // What must be at the destination's name after the failure: nothing, or the file that was
    // there before.
    enum class Afterwards { absent, untouched };
    const struct {
        const char* name;
        std::int64_t size;
        bool verify;
        std::vector<Fault> faults;
        // EACCES and EPERM become permissionDenied with the full path. The other errors keep the
        // system's message followed by the file name alone, so these texts depend on the wording
        // the C library gives in the test's locale.
        QuorvexError expected;
        Afterwards destinationAfter;
        // Has a default so that rows may leave it out; only the kernel copy row sets it, since
        // that copy is tried only where a clone is allowed.
        bool allowInstantClone = false;
    } cases[] = {
        {"source refused",
         MiB,
         false,
         {{Call::open, EACCES, source}},
         QuorvexError::permissionDenied(source.string()),
         Afterwards::untouched},
        {"source unreadable on open",
         MiB,
         false,
         {{Call::open, EIO, source}},
         QuorvexError::underlyingFailure("Input/output error (src.bin)"),
         Afterwards::untouched},
        {"destination on a read-only volume",
         MiB,
         false,
         {{Call::open, EROFS, destination}},
         QuorvexError::underlyingFailure("Read-only file system (dst.bin)"),
         Afterwards::untouched},
        {"read error, single buffer",
         2 * MiB,
         true,
         {{Call::read, EIO, {}, 1}},
         QuorvexError::underlyingFailure("Input/output error (src.bin)"),
         Afterwards::absent},
        {"read error, pipeline",
         24 * MiB,
         true,
         {{Call::read, EIO, {}, 2}},
         QuorvexError::underlyingFailure("Input/output error (src.bin)"),
         Afterwards::absent},
        {"write refused, single buffer",
         2 * MiB,
         false,
         {{Call::write, EPERM}},
         QuorvexError::permissionDenied(destination.string()),
         Afterwards::absent},
        {"write refused, pipeline",
         24 * MiB,
         true,
         {{Call::write, EPERM, {}, 3}},
         QuorvexError::permissionDenied(destination.string()),
         Afterwards::absent},
        {"kernel copy fails, read and write then tell which file",
         2 * MiB,
         false,
         {{Call::copyRange, EIO}, {Call::clone, EOPNOTSUPP}, {Call::read, EIO}},
         QuorvexError::underlyingFailure("Input/output error (src.bin)"),
         Afterwards::absent,
         true},
        {"destination cannot be read back",
         MiB,
         true,
         {{Call::open, EIO, destination, 1}},
         QuorvexError::underlyingFailure("Input/output error (dst.bin)"),
         Afterwards::absent},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Written again for each row because the size decides the path: 1 and 2 MiB use the single
        // buffer, 24 MiB the pipeline.
        testing::writePatternFile(source, item.size);
        // A failure before the copy is made leaves what stood there; the copy itself never
        // meets anything at its name.
        if (item.destinationAfter == Afterwards::untouched) testing::writeFile(destination, "keep");
        else fs::remove(destination);
        TransferControlHandle control(item.verify);
        // Installed only after the source and the old destination are in place, so the faults meet
        // the copier's calls and not the preparation.
        FileCopy::ScopedFaults faults(item.faults);
        const auto error =
            errorOf([&] { copy(source, destination, control, {.allowInstantClone = item.allowInstantClone}); });
        EXPECT_EQ(error, item.expected);
        // The kernel copy and the read are both made to fail with EIO, so the message alone would
        // look the same if the kernel copy had been skipped. The injected count shows that it was
        // tried first.
        if (item.allowInstantClone) {
            EXPECT_GT(faults.injectedCount(Call::copyRange), 0);
        }
        if (item.destinationAfter == Afterwards::absent) {
            EXPECT_FALSE(fs::exists(destination));
        } else {
            // These rows fail while a file is being opened, before a copy exists, so the clean-up
            // must not delete the file that was already there.
            EXPECT_EQ(testing::readFile(destination), "keep");
        }
    }
}

// Whatever stands at the copy's name (a file, a link to a file, a dangling link) is never
// written, replaced or followed, whatever the size, and nothing of the copy is left behind.
TEST_F(BufferedFileCopierTest, NothingStandingAtTheNameIsEverTouched)
{
    const auto target = folder / "elsewhere.txt";
    const auto destination = folder / "dst.bin";
    const struct {
        const char* name;
        // Run after the destination has been cleared in each round; the lambdas capture the paths
        // by reference and put the occupant in place.
        std::function<void()> occupy;
    } occupants[] = {
        {"a file", [&] { testing::writeFile(destination, "theirs"); }},
        {"a link to a file", [&] { fs::create_symlink(target, destination); }},
        {"a dangling link", [&] { fs::create_symlink(folder / "nowhere", destination); }},
    };
    // The two sizes lie on either side of 16 MiB, since a large copy takes its name only when
    // complete and so meets the occupant at a different moment.
    for (const std::int64_t size : {std::int64_t{5000}, 20 * MiB}) {
        const auto source = folder / "src.bin";
        testing::writePatternFile(source, size);
        for (const auto& occupant : occupants) {
            SCOPED_TRACE(std::string(occupant.name) + ", " + std::to_string(size) + " bytes");
            // Written afresh in each round, so damage done through a link in one round cannot
            // carry over into the next.
            testing::writeFile(target, "precious");
            // Removes a link itself and not its target, so the file elsewhere survives the change
            // of occupant.
            fs::remove(destination);
            occupant.occupy();
            // A link is recorded by the path it holds and a file by its content. Reading through
            // the link would fail for the dangling one and would miss a link replaced by a plain
            // file with the same text.
            const auto before = fs::is_symlink(fs::symlink_status(destination)) ? fs::read_symlink(destination).string()
                                                                                : testing::readFile(destination);
            TransferControlHandle control(false);
            EXPECT_THROW(copy(source, destination, control), DestinationTakenError);
            EXPECT_EQ(testing::readFile(target), "precious");
            const auto after = fs::is_symlink(fs::symlink_status(destination)) ? fs::read_symlink(destination).string()
                                                                               : testing::readFile(destination);
            EXPECT_EQ(after, before);
            // Looks beside the destination for the copier's temporary names, which the checks on
            // the destination itself would not notice.
            for (const auto& entry : fs::directory_iterator(folder.path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".quorvex-")) << entry.path();
        }
    }
}

// A large copy killed half-way leaves nothing under the file's name, so nothing later takes a
// torso for a newer file.
TEST_F(BufferedFileCopierTest, AKilledLargeCopyLeavesNothingUnderItsName)
{
    const auto source = folder / "source.bin";
    testing::writePatternFile(source, 64 * MiB);
    const auto destination = folder / "copy.bin";
    // The child sends one byte through this pipe to say that its copy is under way, so the kill
    // does not depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = quorvex::testing::forkWhenQuiet();
    ASSERT_GE(child, 0);
    // The child runs only the copy and then leaves through _exit, which skips destructors.
    // Returning from the test instead would let it remove the temporary folder the parent is still
    // using and run the remaining tests twice.
    if (child == 0) {
        TransferControlHandle control(false);
        try {
            (void)BufferedFileCopier{}.copyRegularFile({.source = source,
                                                        .destination = destination,
                                                        .control = control,
                                                        .knownNotDataless = true,
                                                        .onBytesDelta = [&](std::int64_t) {
                                                            (void)::write(ready[1], "x", 1);
                                                            ::pause();  // killed here, half-way
                                                        }});
        } catch (...) {
        }
        ::_exit(0);
    }
    char signal = 0;
    // Blocks until the child has reported its first chunk. The child then sleeps inside that
    // callback, so the signal finds a copy that has begun and cannot finish.
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // Confirms that the child died from the signal. A normal exit would mean the copy had ended by
    // itself, and a missing destination would then prove nothing about a kill.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
}

// The volume is what is full: it is named (not the folder being written, which bears the source
// folder's name), with the bytes the file needed and those free once its partial copy is gone.
TEST_F(BufferedFileCopierTest, OutOfSpaceNamesTheDestinationVolumeWithItsFigures)
{
    std::string whyNot;
    // On failure the result is empty and whyNot holds the reason, for example when the process may
    // not mount; the test then reports that it cannot run here.
    auto volume = testing::ScratchVolume::tmpfs(folder / "small", MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // A folder below the mount point makes the destination's parent differ from the volume's root,
    // so an error naming the wrong one of the two is caught.
    fs::create_directories(volume->path() / "many");
    const struct {
        // Each size exceeds the 1 MiB volume; 4 MiB runs out in the single buffer and 24 MiB in
        // the pipeline.
        std::int64_t size;
        bool verify;
    } cases[] = {{4 * MiB, false}, {4 * MiB, true}, {24 * MiB, false}, {24 * MiB, true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(std::to_string(item.size) + (item.verify ? " bytes, verified" : " bytes"));
        const auto source = folder / "src.bin";
        testing::writePatternFile(source, item.size);
        const auto destination = volume->path() / "many" / "dst.bin";
        TransferControlHandle control(item.verify);
        // The source lies outside the tmpfs, so the clone that is allowed cannot succeed; its
        // failure must not hide the lack of space met afterwards.
        const auto error = errorOf([&] { copy(source, destination, control, {.allowInstantClone = true}); });
        // Must be an ASSERT, because the next line dereferences the error as this type.
        ASSERT_TRUE(error && error->is<QuorvexError::InsufficientDiskSpace>());
        const auto& space = *error->as<QuorvexError::InsufficientDiskSpace>();
        EXPECT_EQ(space.path, volume->path().string());
        EXPECT_EQ(space.requiredBytes, item.size);
        // A volume still holding the partial copy would have almost nothing free. More than 524288
        // bytes shows that the space was measured after the copy was removed; the upper limit is
        // the volume's own size.
        EXPECT_GT(space.availableBytes, MiB / 2);
        EXPECT_LE(space.availableBytes, MiB);
        EXPECT_FALSE(fs::exists(destination));
    }
    volume.reset();
}

// Needs a volume that can share blocks between files, so it makes one in an image file, trying
// btrfs first and then xfs. Source and copy both live on it, since a clone cannot cross file
// systems. The three blocks run in order: the second needs the copy made by the first and removes
// it for the third.
TEST_F(BufferedFileCopierTest, ClonesOnACopyOnWriteVolumeUnlessVerifying)
{
    std::string whyNot;
    auto volume = testing::ScratchVolume::loopImage(folder.path(), "btrfs", 160 * MiB, whyNot);
    if (!volume) volume = testing::ScratchVolume::loopImage(folder.path(), "xfs", 320 * MiB, whyNot);
    if (!volume) QUORVEX_CANNOT_RUN_HERE(std::string("no copy-on-write volume to test on: ") + whyNot);
    const auto source = volume->path() / "source.bin";
    // A mode the umask would trim: a clone keeps it whole.
    const auto sourceHex = testing::writePatternFile(source, 20 * MiB, 5, 0666);
    const auto destination = volume->path() / "copy.bin";
    {
        SCOPED_TRACE("cloned");
        TransferControlHandle control(false);
        int deltas = 0;
        const auto result = copy(source, destination, control,
                                 {.allowInstantClone = true, .onBytesDelta = [&](std::int64_t) { ++deltas; }});
        EXPECT_EQ(result, (SingleFileCopyResult{20 * MiB, true, false, std::nullopt, sourceIdentity(source)}));
        // A clone has no chunks, so the full 20 MiB must arrive in a single report for progress
        // totals to come out right.
        EXPECT_EQ(deltas, 1);
        EXPECT_EQ(delivered, 20 * MiB);
        // Includes the mode: 0666 created under the umask 022 would end as 0644 and fail here
        // unless the mode is set afterwards.
        expectSameFile(source, destination, sourceHex);
    }
    {
        SCOPED_TRACE("an existing destination is never cloned over");
        TransferControlHandle control(false);
        EXPECT_THROW(copy(source, destination, control, {.allowInstantClone = true}), DestinationTakenError);
        // The old copy must survive the refused clone, so the clean-up after that failure may not
        // delete what stood at the name.
        EXPECT_EQ(testing::sha256HexOfFile(destination), sourceHex);
        fs::remove(destination);
    }
    {
        SCOPED_TRACE("verification on: streamed and verified");
        TransferControlHandle control(true);
        const auto result = copy(source, destination, control, {.allowInstantClone = true});
        // The clone was allowed and possible, yet the result must say streamed and verified, with
        // the source's hash.
        EXPECT_EQ(result, (SingleFileCopyResult{20 * MiB, false, true, sourceHex, sourceIdentity(source)}));
        fs::remove(destination);
    }
    volume.reset();
}

// Uses a test provider to mark a local file as a placeholder. The test keeps its own shared
// pointer, so it can change the provider's answers and read its counters between copies.
TEST_F(BufferedFileCopierTest, CloudPlaceholderIsBroughtInFirst)
{
    const auto source = folder / "cloud.bin";
    const auto sourceHex = testing::writePatternFile(source, 70000);
    const auto destination = folder / "copy.bin";
    auto provider = std::make_shared<TestCloudProvider>();
    CloudFiles::ScopedProvider installed(provider);
    {
        SCOPED_TRACE("arrives once asked for");
        provider->makeDataless(source, 1);
        int waits = 0;
        TransferControlHandle control(false);
        copy(source, destination, control, {.knownNotDataless = false, .onWaitingForCloud = [&] { ++waits; }});
        EXPECT_EQ(waits, 1);
        // Exactly one request, and for the source: asking twice, or for another path, would show
        // in this list.
        EXPECT_EQ(provider->downloadRequests(), std::vector<fs::path>{source});
        expectSameFile(source, destination, sourceHex);
        fs::remove(destination);
    }
    {
        SCOPED_TRACE("the download fails");
        provider->makeDataless(source);
        // An error from the url domain with code -1009 must reach the caller as networkOffline,
        // together with the source's path.
        provider->setErrors(source, {CloudError(std::string(CloudErrorDomains::url), -1009), std::nullopt});
        TransferControlHandle control(false);
        EXPECT_EQ(errorOf([&] { copy(source, destination, control, {.knownNotDataless = false}); }),
                  QuorvexError::cloudFileUnavailable(source.string(), CloudUnavailableReason::networkOffline));
        EXPECT_FALSE(fs::exists(destination));
    }
    {
        SCOPED_TRACE("known to be local: the provider is not asked");
        // Nothing since the block above has cleared the failing state, so a copier that asked
        // anyway would raise this count and could fail. The count is compared before and after
        // because the earlier copies have already raised it.
        const int looksBefore = provider->looks(source);
        TransferControlHandle control(false);
        copy(source, destination, control, {.knownNotDataless = true});
        EXPECT_EQ(provider->looks(source), looksBefore);
    }
}

// Many workers share one copier and one handle, each with its own files and buffer.
TEST_F(BufferedFileCopierTest, ManyWorkersCopyAtOnce)
{
    const auto small = folder / "small.bin";
    const auto large = folder / "large.bin";
    // MiB + 17 takes the single buffer and 17 MiB the pipeline, so both run side by side.
    // Different seeds make a mix-up between the two files visible in the hashes.
    const auto smallHex = testing::writePatternFile(small, MiB + 17, 11);
    const auto largeHex = testing::writePatternFile(large, 17 * MiB, 12);
    TransferControlHandle control(true);
    // Const and shared by all the threads, so the copier may keep no state of one copy in itself.
    const BufferedFileCopier copier;
    std::atomic<std::int64_t> total = 0;
    std::atomic<int> failures = 0;
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 8; ++worker) {
        // The worker's number is captured by value, because the loop changes it while the threads
        // start. The rest is shared by reference and stays alive until the joins below.
        workers.emplace_back([&, worker] {
            // Each thread needs its own buffer; two copies filling one would mix their bytes.
            ReusableIOBuffer buffer(262144);
            try {
                for (const auto& [from, hex] : {std::pair{small, smallHex}, std::pair{large, largeHex}}) {
                    const auto to = folder / ("w" + std::to_string(worker) + "-" + from.filename().string());
                    const auto result = copier.copyRegularFile({
                        .source = from,
                        .destination = to,
                        .control = control,
                        .allowInstantClone = worker % 2 == 0,
                        .speedProfile = TransferSpeedProfile::turbo,
                        .knownNotDataless = true,
                        .reusableBuffer = &buffer,
                        .onBytesDelta = [&](std::int64_t count) { total += count; },
                    });
                    if (result.sha256Hex != hex) ++failures;
                }
            } catch (...) {
                // An exception that left a thread's function would end the whole process, so it is
                // counted and reported after the joins.
                ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    // Each worker copies 1048593 + 17825792 = 18874385 bytes, which makes 150995080 for the eight.
    // A chunk reported twice or missed by any worker changes the sum.
    EXPECT_EQ(total.load(), 8 * (MiB + 17 + 17 * MiB));
    for (int worker = 0; worker < 8; ++worker) {
        EXPECT_EQ(testing::sha256HexOfFile(folder / ("w" + std::to_string(worker) + "-small.bin")), smallHex);
        EXPECT_EQ(testing::sha256HexOfFile(folder / ("w" + std::to_string(worker) + "-large.bin")), largeHex);
    }
}

// Checks the hash function by itself: the chunk size must not affect the digest, and cancelling
// must end it with an error, not a partial hash.
TEST_F(BufferedFileCopierTest, ComputeFileSHA256HonoursCancel)
{
    const auto file = folder / "file.bin";
    // The three extra bytes leave a short last read: with chunks of 4096 there are 2304 full ones
    // and then 3 bytes.
    const auto hex = testing::writePatternFile(file, 9 * MiB + 3);
    TransferControlHandle control(false);
    for (const std::int64_t chunk : {std::int64_t{4096}, BufferedFileCopier::defaultChunkSize})
        EXPECT_EQ(ChecksumService::hexString(BufferedFileCopier::computeFileSHA256(file, control, chunk)), hex);
    control.cancel();
    EXPECT_THROW((void)BufferedFileCopier::computeFileSHA256(file, control), CancellationError);
    // The handle is still cancelled here, yet the missing file is what gets reported, so the file
    // has to be opened before cancellation is checked.
    EXPECT_EQ(errorOf([&] { (void)BufferedFileCopier::computeFileSHA256(folder / "missing.bin", control); }),
              QuorvexError::underlyingFailure("No such file or directory (missing.bin)"));
}

}  // namespace
}  // namespace quorvex
