/*
 * Drives the map's loading state by hand, with a fake clock and queue in place of the event loop.
 * A test asks for a position, then plays the part of the page, the navigation, the reachability
 * probe or the fallback timer, and looks at the reports, the page file and the unavailable flag.
 * Reports are posted, so a test has to run a turn before it can see them; the fallback's report
 * comes straight out of advancing the clock. The network probe is the exception: it runs on the
 * real event loop against servers on this machine. Separate tests cover the coordinate key, the
 * navigation policy and the page's HTML.
 */
#include "app/media/MapLoadState.hpp"
#include "tests/support/CommaDecimalLocale.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/ViewHarness.hpp"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <functional>
#include <optional>

namespace quorvex {
namespace {

using namespace std::chrono_literals;

// The loop's turns and timers on a clock that moves only when the test says so.
class FakeMapLoopTimers final : public MapLoopTimers {
public:
    // Nothing runs here; the work waits until nextTurn, which lets a test prove that a report did
    // not come from within the call.
    void post(std::function<void()> work) override { posted_.push_back(std::move(work)); }

    Cancel after(std::chrono::milliseconds delay, std::function<void()> work) override
    {
        auto timer = std::make_shared<Timer>(Timer{now_ + delay, std::move(work)});
        timers_.push_back(timer);
        // Cancelling empties the work and leaves the entry in the list, where advance skips it.
        // The closure shares ownership of the timer, so it may be called after the timer fired, or
        // twice, without effect.
        return [timer] { timer->work = nullptr; };
    }

    // Runs what was posted before this turn; work posted meanwhile waits for the next.
    void nextTurn()
    {
        // The queue is swapped out before anything runs, so work that posts more work appends to a
        // fresh queue and does not disturb this loop.
        auto turn = std::exchange(posted_, {});
        for (auto& work : turn) work();
    }
    void advance(std::chrono::milliseconds by)
    {
        // The clock jumps in one step, and due timers then run in the order they were created, not
        // by due time. A timer due exactly now fires. Its work is taken out before the call, so it
        // cannot fire twice.
        now_ += by;
        for (auto& timer : timers_)
            if (timer->work && timer->due <= now_) std::exchange(timer->work, nullptr)();
    }
    // Counts posted work only; armed timers are not included.
    [[nodiscard]] std::size_t pending() const { return posted_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };
    std::chrono::milliseconds now_{0};
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<Timer>> timers_;
};

std::optional<std::string> testAddress(double latitude, double longitude, int zoom)
{
    // The address ends in the coordinate key, so each position gives its own address and a test
    // can recognize the position inside a written page.
    return "https://map.invalid/maps?q=" + MapLoadState::coordinateKey(latitude, longitude, zoom);
}

class MapLoadStateTest : public ::testing::Test {
protected:
    // Builds a state on the fixture's timers and page folder, without a reachability probe. The
    // spy is replaced on each call, so takeReports follows only the state made last.
    std::unique_ptr<MapLoadState> makeState(MapLoadState::EmbedAddress address = testAddress)
    {
        auto state = std::make_unique<MapLoadState>(timers, std::move(address), pages.path());
        // Attached before any position is loaded, so no report can be missed.
        reports = std::make_unique<QSignalSpy>(state.get(), &MapLoadState::loadingChanged);
        return state;
    }
    // The reports so far, oldest first, and forgets them.
    std::vector<bool> takeReports()
    {
        std::vector<bool> values;
        for (const auto& report : *reports) values.push_back(report.at(0).toBool());
        reports->clear();
        return values;
    }
    // Lists whatever lies in the page folder, which shows whether older pages were removed.
    [[nodiscard]] std::vector<std::filesystem::path> pageFiles() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(pages.path())) files.push_back(entry.path());
        return files;
    }

    // Shared with the state and held by the fixture, so queued work and timers can still be run
    // after a test has destroyed its state.
    std::shared_ptr<FakeMapLoopTimers> timers = std::make_shared<FakeMapLoopTimers>();
    testing::TemporaryFolder pages;
    std::unique_ptr<QSignalSpy> reports;
};

