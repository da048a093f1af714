/*
 * Runs the checksum inspector's QML view in a real window and checks what a user sees and can
 * reach: the progress bar, digests, verdict, notices, focus order and window height. Most tests
 * open a model, hand it to show and find items below the panel's root by their object names. State
 * is driven from both sides, by keys and button signals in the view and by setters on the model,
 * and each side is then compared with the other. Where the computing state matters, a
 * ToolWorkQueue keeps it in place until runAll. The tests with an "en" and "ar" loop cover both
 * layout directions.
 */
#include "app/controls/ColorPalette.hpp"
#include "app/platform/ViewFiles.hpp"
#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "app/tools/ToolWindowControllers.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/TestVolumes.hpp"
#include "tests/support/app/ChecksumTestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/ToolWorkQueue.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quorvex {
namespace {

using testing::FakeGeneralPasteboard;
using testing::itemBelow;
using testing::shown;
using testing::ToolWorkQueue;
using testing::ViewHarness;

class ChecksumInspectorViewTests : public ::testing::Test, public testing::ChecksumSetup {
protected:
    // Waits for the pool before the harness and the setup go, so no computation is still reading
    // from the test's folder when they are destroyed.
    ~ChecksumInspectorViewTests() override { QThreadPool::globalInstance()->waitForDone(); }

    // The view works on the caller's model, which therefore has to outlive the returned panel. The
    // tests declare the model first, so the panel is destroyed before it. The width is fixed at
    // 500 and no height is asked for.
    std::unique_ptr<PanelHost> show(ChecksumViewModel& model)
    {
        PanelOptions options;
        options.width = 500;
        return harness.show(ViewFiles::url(QStringLiteral("ChecksumInspectorView.qml")), &model, options);
    }

