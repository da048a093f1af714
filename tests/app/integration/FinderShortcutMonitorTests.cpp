// The key monitor against a real X server: the outer test starts Xvfb, a private session bus
// with a FileManager1 mock, and runs the scenarios in a child of this program on that display
// (Qt's clipboard there is the X11 one), where a fake file manager window plays its part.

#include "app/integration/DesktopFinderShortcuts.hpp"
#include "app/integration/FinderShortcutMonitor.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/X11Atom.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileManagerSelections.hpp"
#include "platform/FileURIs.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ChildProcess.hpp"
#include "tests/support/app/PrivateBus.hpp"
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/app/XvfbDisplay.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using Paths = std::vector<std::filesystem::path>;
// The gate for both on-display suites: they test only whether the variable exists, not its value.
// An ordinary run of this program therefore skips them, and just the outer tests, which set it to
// "1" in the child, let them run.
constexpr auto onDisplayVariable = "QUORVEX_TEST_KEYS_ON_DISPLAY";
// Used twice and must agree: the fake window publishes it as its GTK object path, and the
// FileManager1 mock lists the destination folder under it. If the two differed, no folder could be
// found for the window.
constexpr auto windowObjectPath = "/org/gnome/Nautilus/window/1";
constexpr std::uint16_t control = KeyCodes::X11Mask::control;
constexpr std::uint16_t shift = KeyCodes::X11Mask::shift;

// Format 8 makes the length a byte count, so text with embedded NUL characters is stored whole.
// The request is only queued here; callers flush it or make a round trip afterwards.
void setText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
             const std::string& text)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
}

// A client window on its own connection and thread: records the keys it gets and, as a file
// manager would, takes CLIPBOARD with its selected files on Ctrl+C.
class FakeClientWindow {
public:
    // The keysym is the unshifted one of the key, so Ctrl+Shift+C is recorded as 'c' with control
    // and shift set, not as 'C'.
    struct Key {
        std::uint32_t keysym;
        std::uint16_t modifiers;
        bool operator==(const Key&) const = default;
    };

    // An empty busName leaves out both GTK properties, and objectPath is then ignored: such a
    // window looks like a program that does not export itself on the session bus.
    FakeClientWindow(const std::string& display, const std::string& windowClass, const std::string& busName,
                     const std::string& objectPath = windowObjectPath)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        symbols_ = xcb_key_symbols_alloc(connection_);
        window_ = xcb_generate_id(connection_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, &events);
        // WM_CLASS holds two NUL-terminated strings, instance and class. For "Nemo" the value is
        // "Nemo\0Nemo\0", 10 bytes, both terminators included.
        setText(connection_, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, windowClass + '\0' + windowClass + '\0');
        const auto utf8 = internAtom(connection_, "UTF8_STRING");
        if (!busName.empty()) {
            setText(connection_, window_, internAtom(connection_, "_GTK_UNIQUE_BUS_NAME"), utf8, busName);
            setText(connection_, window_, internAtom(connection_, "_GTK_WINDOW_OBJECT_PATH"), utf8, objectPath);
        }
        clipboard_ = internAtom(connection_, "CLIPBOARD");
        targets_ = internAtom(connection_, "TARGETS");
        uriList_ = internAtom(connection_, "text/uri-list");
        gnomeFiles_ = internAtom(connection_, "x-special/gnome-copied-files");
        xcb_map_window(connection_, window_);
        // The reply itself is thrown away. Waiting for it proves that the server has handled
        // everything sent before, so the window is mapped and its properties are readable when the
        // constructor returns. Focusing a window that is not yet viewable would be an X error.
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
        // Started last: the thread reads the window, the atoms and the key table without a lock,
        // which works because they are all set by now and do not change afterwards.
        thread_ = std::thread([this] { run(); });
    }

    ~FakeClientWindow()
    {
        // The order matters: run() uses the connection and the key table until it is joined, so
        // neither may be freed before that.
        stopping_ = true;
        thread_.join();
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    [[nodiscard]] xcb_window_t window() const { return window_; }

    // Called from the test's thread while run() polls the same connection, which XCB permits. The
    // round trip at the end makes the title visible to other clients before this returns.
    void setTitle(const std::string& title)
    {
        setText(connection_, window_, internAtom(connection_, "_NET_WM_NAME"), internAtom(connection_, "UTF8_STRING"),
                title);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    // With takesClipboardOnCopy false the window still records Ctrl+C but leaves the clipboard
    // alone, like a file manager that ignores the copy. A new selection does not change what an
    // earlier copy already offers.
    void setSelection(Paths files, bool takesClipboardOnCopy = true)
    {
        std::lock_guard lock(mutex_);
        selection_ = std::move(files);
        takesClipboard_ = takesClipboardOnCopy;
    }

    // Returns a copy taken under the lock, because the window's thread may append a key at any
    // moment.
    [[nodiscard]] std::vector<Key> keys() const
    {
        std::lock_guard lock(mutex_);
        return keys_;
    }

    void clearKeys()
    {
        std::lock_guard lock(mutex_);
        keys_.clear();
    }

private:
    void run()
    {
        // Polls instead of blocking in xcb_wait_for_event: with no event coming, a blocked thread
        // would not see stopping_ and the join in the destructor would hang. As it is, the flag is
        // noticed after about one 2 ms sleep.
        while (!stopping_) {
            while (auto* event = xcb_poll_for_event(connection_)) {
                handle(event);
                std::free(event);
            }
            std::this_thread::sleep_for(2ms);
        }
    }

    void handle(xcb_generic_event_t* event)
    {
        // The top bit marks events that came through SendEvent; masking it off treats those like
        // events from the server itself.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS: {
            const auto& press = *reinterpret_cast<xcb_key_press_event_t*>(event);
            const auto keysym = xcb_key_symbols_get_keysym(symbols_, press.detail, 0);
            // Modifier keys themselves are not what the tests look at.
            if (keysym >= 0xffe1 && keysym <= 0xffee) return;
            // Keeps only Control, Shift and Mod1. Lock keys and pointer buttons also show up in
            // the state and would otherwise break the exact comparisons in the tests.
            const auto modifiers =
                static_cast<std::uint16_t>(press.state & (control | shift | KeyCodes::X11Mask::mod1));
            std::lock_guard lock(mutex_);
            keys_.push_back({keysym, modifiers});
            // Exactly Control: Ctrl+Shift+C is recorded but copies nothing, so a custom copy
            // shortcut works only if the monitor turns it into a plain Ctrl+C. Ctrl+X and Ctrl+V
            // are just recorded.
            if (keysym == 'c' && modifiers == control && takesClipboard_) {
                // A snapshot, so that a later setSelection() cannot change the files of a copy
                // that has already been made.
                offered_ = selection_;
                // Ownership is claimed with the time of the key press, as the selection
                // conventions ask. Claiming it again while already the owner is still a new claim,
                // which the second copy in the copy scenario depends on.
                xcb_set_selection_owner(connection_, window_, clipboard_, press.time);
                // Polling for events does not send queued requests, so without the flush the claim
                // could stay in the buffer.
                xcb_flush(connection_);
            }
            return;
        }
        case XCB_SELECTION_REQUEST: answer(*reinterpret_cast<xcb_selection_request_event_t*>(event)); return;
        default: return;
        }
    }

    // Serves one conversion of the clipboard: the data goes into a property on the requestor's
    // window first, and the notification follows, since the requestor reads the property as soon
    // as it is notified.
    void answer(const xcb_selection_request_event_t& request)
    {
        // The two formats separate differently. For files A and B, uris becomes "A\r\nB\r\n", each
        // line terminated, while gnome becomes "copy\nA\nB" with nothing after the last one.
        std::string uris;
        std::string gnome = "copy";
        {
            std::lock_guard lock(mutex_);
            for (const auto& file : offered_) {
                uris += FileURIs::fromPath(file) + "\r\n";
                gnome += "\n" + FileURIs::fromPath(file);
            }
        }
        // Old clients may leave the property empty; the convention is then to use the target's
        // atom as the property name.
        xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        if (request.target == targets_) {
            const xcb_atom_t offered[] = {targets_, uriList_, gnomeFiles_};
            // The 3 is the number of 32-bit atoms in the array above and has to follow it when a
            // target is added.
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32, 3,
                                offered);
        } else if (request.target == uriList_) {
            setText(connection_, request.requestor, property, uriList_, uris);
        } else if (request.target == gnomeFiles_) {
            setText(connection_, request.requestor, property, gnomeFiles_, gnome);
        } else {
            // A notification without a property means refusal. It must still be sent, or the
            // requestor would wait for an answer until its own timeout.
            property = XCB_NONE;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(connection_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection_);
    }

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_key_symbols_t* symbols_ = nullptr;
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, uriList_ = 0, gnomeFiles_ = 0;
    // Set by the thread that destroys the window and read by run() without the mutex, hence
    // atomic.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // Guards keys_, selection_, offered_ and takesClipboard_, the state shared between the test's
    // thread and the window's. Mutable so that the const keys() can lock it.
    mutable std::mutex mutex_;
    std::vector<Key> keys_;
    Paths selection_;
    Paths offered_;
    bool takesClipboard_ = true;
};

