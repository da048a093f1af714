/*
 * Loads a web map into a view by way of a small local page and reports how the loading goes.
 * loadIfNeeded() skips a position it already has, writes a page with the map in a frame and
 * announces its file address. The end of the loading comes from a message of that page, a failed
 * navigation, a failed probe or the fallback timer, whichever is first. The key of the last
 * position ties late answers to their load. Link clicks and new windows are handed out through
 * openExternally.
 */
#include "app/media/MapLoadState.hpp"

#include "app/media/MapAddresses.hpp"
#include "app/platform/MainThread.hpp"
#include "platform/FileCoordination.hpp"
#include "platform/Log.hpp"
#include "platform/RuntimeDirectory.hpp"
#include "platform/Uuid.hpp"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <array>
#include <charconv>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "MediaMap";

class QtMapLoopTimers final : public MapLoopTimers {
public:
    void post(std::function<void()> work) override { MainThread::post(std::move(work)); }

    Cancel after(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        // The application object owns the timer, so one that never fires is still deleted with it.
        // Qt wants a child made in its parent's thread, so this is to be called on the main
        // thread.
        auto* timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
            // Deletion waits for the event loop: deleting the timer here would destroy this
            // lambda, and the work it holds, while it runs.
            timer->deleteLater();
            work();
        });
        timer->start(delay);
        // The guarded pointer is null once the timer is gone, so cancelling after that does
        // nothing. Before that, deleting the timer both stops it and frees the work.
        return [guarded = QPointer<QTimer>(timer)] {
            if (guarded) delete guarded.data();
        };
    }
};

// The proxies the desktop sets, for this manager only (Qt's own default is none).
class DesktopProxies final : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return systemProxyForQuery(query); }
};

}  // namespace

std::shared_ptr<MapLoopTimers> qtMapLoopTimers() { return std::make_shared<QtMapLoopTimers>(); }

MapReachabilityProbe networkReachabilityProbe(QObject* owner, std::chrono::milliseconds deadline)
{
    auto* network = new QNetworkAccessManager(owner);
    // The manager takes ownership of the factory.
    network->setProxyFactory(new DesktopProxies);
    return [network = QPointer<QNetworkAccessManager>(network), deadline](const std::string& address,
                                                                          std::function<void(bool)> done) {
        // When the owner has gone, and the manager with it, done is not called.
        if (!network) return;
        QNetworkRequest request(QUrl(QString::fromStdString(address)));
        request.setTransferTimeout(static_cast<int>(deadline.count()));
        // A redirect is an answer in itself, so it is not followed.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        auto* reply = network->head(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
            reply->deleteLater();
            // Any HTTP status counts as an answer, so a 404 gives true. Without a status, as after
            // a refused connection or a timeout, the result is false.
            done(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
        });
    };
}

MapLoadState::MapLoadState(QObject* parent)
    : MapLoadState(
          qtMapLoopTimers(),
          [](double latitude, double longitude, int zoom) { return MapAddresses::embedURL(latitude, longitude, zoom); },
          {}, {}, parent)
{
    // The probe is set here and not passed on above, since its network manager becomes a child of
    // this object, whose QObject base must exist first.
    probe_ = networkReachabilityProbe(this, probeDeadline);
}

MapLoadState::MapLoadState(std::shared_ptr<MapLoopTimers> timers, EmbedAddress embedAddress,
                           std::filesystem::path pageFolder, MapReachabilityProbe probe, QObject* parent)
    : QObject(parent), timers_(std::move(timers)), embedAddress_(std::move(embedAddress)),
      pageFolder_(std::move(pageFolder)), probe_(std::move(probe))
{
}

MapLoadState::~MapLoadState()
{
    cancelFallbackTimer();
    removePage();
}

// Latitude 48.85837, longitude 2.294481 and zoom 13 give "48.858370,2.294481,13". Positions that
// differ only beyond the sixth decimal share a key and so count as the same map.
std::string MapLoadState::coordinateKey(double latitude, double longitude, int zoom)
{
    // to_chars never looks at the locale: a point and a minus sign whatever the user's settings.
    const auto fixed = [](double value) {
        std::array<char, 400> buffer{};
        const auto end =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 6).ptr;
        return std::string(buffer.data(), end);
    };
    return fixed(latitude) + "," + fixed(longitude) + "," + std::to_string(zoom);
}

