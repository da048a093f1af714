/*
 * Runs the waits for cloud placeholder files, single and in batches, without real time or a real
 * cloud service. The fixture installs a TestCloudProvider, which decides whether a path is local
 * and what errors it reports, and a FakeClock that moves forward by what the code under test
 * sleeps. Expected times are therefore exact and fall on multiples of 150 ms, the step between
 * looks. Other tests cover how provider errors become a reason and how a managed folder is
 * recognised.
 */
#include "core/transfer/CloudFileMaterializer.hpp"

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using namespace std::chrono_literals;
using testing::TemporaryFolder;

// Time that passes only when the code under test sleeps.
class FakeClock {
public:
    // The functions hold a pointer to this object, so it must outlive the wait they are given to.
    // Repeated calls share one time.
    Clock clock()
    {
        return {[this] { return now_; },
                [this](std::chrono::steady_clock::duration duration) {
                    now_ += duration;
                    ++sleeps;
                    // Called after the time has moved: on the third sleep of 150 ms a hook gets
                    // 450 ms.
                    if (onSleep) onSleep(elapsed());
                }};
    }
    [[nodiscard]] std::chrono::steady_clock::duration elapsed() const { return now_ - start_; }

    int sleeps = 0;
    std::function<void(std::chrono::steady_clock::duration)> onSleep;

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::time_point(1000h);
    std::chrono::steady_clock::time_point now_ = start_;
};

CloudError error(std::string_view domain, std::int64_t code, std::optional<CloudError> underlying = std::nullopt)
{
    return CloudError(std::string(domain), code, std::move(underlying));
}

// Puts the error at place levels + 1 counted from the outside: with 5 levels it is the sixth of
// the chain.
CloudError nested(CloudError inner, int levels)
{
    for (int i = 0; i < levels; ++i) inner = error("GenericDomain", 1, std::move(inner));
    return inner;
}

class CloudFileMaterializerTest : public ::testing::Test {
protected:
    // provider must stay declared before installed_: members are initialised in that order, and
    // the other way round the pointer would be read before it is set.
    CloudFileMaterializerTest() : installed_(provider) {}

    // Writes a real file, then has the provider call it dataless. Without a count it stays so
    // until makeLocal is called, which lets a test wait right up to a limit.
    fs::path placeholder(const std::string& name, std::optional<int> looksBeforeArrival = std::nullopt)
    {
        const auto path = folder / name;
        testing::writeFile(path, "bytes");
        provider->makeDataless(path, looksBeforeArrival);
        return path;
    }

    TemporaryFolder folder;
    std::shared_ptr<TestCloudProvider> provider = std::make_shared<TestCloudProvider>();
    TransferControlHandle control{false};
    FakeClock fake;
    int notices = 0;
    std::function<void()> notice = [this] { ++notices; };

private:
    CloudFiles::ScopedProvider installed_;
};

// isDataless is false for a missing path too, so a normal return does not prove that the file
// exists.
TEST_F(CloudFileMaterializerTest, LocalOrMissingFilesReturnAtOnce)
{
    testing::writeFile(folder / "local.txt", "here");
    for (const auto& path : {folder / "local.txt", folder / "missing.txt"}) {
        CloudFileMaterializer::ensureMaterialized(path, 5.0, control, notice, fake.clock());
        EXPECT_FALSE(CloudFileMaterializer::isDataless(path));
    }
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_TRUE(provider->downloadRequests().empty());
}

TEST_F(CloudFileMaterializerTest, PlaceholderArrivingWithinOnePollIsFoundAtTheSecond)
{
    // One look to see the placeholder, one at the first poll, then it is local.
    const auto path = placeholder("arriving.txt", 2);
    CloudFileMaterializer::ensureMaterialized(path, 5.0, control, notice, fake.clock());
    EXPECT_EQ(fake.sleeps, 1);
    // The first poll looks before it sleeps. Two looks therefore cost no time, and the third, one
    // step of 150 ms later, finds the file local.
    EXPECT_EQ(fake.elapsed(), 150ms);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(provider->downloadRequests(), std::vector<fs::path>{path});
}

