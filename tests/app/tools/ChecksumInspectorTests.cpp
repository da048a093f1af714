/*
 * Checks the checksum inspector's model without a view: how it turns a file into two digests,
 * compares them with the hash in its field, and works with the clipboard and the disk. A test
 * writes a file, opens a model on it and takes one of two paths. With a ToolWorkQueue the
 * computation is held back until runAll, so the model can be examined before its result exists;
 * without one, finish waits for the computation to end. Expected digests come from digestOf, so
 * the service is not measured against itself.
 */
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChecksumTestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"

#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using testing::FakeGeneralPasteboard;
using testing::ToolWorkQueue;
using testing::upper;

// The file's digest computed here, independently of the service.
std::string digestOf(const std::filesystem::path& file, QCryptographicHash::Algorithm algorithm)
{
    QFile input(QString::fromStdString(file.string()));
    // A file that can't be opened gives an empty string, which then fails the comparison with a
    // real digest instead of stopping the test.
    if (!input.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(algorithm);
    hash.addData(&input);
    return hash.result().toHex().toStdString();
}

class ChecksumInspectorModelTests : public ::testing::Test, public testing::ChecksumSetup {
protected:
    // Small chunks, so that a small file still reports its progress several times.
    ChecksumInspectorModelTests() : ChecksumSetup(65536) {}
    // Runs before the members and bases are destroyed, so whatever a test left in the global
    // thread pool has ended while the setup's folder and services still exist.
    ~ChecksumInspectorModelTests() override { QThreadPool::globalInstance()->waitForDone(); }

    // Handles events until the model reports that it has stopped calculating. That covers a failed
    // computation too, so callers check the result or the error themselves.
    static void finish(const ChecksumViewModel& model)
    {
        EXPECT_TRUE(testing::processEventsUntil([&] { return !model.isCalculating(); }));
    }
};

TEST_F(ChecksumInspectorModelTests, MatchStateFollowsTheFieldAndTheResult)
{
    testing::writeFile(folder / "disk.iso", "a disk image of the installer\n");
    const auto sha = digestOf(folder / "disk.iso", QCryptographicHash::Sha256);
    const auto md5 = digestOf(folder / "disk.iso", QCryptographicHash::Md5);
    ToolWorkQueue work;
    auto model = open(folder / "disk.iso", sha, work.executor());
    // Until the digests exist, a well-formed hash has nothing to be compared with.
    EXPECT_TRUE(model->isCalculating());
    EXPECT_EQ(model->matchState(), ChecksumMatchState::empty());
    work.runAll();
    finish(*model);
    EXPECT_EQ(model->matchState(), ChecksumMatchState::matched(ChecksumAlgorithm::sha256));

    using S = ChecksumMatchState;
    using A = ChecksumAlgorithm;
    auto wrongSha = sha;
    // Changing the last digit to another hex digit keeps the length at 64, so the input stays a
    // well-formed SHA-256 and gives a mismatch instead of a format error.
    wrongSha.back() = wrongSha.back() == '0' ? '1' : '0';
    const std::string wrongMD5(32, '0');
    struct Case {
        std::string input;
        ChecksumMatchState expected;
    };
    // The length picks the algorithm: 64 hex digits are compared as SHA-256, 32 as MD5, while 63
    // or 65 are no hash at all. Letter case, quotes, brackets and closing punctuation around the
    // hash don't matter. A label is passed over when a space separates it, but glued on, as in
    // "sha256:" and the digest, it spoils the format.
    const std::vector<Case> cases{
        {"", S::empty()},
        {" \n\t ", S::empty()},
        {"checksum", S::invalidFormat()},
        {sha.substr(0, 63), S::invalidFormat()},
        {sha + "0", S::invalidFormat()},
        {upper(sha), S::matched(A::sha256)},
        {md5, S::matched(A::md5)},
        {upper(md5), S::matched(A::md5)},
        {wrongSha, S::mismatched(A::sha256)},
        {"\"" + sha + "\"", S::matched(A::sha256)},
        {"(" + sha + ");", S::matched(A::sha256)},
        {sha + ":", S::matched(A::sha256)},
        {"SHA-256: " + sha, S::matched(A::sha256)},
        {"sha256:" + sha, S::invalidFormat()},
        {sha + "  disk.iso", S::matched(A::sha256)},
        // The first hash in the field decides, even when the right one follows.
        {wrongMD5 + "\n" + sha, S::mismatched(A::md5)},
    };
    // One model takes all the inputs in turn, so each write also has to replace the verdict left
    // by the case before it.
    for (const auto& c : cases) {
        model->setExpectedHashInput(c.input);
        EXPECT_EQ(model->matchState(), c.expected) << c.input;
    }

    // The view reads the same state by name, with the algorithm it compared.
    model->setExpectedHashInput(wrongMD5);
    EXPECT_EQ(model->property("matchState").toString(), "mismatched");
    EXPECT_EQ(model->property("matchAlgorithmName").toString(), "MD5");
    // The spy starts after wrongMD5 has been written once, so it counts just the second write of
    // the same text.
    QSignalSpy changes(model.get(), &ChecksumViewModel::matchStateChanged);
    model->setExpectedHashInput(wrongMD5);
    EXPECT_EQ(changes.count(), 1) << "a write publishes, also when nothing changed";
}

TEST_F(ChecksumInspectorModelTests, PublishesEveryProgressReportThenBothDigests)
{
    const auto file = folder / "video.mov";
    // Ten full chunks of 65536 bytes and one byte more make 655361 bytes. Reading them takes
    // eleven chunks, and the size text counts in thousands: 655 KB.
    testing::writeFile(file, std::string(10 * 65536 + 1, 'q'));
    auto model = open(file);
    std::vector<double> reported;
    QObject::connect(model.get(), &ChecksumViewModel::progressChanged, [&] { reported.push_back(model->progress()); });
    finish(*model);

    ASSERT_TRUE(model->result().has_value());
    EXPECT_EQ(model->result()->sha256, digestOf(file, QCryptographicHash::Sha256));
    EXPECT_EQ(model->result()->md5, digestOf(file, QCryptographicHash::Md5));
    EXPECT_EQ(model->property("fileSizeText").toString(), "655 KB");
    EXPECT_EQ(model->progress(), 1.0);
    EXPECT_FALSE(model->errorMessage().has_value());
    // A lower bound, since a report beyond the one for each chunk does no harm. The sort check
    // likewise accepts two equal values in a row, but no step backwards.
    EXPECT_GE(reported.size(), 11u) << "one report per chunk read";
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), 1.0);
}