TEST(MapCoordinateKeyTests, SixDecimalsWithAPointAndMinusSignsInEveryLocale)
{
    struct Case {
        double latitude, longitude;
        int zoom;
        std::string key;
    };
    // The key is rounded, not cut off: 0.0000006 becomes 0.000001 and 89.9999999 becomes
    // 90.000000, while 47.5000002 falls back to 47.500000. A tiny negative keeps its minus sign.
    // The zoom is part of the key, so a new zoom counts as a new position.
    const std::vector<Case> cases{
        {47.5, 8.25, 13, "47.500000,8.250000,13"},
        {-12.5, -45.25, 13, "-12.500000,-45.250000,13"},
        {47.5000002, 8.25, 15, "47.500000,8.250000,15"},
        {0.0000006, -0.0000004, 1, "0.000001,-0.000000,1"},
        {89.9999999, 179.9999996, 13, "90.000000,180.000000,13"},
    };
    for (const auto& c : cases) EXPECT_EQ(MapLoadState::coordinateKey(c.latitude, c.longitude, c.zoom), c.key);

    testing::ScopedCommaDecimalLocale german;
    if (!german.active()) QUORVEX_CANNOT_RUN_HERE("no German locale could be built here (localedef)");
    char probe[16];
    // Proves that plain C formatting really writes a comma now; without that, the second round of
    // comparisons would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5");  // the locale took
    for (const auto& c : cases)
        EXPECT_EQ(MapLoadState::coordinateKey(c.latitude, c.longitude, c.zoom), c.key) << "de_DE";
}

TEST_F(MapLoadStateTest, AReportComesOnTheNextTurnAndTheSamePositionLoadsNothing)
{
    auto state = makeState();
    QSignalSpy pagesShown(state.get(), &MapLoadState::pageURLChanged);

    // The key and the page address change during the call itself; only the loading report waits
    // for the next turn.
    state->loadIfNeeded(47.5000002, 8.25, 13);
    EXPECT_EQ(state->lastLoadedKey(), "47.500000,8.250000,13");
    EXPECT_TRUE(takeReports().empty()) << "never from within the call";
    ASSERT_EQ(pagesShown.count(), 1);
    const auto page = state->pageURL().toLocalFile().toStdString();
    EXPECT_EQ(std::filesystem::path(page).parent_path(), pages.path());
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{true});

    // Equal six-decimal texts are the same position: nothing loads, nothing is reported.
    state->loadIfNeeded(47.5000001, 8.25, 13);
    // 8.2500004 also rounds to 8.250000, so the key equals the last one. The empty queue shows
    // that no report was even posted.
    state->loadIfNeeded(47.5, 8.2500004, 13);
    EXPECT_EQ(pagesShown.count(), 1);
    EXPECT_EQ(timers->pending(), 0u);

    // Only the "mapLoaded" handler's message ends the loading, on the next turn.
    state->receiveMessage("somethingElse");
    timers->nextTurn();
    EXPECT_TRUE(takeReports().empty());
    state->receiveMessage("mapLoaded");
    EXPECT_TRUE(takeReports().empty());
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{false});
    // The fallback was called off with it.
    timers->advance(10s);
    // Ten seconds is well past the seven-second fallback, so a timer still armed would have
    // reported a second false.
    EXPECT_TRUE(takeReports().empty());

    // A late failure repeats false and changes nothing else.
    state->navigationFailed();
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{false});
    EXPECT_EQ(state->pageURL().toLocalFile().toStdString(), page);
}

TEST_F(MapLoadStateTest, AFailedNavigationOrSevenSecondsWithoutMessageEndTheLoading)
{
    auto state = makeState();
    // Without a zoom the default applies, which makes the key end in 13.
    state->loadIfNeeded(46.0, 7.0);
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{true});
    state->navigationFailed();
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{false});

    // A different latitude is needed here, because repeating 46.0 would match the last key and
    // begin nothing.
    state->loadIfNeeded(46.5, 7.0);
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{true});
    // Stops one millisecond short: 6999 ms is silent, and the next single millisecond reaches 7000
    // ms. No turn is run afterwards, since the timer's work reports directly.
    timers->advance(6999ms);
    EXPECT_TRUE(takeReports().empty());
    timers->advance(1ms);
    EXPECT_EQ(takeReports(), std::vector<bool>{false});
    // The page's message after the fallback only repeats false.
    state->receiveMessage("mapLoaded");
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{false});
}