std::string MapLoadState::mapPage(const std::string& embedAddress)
{
    // The frame's load posts 'ready' and the listener posts 'failed', both to the mapLoaded
    // handler that messageBridgeScript() sets up. The listener accepts only the exact failure text
    // and only from its own frame, so other messages the map service posts are ignored.
    return "<!DOCTYPE html>\n"
           "<html>\n"
           "<head>\n"
           "<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
           "<style>\n"
           "html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; background: transparent; "
           "}\n"
           "iframe { border: 0; width: 100%; height: 100%; display: block; }\n"
           "</style>\n"
           "</head>\n"
           "<body>\n"
           "<iframe src=\"" +
           embedAddress +
           "\" loading=\"eager\" referrerpolicy=\"no-referrer-when-downgrade\" allowfullscreen "
           "onload=\"if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mapLoaded) "
           "{ window.webkit.messageHandlers.mapLoaded.postMessage('ready'); }\"></iframe>\n"
           "<script>\n"
           "window.addEventListener('message', function (event) {\n"
           "  var frame = document.querySelector('iframe');\n"
           "  if (!frame || event.source !== frame.contentWindow || event.data !== 'quorvex-map-failed') return;\n"
           "  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mapLoaded)\n"
           "    window.webkit.messageHandlers.mapLoaded.postMessage('failed');\n"
           "});\n"
           "</script>\n"
           "</body>\n"
           "</html>\n";
}

MapNavigationPolicy MapLoadState::navigationPolicy(bool isLinkActivation, const QUrl& url)
{
    // Loads that no click started, such as the map's own frame, stay in the view; so does a click
    // without an address.
    return isLinkActivation && !url.isEmpty() ? MapNavigationPolicy::openExternally : MapNavigationPolicy::allow;
}

QString MapLoadState::messageBridgeScript()
{
    // The page may post before the web channel is connected. Such messages wait in pending and are
    // sent in order once the port is there. If the channel cannot be set up at once, one more
    // attempt follows when the document is parsed.
    return QStringLiteral(R"js((function () {
    var pending = [];
    var port = null;
    window.webkit = window.webkit || {};
    window.webkit.messageHandlers = window.webkit.messageHandlers || {};
    window.webkit.messageHandlers.mapLoaded = {
        postMessage: function (body) {
            if (port !== null) port.postMessage(String(body));
            else pending.push(String(body));
        }
    };
    function connect() {
        if (typeof qt === 'undefined' || !qt.webChannelTransport || typeof QWebChannel === 'undefined') return false;
        new QWebChannel(qt.webChannelTransport, function (channel) {
            port = channel.objects.mapLoaded;
            pending.splice(0).forEach(function (body) { port.postMessage(body); });
        });
        return true;
    }
    if (!connect()) document.addEventListener('DOMContentLoaded', connect, { once: true });
})();
)js");
}

QString MapLoadState::frameFailureScript()
{
    // The browser's own error page is the only page of its scheme: a map page that loaded, or
    // this application's page, posts nothing.
    return QStringLiteral(R"js((function () {
    if (window.top === window || location.protocol !== 'chrome-error:') return;
    window.parent.postMessage('quorvex-map-failed', '*');
})();
)js");
}

QString MapLoadState::lastLoadedKeyForView() const
{
    return lastLoadedKey_ ? QString::fromStdString(*lastLoadedKey_) : QString();
}

void MapLoadState::loadIfNeeded(double latitude, double longitude, int zoom)
{
    const auto key = coordinateKey(latitude, longitude, zoom);
    // Before the first load there is no key, which equals no text, so the first call goes on.
    if (lastLoadedKey_ == key) return;
    // The key is stored before the signal, so a handler that calls back with the same position
    // returns at once.
    lastLoadedKey_ = key;
    emit lastLoadedKeyChanged();
    setUnavailable(false);

    const auto address = embedAddress_ ? embedAddress_(latitude, longitude, zoom) : std::nullopt;
    if (!address) {
        // The key stays: later updates with the same position do not try again.
        markLoaded();
        return;
    }
    // The loading state begins before the page is written; if writing fails, markLoaded() ends it
    // again.
    markLoadingStarted();
    const auto page = writePage(*address);
    if (!page) {
        markLoaded();
        return;
    }
    pageURL_ = QUrl::fromLocalFile(QString::fromStdString(page->string()));
    emit pageURLChanged();
    // The web engine's error page in the map's frame tells the page nothing it can read: the
    // service itself is asked whether it answers.
    if (probe_)
        probe_(*address, MainThread::callbackTo(*this, [key](MapLoadState& state, bool answered) {
            // The answer may come after the view has moved on. If position A is asked about and B
            // is loaded meanwhile, the keys differ and A's failure does not mark B unavailable.
            if (!answered && state.lastLoadedKey_ == key) state.navigationFailed();
        }));
}

