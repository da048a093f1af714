// The drag-all handle: the fanned drag image, the 3-point threshold, the one QDrag it starts with
// every URL, and through the shelf's view how the end of a drag hides an unpinned shelf.

#include "app/tools/MultiFileDragHandle.hpp"

#include "app/platform/ViewFiles.hpp"
#include "platform/FileURIs.hpp"
#include "tests/support/app/DropShelfFixture.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"
#include "tests/support/app/ViewControls.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QDrag>
#include <QMimeData>
#include <QPainter>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Every drag a handle starts, recorded and answered with a chosen action instead of running.
class RecordedDrags {
public:
    // Holds copies of what the test compares, because the QDrag is lent to the runner by reference
    // and may not outlive the call.
    struct Drag {
        QList<QUrl> urls;
        QSize pixmapSize;
        QPoint hotSpot;
        Qt::DropActions supported;
        Qt::DropAction defaultAction;
    };

    // Installs a runner in place of the real drag, which would wait for a user to drop something.
    // It records the drag, calls whileDragging if one was given, and then returns the answer as
    // the result of the drop. The runner is shared by all handles, so one recorder also covers a
    // handle that is created inside a view.
    explicit RecordedDrags(Qt::DropAction answer, std::function<void()> whileDragging = {})
    {
        previous_ = MultiFileDragHandle::setDragRunner(
            [this, answer, whileDragging](QDrag& drag, Qt::DropActions supported, Qt::DropAction defaultAction) {
                // The size is taken in device-independent units, so the expected numbers hold on a
                // screen with any scale factor.
                drags.push_back({drag.mimeData()->urls(), drag.pixmap().deviceIndependentSize().toSize(),
                                 drag.hotSpot(), supported, defaultAction});
                if (whileDragging) whileDragging();
                return answer;
            });
    }
    // Puts back the runner that was there before. Without this the next drag would call a lambda
    // that points to a destroyed recorder.
    ~RecordedDrags() { MultiFileDragHandle::setDragRunner(previous_); }
    // The installed lambda holds the address of this object, so a copy would record nothing and
    // would restore the runner too early when destroyed.
    RecordedDrags(const RecordedDrags&) = delete;
    RecordedDrags& operator=(const RecordedDrags&) = delete;

    std::vector<Drag> drags;

private:
    MultiFileDragHandle::DragRunner previous_;
};

QList<QUrl> fileURLs(const std::vector<fs::path>& paths)
{
    QList<QUrl> urls;
    for (const auto& path : paths) urls.append(QUrl::fromEncoded(QByteArray::fromStdString(FileURIs::fromPath(path))));
    return urls;
}

TEST(DropShelfDragTests, TheIconsFanOutFourPointsApartUpToTheFifth)
{
    std::vector<int> offsets;
    for (int index = 0; index < 8; ++index) {
        const auto offset = MultiFileDragHandle::iconOffset(index);
        EXPECT_EQ(offset.x(), offset.y());
        offsets.push_back(offset.x());
    }
    // Each icon lies 4 points further right and down until the fifth, at 16; the later ones stay
    // there, so a large selection doesn't make the image grow.
    EXPECT_EQ(offsets, (std::vector<int>{0, 4, 8, 12, 16, 16, 16, 16}));

    // Eight icons, each of its own colour: each of the first four shows at its own corner,
    // the last one lies over the fifth to the eighth.
    const std::vector<QColor> colours{Qt::red,  Qt::green,   Qt::blue,     Qt::cyan,
                                      Qt::gray, Qt::magenta, Qt::darkBlue, Qt::yellow};
    std::vector<QPixmap> icons;
    for (const auto& colour : colours) {
        QPixmap icon(MultiFileDragHandle::iconSize, MultiFileDragHandle::iconSize);
        icon.fill(colour);
        icons.push_back(icon);
    }
    const auto image = MultiFileDragHandle::composeDragImage(icons).toImage();
    // The last offset plus one icon: 16 + 36 = 52. A single icon has no offset and keeps its 36
    // points.
    EXPECT_EQ(image.size(), QSize(52, 52));
    // Later icons are painted over earlier ones, but each starts 4 points further in. The pixel at
    // (4, 4) therefore shows the second icon, and the third begins at (8, 8).
    for (int index = 0; index < 4; ++index)
        EXPECT_EQ(image.pixelColor(offsets[index], offsets[index]), colours[index]) << index;
    EXPECT_EQ(image.pixelColor(16, 16), colours[7]);
    EXPECT_EQ(image.pixelColor(51, 51), colours[7]);
    // The top row belongs to the first icon alone, which ends at x = 35, so the upper right corner
    // has to stay transparent.
    EXPECT_EQ(image.pixelColor(51, 0).alpha(), 0);
    EXPECT_EQ(MultiFileDragHandle::composeDragImage({icons.front()}).size(), QSize(36, 36));
}

