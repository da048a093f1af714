/*
 * Gives Qt view tests a fixed environment and the means to run, watch and photograph QML views.
 * The environment has to be set before the application object exists, because Qt reads it at
 * start-up. While a harness lives, warnings reach its list by two routes, the engine's own signal
 * and the process-wide message handler, and its destructor turns each into a test failure. Waiting
 * is done by polling on the event loop: showing a view, waiting for a frame and saving a window's
 * picture all rest on that one loop.
 */
#include "tests/support/app/ViewHarness.hpp"
#include "tests/support/BuildPaths.hpp"

#include "app/platform/SymbolImages.hpp"
#include "app/platform/ViewStyle.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "tests/support/TestSupport.hpp"

#include <QCoreApplication>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>

#include <cstdlib>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace quorvex::testing {

namespace {

// The harness alive now, for the message handler (tests run one at a time on the main thread).
std::mutex sinkLock;
// Empty while no harness is alive; read and replaced only under sinkLock.
std::function<void(const QString&)> warningSink;
// Set by the first harness and kept from then on, so null also means that the handler is not
// installed yet.
QtMessageHandler previousHandler = nullptr;

// Every message is passed on, recorded or not. For example, a warning in category "qt.qml.binding"
// is recorded and forwarded, an info message in the same category only forwarded.
void recordQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString category = context.category != nullptr ? QString::fromLatin1(context.category) : QString();
    const bool fromQml =
        category == QStringLiteral("qml") || category == QStringLiteral("js") ||
        category.startsWith(QStringLiteral("qt.qml")) ||
        (context.file != nullptr && QString::fromLatin1(context.file).endsWith(QStringLiteral(".qml")));
    if (fromQml && type != QtDebugMsg && type != QtInfoMsg) {
        // Held through the call, so a harness cannot withdraw its sink halfway. The mutex is not
        // recursive: a sink must not itself log a QML warning.
        std::lock_guard lock(sinkLock);
        if (warningSink) warningSink(message);
    }
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

}  // namespace

namespace {

// A variable set to the empty string counts as unset.
std::string environmentOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Kept at namespace scope because an atexit function takes no arguments.
std::filesystem::path screenConfiguration;

void removeScreenConfiguration()
{
    // The overload with an error code does not throw when the file is already gone; an exception
    // leaving an exit handler would terminate the program.
    std::error_code ignored;
    std::filesystem::remove(screenConfiguration, ignored);
}

// The offscreen platform's one screen, of the size QUORVEX_TEST_SCREEN names ("1024x600"), by
// default the desktop's usual 1920 x 1080.
std::string offscreenPlatform()
{
    const auto size = QString::fromStdString(environmentOr("QUORVEX_TEST_SCREEN", "1920x1080")).split(QLatin1Char('x'));
    // value() gives an empty string for a missing part and toInt() gives 0 for what is no number,
    // so "1024" or "axb" ends in the exception below.
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    if (width <= 0 || height <= 0) throw std::runtime_error("QUORVEX_TEST_SCREEN is not WIDTHxHEIGHT");
    const Json screen = {{"name", "screen"},     {"x", 0},           {"y", 0},
                         {"width", width},       {"height", height}, {"logicalDpi", 96},
                         {"logicalBaseDpi", 96}, {"dpr", 1}};
    // The process id keeps test programs running side by side from overwriting each other's file.
    screenConfiguration =
        std::filesystem::temp_directory_path() / ("quorvex-test-screen-" + std::to_string(::getpid()) + ".json");
    writeFile(screenConfiguration, JsonCoding::pretty(Json{{"screens", Json::array({screen})}}));
    std::atexit(removeScreenConfiguration);
    return "offscreen:configfile=" + screenConfiguration.string();
}

}  // namespace

int testScale() { return std::stoi(environmentOr("QUORVEX_TEST_SCALE", "1")); }