// The user's keyboard and the window manager.
class Desk {
public:
    // Has a connection of its own, so the input it fakes reaches the monitor and the windows
    // through the server, as a real keyboard's would.
    explicit Desk(const std::string& display)
    {
        connection_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        symbols_ = xcb_key_symbols_alloc(connection_);
        activeWindow_ = internAtom(connection_, "_NET_ACTIVE_WINDOW");
    }
    ~Desk()
    {
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    // Does both halves of a window manager's work: the root property tells other programs which
    // window is active, and the input focus decides where keys are delivered. Setting just one
    // would leave the two in disagreement. Both are in effect on return.
    void activate(xcb_window_t window)
    {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        sync();
    }

    void down(std::uint32_t keysym) { fake(XCB_KEY_PRESS, keysym); }
    void up(std::uint32_t keysym) { fake(XCB_KEY_RELEASE, keysym); }
    // Control (and Shift) held around one key.
    void chord(std::uint32_t keysym, bool withShift = false)
    {
        // The modifiers go down first and come up last, so the key's press and release both carry
        // them in their state. On return the server has the input, but the monitor and the windows
        // may not have handled it; tests wait with settle() before they look.
        down(0xffe3);
        if (withShift) down(0xffe1);
        down(keysym);
        up(keysym);
        if (withShift) up(0xffe1);
        up(0xffe3);
    }

    // A round trip used purely as a barrier: once the reply is here, the server has processed all
    // earlier requests of this connection.
    void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

private:
    // Input made through XTEST passes through key grabs like that of a real device, which an event
    // sent with SendEvent would not do; the monitor's grab could not be tested otherwise.
    void fake(std::uint8_t type, std::uint32_t keysym)
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        // Fails the test if the keyboard map lacks the keysym, but returns only from this
        // function: the rest of a chord is still sent.
        ASSERT_NE(codes, nullptr);
        // A keysym may sit on several keycodes; the first one is pressed, and the same lookup on
        // release picks it again.
        xcb_test_fake_input(connection_, type, codes[0], XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        std::free(codes);
        sync();
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_key_symbols_t* symbols_;
    xcb_atom_t activeWindow_;
};

// Puts the real monitor, bridge and grabber between a faked keyboard and two fake windows, a file
// manager and a terminal. The monitor's callbacks merely record what they are told, so a scenario
// presses keys through desk, runs the event loop with settle(), then compares the records with the
// keys each window received.
class FinderShortcutMonitorOnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::getenv(onDisplayVariable) == nullptr) GTEST_SKIP() << "run by FinderShortcutMonitorTests on Xvfb";
        // This variable and the other two read below must be set whenever the gate is: the results
        // go straight into strings and paths, which cannot be built from a null pointer. The outer
        // test passes all three.
        display = std::getenv("DISPLAY");
        destination = std::getenv("QUORVEX_TEST_DESTINATION");
        fileManager = std::make_unique<FakeClientWindow>(display, "org.gnome.Nautilus",
                                                         std::getenv("QUORVEX_TEST_FILE_MANAGER_BUS_NAME"));
        terminal = std::make_unique<FakeClientWindow>(display, "gnome-terminal-server", "");
        desk = std::make_unique<Desk>(display);
        std::string whyNot;
        desktop = X11Desktop::open(whyNot);
        ASSERT_TRUE(desktop) << whyNot;
        ASSERT_TRUE(desktop->hasXTestAndXFixes());
        bridge = std::make_unique<DesktopFinderBridge>(desktop.get(), nullptr, QDBusConnection::sessionBus());
        // Queued even when called from the main thread itself, so work runs only while the event
        // loop does. Scenarios therefore need settle() to make progress, and a busy main thread
        // can be imitated simply by not running the loop.
        const Executor mainThread = [](std::function<void()> work) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
        };
        // The grabber factory reads answerTimeout at the moment it opens a grabber. A changed
        // value therefore counts only after the tap is stopped and started again.
        monitor = std::make_unique<DesktopFinderShortcutMonitor>(DesktopFinderShortcutMonitor::Environment{
            *bridge, pasteboard, mainThread, [this] { return desktop->hasXTestAndXFixes(); },
            [this, mainThread](X11KeyGrabber::Decider decide, std::string& reason) {
                auto grabber = X11KeyGrabber::open(X11KeyGrabber::Mode::ask, mainThread, std::move(decide), reason);
                // A loaded test machine must not turn a slow answer into a handed-on key.
                if (grabber) grabber->setAnswerTimeout(answerTimeout);
                return grabber;
            }});
        monitor->onCutSelection = [this](const Paths& urls) { cut.push_back(urls); };
        monitor->onCopySelection = [this](const Paths& urls, bool ours) { copied.emplace_back(urls, ours); };
        monitor->onSelectionNotRead = [this] { ++selectionsNotRead; };
        // Keeps only whether explicit sources were given, not which ones; the scenarios expect
        // none.
        monitor->onPasteIntoDirectory = [this](const std::filesystem::path& folder, bool forceMove,
                                               const std::optional<std::vector<std::string>>& sources) {
            pasted.push_back({folder, forceMove, sources.has_value()});
        };
        monitor->updateShortcuts(ShortcutPreferences{});
        monitor->updateStagedSession(CutSession{}, true);
        ASSERT_TRUE(monitor->isTapActive());
        // The space in the second name matters: it becomes %20 in a URI, so each route that passes
        // through the clipboard must encode and decode it properly to give the same path back.
        selected = {files / "one.txt", files / "two words.txt"};
        for (const auto& file : selected) testing::writeFile(file, "x");
        fileManager->setSelection(selected);
        // Comes last, so each scenario begins with the file manager in front, its selection
        // already set.
        desk->activate(fileManager->window());
    }

    // Writes what the file manager told our adapter it selects; removed again when the guard goes.
    // The scenarios share this process: no other one may find our selections.
    [[nodiscard]] static std::shared_ptr<void> toldByAdapter(const std::vector<FolderSelection>& selections)
    {
        // Recorded under this process's id, one entry per folder, replacing whatever an earlier
        // call wrote.
        AtomicFile::write(FileManagerSelections::file(), FileManagerSelections::encode(::getpid(), selections));
        // A shared_ptr made with a deleter runs it even for a null pointer, which makes it a scope
        // guard. Two guards may be alive at once: the second removal finds no file, and
        // std::filesystem::remove then just returns false.
        return {nullptr, [](void*) { std::filesystem::remove(FileManagerSelections::file()); }};
    }

    // Ctrl+X pressed while the main thread does not run: waits, without running it, until the
    // grabber stops waiting for an answer and hands the key on.
    void pressCutWhileTheMainThreadIsBusy()
    {
        // The shorter timeout applies only to a newly opened grabber, hence the stop before and
        // the restart after it.
        monitor->stopTap();
        answerTimeout = 100ms;
        ASSERT_TRUE(monitor->refreshAndEnsureRunning());
        desk->down(0xffe3);
        desk->down('x');
        // The key can arrive although no Qt event is processed here, because the fake window
        // records it on its own thread. With the timeout set above this takes at least about 100
        // ms.
        EXPECT_TRUE(testing::eventually([&] { return !fileManager->keys().empty(); }));
        // Released only after the press has arrived, so the key is held for the whole wait.
        desk->up('x');
        desk->up(0xffe3);
    }

    // Lets the routes run: until the condition, or for a while when none is given.
    bool settle(const std::function<bool()>& condition = {}, std::chrono::milliseconds patience = 30s)
    {
        if (!condition) {
            // The condition is never true, so the loop runs for the full 600 ms. Scenarios also
            // use this pause to get past the monitor's debounce before the next key.
            testing::processEventsUntil([] { return false; }, 600ms);
            return true;
        }
        // Patience is an upper limit, not a delay: the wait ends as soon as the condition holds.
        const bool met = testing::processEventsUntil(condition, patience);
        // Runs the loop a little longer after success, so that an unwanted second cut or stray key
        // has a chance to show up in the checks that follow.
        testing::processEventsUntil([] { return false; }, 100ms);
        return met;
    }

    using Key = FakeClientWindow::Key;
    // One call of onPasteIntoDirectory, comparable as a whole, so that a check covers the folder
    // and both flags together.
    struct Paste {
        std::filesystem::path folder;
        bool forceMove;
        bool explicitSources;
        bool operator==(const Paste&) const = default;
    };

    // The routes' log lines go into the report the outer test shows on failure.
    Log::ScopedSink logToReport{[](LogLevel, std::string_view category, std::string_view message) {
        std::cout << "[log] " << category << ": " << message << std::endl;
    }};
    // Generous by default; pressCutWhileTheMainThreadIsBusy() lowers it to 100 ms.
    std::chrono::milliseconds answerTimeout = 2s;
    std::string display;
    std::filesystem::path destination;
    testing::TemporaryFolder files;
    Paths selected;
    std::unique_ptr<FakeClientWindow> fileManager;
    std::unique_ptr<FakeClientWindow> terminal;
    std::unique_ptr<Desk> desk;
    QtGeneralPasteboard pasteboard;
    std::unique_ptr<X11Desktop> desktop;
    std::unique_ptr<DesktopFinderBridge> bridge;
    // Declared after the pasteboard, the desktop and the bridge because it refers to them: members
    // are destroyed in reverse order, so the monitor goes first. The recorders below it are
    // destroyed even earlier.
    std::unique_ptr<DesktopFinderShortcutMonitor> monitor;
    std::vector<Paths> cut;
    // The flag is true when the copy was made by our own shortcut, false when the file manager's
    // own copy was noticed.
    std::vector<std::pair<Paths, bool>> copied;
    std::vector<Paste> pasted;
    int selectionsNotRead = 0;
};