// A frame that failed, or a failed navigation, leaves the map unavailable until the next position;
// the frame's failure and its load come in either order.
TEST_F(MapLoadStateTest, AFailedFrameOrNavigationMarksTheMapUnavailableUntilTheNextPosition)
{
    struct Case {
        const char* name;
        std::function<void(MapLoadState&)> fail;
    };
    // Both orders must end the same way: a "ready" after the failure does not clear it, and a
    // failure after "ready" still counts.
    const Case cases[] = {
        {"failure then load",
         [](MapLoadState& state) {
             state.receiveMessage("mapLoaded", "failed");
             state.receiveMessage("mapLoaded", "ready");
         }},
        {"load then failure",
         [](MapLoadState& state) {
             state.receiveMessage("mapLoaded", "ready");
             state.receiveMessage("mapLoaded", "failed");
         }},
        {"failed navigation", [](MapLoadState& state) { state.navigationFailed(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = makeState();
        QSignalSpy changes(state.get(), &MapLoadState::isUnavailableChanged);
        state->loadIfNeeded(46.0, 7.0);
        // The right text under another handler name has no effect; the name is compared first of
        // all.
        state->receiveMessage("otherHandler", "failed");
        EXPECT_FALSE(state->isUnavailable());
        c.fail(*state);
        EXPECT_TRUE(state->isUnavailable());
        timers->nextTurn();
        // Only the last report is looked at, because the cases may report false a different number
        // of times.
        EXPECT_EQ(takeReports().back(), false);
        // The same position loads nothing and stays unavailable; another one tries again.
        state->loadIfNeeded(46.0, 7.0);
        EXPECT_TRUE(state->isUnavailable());
        state->loadIfNeeded(46.5, 7.0);
        EXPECT_FALSE(state->isUnavailable());
        state->receiveMessage("mapLoaded", "ready");
        EXPECT_FALSE(state->isUnavailable());
        // One change to unavailable and one back at the new position. Repeated messages and the
        // repeated position add no signal.
        EXPECT_EQ(changes.count(), 2);
    }
}

// The page cannot tell that its frame shows the web engine's error page: the probe's answer says
// whether the map service is there. Only a missing answer for the position shown counts.
TEST_F(MapLoadStateTest, AMapServiceThatDoesNotAnswerMakesTheMapUnavailable)
{
    // Keeps each question with its callback, so the test decides when an answer arrives, in what
    // order and how often.
    std::vector<std::pair<std::string, std::function<void(bool)>>> asked;
    // Built directly because makeState has no parameter for a probe; the fixture's spy is then
    // pointed at this state so that takeReports works.
    auto state = std::make_unique<MapLoadState>(
        timers, testAddress, pages.path(),
        [&](const std::string& address, std::function<void(bool)> done) { asked.emplace_back(address, done); });
    reports = std::make_unique<QSignalSpy>(state.get(), &MapLoadState::loadingChanged);

    state->loadIfNeeded(46.0, 7.0);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, *testAddress(46.0, 7.0, MapLoadState::defaultZoom));
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{true});
    asked[0].second(true);
    EXPECT_FALSE(state->isUnavailable());
    // The same question is answered twice, first well and then badly. The good answer changes
    // nothing, and the two together produce a single report of false.
    asked[0].second(false);
    EXPECT_TRUE(state->isUnavailable());
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{false});

    // The answer about a position no longer shown changes nothing.
    state->loadIfNeeded(46.5, 7.0);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(state->isUnavailable());
    // This callback belongs to 46.0, while 46.5 is now shown. A late answer must not mark the
    // newer map unavailable.
    asked[0].second(false);
    EXPECT_FALSE(state->isUnavailable());
    // An answer after the frame loaded still shows the map unavailable.
    state->receiveMessage("mapLoaded", "ready");
    asked[1].second(false);
    EXPECT_TRUE(state->isUnavailable());
}

// A server on this machine that answers every request with the given bytes and hangs up; with
// none, it hangs up without a word.
class OneAnswerServer {
public:
    explicit OneAnswerServer(QByteArray answer)
    {
        // EXPECT rather than ASSERT, since the fatal form returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this, answer] {
            auto* socket = server_.nextPendingConnection();
            // Waits for the request's first bytes before answering. The answer is captured by
            // value because these handlers run long after the constructor has returned.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
                socket->readAll();
                socket->write(answer);
                // Closes only after the pending bytes are written, so the client receives the
                // whole answer before the connection ends.
                socket->disconnectFromHost();
            });
        });
    }
    [[nodiscard]] quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
};