void prepareQtTestEnvironment()
{
    // The screen file is written only when no platform was given; otherwise QUORVEX_TEST_SCREEN
    // has no effect.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", offscreenPlatform().c_str(), 1);
    ::setenv("QT_QUICK_BACKEND", "software", 1);
    ::setenv("FONTCONFIG_FILE", testing::testFontsConfig().c_str(), 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    ::setenv("LANGUAGE", "en_US", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_SCALE_FACTOR", std::to_string(testScale()).c_str(), 1);
    ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    ::setenv("QT_ACCESSIBILITY", "0", 1);
    ::unsetenv("QT_STYLE_OVERRIDE");
    ViewStyle::apply();
    // Chromium's sandbox cannot start as root in a container, and there is no GPU offscreen.
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
}

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        // The 20 ms limit brings control back to the condition even when a scene keeps posting
        // events; the sleep below keeps an idle wait from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more after the deadline, so what the last round of events changed still counts,
    // and a patience of zero still gets one check.
    return condition();
}

ViewHarness::ViewHarness()
{
    SymbolImages::install(engine_);
    QObject::connect(&engine_, &QQmlEngine::warnings, &engine_, [this](const QList<QQmlError>& errors) {
        for (const auto& error : errors) record(error.toString());
    });
    // Printed warnings would come back through the message handler and be recorded twice.
    engine_.setOutputWarningsToStandardError(false);
    std::lock_guard lock(sinkLock);
    // The sink of an outer harness is set aside and put back by the destructor, so nested
    // harnesses must end in reverse order.
    previousSink_ = std::exchange(warningSink, [this](const QString& warning) { record(warning); });
    if (previousHandler == nullptr) previousHandler = qInstallMessageHandler(recordQmlMessages);
}

ViewHarness::~ViewHarness()
{
    {
        std::lock_guard lock(sinkLock);
        warningSink = std::move(previousSink_);
    }
    for (const auto& warning : warnings_) ADD_FAILURE() << "QML warning: " << warning.toStdString();
}

void ViewHarness::record(const QString& warning) { warnings_ << warning; }

std::unique_ptr<PanelHost> ViewHarness::show(const QUrl& view, QObject* model, PanelOptions options)
{
    // The view runs on this harness's engine, so the host must be destroyed before the harness.
    auto host = std::make_unique<PanelHost>(engine_, view, model, std::move(options));
    host->show();
    processEventsUntil([&] { return host->window()->isExposed(); });
    return host;
}

bool waitForFrame(QQuickWindow& window, std::chrono::milliseconds patience)
{
    // Work queued by the last change (deferred deletions among it) goes first; a hidden window
    // draws nothing. A window just shown may not be exposed yet: its first frame follows.
    QCoreApplication::sendPostedEvents();
    // Deferred deletions posted outside an event loop are delivered only when asked for by type.
    // They come second because the queued work above may add some.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Events run while waiting may delete the window; the pointer then turns null.
    const QPointer<QQuickWindow> shown(&window);
    const auto gone = [&] { return shown.isNull() || !shown->isVisible(); };
    if (gone()) return true;
    bool swapped = false;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
    // An idle scene draws nothing by itself, so a frame is requested.
    window.update();
    const bool drawn = processEventsUntil([&] { return swapped || gone(); }, patience);
    // The lambda writes to a local variable, so the connection must not outlive this call.
    QObject::disconnect(connection);
    return drawn;
}

void ViewHarness::saveScreenshot(QQuickWindow& window, const std::string& name)
{
    // A frame drawn after the last change: its dashed frames, tiles and bars are all laid out.
    if (!waitForFrame(window)) ADD_FAILURE() << "the window drew no frame for the screenshot " << name;
    saveScreenshot(window.grabWindow(), name);
}

void ViewHarness::saveScreenshot(const QImage& image, const std::string& name)
{
    const std::filesystem::path folder = testing::screenshotsFolder();
    std::filesystem::create_directories(folder);
    if (image.isNull() || !image.save(QString::fromStdString((folder / (name + ".png")).string())))
        ADD_FAILURE() << "cannot save the screenshot " << name;
}

void ViewHarness::writeEchoPack(const std::filesystem::path& customLanguagesFolder)
{
    Json strings = Json::object();
    for (const auto& [key, raw] : RawValues<LocalizationKey>::table) strings[std::string(raw)] = std::string(raw);
    const Json pack = {
        {"code", "echo"}, {"nativeName", "Echo"}, {"englishName", "Echo"}, {"isRTL", false}, {"strings", strings}};
    std::filesystem::create_directories(customLanguagesFolder);
    writeFile(customLanguagesFolder / "echo.json", JsonCoding::pretty(pack));
}

void throwMissing(const QObject* root, const QString& objectName)
{
    // Comes first because the message below reads the root's own name.
    if (root == nullptr) throw MissingObject("no root to look for " + objectName.toStdString() + " in");
    throw MissingObject("no " + objectName.toStdString() + " below " + root->objectName().toStdString() +
                        "; present: " + objectNamesBelow(root).join(QStringLiteral(", ")).toStdString());
}

QStringList objectNamesBelow(const QObject* root)
{
    QStringList names;
    for (const auto* child : root->findChildren<QObject*>())
        if (!child->objectName().isEmpty()) names << child->objectName();
    // Items of a view hang off their visual parents too.
    if (const auto* item = qobject_cast<const QQuickItem*>(root))
        for (const auto* child : item->childItems()) {
            if (!child->objectName().isEmpty() && !names.contains(child->objectName())) names << child->objectName();
            names << objectNamesBelow(child);
        }
    // An item can be both object child and visual child, and the recursion adds its names
    // unchecked; the first occurrence stays.
    names.removeDuplicates();
    return names;
}

}  // namespace quorvex::testing