class DropShelfHandleTests : public ::testing::Test {
protected:
    DropShelfHandleTests()
    {
        window.resize(260, 60);
        // Sets the visual parent, which doesn't own the item. As a member declared after the
        // window, the handle is destroyed before it.
        handle.setParentItem(window.contentItem());
        // The handle covers x from 20 to 240 and y from 14 to 46, so the points used in the tests
        // all lie on it.
        handle.setPosition(QPointF(20, 14));
        handle.setSize(QSizeF(220, 32));
        window.show();
        testing::processEventsUntil([&] { return window.isExposed(); });
    }
    // A test may end with the button still down, as the one below does. Releasing it at the last
    // known point keeps that press out of the next test.
    ~DropShelfHandleTests() override { QTest::mouseRelease(&window, Qt::LeftButton, {}, last); }

    void press(QPoint at)
    {
        QTest::mousePress(&window, Qt::LeftButton, {}, at);
        last = at;
    }
    void moveTo(QPoint at)
    {
        QTest::mouseMove(&window, at);
        last = at;
    }

    QQuickWindow window;
    MultiFileDragHandle handle;
    QPoint last{60, 30};
};

TEST_F(DropShelfHandleTests, ThreePointsStartOneDragOfEveryURLAndTwoStartNothing)
{
    testing::TemporaryFolder folder;
    std::vector<fs::path> paths;
    for (int index = 0; index < 8; ++index) {
        paths.push_back(folder / ("file " + std::to_string(index) + ".txt"));
        testing::writeFile(paths.back(), "x");
    }
    RecordedDrags recorded(Qt::CopyAction);
    std::vector<int> ended;
    QObject::connect(&handle, &MultiFileDragHandle::dragEnded, [&](int action) { ended.push_back(action); });

    // Nothing to drag: no drag however far the pointer goes.
    press({60, 30});
    moveTo({90, 30});
    QTest::mouseRelease(&window, Qt::LeftButton, {}, {90, 30});
    EXPECT_TRUE(recorded.drags.empty());

    handle.setUrls(fileURLs(paths));
    press({60, 30});
    // Pressed at x = 60: at 62 the distance is 2 and nothing happens, at 63 it is 3 and the drag
    // starts.
    moveTo({62, 30});
    EXPECT_TRUE(recorded.drags.empty());
    moveTo({63, 30});
    ASSERT_EQ(recorded.drags.size(), 1u);
    const auto& drag = recorded.drags.front();
    EXPECT_EQ(drag.urls, fileURLs(paths));
    EXPECT_EQ(drag.pixmapSize, QSize(52, 52));
    // Half of the 36-point icon, so the pointer holds the first icon at its centre and not the
    // middle of the whole fan.
    EXPECT_EQ(drag.hotSpot, QPoint(18, 18));
    EXPECT_EQ(drag.supported, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(drag.defaultAction, Qt::CopyAction);
    // The signal comes once and carries the action that the runner answered with.
    EXPECT_EQ(ended, std::vector<int>{Qt::CopyAction});

    // A press released where it was starts nothing; the next press measures from itself.
    QTest::mouseRelease(&window, Qt::LeftButton, {}, {63, 30});
    press({100, 30});
    QTest::mouseRelease(&window, Qt::LeftButton, {}, {100, 30});
    press({100, 30});
    // Two points below the new press, but 40 to the right of the first one. A handle that still
    // measured from the old press would start a drag here.
    moveTo({100, 32});
    EXPECT_EQ(recorded.drags.size(), 1u);
    moveTo({100, 33});
    EXPECT_EQ(recorded.drags.size(), 2u);
}

// The handle inside the shelf's view, whose end of drag goes to the model.
class DropShelfViewDragTests : public testing::DropShelfFixture {
protected:
    DropShelfViewDragTests()
    {
        // The folder is authorized before any file in it is offered to the shelf.
        const auto inside = directory("Inside");
        authorize(inside);
        panel = harness.show(ViewFiles::url("DropShelfView.qml"), shelf.get(), {.width = 296, .height = 430});
    }
    // Takes the view down while the harness and the shelf it shows are still there.
    ~DropShelfViewDragTests() override { panel.reset(); }

    // Presses on the handle and moves 10 points: one drag, as a user would start it.
    void dragAll()
    {
        auto* handle = testing::itemBelow(panel->rootItem(), QStringLiteral("dragAllHandle"));
        // A failed ASSERT leaves just this function, not the test; the caller notices it by the
        // missing recorded drag. The shelf needs its files before this call, as the handle has to
        // be visible.
        ASSERT_TRUE(handle->isVisible());
        const auto from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(panel->window(), Qt::LeftButton, {}, from);
        // Ten points are well past the threshold of three, so this one move is enough to start the
        // drag.
        QTest::mouseMove(panel->window(), from + QPoint(10, 0));
        QTest::mouseRelease(panel->window(), Qt::LeftButton, {}, from + QPoint(10, 0));
    }

    testing::ViewHarness harness;
    std::unique_ptr<PanelHost> panel;
};

TEST_F(DropShelfViewDragTests, AMoveHidesAnUnpinnedShelfOnceAfterPruningAndIgnoreNever)
{
    struct Case {
        Qt::DropAction answer;
        bool pinned;
        int hides;
    };
    for (const auto& c : std::vector<Case>{{Qt::MoveAction, false, 1},
                                           {Qt::IgnoreAction, false, 0},
                                           {Qt::MoveAction, true, 0},
                                           {Qt::IgnoreAction, true, 0}}) {
        // Created anew for each case, because a move in an earlier case has taken the files out of
        // the folder.
        const auto first = file("Inside/first.txt");
        const auto second = file("Inside/second.txt");
        shelf->clear();
        shelf->addURLs({first, second});
        shelf->setPinned(c.pinned);
        std::vector<int> heldAtHide;
        // Stores the number of items at the moment of the request. A recorded 0 shows that the
        // moved files had already been dropped from the shelf when it asked to be hidden; a 2
        // would mean that the request came first.
        const auto hides = QObject::connect(&shelf->notifier, &DropShelfSignals::hideRequested,
                                            [&] { heldAtHide.push_back(shelf->itemCount()); });
        // The target takes the files away while the drag runs, as a move does.
        RecordedDrags recorded(c.answer, [&] {
            if (c.answer == Qt::MoveAction) {
                // The third case moves files of the same names to the same place again; rename
                // replaces the ones left there by the first.
                fs::rename(first, folder / "first.txt");
                fs::rename(second, folder / "second.txt");
            }
        });
        dragAll();
        ASSERT_EQ(recorded.drags.size(), 1u);
        EXPECT_EQ(recorded.drags.front().urls.size(), 2);
        // The expected list has one 0 for each hide: {0} for the unpinned move and an empty list
        // for the other three cases.
        EXPECT_EQ(heldAtHide, std::vector<int>(static_cast<std::size_t>(c.hides), 0)) << c.answer << " " << c.pinned;
        // Pinning prevents the hiding but not the pruning: after a move a pinned shelf is empty
        // too, while an ignored drag leaves both files.
        EXPECT_EQ(shelf->itemCount(), c.answer == Qt::MoveAction ? 0 : 2);
        // The lambda refers to heldAtHide, which ends with this round, while the shelf lives on
        // and could signal again.
        QObject::disconnect(hides);
    }
}

}  // namespace
}  // namespace quorvex