TEST_F(FinderShortcutMonitorOnDisplay, CutStagesTheSelectionAndTheFileManagerSeesOnlyOurCopy)
{
    // No adapter has told a selection here, so the cut must go through the clipboard: the pressed
    // X is withheld, a Ctrl+C is sent in its place, the window takes the clipboard, and its files
    // are staged.
    desk->chord('x');
    ASSERT_TRUE(settle([&] { return !cut.empty(); }));
    EXPECT_EQ(cut, std::vector<Paths>{selected});
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'c', control}}));
    // The stage counts as pending from the key until the files are read or given up, so 0 here
    // shows that the route has ended.
    EXPECT_EQ(monitor->pendingStageCount(), 0);
}

// The file manager told our adapter inside it what its window shows selected: the cut takes that,
// and no key reaches the window.
TEST_F(FinderShortcutMonitorOnDisplay, CutTakesTheSelectionTheFileManagerToldOurAdapterWithoutAKey)
{
    // The first entry is a decoy for a folder the window does not show. The second names one file
    // while the fake window has two selected, so a result of exactly that file can only come from
    // what the adapter told for the window's folder.
    const auto told =
        toldByAdapter({{"/elsewhere", {"/elsewhere/x.txt"}}, {destination.string(), {selected[1].string()}}});
    desk->chord('x');
    ASSERT_TRUE(settle([&] { return !cut.empty(); }));
    EXPECT_EQ(cut, std::vector<Paths>{{selected[1]}});
    EXPECT_TRUE(fileManager->keys().empty());

    // Nothing selected there: nothing staged, and nothing sent either.
    const auto nothing = toldByAdapter({{destination.string(), {}}});
    // Gets past the debounce; otherwise the next cut would be swallowed and the checks below would
    // pass for the wrong reason.
    settle();
    desk->chord('x');
    settle();
    // The one cut is from the first half of the scenario.
    EXPECT_EQ(cut.size(), 1u);
    EXPECT_TRUE(fileManager->keys().empty());
    // An empty selection is a valid answer, not a failure to read one, so the callback for unread
    // selections stays silent.
    EXPECT_EQ(selectionsNotRead, 0);
}