TEST_F(ChecksumInspectorModelTests, AFileThatCannotBeReadGivesTheReasonAndNoDigests)
{
    std::filesystem::create_directories(folder / "Reports");
    struct Case {
        std::filesystem::path path;
        std::string message;
    };
    // Two ways to fail: a path that exists but is a folder, and one where nothing was created.
    // Each has its own message, with the name alone and not the whole path.
    const std::vector<Case> cases{
        {folder / "Reports", "Checksums apply to files, not folders (Reports)."},
        {folder / "gone.bin", "\u201Cgone.bin\u201D can\u2019t be found."},
    };
    for (const auto& c : cases) {
        auto model = open(c.path, "");
        finish(*model);
        EXPECT_EQ(model->errorMessage(), c.message) << c.path;
        EXPECT_FALSE(model->result().has_value()) << c.path;
        // Nothing to save: the button is not even shown, and a call does nothing.
        model->saveSHA256Manifest();
        EXPECT_FALSE(model->statusNotice().has_value()) << c.path;
    }
}

TEST_F(ChecksumInspectorModelTests, CopiesAndPastesThroughTheClipboard)
{
    testing::writeFile(folder / "disk.iso", "contents");
    const auto sha = digestOf(folder / "disk.iso", QCryptographicHash::Sha256);
    const auto md5 = digestOf(folder / "disk.iso", QCryptographicHash::Md5);
    // Starting from "typed" instead of an empty field lets the test tell an untouched field from
    // one that the paste has cleared.
    auto model = open(folder / "disk.iso", "typed");
    finish(*model);

    // A clipboard without text (an image, say) changes nothing.
    model->pasteExpectedFromClipboard();
    EXPECT_EQ(model->expectedHashInput(), "typed");
    EXPECT_FALSE(model->statusNotice().has_value());

    model->copyHash(sha, ChecksumAlgorithm::sha256);
    EXPECT_EQ(pasteboard->text(), sha);
    EXPECT_EQ(model->statusNotice(), "SHA-256 checksum copied");
    // Called by name with two strings, the way QML reaches it, so the algorithm arrives as "md5"
    // and not as the enum. If no such method could be found, the clipboard would still hold the
    // SHA-256 and the next check would fail.
    QMetaObject::invokeMethod(model.get(), "copyHash", Q_ARG(QString, QString::fromStdString(md5)),
                              Q_ARG(QString, QStringLiteral("md5")));
    EXPECT_EQ(pasteboard->text(), md5) << "the earlier digest is replaced";
    EXPECT_EQ(model->statusNotice(), "MD5 checksum copied");
    EXPECT_FALSE(model->statusNoticeIsError());

    // A whole manifest line goes into the field; the verdict picks the hash out of it.
    pasteboard->setText("  " + md5 + "  disk.iso\n");
    model->pasteExpectedFromClipboard();
    // Pasting trims the spaces in front and the newline at the end but keeps the two spaces inside
    // the line.
    EXPECT_EQ(model->expectedHashInput(), md5 + "  disk.iso");
    EXPECT_EQ(model->matchState(), ChecksumMatchState::matched(ChecksumAlgorithm::md5));
}

