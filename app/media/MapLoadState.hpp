#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {

// The main loop's later turns and a one-shot timer, so the map's loading reports run on a fake
// clock in tests.
class MapLoopTimers {
public:
    // Stops a timer that has not fired yet; calling it later, or twice, does nothing.
    using Cancel = std::function<void()>;

    virtual ~MapLoopTimers() = default;
    // Runs the work on a later turn of the main loop.
    virtual void post(std::function<void()> work) = 0;
    // Runs the work once, on the main loop, after the delay.
    [[nodiscard]] virtual Cancel after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The Qt main loop's turns and single-shot timers.
[[nodiscard]] std::shared_ptr<MapLoopTimers> qtMapLoopTimers();

// What the map view does with a navigation its page asks for.
enum class MapNavigationPolicy { allow, openExternally };

// The loading state of one embedded map: which position was loaded last, when the loading overlay
// shows and hides, and where the links the user follows go. The web view (MapEmbedView.qml) asks
// it what to load and tells it what the page reports; it holds no web engine itself. Main thread
// only. Every report reaches `loadingChanged` on a later turn of the loop, never from within the
// call that caused it.
class MapLoadState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString lastLoadedKey READ lastLoadedKeyForView NOTIFY lastLoadedKeyChanged)
    // The page file of the load begun last; empty before the first.
    Q_PROPERTY(QUrl pageURL READ pageURL NOTIFY pageURLChanged)
    Q_PROPERTY(QString messageBridgeScript READ messageBridgeScript CONSTANT)
    Q_PROPERTY(QString frameFailureScript READ frameFailureScript CONSTANT)
    // The map of the last position could not be loaded (no network, the service unreachable).
    Q_PROPERTY(bool isUnavailable READ isUnavailable NOTIFY isUnavailableChanged)
public:
    // The embed page's address for a position, absent when none can be made.
    using EmbedAddress = std::function<std::optional<std::string>(double latitude, double longitude, int zoom)>;

    static constexpr int defaultZoom = 13;
    // A page that never reports ends its loading overlay this long after the load began.
    static constexpr std::chrono::seconds fallbackDelay{7};
    // The script message handler's name; the page posts its message there.
    static constexpr const char* messageHandlerName = "mapLoaded";
    // What the page posts there: its frame loaded, or the frame shows the browser's error page.
    static constexpr const char* frameLoadedMessage = "ready";
    static constexpr const char* frameFailedMessage = "failed";

    // The map of the application: the map addresses of the bundle, the Qt main loop, page files in
    // the runtime folder.
    explicit MapLoadState(QObject* parent = nullptr);
    // Page files are written into `pageFolder`.
    MapLoadState(std::shared_ptr<MapLoopTimers> timers, EmbedAddress embedAddress, std::filesystem::path pageFolder,
                 QObject* parent = nullptr);
    ~MapLoadState() override;

    // "47.500000,8.250000,13": six decimals with a point and minus signs, whatever the locale.
    [[nodiscard]] static std::string coordinateKey(double latitude, double longitude, int zoom);
    // The page the web view shows: one frame with the embed address, which reports its load to
    // the "mapLoaded" handler.
    [[nodiscard]] static std::string mapPage(const std::string& embedAddress);
    // Links the user follows go to the browser; everything else (the page's own load and all its
    // frame loads) stays in the map.
    [[nodiscard]] static MapNavigationPolicy navigationPolicy(bool isLinkActivation, const QUrl& url);
    // The user script of the page's main frame, run before the page's own: it gives the page the
    // "mapLoaded" message handler its frame calls, and forwards what is posted there over the web
    // channel to the channel object "mapLoaded" (posts made before the channel is up wait for it).
    [[nodiscard]] static QString messageBridgeScript();
    // The user script of the page's frame: a frame that ends on the browser's error page tells
    // the page, which posts "failed" to the "mapLoaded" handler.
    [[nodiscard]] static QString frameFailureScript();

    [[nodiscard]] const std::optional<std::string>& lastLoadedKey() const { return lastLoadedKey_; }
    [[nodiscard]] QString lastLoadedKeyForView() const;
    [[nodiscard]] QUrl pageURL() const { return pageURL_; }
    [[nodiscard]] bool isUnavailable() const { return isUnavailable_; }

    // On creation and every change of the position: loads the map unless this position was the
    // last one begun. A new page file is announced through `pageURL`.
    Q_INVOKABLE void loadIfNeeded(double latitude, double longitude, int zoom = defaultZoom);
    // A message of the page's script; only the "mapLoaded" handler's ends the loading, and its
    // "failed" marks the map unavailable until the next position.
    Q_INVOKABLE void receiveMessage(const QString& handlerName, const QString& body = QString());
    // A navigation of the web view failed, before or after it committed: the map is unavailable.
    Q_INVOKABLE void navigationFailed();
    // Whether the web view may follow a navigation; a link the user follows is sent to
    // `openExternally` instead. New windows are never made: their address goes there too.
    Q_INVOKABLE bool allowsNavigation(bool isLinkActivation, const QUrl& url);
    Q_INVOKABLE void newWindowRequested(const QUrl& url);

    void markLoadingStarted();
    void markLoaded();
    void cancelFallbackTimer();

signals:
    // True when a load starts, false when it ends (also a repeated false).
    void loadingChanged(bool loading);
    void openExternally(const QString& url);
    void lastLoadedKeyChanged();
    void pageURLChanged();
    void isUnavailableChanged();

private:
    std::optional<std::filesystem::path> writePage(const std::string& embedAddress);
    void removePage();
    void setUnavailable(bool unavailable);

    std::shared_ptr<MapLoopTimers> timers_;
    EmbedAddress embedAddress_;
    std::filesystem::path pageFolder_;
    std::optional<std::string> lastLoadedKey_;
    MapLoopTimers::Cancel fallbackTask_;
    std::optional<std::filesystem::path> pageFile_;
    QUrl pageURL_;
    bool isUnavailable_ = false;
};

}  // namespace quorvex