// A limit is noticed at the first look past it, so the waits end on the next multiple of 150 ms:
// 2.5 s after 17 steps (2550 ms), 1 s after 7 (1050 ms) and 5 s after 34 (5100 ms).
TEST_F(CloudFileMaterializerTest, WaitLimitsFollowTheReportedErrors)
{
    const struct {
        const char* name;
        double timeoutSeconds;
        // Becomes the upload error, which shortens the wait; a download error in its place would
        // end it at once.
        std::optional<CloudError> uploading;
        std::chrono::milliseconds gaveUpAfter;
        CloudUnavailableReason reason;
    } cases[] = {
        {"account trouble caps a 5 s wait at 2.5 s", 5.0, error(CloudErrorDomains::cocoa, 4355), 2550ms,
         CloudUnavailableReason::accountUnreachable},
        {"a short time-out still waits 1 s", 0.5, std::nullopt, 1050ms, CloudUnavailableReason::syncStalled},
        {"the full time-out otherwise", 5.0, std::nullopt, 5100ms, CloudUnavailableReason::syncStalled},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakeClock clock;
        const auto path = placeholder("stalled.txt");
        provider->setErrors(path, {std::nullopt, item.uploading});
        const auto failure = errorOf(
            [&] { CloudFileMaterializer::ensureMaterialized(path, item.timeoutSeconds, control, {}, clock.clock()); });
        EXPECT_EQ(failure, QuorvexError::cloudFileUnavailable(path.string(), item.reason));
        EXPECT_EQ(clock.elapsed(), item.gaveUpAfter);
    }
}

// The failure comes before the first sleep, with 5 s still to go, but after the waiting notice,
// which has been given once.
TEST_F(CloudFileMaterializerTest, DownloadErrorFailsAtTheFirstPoll)
{
    const auto path = placeholder("failing.txt");
    provider->setErrors(path, {error(CloudErrorDomains::url, -1001), std::nullopt});
    EXPECT_EQ(errorOf([&] { CloudFileMaterializer::ensureMaterialized(path, 5.0, control, notice, fake.clock()); }),
              QuorvexError::cloudFileUnavailable(path.string(), CloudUnavailableReason::networkOffline));
    EXPECT_EQ(fake.sleeps, 0);
    EXPECT_EQ(notices, 1);
}

// The second is counted from the last notice, not from the start of the wait. Seven steps make
// 1050 ms, so the fourth notice comes at 3150 ms, where counting from the start would give 3000
// ms. A sixth would be due at 5250 ms, after the wait has ended at 5100 ms.
TEST_F(CloudFileMaterializerTest, WaitingNoticeRepeatsAtMostOncePerSecond)
{
    const auto path = placeholder("slow.txt");
    std::vector<std::chrono::steady_clock::duration> noticedAt;
    EXPECT_TRUE(errorOf([&] {
        CloudFileMaterializer::ensureMaterialized(
            path, 5.0, control, [&] { noticedAt.push_back(fake.elapsed()); }, fake.clock());
    }));
    const std::vector<std::chrono::steady_clock::duration> expected{0ms, 1050ms, 2100ms, 3150ms, 4200ms};
    EXPECT_EQ(noticedAt, expected);
}

TEST_F(CloudFileMaterializerTest, CancellingStopsTheWait)
{
    const auto path = placeholder("slow.txt");
    // Cancels inside the fourth sleep. The wait has to look at control after waking, since a fifth
    // sleep would bring the time to 750 ms.
    fake.onSleep = [&](auto elapsed) {
        if (elapsed >= 600ms) control.cancel();
    };
    EXPECT_THROW(CloudFileMaterializer::ensureMaterialized(path, 5.0, control, {}, fake.clock()), CancellationError);
    EXPECT_EQ(fake.elapsed(), 600ms);
}

