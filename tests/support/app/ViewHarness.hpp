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
#include <string>
#include <vector>

class QQuickWindow;

namespace quorvex::testing {

// Sets what every Qt test runs under, before the application object exists: offscreen (unless
// a platform is asked for), software rendering, the Basic style, DejaVu Sans through a
// fontconfig file of our own, en_US, UTC and scale 1.
void prepareQtTestEnvironment();

// Runs the event loop until the condition holds (up to 10 s); its last answer.
bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience = std::chrono::seconds(10));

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

    // The picture of a window as "<build>/test-screenshots/<name>.png", for people to look at.
    static void saveScreenshot(QQuickWindow& window, const std::string& name);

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

// The object of type T named objectName below root; on failure the test fails with the names
// that are there.
template <typename T>
T* find(QObject* root, const QString& objectName)
{
    if (root == nullptr) {
        ADD_FAILURE() << "no root to look for " << objectName.toStdString() << " in";
        return nullptr;
    }
    if (auto* found = root->findChild<T*>(objectName)) return found;
    ADD_FAILURE() << "no " << objectName.toStdString() << " below " << root->objectName().toStdString()
                  << "; present: " << objectNamesBelow(root).join(QStringLiteral(", ")).toStdString();
    return nullptr;
}

}  // namespace quorvex::testing