    ViewHarness harness;
};

TEST_F(ChecksumInspectorViewTests, ShowsTheBarWhileComputingThenTheDigestsAndTheVerdict)
{
    testing::writeFile(folder / "ubuntu-24.04-desktop-amd64-with-a-rather-long-name.iso", "image bytes");
    // The expected digests come from the service itself. What is checked here is that the view
    // shows them unchanged, not that the hashing is right.
    ChecksumService direct{SecurityBookmarkManager(container)};
    const auto digests = direct.computeChecksums(folder / "ubuntu-24.04-desktop-amd64-with-a-rather-long-name.iso");

    for (const std::string language : {"en", "ar"}) {
        // The language is set before the model and the panel are made, so both are built with it
        // from the start.
        texts.use(language);
        ToolWorkQueue work;
        auto model = open(folder / "ubuntu-24.04-desktop-amd64-with-a-rather-long-name.iso", "", work.executor());
        auto panel = show(*model);
        auto* root = panel->rootItem();

        // Computing: the header without a size and the bar, no button anywhere.
        EXPECT_TRUE(shown(root, "progressBlock"));
        EXPECT_FALSE(shown(root, "fileSizeLabel"));
        EXPECT_FALSE(shown(root, "resultBlock"));
        EXPECT_FALSE(shown(root, "errorLabel"));
        ViewHarness::saveScreenshot(*panel->window(), "checksum-calculating-" + language);

        work.runAll();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isCalculating(); }));
        EXPECT_FALSE(shown(root, "progressBlock"));
        EXPECT_TRUE(shown(root, "resultBlock"));
        EXPECT_TRUE(shown(root, "fileSizeLabel"));
        EXPECT_EQ(itemBelow(root, "sha256Text")->property("text").toString().toStdString(), *digests.sha256);
        EXPECT_EQ(itemBelow(root, "md5Text")->property("text").toString().toStdString(), *digests.md5);
        // The window grows with its content instead of clipping it.
        EXPECT_GE(panel->window()->height(), qCeil(root->implicitHeight()));

        // The field has the focus; what is typed there decides the verdict at once.
        auto* field = itemBelow(root, "verifyField");
        // Key clicks go to the window and from there to the item with the focus, so typing before
        // the field has it would lose the letters.
        ASSERT_TRUE(testing::processEventsUntil([&] { return field->hasActiveFocus(); }));
        EXPECT_FALSE(shown(root, "verdictInvalid"));
        for (const char key : std::string("abc")) QTest::keyClick(panel->window(), key);
        EXPECT_EQ(model->expectedHashInput(), "abc");
        EXPECT_TRUE(shown(root, "verdictInvalid"));
        // The other direction: the keys above went from the field to the model, while this write
        // has to come back as the field's text.
        model->setExpectedHashInput(*digests.md5);
        EXPECT_EQ(field->property("text").toString().toStdString(), *digests.md5);
        EXPECT_TRUE(shown(root, "verdictMatch"));
        // The search starts at the match badge, so the text is taken from that badge and not from
        // another verdict's.
        auto* verdict = itemBelow(itemBelow(root, "verdictMatch"), "verdictText");
        EXPECT_EQ(verdict->property("text").toString(), model->t(QStringLiteral("checksum.status.match")) + " (MD5)");
        // One character off turns the badge red.
        auto changed = testing::upper(*digests.sha256);
        // The digest is in upper case here, so the replacement is too: an "A" becomes "B" and
        // anything else becomes "A". It remains 64 hex digits and thus a mismatch, not an invalid
        // format.
        changed[0] = changed[0] == 'A' ? 'B' : 'A';
        model->setExpectedHashInput(changed);
        EXPECT_TRUE(shown(root, "verdictMismatch"));
        EXPECT_FALSE(shown(root, "verdictMatch"));
        model->setExpectedHashInput(testing::upper(*digests.sha256));
        EXPECT_TRUE(shown(root, "verdictMatch"));

        // Copying confirms in green at the end of the bottom bar.
        QMetaObject::invokeMethod(itemBelow(root, "sha256CopyButton"), "clicked");
        EXPECT_EQ(pasteboard->text(), digests.sha256);
        EXPECT_TRUE(shown(root, "statusNotice"));
        EXPECT_EQ(itemBelow(root, "statusNotice")->property("color").value<QColor>().rgba(),
                  ColorPalette().success().rgba());

        // Right to left: the tile stands right of the title.
        const auto tileX = itemBelow(root, "checksumTile")->mapToScene({0, 0}).x();
        const auto titleX = itemBelow(root, "fileNameLabel")->mapToScene({0, 0}).x();
        EXPECT_EQ(tileX > titleX, language == "ar") << language;
        ViewHarness::saveScreenshot(*panel->window(), "checksum-result-" + language);
    }
}