// The network probe against this machine: a closed port, servers that answer (an error status or
// a redirect is an answer all the same), one that hangs up without a word and one that never
// answers.
TEST(MapReachabilityProbeTests, OnlyAnHttpAnswerCountsAsReachable)
{
    // Listening first lets the system pick a free port; closing again leaves a port number where a
    // connection should be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const auto closedPort = closed.serverPort();
    closed.close();
    const OneAnswerServer notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The target is port 1 on this machine. The redirect itself has to count as the answer,
    // whatever following it would bring.
    const OneAnswerServer moved(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const OneAnswerServer hangingUp("");
    // Listens but has no connection handler, so a client can connect and then waits for bytes that
    // never come.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));

    struct Case {
        const char* name;
        quint16 port;
        bool answered;
    };
    const Case cases[] = {{"closed port", closedPort, false},
                          {"error status", notFound.port(), true},
                          {"redirect", moved.port(), true},
                          {"hang-up", hangingUp.port(), false},
                          {"silent server", silent.serverPort(), false}};
    QObject owner;
    // The short limit ends the silent server's case, where neither an answer nor a hang-up would
    // ever settle the question.
    const auto probe = networkReachabilityProbe(&owner, 500ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> answer;
        probe("http://127.0.0.1:" + std::to_string(c.port) + "/maps?q=1,2", [&](bool answered) { answer = answered; });
        // The answer has to come through the event loop, even for the closed port, so callers need
        // not expect their callback to run inside the call.
        EXPECT_FALSE(answer.has_value()) << "never from within the call";
        ASSERT_TRUE(testing::processEventsUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.answered);
    }
}

TEST_F(MapLoadStateTest, ANewPositionCallsOffTheEarlierFallbackAndReplacesItsPage)
{
    auto state = makeState();
    // Timeline: the first load at 0 s would fall back at 7 s; the second, begun at 5 s, falls back
    // at 12 s.
    state->loadIfNeeded(10, 20);
    const auto first = state->pageURL().toLocalFile().toStdString();
    timers->advance(5s);
    state->loadIfNeeded(11, 20);
    const auto second = state->pageURL().toLocalFile().toStdString();
    timers->nextTurn();
    // Each new position reports true, even though the state was already loading; the reports are
    // not merged.
    EXPECT_EQ(takeReports(), (std::vector<bool>{true, true}));
    EXPECT_NE(first, second);
    // Comparing the whole folder with one path shows that the earlier page was deleted, not just
    // left behind.
    EXPECT_EQ(pageFiles(), std::vector<std::filesystem::path>{second});
    EXPECT_NE(testing::readFile(second).find("src=\"https://map.invalid/maps?q=11.000000,20.000000,13\""),
              std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(second.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others. The page holds the position's coordinates.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The first fallback would have fired at 7 s: silent. The second fires at 12 s.
    timers->advance(6s);
    // The clock stands at 11 s here, past the first deadline and one second before the second.
    EXPECT_TRUE(takeReports().empty());
    timers->advance(1s);
    EXPECT_EQ(takeReports(), std::vector<bool>{false});

    // Back to the first position: it differs from the last one begun, so it loads again.
    state->loadIfNeeded(10, 20);
    EXPECT_EQ(state->lastLoadedKey(), "10.000000,20.000000,13");
    timers->nextTurn();
    EXPECT_EQ(takeReports(), std::vector<bool>{true});

    // Gone: its page goes with it, and what it had queued or timed does nothing.
    state->receiveMessage("mapLoaded");
    state.reset();
    timers->nextTurn();
    timers->advance(10s);
    EXPECT_TRUE(pageFiles().empty());
}

TEST_F(MapLoadStateTest, WithoutAnAddressTheLoadingEndsAtOnceAndIsNotTriedAgain)
{
    int asked = 0;
    // Refuses every position and counts the requests, to tell a remembered refusal from a repeated
    // attempt.
    auto state = makeState([&](double, double, int) -> std::optional<std::string> {
        ++asked;
        return std::nullopt;
    });
    QSignalSpy pagesShown(state.get(), &MapLoadState::pageURLChanged);
    state->loadIfNeeded(1, 2);
    timers->nextTurn();
    // Only false is reported, with no true before it, because no loading ever began.
    EXPECT_EQ(takeReports(), std::vector<bool>{false});
    state->loadIfNeeded(1, 2);
    timers->nextTurn();
    EXPECT_TRUE(takeReports().empty());
    // The key is remembered even though no address was made, so asking for the same position again
    // does not reach the address function.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pagesShown.count(), 0);
    timers->advance(10s);
    EXPECT_TRUE(takeReports().empty());
}

TEST_F(MapLoadStateTest, APageThatCannotBeWrittenEndsTheLoading)
{
    // Neither folder exists, and the state does not create them, so writing the page fails.
    auto state = std::make_unique<MapLoadState>(timers, testAddress, pages / "missing" / "folder");
    QSignalSpy loading(state.get(), &MapLoadState::loadingChanged);
    state->loadIfNeeded(1, 2);
    timers->nextTurn();
    // Unlike a missing address, a failed write comes after the loading was announced: true and
    // then false, both delivered in the same turn.
    ASSERT_EQ(loading.count(), 2);
    EXPECT_TRUE(loading.at(0).at(0).toBool());
    EXPECT_FALSE(loading.at(1).at(0).toBool());
    EXPECT_TRUE(state->pageURL().isEmpty());
    timers->advance(10s);
    // No third report after ten seconds, so no fallback timer is left running after the failure.
    EXPECT_EQ(loading.count(), 2);
}

TEST_F(MapLoadStateTest, LinksTheUserFollowsAndNewWindowsGoToTheBrowser)
{
    const QUrl link("https://maps.example/place?q=1");
    struct Case {
        bool linkActivation;
        QUrl url;
        MapNavigationPolicy policy;
    };
    // Only a followed link with a non-empty address leaves for the browser. The same address
    // without a link activation stays in the view, as the frame's own load must.
    const std::vector<Case> cases{
        {true, link, MapNavigationPolicy::openExternally},
        {true, QUrl(), MapNavigationPolicy::allow},
        {false, link, MapNavigationPolicy::allow},
        {false, QUrl("file:///run/map.html"), MapNavigationPolicy::allow},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapLoadState::navigationPolicy(c.linkActivation, c.url), c.policy) << c.url.toString().toStdString();

    auto state = makeState();
    QSignalSpy opened(state.get(), &MapLoadState::openExternally);
    // A refusal also emits openExternally with the address, so asking this question has an effect;
    // the two allowed cases emit nothing.
    EXPECT_FALSE(state->allowsNavigation(true, link));
    EXPECT_TRUE(state->allowsNavigation(false, link));
    EXPECT_TRUE(state->allowsNavigation(true, QUrl()));
    state->newWindowRequested(QUrl("https://maps.example/new"));
    state->newWindowRequested(QUrl());
    // Two signals from five calls: the followed link and the new window with an address. The empty
    // new window opens nothing.
    ASSERT_EQ(opened.count(), 2);
    EXPECT_EQ(opened.at(0).at(0).toString(), link.toString());
    EXPECT_EQ(opened.at(1).at(0).toString(), "https://maps.example/new");
    EXPECT_TRUE(takeReports().empty());
}

TEST(MapPageTests, OneFrameWithTheAddressAndItsReportInOrder)
{
    const std::string address = "https://map.invalid/maps?q=47.500000,8.250000&ll=47.500000,8.250000&z=13&output=embed";
    const auto page = MapLoadState::mapPage(address);
    // A search limited to position 0, so the page must start with the doctype and not merely
    // contain it.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"),
              std::string::npos);
    EXPECT_NE(page.find("background: transparent"), std::string::npos);
    // The text is matched as a whole, including the order of the attributes. The handler tests
    // each level of window.webkit before posting, so a page shown without that bridge raises no
    // script error.
    EXPECT_NE(page.find("<iframe src=\"" + address +
                        "\" loading=\"eager\" referrerpolicy=\"no-referrer-when-downgrade\" allowfullscreen "
                        "onload=\"if (window.webkit && window.webkit.messageHandlers && "
                        "window.webkit.messageHandlers.mapLoaded) { "
                        "window.webkit.messageHandlers.mapLoaded.postMessage('ready'); }\"></iframe>"),
              std::string::npos);
    // The frame's own word that it shows the browser's error page is passed on as "failed".
    EXPECT_NE(page.find("event.data !== 'quorvex-map-failed'"), std::string::npos);
    // Failure takes two hops: the script in the frame posts 'quorvex-map-failed' to its parent,
    // and the outer page passes it to the mapLoaded handler as "failed". Both sides must use the
    // same text, so a change to one needs the other.
    EXPECT_NE(page.find("mapLoaded.postMessage('failed')"), std::string::npos);
    EXPECT_NE(MapLoadState::frameFailureScript().indexOf("window.parent.postMessage('quorvex-map-failed', '*')"), -1);
}

}  // namespace
}  // namespace quorvex