TEST_F(FinderShortcutMonitorOnDisplay, CopyReachesTheFileManagerAndItsFilesAreReported)
{
    // The standard copy key belongs to the file manager: it arrives as pressed, and the monitor
    // learns of the files from the clipboard change, so they are reported with false.
    desk->chord('c');
    ASSERT_TRUE(settle([&] { return !copied.empty(); }));
    EXPECT_EQ(copied, (std::vector<std::pair<Paths, bool>>{{selected, false}}));
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'c', control}}));

    // The same owner taking the clipboard again is a change too.
    settle();
    // One file instead of two, so the second report cannot be mistaken for a repeat of the first.
    fileManager->setSelection({selected[1]});
    desk->chord('c');
    ASSERT_TRUE(settle([&] { return copied.size() == 2; }));
    EXPECT_EQ(copied[1], std::make_pair(Paths{selected[1]}, false));
}

TEST_F(FinderShortcutMonitorOnDisplay, ACustomCopyLeavesExactlyTheSelectedFilesFlaggedCopy)
{
    ShortcutPreferences shortcuts;
    shortcuts.copy = KeyboardShortcutSpec(8, KeyboardShortcutSpec::cmdFlag | KeyboardShortcutSpec::shiftFlag, "c");
    monitor->updateShortcuts(shortcuts);
    // The window must see a plain Ctrl+C although Shift was held: the key expected below is 'c'
    // with control alone, and the fake window copies for nothing else.
    desk->chord('c', true);
    ASSERT_TRUE(settle([&] { return !copied.empty(); }));
    EXPECT_EQ(copied, (std::vector<std::pair<Paths, bool>>{{selected, true}}));
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'c', control}}));
    // The file manager owns the clipboard first, and our program takes it over afterwards. Reading
    // earlier could return the file manager's data instead of ours.
    ASSERT_TRUE(settle([&] { return QGuiApplication::clipboard()->ownsClipboard(); }));
    EXPECT_EQ(pasteboard.files(), selected);
    EXPECT_FALSE(pasteboard.filesAreCut());
    const auto* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\n"));
    // The fake window does not offer this type, so finding it shows that the contents were written
    // by us. "0" marks them as a copy.
    EXPECT_EQ(data->data("application/x-kde-cutselection"), QByteArray("0"));
}