void MapLoadState::receiveMessage(const QString& handlerName, const QString& body)
{
    if (handlerName != QLatin1String(messageHandlerName)) return;
    // The frame's load and its failure come in either order.
    if (body == QLatin1String(frameFailedMessage)) setUnavailable(true);
    // Any message of the handler ends the loading. None clears the unavailable mark, so a 'ready'
    // after a failure leaves it set until the next new position.
    markLoaded();
}

void MapLoadState::navigationFailed()
{
    setUnavailable(true);
    markLoaded();
}

void MapLoadState::setUnavailable(bool unavailable)
{
    if (isUnavailable_ == unavailable) return;
    isUnavailable_ = unavailable;
    emit isUnavailableChanged();
}

bool MapLoadState::allowsNavigation(bool isLinkActivation, const QUrl& url)
{
    if (navigationPolicy(isLinkActivation, url) == MapNavigationPolicy::allow) return true;
    // The address goes out percent-encoded, and false tells the caller not to navigate itself.
    emit openExternally(url.toString(QUrl::FullyEncoded));
    return false;
}

void MapLoadState::newWindowRequested(const QUrl& url)
{
    if (!url.isEmpty()) emit openExternally(url.toString(QUrl::FullyEncoded));
}

void MapLoadState::markLoadingStarted()
{
    // A timer left from the previous load would end this one's loading state too early.
    cancelFallbackTimer();
    // Posted rather than emitted, so that listeners hear it after the current call has returned.
    timers_->post(MainThread::callbackTo(*this, [](MapLoadState& state) { emit state.loadingChanged(true); }));
    fallbackTask_ = timers_->after(fallbackDelay, MainThread::callbackTo(*this, [](MapLoadState& state) {
                                       // The timer has fired, so its cancel function is dropped
                                       // before listeners run; one that starts a new load then has
                                       // nothing old to cancel.
                                       state.fallbackTask_ = nullptr;
                                       emit state.loadingChanged(false);
                                   }));
}

// Several outcomes can reach the same load, for instance a message and then a failed probe.
// Calling this again is harmless but emits loadingChanged(false) once more.
void MapLoadState::markLoaded()
{
    cancelFallbackTimer();
    timers_->post(MainThread::callbackTo(*this, [](MapLoadState& state) { emit state.loadingChanged(false); }));
}

void MapLoadState::cancelFallbackTimer()
{
    // The member is emptied before the call, so a cancel function runs at most once.
    if (auto cancel = std::exchange(fallbackTask_, nullptr)) cancel();
}

std::optional<std::filesystem::path> MapLoadState::writePage(const std::string& embedAddress)
{
    try {
        const auto folder = pageFolder_.empty() ? RuntimeDirectory::subfolder("maps") : pageFolder_;
        // A new name for every load: the web view reloads only when its address changes.
        const auto file = folder / ("map-" + Uuid::random().uuidString() + ".html");
        AtomicFile::write(file, mapPage(embedAddress), 0600);
        // The old page goes only after the new one is written, so a failed write leaves it in
        // place. removePage() deletes whatever pageFile_ names, so the new name must be stored
        // after it.
        removePage();
        pageFile_ = file;
        return file;
    } catch (const std::exception& error) {
        Log::error(logCategory, std::string("cannot write the map page: ") + error.what());
        return std::nullopt;
    }
}

void MapLoadState::removePage()
{
    if (!pageFile_) return;
    std::error_code ignored;
    // The error code form does not throw when removal fails, which matters because the destructor
    // comes through here.
    std::filesystem::remove(*pageFile_, ignored);
    pageFile_.reset();
}

}  // namespace quorvex