// Errors are examined from the outermost inwards, and the first known one decides. With 5 levels
// of nesting the network error is the sixth and still counts; with 6 it is the seventh and the
// result falls back to syncStalled. The GenericDomain errors around it match nothing and do not
// stop the search.
TEST_F(CloudFileMaterializerTest, ClassifiesErrorsThroughSixOfTheChain)
{
    // Domain and code have to match together: -1003 is a quota problem in the fileProvider domain
    // but a host that cannot be found in the url domain.
    const struct {
        const char* name;
        CloudError error;
        CloudUnavailableReason reason;
    } cases[] = {
        {"server unavailable", error(CloudErrorDomains::cocoa, 4355), CloudUnavailableReason::accountUnreachable},
        {"not uploaded for quota", error(CloudErrorDomains::cocoa, 4354), CloudUnavailableReason::quotaExceeded},
        {"provider quota", error(CloudErrorDomains::fileProvider, -1003), CloudUnavailableReason::quotaExceeded},
        {"cloud database quota", error(CloudErrorDomains::cloudKit, 25), CloudUnavailableReason::quotaExceeded},
        {"not connected", error(CloudErrorDomains::url, -1009), CloudUnavailableReason::networkOffline},
        {"connection lost", error(CloudErrorDomains::url, -1005), CloudUnavailableReason::networkOffline},
        {"cannot connect", error(CloudErrorDomains::url, -1004), CloudUnavailableReason::networkOffline},
        {"cannot find host", error(CloudErrorDomains::url, -1003), CloudUnavailableReason::networkOffline},
        {"timed out", error(CloudErrorDomains::url, -1001), CloudUnavailableReason::networkOffline},
        {"other network error", error(CloudErrorDomains::url, -1002), CloudUnavailableReason::syncStalled},
        {"right code, other domain", error(CloudErrorDomains::url, 4355), CloudUnavailableReason::syncStalled},
        {"two levels down", nested(error(CloudErrorDomains::url, -1009), 2), CloudUnavailableReason::networkOffline},
        {"sixth error of the chain", nested(error(CloudErrorDomains::url, -1009), 5),
         CloudUnavailableReason::networkOffline},
        {"seventh error of the chain", nested(error(CloudErrorDomains::url, -1009), 6),
         CloudUnavailableReason::syncStalled},
        {"seven levels down", nested(error(CloudErrorDomains::url, -1009), 7), CloudUnavailableReason::syncStalled},
        {"the outer match wins", error(CloudErrorDomains::cloudKit, 25, error(CloudErrorDomains::url, -1009)),
         CloudUnavailableReason::quotaExceeded},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(CloudFileMaterializer::classifyCloudError(item.error), item.reason);
    }
}

