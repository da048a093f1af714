import QtQuick
import QtWebChannel
import QtWebEngine
import Quorvex

// One embedded map of a position: a transparent web view, with nothing kept after it closes,
// showing our own page whose one frame holds the map service's embed page. The page's frame
// reports its load to the "mapLoaded" handler; loading changes come out of `loadingChanged`.
Item {
    id: root
    objectName: "mapEmbedView"

    property real latitude
    property real longitude
    property int zoom: 13
    readonly property alias loadState: loadState

    // True when a load starts, false when it ends.
    signal loadingChanged(bool loading)
    // A link the user followed, or a window the map asked for: for the browser.
    signal openExternally(string url)

    function update() {
        loadState.loadIfNeeded(root.latitude, root.longitude, root.zoom);
    }
    // Latitude and longitude change together when another image is shown: one load for both.
    onLatitudeChanged: Qt.callLater(root.update) // qmllint disable type
    onLongitudeChanged: Qt.callLater(root.update) // qmllint disable type
    onZoomChanged: Qt.callLater(root.update) // qmllint disable type
    Component.onCompleted: root.update()

    MapLoadState {
        id: loadState
        onLoadingChanged: loading => root.loadingChanged(loading)
        onOpenExternally: url => root.openExternally(url)
    }

    // The channel's end of the page's "mapLoaded" handler.
    QtObject {
        id: messagePort
        WebChannel.id: "mapLoaded" // qmllint disable type
        function postMessage(body) {
            loadState.receiveMessage("mapLoaded", String(body));
        }
    }

    WebEngineView {
        id: webView
        objectName: "mapWebView"
        anchors.fill: parent
        backgroundColor: "transparent"
        profile: WebEngineProfile {
            offTheRecord: true
        }
        webChannel: WebChannel {
            registeredObjects: [messagePort]
        }
        // The handler must exist before the page's own script runs, so the scripts go in before
        // the first page does.
        Component.onCompleted: {
            webView.userScripts.collection = [ // qmllint disable type
                {
                    name: "qwebchannel",
                    sourceUrl: "qrc:///qtwebchannel/qwebchannel.js",
                    injectionPoint: WebEngineScript.DocumentCreation,
                    worldId: WebEngineScript.MainWorld,
                    runsOnSubFrames: false
                },
                {
                    name: "messageHandlers",
                    sourceCode: loadState.messageBridgeScript,
                    injectionPoint: WebEngineScript.DocumentCreation,
                    worldId: WebEngineScript.MainWorld,
                    runsOnSubFrames: false
                },
                {
                    name: "frameFailure",
                    sourceCode: loadState.frameFailureScript,
                    injectionPoint: WebEngineScript.DocumentReady,
                    worldId: WebEngineScript.ApplicationWorld,
                    runsOnSubFrames: true
                }
            ];
            webView.scriptsInstalled = true;
            webView.showPage();
        }
        property bool scriptsInstalled: false
        function showPage() {
            if (webView.scriptsInstalled && loadState.pageURL.toString().length > 0) // qmllint disable type
                webView.url = loadState.pageURL;
        }
        Connections {
            target: loadState
            function onPageURLChanged() { webView.showPage(); }
        }

        onLoadingChanged: loadingInfo => {
            if (loadingInfo.status === WebEngineView.LoadFailedStatus)
                loadState.navigationFailed();
        }
        onNavigationRequested: request => {
            const link = request.navigationType === WebEngineNavigationRequest.LinkClickedNavigation;
            if (!loadState.allowsNavigation(link, request.url))
                request.reject();
        }
        onNewWindowRequested: request => loadState.newWindowRequested(request.requestedUrl)
        // The console of the map service's page and of the browser's error pages is theirs, not
        // ours: handled here, it stays out of the application's log.
        onJavaScriptConsoleMessage: (level, message, lineNumber, sourceID) => {}
    }
}
