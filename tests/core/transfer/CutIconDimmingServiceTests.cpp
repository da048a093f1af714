/*
 * Exercises the service that fades the icons of cut items and later gives the old icons back. The
 * tests dim items in a temporary folder through a fake icon layer that logs calls in order, then
 * compare that log, the JSON record file and the stored images with what was expected. Items carry
 * a fixed modification date with a fraction of a second, so a date that was touched and not put
 * back shows up. Fixture tests share one service, container and icon log, so later checks within a
 * test see the calls of earlier steps. The last two tests use the real GIO layer instead of the
 * fake.
 */
#include "core/transfer/CutIconDimmingService.hpp"

#include "platform/CloudFiles.hpp"
#include "platform/FileCoordination.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FakeFileIcons.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestProgram.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gio/gio.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// 2021-03-04T05:06:07Z and a fraction.
constexpr std::int64_t originalSeconds = 1'614'834'367;
// Not zero on purpose: the record file keeps whole seconds only, so a restore that relied on the
// record alone would give 0 here and fail the comparison.
constexpr long originalNanoseconds = 123'456'789;

// The status starts zeroed and the result of the call is not looked at, so a path that cannot be
// read yields the date 0, which never equals the original one.
struct timespec modified(const fs::path& path)
{
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mtim;
}

// Leaves the access date alone through UTIME_OMIT, so tests that check the access date can set it
// on its own. The item's change time still moves, as with every date write.
void setModified(const fs::path& path, std::int64_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Compares seconds and nanoseconds exactly. A date rounded to the whole second, such as
// 05:06:07.000000000, does not count as the original.
bool hasOriginalDate(const fs::path& path)
{
    const auto time = modified(path);
    return time.tv_sec == originalSeconds && time.tv_nsec == originalNanoseconds;
}

// The order of the members matters, since each is built from earlier ones: the container lives
// below the home's root, the fake icons exist before they are installed, and the service takes the
// container. Destruction runs the other way round, so the service goes before the things it was
// given.
class CutIconDimmingServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The images are copied rather than used in place, so a test can delete one from its own
        // bundle (the scissors, for instance) without touching the source tree. Without a
        // recursive option only the files directly in the folder are copied.
        fs::copy(fs::path(testing::sourceFolder()) / "resources/Icons",
                 bundle.bundlePath() / "Contents/Resources/Icons");
        icons->setIconFile(bundle.bundlePath() / "Contents/Resources/Icons/fallback-item.svg");
        // As on the platform the service was first written for: icon calls touch the item's date.
        icons->setChangesModificationDate(true);
    }

    // A file (or, with a trailing slash, a folder) dated with a fraction of a second.
    fs::path item(const std::string& name)
    {
        // The slash only selects the kind of item and is cut off before the path is built. The
        // returned path therefore has the same form as the paths the service records, and can be
        // compared with them directly.
        const bool folder = name.ends_with('/');
        const fs::path path = items / (folder ? name.substr(0, name.size() - 1) : name);
        if (folder) fs::create_directories(path);
        else testing::writeFile(path, "contents of " + name);
        // Has to come last: creating the folder or writing the contents sets the modification date
        // to the present.
        setModified(path, originalSeconds, originalNanoseconds);
        return path;
    }

    [[nodiscard]] Json recordsFile() const
    {
        // Parses the file afresh on each call, so comparisons with it ignore the layout of the
        // JSON and look at the values alone.
        return JsonCoding::parse(testing::readFile(container.dimmedIconsFileURL()));
    }

    // Builds the record the service is expected to write. The date is the original one cut to
    // whole seconds. With dated set to false the key is left out altogether, which is how a bare
    // path from the older form is written back.
    [[nodiscard]] static Json record(const fs::path& path, bool dated = true)
    {
        Json json{{"path", path.string()}};
        if (dated) json["originalModificationDate"] = "2021-03-04T05:06:07Z";
        return json;
    }

    testing::IsolatedHome home;
    testing::TestBundle bundle;
    testing::TemporaryFolder items;
    std::shared_ptr<FakeFileIcons> icons = std::make_shared<FakeFileIcons>();
    ScopedFileIcons installed{icons};
    SharedContainerStore container{home.root() / "state", false, false};
    CutIconDimmingService service{container, SecurityBookmarkManager(container)};
};

