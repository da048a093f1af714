/*
 * Checks where settings come from and what saving them does. They live in a file and, for other
 * processes, in a mirrored copy with its own time stamp; load(true) weighs the two, while
 * load(false) goes by the file alone. A save writes the file first, then the mirror, then posts a
 * notice. The tests set the file's modification date and the mirror's stamp by hand and tell the
 * copies apart by their history limit: 10 in the file, 20 in the mirror, 30 for a save.
 */
#include "core/sharedstate/SettingsRepository.hpp"

#include "core/sharedstate/QuorvexIdentifiers.hpp"
#include "core/sharedstate/SharedStateBridge.hpp"
#include "platform/Log.hpp"
#include "platform/NamedNotifications.hpp"
#include "platform/NamedPasteboard.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// A whole second, so that the table of dates can add a fraction and still stay within the same
// second.
const Date tenOClock = *Iso8601::parse("2026-12-14T10:00:05Z");

void setModificationDate(const fs::path& file, Date date)
{
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    // Access and modification time get the same value, split into seconds and the rest in
    // nanoseconds: 300 ms past a second gives 300'000'000. Dates must not lie before 1970, as a
    // negative rest is rejected. The assertion leaves only this helper, not the calling test.
    const timespec times[2] = {{nanos / 1'000'000'000, nanos % 1'000'000'000},
                               {nanos / 1'000'000'000, nanos % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

AppSettings settingsWithLimit(std::int64_t limit)
{
    AppSettings settings;
    settings.maxHistoryEntries = limit;
    return settings;
}

class SettingsRepositoryTests : public testing::SharedStateFixture {
protected:
    SettingsRepository repository{container};

    // The date is set after the write, because writing gives the file the current time.
    void writeFileCopy(const AppSettings& settings, Date modified)
    {
        CoordinatedJSONStore().write(settings, container.settingsFileURL());
        setModificationDate(container.settingsFileURL(), modified);
    }
};

TEST_F(SettingsRepositoryTests, WithNothingStoredTheDefaultsApply)
{
    EXPECT_EQ(repository.load(true), AppSettings{});
    EXPECT_EQ(repository.load(false), AppSettings{});
}

TEST_F(SettingsRepositoryTests, TheNewerOfFileAndMirrorWinsTheMirrorOnATie)
{
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        Date fileModified;
        Date mirrorStamp;
        bool mirrorWins;
    };
    // On a tie the file must be strictly later to win. The 300 ms row shows that the fraction
    // counts: compared in whole seconds it would be a tie, and the mirror would win.
    const std::vector<Case> cases{
        {"mirror a second later", tenOClock, tenOClock + std::chrono::seconds(1), true},
        {"same instant", tenOClock, tenOClock, true},
        {"file later within the same second", tenOClock + milliseconds(300), tenOClock, false},
        {"file a second later", tenOClock + std::chrono::seconds(1), tenOClock, false},
    };
    const auto fileCopy = settingsWithLimit(10);
    const auto mirrorCopy = settingsWithLimit(20);
    for (const auto& c : cases) {
        writeFileCopy(fileCopy, c.fileModified);
        SharedStateBridge::publishSettings(mirrorCopy, c.mirrorStamp);
        EXPECT_EQ(repository.load(true), c.mirrorWins ? mirrorCopy : fileCopy) << c.what;
        // The same state asked without the mirror gives the file's copy in each row, even where
        // the mirror is newer.
        EXPECT_EQ(repository.load(false), fileCopy) << c.what;
    }
}

TEST_F(SettingsRepositoryTests, TheMirrorIsIgnoredWhenTheContainerDoesNotUseIt)
{
    writeFileCopy(settingsWithLimit(10), tenOClock);
    SharedStateBridge::publishSettings(settingsWithLimit(20), tenOClock + std::chrono::hours(1));
    // Same folder and same file, with the mirror turned off by the last argument. The mirrored
    // copy is an hour newer, so its age cannot be the reason it loses.
    const SettingsRepository unmirrored(SharedContainerStore(container.rootDirectory, true, false));
    EXPECT_EQ(unmirrored.load(true), settingsWithLimit(10));
}

TEST_F(SettingsRepositoryTests, AnUnreadableFileGivesWayToAnyMirroredCopy)
{
    testing::writeFile(container.settingsFileURL(), "{ damaged");
    EXPECT_EQ(repository.load(false), AppSettings{});
    // The damaged file was written just now and this stamp lies a year before the fixed date. A
    // file that cannot be read takes no part in the comparison, however new it is.
    SharedStateBridge::publishSettings(settingsWithLimit(20), tenOClock - std::chrono::hours(24 * 365));
    EXPECT_EQ(repository.load(true), settingsWithLimit(20));
}

TEST_F(SettingsRepositoryTests, ASaveWritesMirrorsAndAnnounces)
{
    // Cut to whole seconds in case the mirror's stamp has no fraction: a save at 5.7 s stamped as
    // 5 would otherwise seem to lie before this moment.
    const auto before = Dates::wholeSeconds(Dates::now());
    repository.save(settingsWithLimit(30));
    EXPECT_EQ(CoordinatedJSONStore().read<AppSettings>(container.settingsFileURL()), settingsWithLimit(30));
    const auto mirrored = SharedStateBridge::readSettings();
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->settings, settingsWithLimit(30));
    EXPECT_GE(mirrored->updatedAt, before);
    EXPECT_EQ(notifications->posted(),
              std::vector<std::string>{QuorvexIdentifiers::NamedNotification::settingsChanged()});
    EXPECT_EQ(repository.load(true), settingsWithLimit(30));
}

TEST_F(SettingsRepositoryTests, AFailedSaveThrowsAndTellsNoOne)
{
    // Gives the mirror a known value first, so that its being unchanged after the failed save can
    // be seen.
    SharedStateBridge::publishSettings(settingsWithLimit(20), tenOClock);
    fs::create_directory(container.settingsFileURL());  // nothing can be renamed over a folder
    EXPECT_ANY_THROW(repository.save(settingsWithLimit(30)));
    EXPECT_EQ(SharedStateBridge::readSettings()->settings, settingsWithLimit(20));
    EXPECT_TRUE(notifications->posted().empty());
}

TEST_F(SettingsRepositoryTests, AnUnreadableFileIsReportedInTheLog)
{
    // Declared before the sink, which fills it by reference and so must be gone first. The message
    // is left out, so its wording may change without breaking the test; level, category and the
    // number of entries may not.
    std::vector<std::pair<LogLevel, std::string>> logged;
    const Log::ScopedSink sink([&](LogLevel level, std::string_view category, std::string_view) {
        logged.emplace_back(level, std::string(category));
    });
    testing::writeFile(container.settingsFileURL(), "{ damaged");
    EXPECT_EQ(repository.load(false), AppSettings{});
    EXPECT_EQ(logged, (std::vector<std::pair<LogLevel, std::string>>{{LogLevel::error, "sharedstate"}}));
}

}  // namespace
}  // namespace quorvex