TEST_F(FinderShortcutMonitorOnDisplay, PasteGoesIntoTheWindowsFolderOrToTheFileManager)
{
    // A staged item is what makes the monitor claim the paste key. The target folder comes from
    // the mock's list of window locations, under this window's object path.
    CutSession session;
    session.items = {CutItem(selected[0].string())};
    monitor->updateStagedSession(session, true);
    desk->chord('v');
    ASSERT_TRUE(settle([&] { return !pasted.empty(); }));
    EXPECT_EQ(pasted, (std::vector<Paste>{{destination, false, false}}));
    EXPECT_TRUE(fileManager->keys().empty());

    // Nothing staged and no files on the clipboard: the file manager pastes.
    monitor->updateStagedSession(CutSession{}, true);
    // Replaces whatever files an earlier scenario left on the clipboard, since those alone could
    // make the paste ours. The settle() after it also gets past the debounce.
    pasteboard.setText("just text");
    settle();
    desk->chord('v');
    ASSERT_TRUE(settle([&] { return !fileManager->keys().empty(); }));
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'v', control}}));
    // Still the one paste from the first half.
    EXPECT_EQ(pasted.size(), 1u);
}

TEST_F(FinderShortcutMonitorOnDisplay, APasteIsTakenOnlyWhereTheWindowsFolderIsKnownNow)
{
    CutSession session;
    session.items = {CutItem(selected[0].string())};
    // The name contains " - ", which Thunar also puts between folder and program name. In "Shown -
    // Folder - File Manager" only the last part may be taken as the suffix; cutting at the first
    // one would give a wrong folder.
    const auto shown = files / "Shown - Folder";
    std::filesystem::create_directory(shown);
    const std::string busName = std::getenv("QUORVEX_TEST_FILE_MANAGER_BUS_NAME");
    // A case without pastedInto expects the key to reach the window unchanged and no paste to be
    // reported. The table separates titles with a full path, which identify a folder, from those
    // with a bare name, which could mean several. Window 7 is absent from the mock's list, so its
    // folder is unknown as well.
    const struct {
        const char* windowClass;
        std::string busName;
        std::string objectPath;
        std::string title;
        std::optional<std::filesystem::path> pastedInto;
    } cases[] = {
        {"org.gnome.Nautilus", busName, windowObjectPath, "Destination Folder", destination},
        // Its window shows "/", where no paste goes.
        {"org.gnome.Nautilus", busName, "/org/gnome/Nautilus/window/2", "Computer", std::nullopt},
        {"org.gnome.Nautilus", busName, "/org/gnome/Nautilus/window/7", "Trash", std::nullopt},
        // A Nautilus without FileManager1's window locations.
        {"org.gnome.Nautilus", "", "", "Destination Folder", std::nullopt},
        {"Nemo", "", "", shown.string(), shown},
        {"Nemo", "", "", "Shown - Folder", std::nullopt},
        {"Thunar", "", "", shown.string() + " - File Manager", shown},
        {"Thunar", "", "", "Shown - Folder - File Manager", std::nullopt},
        {"dolphin", "", "", shown.string() + " \u2014 Dolphin", shown},
        {"dolphin", "", "", "Shown - Folder \u2014 Dolphin", std::nullopt},
        // Never theirs, whatever the title says.
        {"Caja", "", "", shown.string(), std::nullopt},
        {"Pcmanfm", "", "", shown.string(), std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.windowClass) + " \"" + entry.title + "\" " + entry.objectPath);
        // A new client for each case, destroyed at the end of the round. Its title is set before
        // it is activated, so the monitor does not meet it in front untitled.
        FakeClientWindow window(display, entry.windowClass, entry.busName, entry.objectPath);
        window.setTitle(entry.title);
        // Staged anew and cleared each round, so no case depends on what the one before it did
        // with the session or recorded.
        monitor->updateStagedSession(session, true);
        pasted.clear();
        desk->activate(window.window());
        desk->chord('v');
        if (entry.pastedInto) {
            ASSERT_TRUE(settle([&] { return !pasted.empty(); }));
            EXPECT_EQ(pasted, (std::vector<Paste>{{*entry.pastedInto, false, false}}));
            EXPECT_TRUE(window.keys().empty());
        } else {
            // Waiting for the key rather than for a fixed time tells a key that was handed on from
            // one that was withheld and lost.
            ASSERT_TRUE(settle([&] { return !window.keys().empty(); }));
            EXPECT_EQ(window.keys(), (std::vector<Key>{{'v', control}}));
            EXPECT_TRUE(pasted.empty());
        }
        // Past the debounce before the next window's key.
        settle();
    }
}

TEST_F(FinderShortcutMonitorOnDisplay, KeysInAnotherApplicationArriveUnchanged)
{
    desk->activate(terminal->window());
    desk->chord('x');
    desk->chord('c');
    desk->chord('v');
    // All three arrive without any pause between them, in the order pressed: the debounce does not
    // apply outside file managers.
    ASSERT_TRUE(settle([&] { return terminal->keys().size() == 3; }));
    EXPECT_EQ(terminal->keys(), (std::vector<Key>{{'x', control}, {'c', control}, {'v', control}}));
    EXPECT_TRUE(fileManager->keys().empty());
    // Gives a wrongly started route time to report something before the records are checked for
    // emptiness.
    settle();
    EXPECT_TRUE(cut.empty());
    EXPECT_TRUE(copied.empty());
    EXPECT_TRUE(pasted.empty());
}

TEST_F(FinderShortcutMonitorOnDisplay, ARepeatWithinTheDebounceIsSwallowed)
{
    // No settle() between the two chords, so the second falls within the debounce. It must neither
    // stage again nor leak to the window as an X.
    desk->chord('x');
    desk->chord('x');
    ASSERT_TRUE(settle([&] { return !cut.empty(); }));
    settle();
    EXPECT_EQ(cut.size(), 1u);
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'c', control}}));
}