// The download error settles the reason unless it comes out as syncStalled; then the upload error
// is tried. GenericDomain 7 with an upload over quota gives quotaExceeded, while -1009 with the
// same upload gives networkOffline.
TEST_F(CloudFileMaterializerTest, DiagnosisPrefersAMeaningfulDownloadError)
{
    const struct {
        const char* name;
        std::optional<CloudItemErrors> errors;
        CloudUnavailableReason reason;
        bool hasAccountError;
    } cases[] = {
        {"stalled download, upload over quota",
         CloudItemErrors{error("GenericDomain", 7), error(CloudErrorDomains::cloudKit, 25)},
         CloudUnavailableReason::quotaExceeded, true},
        {"offline download, upload over quota",
         CloudItemErrors{error(CloudErrorDomains::url, -1009), error(CloudErrorDomains::cloudKit, 25)},
         CloudUnavailableReason::networkOffline, true},
        {"no errors", CloudItemErrors{}, CloudUnavailableReason::syncStalled, false},
        {"unreadable", std::nullopt, CloudUnavailableReason::syncStalled, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto path = placeholder("item.txt");
        if (item.errors) provider->setErrors(path, *item.errors);
        else provider->setUnreadable(path);
        EXPECT_EQ(CloudFileMaterializer::diagnoseCloudReason(path), item.reason);
        EXPECT_EQ(CloudFileMaterializer::hasCloudAccountError(path), item.hasAccountError);
    }
}

// One local file is enough to return. The placeholders come back in stillPending in the order
// given, and an empty list returns at once with nothing ready.
TEST_F(CloudFileMaterializerTest, BatchReturnsWhatIsLocalWithoutWaiting)
{
    EXPECT_TRUE(CloudFileMaterializer::awaitNextMaterialized({}, 5.0, control, notice, fake.clock()).ready.empty());
    const auto first = placeholder("a.txt");
    testing::writeFile(folder / "b.txt", "local");
    const auto third = placeholder("c.txt");
    const auto result = CloudFileMaterializer::awaitNextMaterialized({first, folder / "b.txt", third}, 5.0, control,
                                                                     notice, fake.clock());
    EXPECT_EQ(result.ready, std::vector<fs::path>{folder / "b.txt"});
    EXPECT_EQ(result.stillPending, (std::vector<fs::path>{first, third}));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(fake.sleeps, 0);
}

TEST_F(CloudFileMaterializerTest, BatchWaitsForTheFirstArrivalOrReportsAStall)
{
    const auto first = placeholder("a.txt");
    const auto second = placeholder("b.txt");
    {
        SCOPED_TRACE("one arrives");
        fake.onSleep = [&](auto elapsed) {
            // Equality is enough here because the fake time moves in steps of 150 ms and meets 450
            // ms exactly.
            if (elapsed == 450ms) provider->makeLocal(second);
        };
        const auto result =
            CloudFileMaterializer::awaitNextMaterialized({first, second}, 5.0, control, notice, fake.clock());
        EXPECT_EQ(result.ready, std::vector<fs::path>{second});
        EXPECT_EQ(result.stillPending, std::vector<fs::path>{first});
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(fake.elapsed(), 450ms);
        EXPECT_EQ(notices, 1);
        // Made a placeholder again, since the cases below expect both files to stay pending.
        provider->makeDataless(second);
    }
    // The 2.5 s cap applies to a batch when both items report an error. With one silent item the
    // stall limit stays at 5 s, and a limit of 0.2 s is raised to 1 s.
    const struct {
        const char* name;
        bool everyItemReportsAnError;
        double stallTimeoutSeconds;
        std::chrono::milliseconds gaveUpAfter;
    } cases[] = {
        {"every item reports an error", true, 5.0, 2550ms},
        {"one item reports nothing", false, 5.0, 5100ms},
        {"short stall limit", false, 0.2, 1050ms},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakeClock clock;
        provider->setErrors(first, {std::nullopt, error(CloudErrorDomains::cocoa, 4355)});
        // A download error does not end a batch wait as it ends the wait for a single file: here
        // it only helps to shorten the limit, and the result says timedOut without an exception.
        provider->setErrors(second, item.everyItemReportsAnError
                                        ? CloudItemErrors{error(CloudErrorDomains::url, -1009), std::nullopt}
                                        : CloudItemErrors{});
        const auto result = CloudFileMaterializer::awaitNextMaterialized({first, second}, item.stallTimeoutSeconds,
                                                                         control, {}, clock.clock());
        EXPECT_TRUE(result.ready.empty());
        EXPECT_EQ(result.stillPending, (std::vector<fs::path>{first, second}));
        EXPECT_TRUE(result.timedOut);
        EXPECT_EQ(clock.elapsed(), item.gaveUpAfter);
    }
    {
        SCOPED_TRACE("cancelled");
        // Comes last, as the cancelled control would make the waits above throw too.
        control.cancel();
        EXPECT_THROW(
            (void)CloudFileMaterializer::awaitNextMaterialized({first, second}, 5.0, control, {}, fake.clock()),
            CancellationError);
    }
}

TEST_F(CloudFileMaterializerTest, ManagedFolderCarriesANonEmptyDomainAttribute)
{
    const std::string name(CloudFiles::fileProviderDomainAttribute);
    const struct {
        const char* folderName;
        std::optional<std::string> value;
        bool managed;
    } cases[] = {{"plain", std::nullopt, false}, {"empty", "", false}, {"managed", "com.example.sync", true}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.folderName);
        const auto path = folder / item.folderName;
        fs::create_directories(path);
        // The length is passed separately, so the empty string stores an attribute of zero bytes.
        // That differs from no attribute at all, yet both must count as unmanaged.
        if (item.value && ::setxattr(path.c_str(), name.c_str(), item.value->data(), item.value->size(), 0) != 0)
            QUORVEX_CANNOT_RUN_HERE(std::string("this volume keeps no user attributes: ") + std::strerror(errno));
        // The second form below passes through a folder "sub" that is not created. The kernel
        // would refuse it as written, so the path has to be shortened before the attribute is
        // read.
        EXPECT_EQ(CloudManagedFolderDetector::isManagedByFileProvider(path), item.managed);
        // The standardized path is asked, links followed.
        EXPECT_EQ(CloudManagedFolderDetector::isManagedByFileProvider(path / "." / "sub" / ".."), item.managed);
    }
}

}  // namespace
}  // namespace quorvex
