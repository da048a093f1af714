#include "app/media/MediaThumbnails.hpp"
#include "app/media/MediaToolsViewModel.hpp"
#include "app/platform/ViewFiles.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/app/MediaTestSupport.hpp"
#include "tests/support/app/ViewControls.hpp"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace quorvex {
namespace {

using namespace quorvex::testing;
using namespace std::chrono_literals;

// The media tools window on an image with a position, its map's embed page on a host that never
// resolves ("map.invalid"), with the real web engine offscreen.
class MapEmbedViewTest : public ::testing::Test, public MediaModelFixture {
protected:
    MapEmbedViewTest()
    {
        writeFile(Bundle::main().resourcesPath() / "Media/map_service.json",
                  R"({"embedHost": "map.invalid", "webHost": "www.map.invalid"})");
        MediaThumbnails::install(harness.engine());
    }

    // The shown map's web view once its own page has loaded; null (and the reason) when the web
    // engine cannot start here.
    QQuickItem* loadedWebView(std::string& reason)
    {
        const auto path = folder / "IMG_0001.jpg";
        writeFile(path, "image");
        work->summaries.insert_or_assign(
            path.string(),
            summaryAt(path.string(), {ImageMetadataEntry(ImageMetadataCategory::gps, "Latitude", "47.5 N", true)},
                      std::pair{47.5, 8.25}));
        model = makeModel({path}, work);
        background.runAll();
        // Each loading change, with when it came.
        QObject::connect(model->mapLinks(), &MediaMapLinks::isMapLoadingChanged, model.get(), [this] {
            loadings.emplace_back(model->mapLinks()->isMapLoading(), std::chrono::steady_clock::now());
        });
        panel = harness.show(ViewFiles::url("MediaToolsView.qml"), model.get(),
                             {.title = "Media", .width = 780, .height = 600});
        auto* web = findItem(panel->rootItem(), "mapWebView");
        if (web == nullptr) {
            reason = "no map view was made";
            return nullptr;
        }
        const bool loaded = processEventsUntil(
            [&] { return web->property("loadProgress").toInt() == 100 && !web->property("loading").toBool(); }, 30s);
        if (!loaded) {
            reason = "Chromium did not load a local page within 30 s";
            return nullptr;
        }
        return web;
    }

    std::shared_ptr<FakeMediaWork> work = std::make_shared<FakeMediaWork>();
    ViewHarness harness;
    std::unique_ptr<MediaToolsViewModel> model;
    std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> loadings;
    std::unique_ptr<PanelHost> panel;
};

TEST_F(MapEmbedViewTest, AnOfflineEmbedHostStillReportsReadyLongBeforeTheFallback)
{
    std::string reason;
    auto* web = loadedWebView(reason);
    if (web == nullptr) {
        std::cout << "skipped: " << reason << std::endl;
        QUORVEX_CANNOT_RUN_HERE(reason);
    }
    const auto page = web->property("url").toUrl();
    EXPECT_TRUE(page.isLocalFile()) << page.toString().toStdString();

    // The overlay came up, and went once the frame's onload posted "ready": the outer page did
    // not fail, so nothing but the message could end it before the 7-second fallback.
    ASSERT_TRUE(processEventsUntil([&] { return loadings.size() >= 2 && !model->mapLinks()->isMapLoading(); }, 10s))
        << "reports: " << loadings.size();
    ASSERT_TRUE(loadings.front().first);
    EXPECT_FALSE(loadings.back().first);
    EXPECT_LT(loadings.back().second - loadings.front().second, 6s);
    EXPECT_FALSE(itemBelow(panel->rootItem(), "mapLoadingOverlay")->isVisible());
    ViewHarness::saveScreenshot(*panel->window(), "media-tools-map-offline-en");

    // A link the user follows in the map leaves it where it is and goes to the browser.
    QMetaObject::invokeMethod(web, "runJavaScript",
                              Q_ARG(QString, QStringLiteral("var a = document.createElement('a');"
                                                            "a.href = 'https://www.map.invalid/place';"
                                                            "document.body.appendChild(a); a.click();")));
    EXPECT_TRUE(processEventsUntil([&] { return !workspace->openedURLs.empty(); }, 10s));
    EXPECT_EQ(workspace->openedURLs, std::vector<std::string>{"https://www.map.invalid/place"});
    EXPECT_EQ(web->property("url").toUrl(), page);
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
}

// With nothing listening where the map service should be, the map says it is offline in the
// window's language instead of showing the web engine's broken-page picture.
TEST_F(MapEmbedViewTest, AMapServiceThatCannotBeReachedShowsTheOfflineState)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const auto closedPort = probe.serverPort();
    probe.close();
    writeFile(Bundle::main().resourcesPath() / "Media/map_service.json",
              R"({"embedHost": "127.0.0.1:)" + std::to_string(closedPort) + R"(", "webHost": "www.map.invalid"})");
    for (const std::string language : {"en", "de"}) {
        SCOPED_TRACE(language);
        texts.use(language);
        std::string reason;
        if (loadedWebView(reason) == nullptr) QUORVEX_CANNOT_RUN_HERE(reason);
        auto* offline = itemBelow(panel->rootItem(), "mapUnavailableOverlay");
        ASSERT_TRUE(processEventsUntil([&] { return offline->isVisible(); }, 10s));
        EXPECT_FALSE(model->mapLinks()->isMapLoading());
        EXPECT_EQ(itemBelow(panel->rootItem(), "mapUnavailableLabel")->property("text").toString(),
                  model->t("exif.map.offline"));
        ViewHarness::saveScreenshot(*panel->window(), "media-tools-map-unreachable-" + language);
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join("\n").toStdString();
        panel.reset();
        model.reset();
    }
}

}  // namespace
}  // namespace quorvex
