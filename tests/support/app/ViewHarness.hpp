#pragma once

#include "app/platform/PanelHost.hpp"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QImage;
class QQuickWindow;

namespace quorvex::testing {

// Sets what every Qt test runs under, before the application object exists: offscreen (unless
// a platform is asked for) on one screen, software rendering, the application's own controls
// style, DejaVu Sans (what a Debian desktop draws its default font in) through a fontconfig file
// of our own, en_US, UTC and scale 1. The screen is 1920 x 1080 unless QUORVEX_TEST_SCREEN names
// another ("1024x600"); QUORVEX_TEST_SCALE sets another scale factor.
void prepareQtTestEnvironment();

// The scale factor the tests run at.
[[nodiscard]] int testScale();

// Runs the event loop until the condition holds (up to 30 s, generous for a loaded machine); its
// last answer.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds patience = std::chrono::seconds(30));

// A QML engine for view tests: symbol images, and every QML or JavaScript warning (binding
// errors, console.warn, failed loads) recorded and reported as a test failure.
class ViewHarness {
public:
    ViewHarness();
    ~ViewHarness();
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    [[nodiscard]] QQmlEngine& engine() { return engine_; }
    // A window showing the view bound to the model.
    [[nodiscard]] std::unique_ptr<PanelHost> show(const QUrl& view, QObject* model, PanelOptions options = {});
    [[nodiscard]] const QStringList& warnings() const { return warnings_; }

    // The picture of a window as "<build>/test-screenshots/<name>.png", for people to look at,
    // taken once it has drawn everything changed before.
    static void saveScreenshot(QQuickWindow& window, const std::string& name);
    static void saveScreenshot(const QImage& image, const std::string& name);

    // A language pack "echo" whose every text is its own key, written into the folder of
    // custom language packs, so views show which key they use.
    static void writeEchoPack(const std::filesystem::path& customLanguagesFolder);

private:
    void record(const QString& warning);
    QQmlEngine engine_;
    QStringList warnings_;
    std::function<void(const QString&)> previousSink_;
};

// The names of the objects below root that have one.
[[nodiscard]] QStringList objectNamesBelow(const QObject* root);

// A lookup that found nothing. Thrown rather than answered with a null pointer, so the test
// ends there (GoogleTest reports it with the names that are present) and no later line reaches
// through the pointer.
class MissingObject : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
[[noreturn]] void throwMissing(const QObject* root, const QString& objectName);

// The object of type T named objectName below root, once the view has made it; one still
// missing at the deadline ends the test.
template <typename T>
T* find(QObject* root, const QString& objectName)
{
    if (root == nullptr) throwMissing(root, objectName);
    T* found = nullptr;
    if (!processEventsUntil([&] { return (found = root->findChild<T*>(objectName)) != nullptr; }))
        throwMissing(root, objectName);
    return found;
}

// Runs the event loop until the window has drawn a frame begun after every change made so far
// (its layouts done, its scene synchronized); false when none came.
bool waitForFrame(QQuickWindow& window, std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace quorvex::testing