// The same folder is seen through two paths: data stays writable, while readonly is a bind mount
// of it that refuses writes. The model is opened through the second path, so reading works and
// saving beside the file fails. The failure must go to the notice and not to errorMessage, which
// would stand for a failed computation.
TEST_F(ChecksumInspectorViewTests, AManifestThatCannotBeSavedLeavesTheDigestsBesideARedNotice)
{
    testing::writeFile(folder / "data/disk.iso", "the installer");
    std::string whyNot;
    auto readOnly = testing::BindMount::make(folder / "data", folder / "readonly", whyNot);
    // whyNot tells why the mount could not be made. The test has to end here in that case, because
    // the next line uses the mount.
    if (!readOnly) QUORVEX_CANNOT_RUN_HERE(whyNot);
    // Linux ignores the read-only flag while a bind mount is being created, so it takes a second
    // call that remounts it. This changes the mount point alone; the folder behind it can still be
    // written.
    if (::mount(nullptr, readOnly->path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        QUORVEX_CANNOT_RUN_HERE(std::string("cannot make the bind mount read-only: ") + std::strerror(errno));

    for (const std::string language : {"en", "ar"}) {
        texts.use(language);
        auto model = open(readOnly->path() / "disk.iso");
        auto panel = show(*model);
        auto* root = panel->rootItem();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isCalculating(); }));

        QMetaObject::invokeMethod(itemBelow(root, "saveButton"), "clicked");
        // Looked up through the writable path, which would show a manifest that had slipped past
        // the mount.
        EXPECT_FALSE(std::filesystem::exists(folder / "data/disk.iso.sha256"));
        ASSERT_TRUE(model->statusNotice().has_value());
        EXPECT_TRUE(model->statusNoticeIsError());
        // The pack's words for the folder, not the system's English sentence.
        EXPECT_EQ(*model->statusNotice(),
                  model->t(LocalizationKey::errorReadOnlyVolume, {FormatArgument(std::string("readonly"))}));
        // "Read-only" with a capital begins the system's own text for this error. The search minds
        // the case, so a translated sentence may still contain "read-only".
        EXPECT_EQ(model->statusNotice()->find("Read-only"), std::string::npos) << *model->statusNotice();
        EXPECT_FALSE(model->errorMessage().has_value()) << "the digests are still right";
        EXPECT_TRUE(shown(root, "resultBlock"));
        EXPECT_TRUE(shown(root, "sha256Row"));
        EXPECT_TRUE(shown(root, "saveButton"));
        EXPECT_FALSE(shown(root, "errorLabel"));
        EXPECT_EQ(itemBelow(root, "statusNotice")->property("color").value<QColor>().rgba(),
                  ColorPalette().danger().rgba());
        ViewHarness::saveScreenshot(*panel->window(), "checksum-manifest-failed-" + language);
        // Once drawn, the long reason wraps beside the button: nothing is pushed out of the window, either way round.
        for (const char* name : {"saveButton", "statusNotice", "sha256CopyButton", "md5CopyButton", "verifyField"}) {
            const auto* item = itemBelow(root, name);
            // Mapped to the scene to compare with the window's edges. Both sides are checked,
            // because a row that is too long runs out on the right in English but on the left when
            // mirrored.
            const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_GE(rect.left(), 0) << name << " " << language;
            EXPECT_LE(rect.right(), panel->window()->width()) << name << " " << language;
        }

        // The next copy replaces the failure with its confirmation.
        QMetaObject::invokeMethod(itemBelow(root, "md5CopyButton"), "clicked");
        EXPECT_FALSE(model->statusNoticeIsError());
        EXPECT_EQ(model->statusNotice(),
                  model->t(LocalizationKey::checksumCopiedFeedback, {FormatArgument(std::string("MD5"))}));
    }
}

TEST_F(ChecksumInspectorViewTests, AGigabyteFileMovesTheBarWhileTheWindowAnswers)
{
    const auto file = folder / "disk.img";
    {
        // The stream creates an empty file and closes it at the end of this block, before the file
        // is resized.
        std::ofstream create(file);
    }
    // Sparse: a gigabyte to read without a gigabyte on the disk.
    std::filesystem::resize_file(file, std::uintmax_t(1) << 30);
    auto model = open(file);
    auto panel = show(*model);
    auto* root = panel->rootItem();
    auto* bar = itemBelow(root, "progressBar");
    ASSERT_NE(bar, nullptr);

    // Each turn of the event loop is the window answering; the bar shows where the reading is.
    std::vector<double> seen;
    bool screenshotTaken = false;
    while (model->isCalculating()) {
        // Handles what is pending, for 20 ms at most, and returns, so the bar is read again and
        // again while the computation goes on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const double value = bar->property("value").toDouble();
        // The events just handled may have ended the computation, so its state is asked again.
        // Leaving out 0, 1 and repeats means that seen holds just the distinct steps in between.
        if (model->isCalculating() && value > 0 && value < 1 && (seen.empty() || seen.back() != value)) {
            EXPECT_EQ(value, model->progress());
            seen.push_back(value);
            if (!screenshotTaken && value > 0.3) {
                ViewHarness::saveScreenshot(*panel->window(), "checksum-progress-en");
                screenshotTaken = true;
            }
        }
    }
    // A low bound, as the number of steps caught depends on how fast the file is read and how
    // often this loop comes round.
    EXPECT_GE(seen.size(), 3u) << "the bar moved in steps while the file was read";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_TRUE(model->result().has_value());
    EXPECT_EQ(model->result()->fileSize, std::int64_t(1) << 30);
    // The hole in a sparse file reads as zero bytes, so the content is the same on each run and
    // its digests can be written down. This also spares the test a second reading of the gigabyte.
    EXPECT_EQ(model->result()->sha256, "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14");
    EXPECT_EQ(model->result()->md5, "cd573cfaace07e7949bc0c46028904ff");
    // 2^30 is 1,073,741,824 bytes, which in units of a thousand gives 1.07 GB.
    EXPECT_EQ(itemBelow(root, "fileSizeLabel")->property("text").toString(), "1.07 GB");
}