// Where the icon's write leaves the item's date alone, the date is not set again: each such write
// is one more change notice to every watcher (a file manager re-reads the item for each).
TEST_F(CutIconDimmingServiceTest, AnItemWhoseDateTheIconLeftIsNotTouchedAgain)
{
    // Overrides the fixture's setting for this test: the fake's icon writes now leave the date as
    // it is, so the service has nothing to put back.
    icons->setChangesModificationDate(false);
    const auto a = item("a.txt");
    struct stat before {};
    ASSERT_EQ(::lstat(a.c_str(), &before), 0);

    service.applyDimmedIcons({a});

    EXPECT_EQ(icons->notedChanges(), std::vector<fs::path>{a});
    // The change time is compared, not the modification date, because setting a date to the value
    // it already has still moves the change time. An equal value at the moment of the note shows
    // that no date was written in between.
    EXPECT_EQ(icons->changeTimesWhenNoted(),
              std::vector<std::int64_t>{before.st_ctim.tv_sec * 1'000'000'000LL + before.st_ctim.tv_nsec});
    EXPECT_EQ(recordsFile(), Json::array({record(a)}));
}

TEST_F(CutIconDimmingServiceTest, DimsEachGivenItemOnceAndRecordsItsDate)
{
    const auto a = item("a.txt");
    const auto b = item("b/");
    // Four paths name two items that exist. The trailing slash on the folder is dropped,
    // "b/../a.txt" comes down to "a.txt" and counts as given already, and the missing file is
    // passed over without an error.
    service.applyDimmedIcons({a, b.string() + "/", items / "b/../a.txt", items / "missing.txt"});

    // The second "a.txt" already carries our icon when its turn comes.
    EXPECT_EQ(icons->setCalls(), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(icons->notedChanges(), (std::vector<fs::path>{a, b}));
    EXPECT_EQ(recordsFile(), Json::array({record(a), record(b)}));
    EXPECT_EQ(service.dimmedPaths(), (std::vector<std::string>{a.string(), b.string()}));
    ASSERT_TRUE(icons->icon(a));
    // The file's name is computed from the image's own bytes, so the expected path can be worked
    // out from the icon the fake was handed.
    EXPECT_TRUE(fs::exists(service.iconImagesDirectoryURL() / FileIcons::storedImageName(*icons->icon(a))));
    // Setting the icon touched the dates; the fraction of a second comes back too.
    EXPECT_TRUE(hasOriginalDate(a));
    EXPECT_TRUE(hasOriginalDate(b));
}

// A record that cannot be written (no room, a bad or read-only disk) is handed to the owner, once
// and with its reason, so that it can tell the user; the icons stay dimmed all the same.
TEST_F(CutIconDimmingServiceTest, ARecordThatCannotBeWrittenIsHandedToTheOwnerOnce)
{
    for (const int error : {ENOSPC, EIO, EROFS}) {
        SCOPED_TRACE(std::strerror(error));
        // An item of its own each time: one dimmed before is not dimmed again.
        const auto a = item(std::to_string(error) + ".txt");
        std::vector<std::exception_ptr> unrecorded;
        {
            // The inner block limits the injected error to this one dimming, and to the record
            // file alone. The stored image and the icon itself are written as usual, which is why
            // the icon is still expected below.
            const AtomicFile::ScopedWriteFaults failing({container.dimmedIconsFileURL()}, error);
            service.applyDimmedIcons({a}, [&](std::exception_ptr failure) { unrecorded.push_back(failure); });
        }
        ASSERT_EQ(unrecorded.size(), 1u);
        try {
            // The failure arrives as an exception pointer and must be thrown again to be examined.
            // The system error is caught first because it derives from the general exception, and
            // the broader handler would otherwise take it.
            std::rethrow_exception(unrecorded.front());
        } catch (const std::system_error& failure) {
            EXPECT_EQ(failure.code().value(), error) << failure.what();
        } catch (const std::exception& failure) {
            ADD_FAILURE() << "not a system error: " << failure.what();
        }
        EXPECT_TRUE(icons->icon(a));
    }
}

// Another program keeps the state folder locked past the record's patience: the owner is told
// once that the record waits, and it lands once the lock is let go, beside whatever the file
// held by then (in either form).
TEST_F(CutIconDimmingServiceTest, ARecordLockedOutLandsOnceTheLockIsFreeBesideWhatWasRecordedMeanwhile)
{
    // Each case gives what the other program writes while it holds the lock, and what must be left
    // of it afterwards. A bare path is kept too, but comes back in the newer form as a record
    // without a date.
    struct Case {
        const char* name;
        std::optional<Json> meanwhile;
        Json kept;
    };
    const auto b = item("b.txt");
    const std::vector<Case> cases{
        {"no file", std::nullopt, Json::array()},
        {"a record", Json::array({record(b)}), Json::array({record(b)})},
        {"a bare path", Json::array({b.string()}), Json::array({record(b, false)})},
    };
    auto impatient = service;
    // Set on a copy of the service, so the fixture's own keeps its normal patience. Fifty
    // milliseconds make the wait run out quickly while the lock is still held.
    impatient.jsonStore.lockPatience = std::chrono::milliseconds(50);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(container.dimmedIconsFileURL(), ignored);
        const auto a = item(std::string(c.name) + ".txt");
        testing::LockHeldElsewhere otherProgram(container.dimmedIconsFileURL());
        ASSERT_TRUE(otherProgram.isHeld());
        std::atomic<int> told = 0;
        // The dimming needs a thread of its own because it does not finish until the lock is free,
        // and this thread is the one that frees it. The callback runs over there, hence the atomic
        // counter.
        std::thread cut([&] {
            impatient.applyDimmedIcons({a}, [&](std::exception_ptr failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const WrittenWhenUnlocked&) {
                    ++told;
                } catch (const std::exception& other) {
                    ADD_FAILURE() << other.what();
                }
            });
        });
        // The steps from here on depend on their order: wait until the owner was told, write the
        // other program's records, release the lock, then join. Writing or releasing sooner would
        // let the record land without ever having been locked out. The counter is checked again
        // after the join, to catch a second call.
        EXPECT_TRUE(testing::eventually([&] { return told == 1; }));
        // What the other program recorded while it held the lock.
        if (c.meanwhile) testing::writeFile(container.dimmedIconsFileURL(), c.meanwhile->dump());
        EXPECT_TRUE(otherProgram.letGo()) << "the record was told after the lock was let go";
        cut.join();
        EXPECT_EQ(told, 1);
        // The new record goes behind what was kept. For the bare path case the file must hold an
        // undated record of b.txt followed by the dated one of this case's item.
        auto expected = c.kept;
        expected.push_back(record(a));
        EXPECT_EQ(recordsFile(), expected);
        EXPECT_TRUE(icons->icon(a));
    }
}

// The dimmed items of a cut of 110,000 items make a record above 16 MB, which was once read as
// damaged: their icons then stayed dimmed for good. The record is read as far as a session goes.
TEST_F(CutIconDimmingServiceTest, TheRecordOfTheLargestCutReadsBack)
{
    Json records = Json::array();
    std::vector<std::string> paths;
    for (int index = 0; index < 110'000; ++index) {
        // None of these items is created on disk. The records are only read back, so the paths
        // need to be no more than long and distinct.
        paths.push_back((items.path() / "Holiday 2026 photographs from the second week" /
                         ("IMG_" + std::to_string(index) + ".jpeg"))
                            .string());
        records.push_back(record(paths.back()));
    }
    testing::writeFile(container.dimmedIconsFileURL(), JsonCoding::pretty(records));
    // Guards the test itself: 16 MB is 16,777,216 bytes, so 110,000 records must average about 153
    // bytes each. If shorter paths or a tighter layout brought the file below that, the test would
    // pass without reaching the size it is about.
    ASSERT_GT(fs::file_size(container.dimmedIconsFileURL()), 16u * 1024 * 1024);

    EXPECT_EQ(service.dimmedPaths(), paths);
}

// Covers a full load with one failure in the middle. The set calls must list every item in the
// given order, the refused one included, because it was tried; the notes and the records must list
// all but that one, with no gap or change of order around it.
TEST_F(CutIconDimmingServiceTest, AsManyItemsAsMayBeDimmedAreStoredInBatchesAndRecordedInTheirOrder)
{
    // More than two batches, the last one short; one item's store refuses it.
    std::vector<fs::path> given;
    // The count is taken from the service, so the test follows a change of the limit. The limit
    // must stay above 300 for the refused item to exist, and above 450 for the last test in this
    // document.
    for (std::size_t index = 0; index < CutIconDimmingService::maximumDimmedItems; ++index)
        given.push_back(item("item " + std::to_string(index) + ".txt"));
    icons->setOutcome(given[300], CustomIconOutcome::failed);

    service.applyDimmedIcons(given);

    EXPECT_EQ(icons->setCalls(), given);
    auto recorded = given;
    recorded.erase(recorded.begin() + 300);
    EXPECT_EQ(icons->notedChanges(), recorded);
    EXPECT_EQ(service.dimmedPaths(), std::vector<std::string>(recorded.begin(), recorded.end()));
    EXPECT_TRUE(hasOriginalDate(given.back()));
}

// An executor with no worker free holds nothing up: the service draws, reads and stores every
// batch itself, in the same order, and what the executor takes up afterwards does nothing.
TEST_F(CutIconDimmingServiceTest, WithNoWorkerFreeTheSameItemsAreDimmedInTheSameOrder)
{
    std::vector<fs::path> given;
    for (std::size_t index = 0; index < 300; ++index) given.push_back(item("item " + std::to_string(index) + ".txt"));
    std::vector<std::function<void()>> queued;
    auto busy = service;
    // This executor only stores the work and never runs it during the call. If the service waited
    // for a worker to finish, the call below would not return.
    busy.executor = [&](std::function<void()> work) { queued.push_back(std::move(work)); };

    busy.applyDimmedIcons(given);

    EXPECT_FALSE(queued.empty());
    EXPECT_EQ(icons->setCalls(), given);
    EXPECT_EQ(busy.dimmedPaths(), std::vector<std::string>(given.begin(), given.end()));
    // Running the stored work only now, after the call has returned, checks that late work finds
    // everything taken and neither sets another icon nor relies on state of the finished call.
    for (auto& work : queued) work();
    EXPECT_EQ(icons->setCalls(), given);
}

TEST_F(CutIconDimmingServiceTest, MoreItemsThanMayBeDimmedLeaveEveryIconAsItIs)
{
    const auto earlier = item("earlier.txt");
    service.applyDimmedIcons({earlier});
    std::vector<fs::path> given;
    // The comparison includes the limit itself, so this makes exactly one item more than may be
    // dimmed.
    for (std::size_t index = 0; index <= CutIconDimmingService::maximumDimmedItems; ++index)
        given.push_back(item("item " + std::to_string(index) + ".txt"));
    const auto notedBefore = icons->notedChanges();

    service.applyDimmedIcons(given);

    // The earlier icon is given back, as a new staging always does; nothing new is dimmed, and no
    // file manager is told of any of them.
    EXPECT_FALSE(icons->icon(earlier));
    EXPECT_EQ(icons->setCalls(), std::vector<fs::path>{earlier});
    // The list taken before the second call holds the earlier item alone. Its equality now shows
    // that neither the restored item nor the refused ones were noted to a file manager through the
    // icon layer.
    EXPECT_EQ(icons->notedChanges(), notedBefore);
    EXPECT_TRUE(service.dimmedPaths().empty());
}

TEST_F(CutIconDimmingServiceTest, ItemsSpreadOverBatchesAreDimmedOnceInTheOrderGiven)
{
    // Items read and stored in several batches, with what must be skipped or given again in
    // later batches than the first, and a second icon first met late. The items given twice
    // count once towards what may be dimmed.
    std::vector<fs::path> files;
    for (std::size_t index = 0; index < CutIconDimmingService::maximumDimmedItems; ++index)
        files.push_back(item("file " + std::to_string(index) + ".txt"));
    // One item is gone and one has an icon of its own, so neither may be dimmed, while item 400
    // has another source icon and needs a second faded image. All three lie well past the start,
    // so that they are not met at once.
    fs::remove(files[150]);
    icons->giveOwnIcon(files[300]);
    icons->setItemIconFile(files[400], bundle.bundlePath() / "Contents/Resources/Icons/scissors.svg");
    auto given = files;
    // With the three repeats the list is three longer than the limit, but names exactly as many
    // different items as the limit allows. Counting the repeats would refuse the whole list.
    given.insert(given.begin() + 350, files[3]);
    given.push_back(files[340]);
    // A file has no parent entry to walk through, so the file system could not resolve this path.
    // Only tidying it as text brings it back to "file 20.txt", which was given already.
    given.push_back(items / "file 20.txt/../file 20.txt");

    service.applyDimmedIcons(given);

    std::vector<fs::path> dimmed;
    for (std::size_t index = 0; index < files.size(); ++index)
        if (index != 150 && index != 300) dimmed.push_back(files[index]);
    EXPECT_EQ(icons->setCalls(), dimmed);
    EXPECT_EQ(icons->notedChanges(), dimmed);
    EXPECT_EQ(service.dimmedPaths(), std::vector<std::string>(dimmed.begin(), dimmed.end()));
    EXPECT_EQ(icons->storedImages().size(), 2U);
    ASSERT_TRUE(icons->icon(files[400]) && icons->icon(files[399]));
    // Items 399 and 400 are neighbours with different source icons. Their images must differ,
    // which shows that the second icon did not get mixed up with the one used all around it.
    EXPECT_NE(icons->icon(files[400]), icons->icon(files[399]));
    EXPECT_TRUE(hasOriginalDate(files.back()));
}

// A source icon that does not decode affects the items that use it and no others. Here a.txt and
// c.txt share the fallback icon and get one image between them, while b.txt gets no set call, no
// record and no change of date.
TEST_F(CutIconDimmingServiceTest, AnIconThatCannotBeDrawnLeavesOnlyItsItemsAlone)
{
    const auto a = item("a.txt");
    const auto b = item("b.txt");
    const auto c = item("c.txt");
    const fs::path broken = items / "broken icon.png";
    testing::writeFile(broken, "not an image");
    icons->setItemIconFile(b, broken);

    service.applyDimmedIcons({a, b, c});
    EXPECT_EQ(icons->setCalls(), (std::vector<fs::path>{a, c}));
    EXPECT_EQ(service.dimmedPaths(), (std::vector<std::string>{a.string(), c.string()}));
    EXPECT_FALSE(icons->icon(b));
    EXPECT_TRUE(hasOriginalDate(b));
    EXPECT_EQ(icons->storedImages().size(), 1U);
}

TEST_F(CutIconDimmingServiceTest, ItemsSharingAnIconShareOneFadedImageUntilNoneIsDimmed)
{
    const auto a = item("a.txt");
    const auto b = item("b.txt");
    const auto c = item("c.txt");
    const auto d = item("d/");
    icons->setItemIconFile(c, bundle.bundlePath() / "Contents/Resources/Icons/scissors.svg");
    // Counts the files in the image folder and gives 0 when the folder is not there, because it is
    // removed once nothing is dimmed and iterating over a missing folder would throw.
    const auto storedFiles = [&] {
        std::error_code error;
        const auto images = service.iconImagesDirectoryURL();
        return fs::exists(images, error) ? std::distance(fs::directory_iterator(images), fs::directory_iterator()) : 0;
    };

    service.applyDimmedIcons({a, b, c, d});
    EXPECT_EQ(icons->setCalls(), (std::vector<fs::path>{a, b, c, d}));
    EXPECT_EQ(icons->storedImages().size(), 2U);
    EXPECT_EQ(storedFiles(), 2);
    ASSERT_TRUE(icons->icon(a) && icons->icon(c));
    EXPECT_EQ(icons->icon(a), icons->icon(b));
    EXPECT_EQ(icons->icon(a), icons->icon(d));
    EXPECT_NE(icons->icon(a), icons->icon(c));

    // Images stay while any item shows them.
    service.restoreIcons({a.string(), c.string()});
    // Only c.txt used the scissors image, yet both files are still there after its restore. Images
    // are not dropped one at a time; they go together when the last record goes.
    EXPECT_EQ(storedFiles(), 2);
    service.restoreIcons({b.string(), d.string()});
    EXPECT_EQ(storedFiles(), 0);
    EXPECT_EQ(recordsFile(), Json::array());
}

TEST_F(CutIconDimmingServiceTest, LeavesAloneWhatItMustNotDim)
{
    auto provider = std::make_shared<TestCloudProvider>();
    const CloudFiles::ScopedProvider cloud(provider);
    struct Case {
        // A name with a trailing slash makes the item a folder, and the prepare step then gives
        // the item the reason for which it must be left alone.
        const char* name;
        std::function<void(const fs::path&)> prepare;
    };
    const std::vector<Case> cases{
        {"missing.txt", [](const fs::path& path) { fs::remove(path); }},
        {"placeholder.txt", [&](const fs::path& path) { provider->makeDataless(path); }},
        {"folder with icon/", [](const fs::path& path) { testing::writeFile(path / "Icon\r", ""); }},
        {"own icon.txt", [&](const fs::path& path) { icons->giveOwnIcon(path); }},
        {"refused.txt", [&](const fs::path& path) { icons->setOutcome(path, CustomIconOutcome::failed); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = item(c.name);
        c.prepare(path);
        // Some preparations change the date themselves, as writing a file into a folder does. It
        // is set again here so that a difference found later can only come from the service.
        if (fs::exists(path)) setModified(path, originalSeconds, originalNanoseconds);
        service.applyDimmedIcons({path});
        // When nothing was dimmed no record file is written at all, not even an empty list. This
        // holds throughout the loop because no case leaves a record behind.
        EXPECT_FALSE(fs::exists(container.dimmedIconsFileURL()));
        EXPECT_FALSE(icons->icon(path));
        if (fs::exists(path)) {
            EXPECT_TRUE(hasOriginalDate(path));
        }
    }
    service.restoreAllDimmedIcons();
    EXPECT_TRUE(icons->removeCalls().empty());
    // Only the refused item got as far as a set call. The missing file, the placeholder and the
    // two items with icons were ruled out before one was tried.
    EXPECT_EQ(icons->setCalls(), std::vector<fs::path>{items / "refused.txt"});
}

// The flag is the bit 0x04 in byte 8 of the attribute, and it counts only if the two flag bytes, 8
// and 9, are both present. So 10 bytes are enough and 9 are not, although byte 8 is there; 0x40 in
// the same byte is another flag.
TEST_F(CutIconDimmingServiceTest, FinderFlagsWithTheCustomIconBitCountAsAnIcon)
{
    struct Case {
        std::size_t length;
        unsigned char byte8;
        bool hasIcon;
    };
    const std::vector<Case> cases{{32, 0x04, true}, {10, 0x04, true}, {32, 0x40, false}, {9, 0x04, false}};
    const auto path = item("flagged.txt");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // The third case leaves the item dimmed. Without this step its faded icon could itself
        // count as an existing icon when the fourth case asks.
        service.restoreAllDimmedIcons();
        std::string finderInfo(c.length, '\0');
        if (c.length > 8) finderInfo[8] = static_cast<char>(c.byte8);
        if (::setxattr(path.c_str(), "user.com.apple.FinderInfo", finderInfo.data(), finderInfo.size(), 0) != 0)
            QUORVEX_CANNOT_RUN_HERE("no user extended attributes here");
        EXPECT_EQ(service.hasExistingCustomIcon(path), c.hasIcon);
        service.applyDimmedIcons({path});
        EXPECT_EQ(service.dimmedPaths().empty(), c.hasIcon);
    }
    // Two set calls for four cases: the wrong bit and the short attribute, where the item counted
    // as having no icon.
    EXPECT_EQ(icons->setCalls().size(), 2U);
    EXPECT_FALSE(service.hasExistingCustomIcon(items / "missing.txt"));
}

TEST_F(CutIconDimmingServiceTest, IconIsTheItemsIconFadedWithAScissorsBadge)
{
    ASSERT_EQ(vips_init("tests"), 0);
    const fs::path blue = items / "blue.png";
    // Makes a plain opaque blue image: the constant pixel takes its size from the black one, then
    // is cast to 8 bits and marked as sRGB. With a single known colour, the pixels of the drawn
    // icon can be predicted.
    vips::VImage::black(64, 64)
        .new_from_image(std::vector<double>{0, 0, 255, 255})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(blue.c_str());
    icons->setIconFile(blue);

    struct Case {
        const char* name;
        bool withScissors;
    };
    for (const auto& c : {Case{"with scissors", true}, Case{"bare circle", false}}) {
        SCOPED_TRACE(c.name);
        // Deletes the scissors from this test's bundle for good, so the case that needs them has
        // to come first.
        if (!c.withScissors) fs::remove(bundle.bundlePath() / "Contents/Resources/Icons/scissors.svg");
        const auto path = item(std::string(c.name) + ".txt");
        service.applyDimmedIcons({path});
        const auto png = icons->icon(path);
        ASSERT_TRUE(png);
        const auto image = vips::VImage::new_from_buffer(*png, "");
        EXPECT_EQ(image.width(), 256);
        EXPECT_EQ(image.height(), 256);
        ASSERT_EQ(image.bands(), 4);

        // The item's own icon covers the square at 42 % opacity.
        const auto faded = image.getpoint(40, 40);
        EXPECT_NEAR(faded[2], 255, 1);
        // 42 % of 255 is 107.1, so an alpha from about 105 to 109 passes. The colour stays full
        // blue, since fading changes the alpha and not the colour.
        EXPECT_NEAR(faded[3], 0.42 * 255, 2);
        // The orange badge sits in the bottom right corner, its rim white, nothing outside it.
        const auto badge = image.getpoint(185, 215);
        EXPECT_GT(badge[0], 240);
        EXPECT_NEAR(badge[1], 149, 12);
        EXPECT_LT(badge[2], 40);
        const auto rim = image.getpoint(204, 167);
        EXPECT_GT(rim[1], 230);
        EXPECT_GT(rim[2], 230);
        EXPECT_NEAR(image.getpoint(250, 250)[3], 0.42 * 255, 2);
        // Where the blades cross: white scissors, or the bare orange circle.
        const auto centre = image.getpoint(204, 202);
        // Blue tells the two apart: white has it near 255, while the orange of the badge stays
        // below 40.
        EXPECT_EQ(centre[2] > 200, c.withScissors);
    }
}

// An empty list is a valid staging that dims nothing. It still gives back what the staging before
// it had dimmed and leaves an empty list in the record file, not a missing file.
TEST_F(CutIconDimmingServiceTest, DimmingNothingRestoresTheEarlierIcons)
{
    const auto a = item("a.txt");
    service.applyDimmedIcons({a});
    service.applyDimmedIcons({});
    EXPECT_EQ(icons->removeCalls(), std::vector<fs::path>{a});
    EXPECT_FALSE(icons->icon(a));
    EXPECT_EQ(recordsFile(), Json::array());
    EXPECT_TRUE(hasOriginalDate(a));
}

TEST_F(CutIconDimmingServiceTest, RestoresFromTheRecordsAfterARestart)
{
    const auto a = item("a.txt");
    const auto b = item("b/");
    const auto c = item("c.txt");
    service.applyDimmedIcons({a, b, c});

    // A later run knows only the file.
    const CutIconDimmingService restarted(container, SecurityBookmarkManager(container));
    // The trailing slash must still match the recorded path, and a path without a record is
    // ignored rather than reported.
    restarted.restoreIcons({b.string() + "/", "/not/recorded"});
    EXPECT_EQ(icons->removeCalls(), std::vector<fs::path>{b});
    EXPECT_FALSE(icons->icon(b));
    EXPECT_TRUE(icons->icon(a));
    EXPECT_EQ(recordsFile(), Json::array({record(a), record(c)}));
    // The record holds no fraction and this service never saw the item before, so the fraction can
    // only have been taken from the item's own date at the time of the restore.
    EXPECT_TRUE(hasOriginalDate(b));

    restarted.restoreAllDimmedIcons();
    EXPECT_EQ(icons->removeCalls(), (std::vector<fs::path>{b, a, c}));
    EXPECT_EQ(recordsFile(), Json::array());
    EXPECT_FALSE(fs::exists(service.iconImagesDirectoryURL()));
    EXPECT_TRUE(hasOriginalDate(a));
    EXPECT_TRUE(hasOriginalDate(c));
}

// Another program dates the item an hour later while it is dimmed. The recorded date wins, but
// since the item no longer carries the original second there is no fraction to take over, and the
// nanoseconds become 0.
TEST_F(CutIconDimmingServiceTest, AnItemRedatedMeanwhileGetsTheRecordedDate)
{
    const auto a = item("a.txt");
    service.applyDimmedIcons({a});
    setModified(a, originalSeconds + 3600, 5);
    service.restoreAllDimmedIcons();
    // The record keeps whole seconds only.
    EXPECT_EQ(modified(a).tv_sec, originalSeconds);
    EXPECT_EQ(modified(a).tv_nsec, 0);
}

// File managers read a restored item again when its watchers hear of an attribute change; its
// access date is left as it was.
TEST_F(CutIconDimmingServiceTest, RestoringTellsWatchersOfEachItemAndKeepsItsAccessDate)
{
    const std::vector<fs::path> restored{item("a.txt"), item("b/")};
    service.applyDimmedIcons(restored);
    // One day before the modification date and with a fraction of its own, so neither the
    // modification date nor the present time could be mistaken for it.
    constexpr struct timespec accessed {
        originalSeconds - 86'400, 987'654'321
    };
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    std::map<int, fs::path> watched;
    for (const auto& path : restored) {
        const struct timespec times[2] = {accessed, {0, UTIME_OMIT}};
        // Comes before the watch is added, because setting a date is itself an attribute change
        // and would be queued as if the restore had caused it.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const int watch = ::inotify_add_watch(watcher, path.c_str(), IN_ATTRIB);
        ASSERT_GE(watch, 0);
        watched.emplace(watch, path);
    }

    service.restoreAllDimmedIcons();

    // The kernel queues the events before the calls that raise them return.
    std::set<fs::path> told;
    alignas(struct inotify_event) char events[4096];
    // The descriptor does not block, so if nothing was queued the read fails, the loop is skipped
    // and the comparison below reports the missing items instead of the test hanging.
    const ssize_t length = ::read(watcher, events, sizeof events);
    for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(events + offset);
        if (event->mask & IN_ATTRIB) told.insert(watched.at(event->wd));
        // Events vary in length: a fixed header followed by as many name bytes as the header says.
        // Stepping by the header alone would land inside a name whenever there is one.
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
    ::close(watcher);
    EXPECT_EQ(told, std::set<fs::path>(restored.begin(), restored.end()));
    for (const auto& path : restored) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(icons->icon(path));
        EXPECT_TRUE(hasOriginalDate(path));
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_atim.tv_sec, accessed.tv_sec);
        EXPECT_EQ(status.st_atim.tv_nsec, accessed.tv_nsec);
    }
}