TEST_F(ChecksumInspectorModelTests, SavesTheManifestBesideTheFile)
{
    testing::writeFile(folder / "disk.iso", "the installer");
    const auto sha = digestOf(folder / "disk.iso", QCryptographicHash::Sha256);
    // The queue holds the computation back, so the first save meets a model that has no digest
    // yet.
    ToolWorkQueue work;
    auto model = open(folder / "disk.iso", "", work.executor());
    model->saveSHA256Manifest();
    EXPECT_FALSE(std::filesystem::exists(folder / "disk.iso.sha256")) << "no result yet, nothing written";
    EXPECT_FALSE(model->statusNotice().has_value());

    work.runAll();
    finish(*model);
    model->saveSHA256Manifest();
    // The line has the form sha256sum reads: digest, two spaces, file name, newline. The name
    // stands without its folder, so the pair can be moved together and still be checked.
    EXPECT_EQ(testing::readFile(folder / "disk.iso.sha256"), sha + "  disk.iso\n");
    EXPECT_EQ(model->statusNotice(), "Saved \u201Cdisk.iso.sha256\u201D");
    EXPECT_FALSE(model->statusNoticeIsError());
}

TEST_F(ChecksumInspectorModelTests, AModelGoneBeforeItsResultTakesNothing)
{
    testing::writeFile(folder / "disk.iso", "contents");
    ToolWorkQueue work;
    auto model = open(folder / "disk.iso", "", work.executor());
    // A QPointer becomes null when its object is destroyed. It would stay set if the waiting work
    // still kept the model alive after the reset.
    QPointer<ChecksumViewModel> watched(model.get());
    model.reset();
    // The computation still runs to its end; its reports find no model.
    work.runAll();
    // Delivers whatever the finished work has posted to this thread, which is where a report to
    // the destroyed model would show.
    QCoreApplication::processEvents();
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
}  // namespace quorvex
