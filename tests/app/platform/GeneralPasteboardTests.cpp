/*
 * Checks that text and file lists put on the clipboard read back unchanged, that the change count
 * rises with each change, and that files are offered in several MIME forms with the right cut or
 * copy flag. The first tests use the clipboard of the test process itself. The later ones run the
 * test program again as separate owner and reader processes on an Xvfb display, because on X11 the
 * process that owns a selection serves its contents. There the owner reports through its output
 * file that it holds the clipboard, and only then is the reader started.
 */
#include "app/platform/GeneralPasteboard.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

TEST(GeneralPasteboardTests, TextAndFilesRoundTripAndEachChangeCounts)
{
    QtGeneralPasteboard pasteboard;
    const auto start = pasteboard.changeCount();
    pasteboard.setText("/a/b c/\xC3\xA9.txt");
    // The count is noted before each write and awaited through the event loop, since the change
    // may be reported only while events are processed.
    ASSERT_TRUE(testing::processEventsUntil([&] { return pasteboard.changeCount() > start; }));
    EXPECT_EQ(pasteboard.text(), "/a/b c/\xC3\xA9.txt");
    // Text that looks like a path is still text; it must not be read back as a file.
    EXPECT_TRUE(pasteboard.files().empty());

    // The lone byte E9 is not valid UTF-8, so this name survives only if paths travel as raw
    // bytes. The space, # and % would be misread in a URI unless they are escaped.
    const std::vector<std::filesystem::path> files{"/tmp/a b.txt", "/tmp/caf\xE9", "/tmp/#1%"};
    const auto beforeFiles = pasteboard.changeCount();
    pasteboard.setFiles(files);
    ASSERT_TRUE(testing::processEventsUntil([&] { return pasteboard.changeCount() > beforeFiles; }));
    EXPECT_EQ(pasteboard.files(), files);
    const auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Escaped byte by byte: the space becomes %20, E9 becomes %E9, # becomes %23 and % becomes
    // %25. Each URI, the last one too, ends in CRLF.
    EXPECT_EQ(data->data("text/uri-list"),
              QByteArray("file:///tmp/a%20b.txt\r\nfile:///tmp/caf%E9\r\nfile:///tmp/%231%25\r\n"));
    // The plain text form keeps the raw bytes unescaped, with a line feed between paths and none
    // at the end.
    EXPECT_EQ(data->data("text/plain"), QByteArray("/tmp/a b.txt\n/tmp/caf\xE9\n/tmp/#1%"));

    // Someone else's change counts too.
    const auto beforeOther = pasteboard.changeCount();
    // Set through Qt directly, past the pasteboard object, as another part of the program would do
    // it.
    QGuiApplication::clipboard()->setText("other");
    EXPECT_TRUE(testing::processEventsUntil([&] { return pasteboard.changeCount() > beforeOther; }));
    EXPECT_EQ(pasteboard.text(), "other");
}

// Files read back in every form the file managers take, flagged cut or copy.
TEST(GeneralPasteboardTests, FilesAreListedInEveryFormCutOrCopied)
{
    QtGeneralPasteboard pasteboard;
    const std::vector<std::filesystem::path> files{"/tmp/a b.txt", "/tmp/c"};
    // Cut comes first, so the second pass also shows that a plain copy clears the cut flag left by
    // the first.
    for (const bool cut : {true, false}) {
        const auto before = pasteboard.changeCount();
        if (cut) pasteboard.setCutFiles(files);
        else pasteboard.setFiles(files);
        ASSERT_TRUE(testing::processEventsUntil([&] { return pasteboard.changeCount() > before; }));
        EXPECT_EQ(pasteboard.files(), files);
        EXPECT_EQ(pasteboard.filesAreCut(), cut);
        const auto* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        // The first line is the verb and the URIs follow, parted by single line feeds with none at
        // the end, unlike the CRLF endings of text/uri-list.
        EXPECT_EQ(data->data("x-special/gnome-copied-files"),
                  QByteArray(cut ? "cut" : "copy") + "\nfile:///tmp/a%20b.txt\nfile:///tmp/c");
        EXPECT_EQ(data->data("application/x-kde-cutselection"), QByteArray(cut ? "1" : "0"));
        EXPECT_EQ(data->data("text/plain;charset=utf-8"), QByteArray("/tmp/a b.txt\n/tmp/c"));
        EXPECT_EQ(data->urls(), (QList<QUrl>{QUrl("file:///tmp/a%20b.txt"), QUrl("file:///tmp/c")}));
        EXPECT_TRUE(data->hasUrls());
    }
}

TEST(GeneralPasteboardTests, TextReachesAnotherProcessOnARealDisplay)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    // Without a display server the test cannot run on this machine; whyNot carries the reason.
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    testing::TemporaryFolder folder;
    const std::map<std::string, std::string> environment{{"DISPLAY", display->name()}, {"QT_QPA_PLATFORM", "xcb"}};
    // The link leads to the running test binary, so the children are this same program started
    // with a clipboard switch.
    const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    testing::ChildProcess owner({program, "--clipboard-own", "copied \xC3\xA9 text"}, environment,
                                (folder / "owner.out").string());
    // The reader must not start before the owner holds the clipboard. The output file may not
    // exist yet, so that is checked before it is read.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return std::filesystem::exists(folder / "owner.out") && testing::readFile(folder / "owner.out") == "owned\n";
    }));
    testing::ChildProcess reader({program, "--clipboard-print"}, environment, (folder / "reader.out").string());
    reader.wait();
    EXPECT_EQ(testing::readFile(folder / "reader.out"), "copied \xC3\xA9 text\n");
}

// Another program's cut: whether it is a cut is read from the file managers' list while one X11
// transfer carries it; a longer list is never asked for (GNOME Files hangs writing it out in
// parts), and the files are still read from the URI list.
TEST(GeneralPasteboardTests, AnotherProgramsCutIsToldOnlyWhileItsListIsShortEnoughToAskFor)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    const std::map<std::string, std::string> environment{{"DISPLAY", display->name()}, {"QT_QPA_PLATFORM", "xcb"}};
    const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    // Lines of about 64 bytes: the list of 4,000 files (255 KB) is just under the most one
    // transfer carries, that of 5,000 (319 KB) over it.
    const std::filesystem::path folder = "/tmp/quorvex-files-listed-on-a-clipboard";
    struct Case {
        int count;
        // Whether the list is expected to be short enough for the reader to ask for it.
        bool askable;
    };
    for (const auto& [count, askable] : {Case{2, true}, Case{4000, true}, Case{5000, false}}) {
        SCOPED_TRACE(count);
        // A new folder for each case, so an "owned" line from an earlier case cannot be taken for
        // this one's.
        testing::TemporaryFolder output;
        testing::ChildProcess owner({program, "--clipboard-own-cut", folder.string(), std::to_string(count)},
                                    environment, (output / "owner.out").string());
        ASSERT_TRUE(testing::processEventsUntil([&] {
            return std::filesystem::exists(output / "owner.out") &&
                   testing::readFile(output / "owner.out") == "owned\n";
        }));
        testing::ChildProcess reader({program, "--clipboard-print-files"}, environment,
                                     (output / "reader.out").string());
        // The output is read only after the reader has ended. For 4,000 files it is "4000 1 1";
        // for 5,000 it is "5000 0 0", so every file is counted even where the cut cannot be told.
        reader.wait();
        // The count of files, whether a cut can be told, whether it is one.
        EXPECT_EQ(testing::readFile(output / "reader.out"), std::to_string(count) + (askable ? " 1 1\n" : " 0 0\n"));
    }
}

}  // namespace
}  // namespace quorvex