TEST_F(ChecksumInspectorViewTests, TheKeyboardGoesFromTheFieldInReadingOrder)
{
    testing::writeFile(folder / "disk.iso", "the installer");
    auto model = open(folder / "disk.iso");
    auto panel = show(*model);
    auto* window = panel->window();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isCalculating(); }));
    // Handles pending events first, so that a focus change caused by the last key has arrived.
    // With no focused item it gives an empty name, which fails the comparison instead of crashing.
    const auto focused = [&] {
        QCoreApplication::processEvents();
        return window->activeFocusItem() != nullptr ? window->activeFocusItem()->objectName() : QString();
    };
    ASSERT_TRUE(testing::processEventsUntil([&] { return focused() == "verifyField"; }));
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), "pasteButton");
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), "saveButton");
    QTest::keyClick(window, Qt::Key_Return);
    // The file is looked for right after the key, so saving has to be complete when the key click
    // returns.
    EXPECT_TRUE(std::filesystem::exists(folder / "disk.iso.sha256")) << "Return pressed the focused button";
    // Saving has put up a notice in the meantime. The focus must still be on the save button, or
    // this Tab would not lead to the first copy button.
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), "sha256CopyButton");
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(pasteboard->text(), model->result()->sha256) << "Space pressed it";
    QTest::keyClick(window, Qt::Key_Tab);
    EXPECT_EQ(focused(), "md5CopyButton");
}

TEST_F(ChecksumInspectorViewTests, ThePanelTakesTheHeightOfWhatItShows)
{
    testing::writeFile(folder / "disk.iso", "the installer");
    ToolWindowControllers windows(PanelHost::factory(harness.engine()));
    ToolWorkQueue work;
    auto owned = open(folder / "disk.iso", "", work.executor());
    // The window takes over the model in presentChecksum and leaves owned empty, so this pointer
    // is kept for the checks that follow.
    auto* model = owned.get();
    windows.presentChecksum(std::move(owned));
    auto* panel = dynamic_cast<PanelHost*>(windows.checksum.panel());
    ASSERT_NE(panel, nullptr);
    // The height is measured once the window is on the screen, so that the comparison below starts
    // from a shown window.
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel->window()->isExposed(); }));
    const int computing = panel->window()->height();
    EXPECT_EQ(panel->window()->width(), 500);

    work.runAll();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !model->isCalculating(); }));
    auto* view = itemBelow(panel->rootItem(), "checksumInspectorView");
    ASSERT_NE(view, nullptr);
    // The window follows its content through the event loop, so the new height may come a little
    // after the result.
    ASSERT_TRUE(testing::processEventsUntil([&] { return panel->window()->height() > computing; }));
    // implicitHeight can be a fraction while a window has whole points, so it is rounded up:
    // rounding down would cut off the last line of pixels.
    EXPECT_EQ(panel->window()->height(), qCeil(view->implicitHeight())) << "nothing of the result is cut off";
}

TEST_F(ChecksumInspectorViewTests, EverySymbolOfTheViewIsInTheIconTable)
{
    const auto names = testing::symbolNamesInView(QStringLiteral("ChecksumInspectorView.qml"), QStringLiteral("tools"));
    // Guards the loop below, which would pass without checking anything if the search through the
    // QML file found no names.
    EXPECT_GE(names.size(), 7);
    for (const auto& name : names)
        EXPECT_TRUE(SymbolIcons::themeIconName(name.toStdString()).has_value()) << name.toStdString();
}

}  // namespace
}  // namespace quorvex
