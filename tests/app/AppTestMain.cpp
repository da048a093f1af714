// One Qt application for every test of the program, started offscreen before any test runs.
// The program doubles as a clipboard helper for the tests that need a second process on a
// real display: "--clipboard-own TEXT" holds the clipboard until killed, "--clipboard-own-cut
// FOLDER N" holds N files of that folder cut (they need not exist), "--clipboard-print-files"
// prints how many files it holds, whether it can tell they are cut and whether they are, and "--clipboard-print"
// prints what it holds; "--blocked-main-loop" is a program whose main loop never comes back;
// "--application-killed-at-write" is the real application, killed at a write of its state.

#include "app/controls/ViewModule.hpp"
#include "app/main/ApplicationEntry.hpp"
#include "app/platform/GeneralPasteboard.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/FileURIs.hpp"
#include "platform/ProcessEnd.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

int clipboardHelper(int argc, char** argv)
{
    QApplication application(argc, argv);
    quorvex::QtGeneralPasteboard pasteboard;
    if (std::strcmp(argv[1], "--clipboard-own") == 0 && argc > 2) {
        pasteboard.setText(argv[2]);
        std::cout << "owned" << std::endl;
        return QApplication::exec();
    }
    if (std::strcmp(argv[1], "--clipboard-own-cut") == 0 && argc > 3) {
        // In the forms GNOME Files offers a cut in: its own list and the URI list, no other mark.
        QByteArray uris;
        QByteArray list("cut");
        for (int index = 0, count = std::atoi(argv[3]); index < count; ++index) {
            const auto uri = QByteArray::fromStdString(quorvex::FileURIs::fromPath(
                std::filesystem::path(argv[2]) / ("file " + std::to_string(index) + ".txt")));
            uris += uri + "\r\n";
            list += "\n" + uri;
        }
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/uri-list"), uris);
        data->setData(QStringLiteral("x-special/gnome-copied-files"), list);
        QGuiApplication::clipboard()->setMimeData(data);
        std::cout << "owned" << std::endl;
        return QApplication::exec();
    }
    // The owner answers through the event loop.
    QTimer::singleShot(300, [&] {
        if (std::strcmp(argv[1], "--clipboard-print-files") == 0)
            std::cout << pasteboard.files().size() << " " << pasteboard.cutMarkReadable() << " "
                      << pasteboard.filesAreCut() << std::endl;
        else std::cout << pasteboard.text().value_or("<none>") << std::endl;
        QApplication::quit();
    });
    return QApplication::exec();
}

// "--blocked-main-loop": watches the termination signals, says "blocked" once its main loop
// runs a step that never returns, and stays there; only the watchdog can end it.
int blockedMainLoopHelper(int argc, char** argv)
{
    quorvex::TerminationSignals termination;
    QCoreApplication application(argc, argv);
    termination.watch();
    QTimer::singleShot(0, [] {
        std::cout << "blocked" << std::endl;
        for (;;) ::pause();
    });
    return QCoreApplication::exec();
}

// "--application-killed-at-write NAME N before|after": the application's own entry, ended by
// SIGKILL the Nth time a write of a file named NAME (or of one in a folder named NAME) is about to
// be put in place or just was; N of 0 never ends it. Each write it puts in place is told on stdout
// as "<before|after> <path>", unbuffered, so the parent sees the last one before the kill.
int applicationKilledAtWrite(int argc, char** argv)
{
    if (argc < 5) return 2;
    const std::string name = argv[2];
    const int killedAt = std::atoi(argv[3]);
    const auto phase =
        std::strcmp(argv[4], "after") == 0 ? quorvex::AtomicFile::Commit::after : quorvex::AtomicFile::Commit::before;
    auto seen = std::make_shared<std::atomic<int>>(0);
    quorvex::AtomicFile::committing.install([=](const std::filesystem::path& file, quorvex::AtomicFile::Commit at) {
        const auto line =
            std::string(at == quorvex::AtomicFile::Commit::before ? "before " : "after ") + file.string() + "\n";
        (void)!::write(STDOUT_FILENO, line.data(), line.size());
        const bool named = file.filename() == name || file.parent_path().filename() == name;
        if (named && at == phase && ++*seen == killedAt) ::raise(SIGKILL);
    });
    quorvex::ProcessEnd::exitWith(quorvex::runApplication(1, argv));
}

}  // namespace

// Qt Quick keeps the images of a view in a process-wide cache that it never frees; without frame
// pointers in Qt the leak checker sees only the allocating Qt function, so allocations made inside
// these two libraries are not reported. Objects our code allocates keep a frame of ours and stay
// checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6Gui.so\nleak:libQt6Quick.so\n"; }

int main(int argc, char** argv)
{
    if (argc > 1 && std::strncmp(argv[1], "--clipboard-", 12) == 0) return clipboardHelper(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--blocked-main-loop") == 0) return blockedMainLoopHelper(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--application-killed-at-write") == 0)
        return applicationKilledAtWrite(argc, argv);
    quorvex::testing::prepareQtTestEnvironment();
    quorvex::testing::startProcessWideLibraries();
    QtWebEngineQuick::initialize();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    quorvex::ViewModule::link();
    ::testing::InitGoogleTest(&argc, argv);
    return quorvex::testing::runAllTests();
}