// A file manager redoes its work on the selection (the items cut, usually) for each change it
// hears of: it hears of every dimmed item once all icons are set, one attribute change each, and
// never of new contents.
TEST_F(CutIconDimmingServiceTest, WatchersHearOfEveryItemOnceAllIconsAreSetAndOnlyAsAnAttributeChange)
{
    icons->setChangesModificationDate(false);
    std::vector<fs::path> many;
    for (std::size_t index = 0; index < CutIconDimmingService::maximumDimmedItems; ++index)
        many.push_back(item("many " + std::to_string(index) + ".txt"));
    // Opened only after all files are written and dated, so the events read later stem from the
    // dimming and not from the preparation.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(::inotify_add_watch(watcher, items.path().c_str(), IN_ATTRIB | IN_MODIFY), 0);

    service.applyDimmedIcons(many);

    EXPECT_EQ(icons->setCalls().size(), many.size());
    EXPECT_EQ(icons->notedChanges().size(), many.size());
    // Each entry is the number of icons already set when one item was noted. All must equal the
    // full count; a service that noted after each batch would show smaller numbers first.
    for (const auto setBefore : icons->setCallsWhenNoted()) EXPECT_EQ(setBefore, many.size());
    std::set<std::string> attributes;
    std::set<std::string> contents;
    alignas(struct inotify_event) char events[65536];
    // A single buffer may not hold the events of so many items, so reading goes on until the queue
    // is empty, when the read gives -1 and ends the loop.
    for (ssize_t length; (length = ::read(watcher, events, sizeof events)) > 0;) {
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(events + offset);
            // Events about the watched folder itself carry no name and are left out. The others
            // are sorted by item name into content changes and attribute changes.
            if (event->len > 0) (event->mask & IN_MODIFY ? contents : attributes).insert(event->name);
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    ::close(watcher);
    EXPECT_EQ(attributes.size(), many.size());
    EXPECT_EQ(contents, std::set<std::string>{});
    for (const auto& path : many) EXPECT_TRUE(hasOriginalDate(path)) << path;
}

TEST_F(CutIconDimmingServiceTest, RecordsOfVanishedItemsAreDroppedWithoutTouchingTheDisk)
{
    struct Case {
        const char* name;
        // Both ways of restoring are run through the same checks, since each must drop the record
        // of an item that no longer exists.
        std::function<void(const CutIconDimmingService&, const fs::path&)> restore;
    };
    const std::vector<Case> cases{
        {"restoreIcons", [](const auto& service, const fs::path& path) { service.restoreIcons({path.string()}); }},
        {"restoreAllDimmedIcons", [](const auto& service, const fs::path&) { service.restoreAllDimmedIcons(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto gone = item("gone.txt");
        service.applyDimmedIcons({gone});
        fs::remove(gone);
        // Counted anew for each case, because the log of the fake keeps growing over the whole
        // test.
        const auto removalsBefore = icons->removeCalls().size();

        c.restore(service, gone);
        EXPECT_EQ(icons->removeCalls().size(), removalsBefore);
        EXPECT_FALSE(fs::exists(gone));
        // With nothing dimmed any more, the images go too.
        EXPECT_FALSE(fs::exists(service.iconImagesDirectoryURL()));
        EXPECT_EQ(recordsFile(), Json::array());
    }
}

TEST_F(CutIconDimmingServiceTest, AnItemMovedByAnotherProgramLosesTheDimmedIconItTookAlong)
{
    const auto moved = item("moved.txt");
    const auto staying = item("staying.txt");
    service.applyDimmedIcons({moved, staying});
    // The file manager's Paste moves it, its metadata with it.
    const auto destination = items / "Destination";
    fs::create_directories(destination);
    fs::rename(moved, destination / "moved.txt");
    // The rename moves the file only. The fake has to be told separately that the icon went along,
    // as it would with an item's real metadata.
    icons->moveIcon(moved, destination / "moved.txt");
    ASSERT_TRUE(icons->icon(destination / "moved.txt"));
    // Another folder the file manager shows has an item of that name with an icon of its own.
    const auto elsewhere = items / "Elsewhere";
    fs::create_directories(elsewhere);
    testing::writeFile(elsewhere / "moved.txt", "another file");
    icons->giveOwnIcon(elsewhere / "moved.txt");

    // The item is looked for by its old name in each of the folders given. The first holds a
    // different file of that name with the user's icon, which must stay, and the last does not
    // exist, which must not stop the search.
    service.restoreMovedIcons({moved.string()}, {elsewhere, destination, items / "Missing"});
    EXPECT_FALSE(icons->icon(destination / "moved.txt"));
    EXPECT_EQ(icons->customIcons({elsewhere / "moved.txt"}), std::vector<bool>{true});
    EXPECT_TRUE(icons->icon(staying));
    EXPECT_EQ(service.dimmedPaths(), std::vector<std::string>{staying.string()});
    // The staying item's image is still shown: the images stay.
    EXPECT_TRUE(fs::exists(service.iconImagesDirectoryURL()));
}

TEST_F(CutIconDimmingServiceTest, LegacyPathListRestoresIconsButNotDates)
{
    const auto a = item("a.txt");
    const auto b = item("b/");
    service.applyDimmedIcons({a, b});
    const std::string roundabout = (items / "b/../a.txt").string();
    // Replaces the dated records with the older form, a plain list of paths. Both entries are
    // written untidily to show that they are brought into the usual form when read.
    testing::writeFile(container.dimmedIconsFileURL(), Json::array({roundabout, b.string() + "/"}).dump());
    EXPECT_EQ(service.dimmedPaths(), (std::vector<std::string>{a.string(), b.string()}));

    service.restoreAllDimmedIcons();
    EXPECT_EQ(icons->removeCalls(), (std::vector<fs::path>{a, b}));
    EXPECT_FALSE(icons->icon(a) || icons->icon(b));
    // Removing the icons touched the dates, and there are none to put back.
    EXPECT_FALSE(hasOriginalDate(a));
    EXPECT_FALSE(hasOriginalDate(b));
}

TEST_F(CutIconDimmingServiceTest, RestoringUnrecordedPathsWritesNothing)
{
    const auto a = item("a.txt");
    service.applyDimmedIcons({a});
    // The same records in a layout chosen by the test. Comparing the bytes afterwards can then
    // reveal a rewrite even where the records themselves are unchanged.
    const std::string compact = JsonCoding::compact(recordsFile());
    testing::writeFile(container.dimmedIconsFileURL(), compact);

    service.restoreIcons({"/not/recorded", (items / "b.txt").string()});
    EXPECT_TRUE(icons->removeCalls().empty());
    EXPECT_EQ(testing::readFile(container.dimmedIconsFileURL()), compact);
}

TEST_F(CutIconDimmingServiceTest, ReadsRecordFilesOfEitherFormAndNothingElse)
{
    struct Case {
        const char* contents;
        std::vector<DimmedIconRecord> records;
    };
    DimmedIconRecord undated;
    undated.path = "/a/b";
    DimmedIconRecord dated = undated;
    dated.originalModificationDate = Date(std::chrono::seconds(originalSeconds));
    DimmedIconRecord asFound;
    // The two forms differ in how a path is read: one inside a record is taken as it stands, so
    // "/a/./b/" stays, while a bare path in the older list is tidied to "/a/b".
    asFound.path = "/a/./b/";
    // The file is read as a whole or not at all. One record without a path, one date that does not
    // parse or a mix of both forms makes all of it unreadable; a date of null merely means that
    // there is none.
    const std::vector<Case> cases{
        {R"([{"path": "/a/b", "originalModificationDate": "2021-03-04T05:06:07Z"}])", {dated}},
        {R"([{"path": "/a/b", "originalModificationDate": null}])", {undated}},
        {R"([{"path": "/a/./b/"}])", {asFound}},
        {R"(["/a/./b/"])", {undated}},
        {R"([])", {}},
        {R"([{"originalModificationDate": "2021-03-04T05:06:07Z"}])", {}},
        {R"([{"path": "/a/b", "originalModificationDate": "yesterday"}])", {}},
        {R"({"path": "/a/b"})", {}},
        {R"([{"path": "/a/b"}, "/c"])", {}},
        {"not json", {}},
    };
    const auto file = container.dimmedIconsFileURL();
    const auto keptAside = [&] {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path().filename().string().starts_with("dimmed_icons.json.damaged-"))
                kept.push_back(entry.path());
        return kept;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        testing::writeFile(file, c.contents);
        EXPECT_EQ(service.loadRecords(), c.records);
        // A file that reads as no records of either form is kept aside, never silently emptied.
        const bool damaged = c.records.empty() && std::string_view(c.contents) != "[]";
        EXPECT_EQ(fs::exists(file), !damaged);
        const auto kept = keptAside();
        ASSERT_EQ(kept.size(), damaged ? 1u : 0u);
        if (damaged) {
            EXPECT_EQ(testing::readFile(kept.front()), c.contents);
        }
        // The copies are removed so that the next case again expects exactly one, or none.
        for (const auto& copy : kept) fs::remove(copy);
    }

    // A damaged file is kept aside before the next dimming records what it dimmed.
    testing::writeFile(file, "not json");
    const auto a = item("a.txt");
    service.applyDimmedIcons({a});
    EXPECT_EQ(recordsFile(), Json::array({record(a)}));
    ASSERT_EQ(keptAside().size(), 1u);
    EXPECT_EQ(testing::readFile(keptAside().front()), "not json");
}

// Goes through one full round with the GIO layer on a real file. Whether the icon is shown depends
// on the machine, so the test compares two ways of asking, and insists only on the record, the
// stored image and the file's contents and date.
TEST(CutIconDimmingServiceRealIconsTest, DimsRecordsAndRestoresWithTheSystemLayer)
{
    testing::IsolatedHome home;
    testing::TestBundle bundle;
    fs::copy(fs::path(testing::sourceFolder()) / "resources/Icons", bundle.bundlePath() / "Contents/Resources/Icons");
    testing::TemporaryFolder items;
    const fs::path file = items / "report.txt";
    testing::writeFile(file, "quarterly numbers");
    setModified(file, originalSeconds, originalNanoseconds);
    const ScopedFileIcons real(std::make_shared<GioFileIcons>());
    const SharedContainerStore container(home.root() / "state", false, false);

    CutIconDimmingService(container, SecurityBookmarkManager(container)).applyDimmedIcons({file});
    const fs::path images = container.rootDirectory / "dimmed_icons";
    ASSERT_TRUE(fs::is_directory(images));
    const fs::path image = fs::directory_iterator(images)->path();
    // A PNG file begins with one byte that is not text, followed by the letters PNG, hence the
    // three characters from position 1.
    EXPECT_EQ(testing::readFile(image).substr(1, 3), "PNG");
    EXPECT_EQ(image.filename(), FileIcons::storedImageName(testing::readFile(image)));

    const CutIconDimmingService restarted(container, SecurityBookmarkManager(container));
    EXPECT_EQ(restarted.dimmedPaths(), std::vector<std::string>{file.string()});
    // Shown where a GVfs metadata daemon takes custom icons; recorded either way.
    const bool shown = restarted.hasExistingCustomIcon(file);
    EXPECT_EQ(shown, FileIcons::current()->customIcons({file}).front());
    restarted.restoreIcons({file.string()});
    EXPECT_FALSE(fs::exists(images));
    EXPECT_FALSE(restarted.hasExistingCustomIcon(file));
    EXPECT_TRUE(restarted.dimmedPaths().empty());
    EXPECT_EQ(testing::readFile(file), "quarterly numbers");
    EXPECT_TRUE(hasOriginalDate(file));
}

TEST(CutIconDimmingServiceRealIconsTest, HundredsOfItemsAreDimmedBesideTheMetadataDaemonAndAUserIconStays)
{
    // GIO keeps the bus it first found for the life of the process, which an earlier test may have
    // taken: among other tests, this one runs in a process of its own.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() > 1) {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        testing::TemporaryFolder folder;
        const auto output = folder / "alone.out";
        testing::Program alone({fs::read_symlink("/proc/self/exe").string(),
                                std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                               output);
        const auto status = alone.waitForExit(std::chrono::seconds(600));
        const auto report = testing::readFile(output);
        ASSERT_TRUE(status && WIFEXITED(*status)) << report;
        // A skip in the other process is passed on as a skip with its report. Otherwise a machine
        // without the daemon would make this test fail.
        if (WEXITSTATUS(*status) == testing::skippedExitCode) QUORVEX_CANNOT_RUN_HERE(report);
        EXPECT_EQ(WEXITSTATUS(*status), 0) << report;
        return;
    }
    testing::IsolatedHome home;
    const auto bus = testing::SessionBus::start();
    if (!bus || !testing::SessionBus::activatesMetadataDaemon())
        QUORVEX_CANNOT_RUN_HERE("no GVfs metadata daemon on this machine");
    testing::TestBundle bundle;
    fs::copy(fs::path(testing::sourceFolder()) / "resources/Icons", bundle.bundlePath() / "Contents/Resources/Icons");
    // Several folders and more items than one batch, the user's own icon in a later batch.
    testing::TemporaryFolder items;
    std::vector<fs::path> files;
    for (int index = 0; index < int(CutIconDimmingService::maximumDimmedItems); ++index) {
        // A hundred items to a folder: item 450, the one with the user's icon, lies in "folder 4".
        const fs::path file =
            items / ("folder " + std::to_string(index / 100)) / ("f" + std::to_string(index) + ".bin");
        fs::create_directories(file.parent_path());
        testing::writeFile(file, std::string(64, static_cast<char>(index)));
        setModified(file, originalSeconds, originalNanoseconds);
        files.push_back(file);
    }
    const ScopedFileIcons real(std::make_shared<GioFileIcons>());
    const fs::path userIcon = items / "mine.png";
    testing::writeFile(userIcon, "png");
    GFile* chosen = g_file_new_for_path(files[450].c_str());
    const std::string userUri = "file://" + userIcon.string();
    // Set before the dimming, so that the service finds an icon already there. The result also
    // tells whether the daemon can be reached from this process, and without that the rest would
    // prove nothing.
    const bool userIconSet = g_file_set_attribute_string(chosen, "metadata::custom-icon", userUri.c_str(),
                                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    g_object_unref(chosen);
    if (!userIconSet) QUORVEX_CANNOT_RUN_HERE("GIO of this process reaches no metadata daemon");
    const SharedContainerStore container(home.root() / "state", false, false);
    const CutIconDimmingService service(container, SecurityBookmarkManager(container));

    service.applyDimmedIcons(files);
    auto dimmed = files;
    dimmed.erase(dimmed.begin() + 450);
    EXPECT_EQ(service.dimmedPaths(), std::vector<std::string>(dimmed.begin(), dimmed.end()));
    // Every item has a custom icon at this point: the faded one, or for item 450 the user's own.
    // The list of dimmed paths above is what tells them apart.
    EXPECT_EQ(FileIcons::current()->customIcons(files), std::vector<bool>(files.size(), true));
    for (const auto& file : files) EXPECT_TRUE(hasOriginalDate(file)) << file;

    service.restoreAllDimmedIcons();
    auto kept = std::vector<bool>(files.size(), false);
    // After the restore only the user's icon is left, which shows that item 450 was neither dimmed
    // nor cleared along with the others.
    kept[450] = true;
    EXPECT_EQ(FileIcons::current()->customIcons(files), kept);
    EXPECT_TRUE(service.dimmedPaths().empty());
}

}  // namespace
}  // namespace quorvex