TEST_F(FinderShortcutMonitorOnDisplay, FocusMovedBeforeTheSyntheticCopyStagesNothing)
{
    // The key stays down, so the copy waits; meanwhile the terminal comes to the front.
    desk->down(0xffe3);
    // Held on purpose: the count of 1 waited for below means the cut was accepted, while the
    // Ctrl+C is held back until the release.
    desk->down('x');
    settle([&] { return monitor->pendingStageCount() == 1; });
    // The focus has to change before the release. After it the copy could already be on its way to
    // the file manager.
    desk->activate(terminal->window());
    desk->up('x');
    desk->up(0xffe3);
    // Falls back to 0 because the route gives up when it finds another window in front, not
    // because it staged anything. The checks below confirm that no key, real or synthetic, reached
    // either window.
    ASSERT_TRUE(settle([&] { return monitor->pendingStageCount() == 0; }));
    settle();
    EXPECT_TRUE(cut.empty());
    EXPECT_TRUE(terminal->keys().empty());
    EXPECT_TRUE(fileManager->keys().empty());
}

TEST_F(FinderShortcutMonitorOnDisplay, AClipboardThatNeverChangesStagesNothing)
{
    const Paths earlier{files / "earlier.txt"};
    testing::writeFile(earlier[0], "x");
    // Puts another file on the clipboard first. If the monitor took the unchanged contents for the
    // answer to its copy, earlier.txt would appear in cut.
    pasteboard.setFiles(earlier);
    settle();
    fileManager->setSelection(selected, false);
    desk->chord('x');
    // Both parts are needed: the pending count is also 0 before the route has begun, so the
    // arrival of the Ctrl+C shows that it did start.
    ASSERT_TRUE(settle([&] { return !fileManager->keys().empty() && monitor->pendingStageCount() == 0; }));
    settle();
    EXPECT_TRUE(cut.empty());
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'c', control}}));
    // Its owner hears of it, so what was staged before is not pasted in the selection's place.
    EXPECT_EQ(selectionsNotRead, 1);
}

TEST_F(FinderShortcutMonitorOnDisplay, AStalledHandlerStillLetsTheKeyThrough)
{
    // An ASSERT inside the helper returns only from the helper; this wrapper ends the scenario too
    // when one fails.
    ASSERT_NO_FATAL_FAILURE(pressCutWhileTheMainThreadIsBusy());
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'x', control}}));
    // The late decision starts nothing.
    settle();
    // No selection was told here, and the file manager has already received the X, so there is
    // nothing the late decision could stage.
    EXPECT_TRUE(cut.empty());
    EXPECT_EQ(monitor->pendingStageCount(), 0);
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'x', control}}));
}

// A busy main thread answered too late and the cut key went on to the file manager, which cut its
// selection itself: the late decision stages what the file manager told our adapter, the same
// items, so the press is not lost.
TEST_F(FinderShortcutMonitorOnDisplay, ACutKeyHandedOnForLackOfAnAnswerStillStagesTheToldSelection)
{
    // Names one of the two selected files, so the result shows that it came from the told
    // selection and not through a clipboard copy.
    const auto told = toldByAdapter({{destination.string(), {selected[1].string()}}});
    ASSERT_NO_FATAL_FAILURE(pressCutWhileTheMainThreadIsBusy());
    // The event loop runs here for the first time since the press, and with it the decision that
    // was queued meanwhile.
    ASSERT_TRUE(settle([&] { return !cut.empty(); }));
    EXPECT_EQ(cut, std::vector<Paths>{{selected[1]}});
    EXPECT_EQ(fileManager->keys(), (std::vector<Key>{{'x', control}}));
    EXPECT_EQ(monitor->pendingStageCount(), 0);
}

TEST_F(FinderShortcutMonitorOnDisplay, TheRefusedScriptingIsLoggedOnceHoweverManyCutsFollow)
{
    // Declared before the sink that writes to it, so it is destroyed after the sink is gone.
    std::vector<std::string> lines;
    const Log::ScopedSink sink([&](LogLevel, std::string_view, std::string_view message) {
        lines.emplace_back(message);
        std::cout << "[log] " << message << std::endl;
    });
    for (std::size_t cuts = 1; cuts <= 3; ++cuts) {
        desk->chord('x');
        // Each cut still succeeds, so the refusal costs only the scripting route and the monitor
        // goes on to the next one.
        ASSERT_TRUE(settle([&] { return cut.size() == cuts; }));
        // Past the debounce before the next key.
        settle();
    }
    // Matches on the beginning of the line alone, so further detail after it does not matter.
    EXPECT_EQ(std::ranges::count_if(
                  lines, [](const std::string& line) { return line.starts_with("File manager scripting denied"); }),
              1);
}

// What a cut of ours puts on the clipboard, as another program (xclip) reads it from the X server.
TEST_F(FinderShortcutMonitorOnDisplay, OurCutIsOnTheClipboardInTheFileManagersOwnFormat)
{
    ASSERT_TRUE(testing::onPath("xclip")) << "xclip is not installed (./scripts/setup installs it)";
    pasteboard.setCutFiles(selected);
    // A reader started before our program owns the clipboard would get the previous owner's data
    // or an error.
    ASSERT_TRUE(settle([&] { return QGuiApplication::clipboard()->ownsClipboard(); }));
    const auto read = [&](const std::string& type) {
        // MIME types contain slashes and cannot serve as file names, so a hash of the type gives
        // each read its own file.
        const auto output = files / ("read-" + std::to_string(std::hash<std::string>{}(type)));
        testing::ChildProcess reader({"xclip", "-o", "-selection", "clipboard", "-t", type}, {}, output.string());
        std::optional<int> status;
        // The clipboard is answered by this program's main loop while the reader waits.
        EXPECT_TRUE(testing::processEventsUntil([&] { return (status = reader.poll()).has_value(); }, 20s));
        return testing::readFile(output);
    };
    const auto uri = [](const std::filesystem::path& file) { return FileURIs::fromPath(file); };
    // No line end after the last file here, while the URI list below ends every line, the last
    // included, with "\r\n".
    EXPECT_EQ(read("x-special/gnome-copied-files"), "cut\n" + uri(selected[0]) + "\n" + uri(selected[1]));
    EXPECT_EQ(read("text/uri-list"), uri(selected[0]) + "\r\n" + uri(selected[1]) + "\r\n");
    EXPECT_EQ(read("application/x-kde-cutselection"), "1");
    EXPECT_TRUE(pasteboard.filesAreCut());
    EXPECT_EQ(pasteboard.files(), selected);
}

// Builds the surroundings of the fixture's scenarios and judges the child by its exit status and
// its output. A separate process is needed because Qt settles on its platform and display when the
// application starts.
TEST(FinderShortcutMonitorTests, ScenariosOnAnX11Display)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    testing::PrivateBus session;
    testing::TemporaryFolder folder;
    const auto destination = folder / "Destination Folder";
    // The space must survive the URI in the mock's property, the environment variable and the
    // paste.
    std::filesystem::create_directory(destination);
    auto fileManager = testing::DBusMock::object(session, "org.freedesktop.FileManager1",
                                                 "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    // The property maps a window's object path to the URIs it shows; signature 'sas' is a
    // dictionary from string to string array. Window 1 shows the destination and window 2 the root
    // folder.
    fileManager->run(QString::fromStdString(
        "import dbus\n"
        "self.AddProperty('org.freedesktop.FileManager1', 'OpenWindowsWithLocations', dbus.Dictionary({'" +
        std::string(windowObjectPath) + "': ['" + FileURIs::fromPath(destination) +
        "'], '/org/gnome/Nautilus/window/2': ['file:///']}, signature='sas'))"));
    // The unique name of the mock's connection. The fake file manager window carries it as its bus
    // name, which makes the window appear to belong to the owner of FileManager1.
    const auto owner = session.connection().interface()->serviceOwner(QStringLiteral("org.freedesktop.FileManager1"));
    ASSERT_TRUE(owner.isValid());

    const auto program = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto output = folder / "scenarios.out";
    testing::ChildProcess child({program, "--gtest_filter=FinderShortcutMonitorOnDisplay.*"},
                                {{"DISPLAY", display->name()},
                                 {"QT_QPA_PLATFORM", "xcb"},
                                 {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                 {"QUORVEX_TEST_FILE_MANAGER_BUS_NAME", owner.value().toStdString()},
                                 {"QUORVEX_TEST_DESTINATION", destination.string()},
                                 {onDisplayVariable, "1"},
                                 {"WAYLAND_DISPLAY", ""},
                                 {"XDG_SESSION_TYPE", "x11"}},
                                output.string(), testing::ChildProcess::Errors::withOutput);
    std::optional<int> status;
    // Up to 1200 polls 100 ms apart, so about two minutes for all scenarios together; a child that
    // hangs fails the test below instead of blocking it.
    for (int waited = 0; waited < 1200 && !status; ++waited) {
        status = child.poll();
        if (!status) std::this_thread::sleep_for(100ms);
    }
    // A child that never got going may have left no file, and the report is then empty.
    const auto report = std::filesystem::exists(output) ? testing::readFile(output) : std::string();
    ASSERT_TRUE(status) << report;
    // Requires a normal exit, so death by a signal fails as well.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report;
    // Every scenario ran: none skipped for want of something on the display.
    EXPECT_NE(report.find("[  PASSED  ]"), std::string::npos) << report;
    // Skipped tests do not make the exit status nonzero, and neither does a filter that matches
    // nothing. The status alone would therefore accept a run in which nothing was tested.
    EXPECT_EQ(report.find("[  PASSED  ] 0 tests"), std::string::npos) << report;
    EXPECT_EQ(report.find("[  SKIPPED ]"), std::string::npos) << report;
}

// Run by the test below on a display with an accessibility bus: a Qt window's own focus, as
// the focus cache hears it over AT-SPI.
TEST(AccessibilityFocusOnDisplay, TextFieldsAndDialogsOfAQtWindowHoldTheKeys)
{
    if (std::getenv(onDisplayVariable) == nullptr) GTEST_SKIP() << "run by FinderShortcutMonitorTests on Xvfb";
    auto cache = AccessibilityFocusCache::start();
    ASSERT_TRUE(cache);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new QLineEdit;
    auto* list = new QListWidget;
    list->addItem("one.txt");
    layout->addWidget(edit);
    layout->addWidget(list);
    window.show();
    window.activateWindow();
    edit->setFocus();
    // Asks the same question of the cached focus as the bridge's own check: whether a text field
    // or a modal dialog should keep the keys for itself.
    const auto holds = [&] { return FinderBridge::isEditingTextOrModal(cache->current()); };
    EXPECT_TRUE(testing::processEventsUntil(holds, 10s)) << cache->current().focusedRole;
    list->setFocus();
    // The way back matters as much: if the cache kept the text field after the focus had moved to
    // the list, the shortcuts would stay off.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !holds(); }, 10s)) << cache->current().focusedRole;
    QDialog dialog(&window);
    dialog.setModal(true);
    (new QVBoxLayout(&dialog))->addWidget(new QPushButton("OK"));
    // Its only control is a button, not a text field, so the keys are held because the dialog is
    // modal.
    dialog.show();
    dialog.activateWindow();
    // The role is checked too, so that the result is known to come from the dialog and not from a
    // late event about the window behind it.
    EXPECT_TRUE(testing::processEventsUntil([&] { return holds() && cache->current().windowRole == "dialog"; }, 10s))
        << cache->current().windowRole;
}

TEST(FinderShortcutMonitorTests, RolesOfAQtWindowOverAnAccessibilityBus)
{
    std::string whyNot;
    const auto display = testing::XvfbDisplay::start(whyNot);
    if (!display) QUORVEX_CANNOT_RUN_HERE(whyNot);
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        QUORVEX_CANNOT_RUN_HERE("at-spi2-core is not installed");
    testing::PrivateBus session;
    testing::TemporaryFolder folder;
    // Must outlive the child, which connects through it. It lives in this scope and is declared
    // first, so it is destroyed after the child.
    testing::ChildProcess launcher({"/usr/libexec/at-spi-bus-launcher"},
                                   {{"DISPLAY", display->name()}, {"DBUS_SESSION_BUS_ADDRESS", session.address()}});
    // Without this wait the child could look for the accessibility bus before it exists and find
    // none.
    ASSERT_TRUE(session.waitForName(QStringLiteral("org.a11y.Bus")));
    const auto output = folder / "roles.out";
    // QT_LINUX_ACCESSIBILITY_ALWAYS_ON makes Qt publish its widgets over AT-SPI although no
    // assistive program asks for it; without it the cache would hear nothing from the window.
    testing::ChildProcess child(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=AccessibilityFocusOnDisplay.*"},
        {{"DISPLAY", display->name()},
         {"QT_QPA_PLATFORM", "xcb"},
         {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
         {onDisplayVariable, "1"}},
        output.string(), testing::ChildProcess::Errors::withOutput);
    std::optional<int> status;
    // At most 600 polls 100 ms apart, about one minute.
    for (int waited = 0; waited < 600 && !status; ++waited) {
        status = child.poll();
        if (!status) std::this_thread::sleep_for(100ms);
    }
    const auto report = std::filesystem::exists(output) ? testing::readFile(output) : std::string();
    ASSERT_TRUE(status) << report;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << report;
    // A skipped test would report 0 passed with a good exit status, so the count itself is
    // checked.
    EXPECT_NE(report.find("[  PASSED  ] 1 test"), std::string::npos) << report;
}

TEST(FinderShortcutMonitorTests, TheClipboardTellsCutFilesFromCopiedOnes)
{
    QtGeneralPasteboard pasteboard;
    // The first line has to be exactly "cut": it counts even with no file after it, while
    // "cutting" does not, nor does the same word as plain text. The KDE type uses "1" for cut and
    // "0" for copy.
    const struct {
        const char* type;
        QByteArray data;
        bool cut;
    } cases[] = {
        {"x-special/gnome-copied-files", "cut\nfile:///tmp/a", true},
        {"x-special/gnome-copied-files", "cut", true},
        {"x-special/gnome-copied-files", "copy\nfile:///tmp/a", false},
        {"x-special/gnome-copied-files", "cutting\nfile:///tmp/a", false},
        {"application/x-kde-cutselection", "1", true},
        {"application/x-kde-cutselection", "0", false},
        {"text/plain", "cut", false},
    };
    for (const auto& entry : cases) {
        // The clipboard takes ownership in setMimeData(), so each round needs a new object and
        // must not delete it.
        auto* data = new QMimeData;
        // The same file list in each case, so only the second type can make the difference.
        data->setData("text/uri-list", "file:///tmp/a\r\n");
        data->setData(entry.type, entry.data);
        QGuiApplication::clipboard()->setMimeData(data);
        EXPECT_EQ(pasteboard.filesAreCut(), entry.cut) << entry.type << " " << entry.data.toStdString();
    }
    // Ours are always a copy, in all three forms.
    pasteboard.setFiles({"/tmp/a b"});
    const auto* ours = QGuiApplication::clipboard()->mimeData();
    // The space in the path appears as %20 in both URI forms.
    EXPECT_EQ(ours->data("x-special/gnome-copied-files"), QByteArray("copy\nfile:///tmp/a%20b"));
    EXPECT_EQ(ours->data("application/x-kde-cutselection"), QByteArray("0"));
    EXPECT_EQ(ours->data("text/uri-list"), QByteArray("file:///tmp/a%20b\r\n"));
    EXPECT_FALSE(pasteboard.filesAreCut());
}

TEST(FinderShortcutMonitorTests, WithoutX11ThereIsNoGrantAndNoGrab)
{
    // Three ways to have no usable X11 session: no display at all, a Wayland display next to an
    // X11 one, and a session type of Wayland although only DISPLAY is set. The last two show that
    // a set DISPLAY alone is not enough.
    for (const auto& environment : std::vector<std::vector<std::pair<const char*, const char*>>>{
             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
             {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "wayland"}}}) {
        testing::ScopedEnvironment scoped;
        for (const auto& [name, value] : environment) scoped.set(name, value);
        QtGeneralPasteboard pasteboard;
        // The executor runs work at once on the caller's thread, so the checks below need no event
        // loop.
        auto shortcuts = DesktopFinderShortcuts::create(pasteboard, [](std::function<void()> work) { work(); });
        int statusChanges = 0;
        shortcuts.monitor->onStatusChanged = [&] { ++statusChanges; };
        shortcuts.monitor->updateShortcuts(ShortcutPreferences{});
        EXPECT_FALSE(shortcuts.monitor->refreshAndEnsureRunning());
        EXPECT_FALSE(shortcuts.monitor->isAccessibilityGranted());
        EXPECT_FALSE(shortcuts.monitor->isTapActive());
        // A status report is made even though nothing was granted: two so far, counted across
        // updateShortcuts() and refreshAndEnsureRunning().
        EXPECT_EQ(statusChanges, 2);
        EXPECT_FALSE(shortcuts.bridge->isFinderFrontmost());
        // No grant can come here: a request reports the state once and watches for nothing.
        EXPECT_FALSE(shortcuts.monitor->isSessionSupported());
        shortcuts.monitor->requestAccessibilityPermissionAndWatch();
        shortcuts.monitor->resetStaleAccessibilityAndRequest();
        EXPECT_FALSE(shortcuts.monitor->isWatchingForGrant());
        // The two earlier reports plus one for each of the two requests: 2 + 1 + 1 = 4.
        EXPECT_EQ(statusChanges, 4);
    }
}

}  // namespace
}  // namespace quorvex
