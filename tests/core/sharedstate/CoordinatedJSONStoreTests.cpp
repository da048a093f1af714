/*
 * Stores values as JSON files under a lock and checks what reading, writing and updating do when
 * the file is missing, damaged, too large or locked elsewhere. A small sample type with its own
 * conversions goes through the store, and the tests compare the exact text on disk as well as the
 * value read back. A plain read throws on damage and leaves the file alone, while the variant that
 * sets damage aside moves it away and reports the value as absent. Updates run a callback that
 * reads and writes through the locked file it is given.
 */
#include "core/sharedstate/CoordinatedJSONStore.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

struct Sample {
    std::string name;
    Date when;
    int count = 0;
    bool operator==(const Sample&) const = default;
};

// Names the keys out of alphabetical order, so that a file beginning with "alpha" shows sorting
// and not the order of insertion.
void to_json(Json& json, const Sample& sample)
{
    json = Json{{"zeta", sample.name}, {"when", sample.when}, {"alpha", sample.count}};
}

// Takes the same three keys that to_json writes. A missing key or a wrong type throws, and the
// sample may then be partly filled.
void from_json(const Json& json, Sample& sample)
{
    sample.name = JsonCoding::require<std::string>(json, "zeta");
    sample.when = JsonCoding::require<Date>(json, "when");
    sample.count = JsonCoding::require<int>(json, "alpha");
}

TEST(CoordinatedJSONStore, MissingFileReadsAsAbsent)
{
    testing::TemporaryFolder folder;
    EXPECT_FALSE(CoordinatedJSONStore().read<Sample>(folder / "none.json"));
}

TEST(CoordinatedJSONStore, WritesPrettySortedWholeSecondsAndCreatesTheFolder)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "deeper/still/sample.json";
    // The half second is there to be lost: 132.5 at the end of the count is stored as 08:15:32.
    const Sample sample{"x", Dates::fromSecondsSince1970(1'765'700'132.5), 3};
    CoordinatedJSONStore().write(sample, file);

    EXPECT_EQ(testing::readFile(file),
              "{\n  \"alpha\": 3,\n  \"when\": \"2025-12-14T08:15:32Z\",\n  \"zeta\": \"x\"\n}");
    const auto read = CoordinatedJSONStore().read<Sample>(file);
    ASSERT_TRUE(read);
    // Compared with the shortened date, since the sample itself still holds the half second.
    EXPECT_EQ(read->when, Dates::wholeSeconds(sample.when));
    EXPECT_EQ(read->name, "x");
}

TEST(CoordinatedJSONStore, MalformedOrMisshapenFilesThrowAndStayAsTheyAre)
{
    testing::TemporaryFolder folder;
    // In turn: broken syntax, a wrong shape, a wrong type, a missing key, an unreadable date and
    // no text at all. An empty file counts as malformed, whereas a missing one is merely absent.
    const char* documents[] = {"{not json",
                               "[1, 2]",
                               R"({"alpha": "three", "when": "2025-12-14T08:15:32Z", "zeta": "x"})",
                               R"({"alpha": 3, "zeta": "x"})",
                               R"({"alpha": 3, "when": "yesterday", "zeta": "x"})",
                               ""};
    for (const char* document : documents) {
        const auto file = folder / "bad.json";
        testing::writeFile(file, document);
        EXPECT_THROW((void)CoordinatedJSONStore().read<Sample>(file), DecodingError) << document;
        EXPECT_EQ(testing::readFile(file), document);
    }
}

TEST(CoordinatedJSONStore, TextThatIsNotUtf8IsWrittenAndReadsBack)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "sample.json";
    // The bytes e9, ff and fe do not form valid UTF-8 here, and JSON text cannot hold them as they
    // are.
    const Sample sample{"/x/caf\xe9\xff\xfe", *Iso8601::parse("2025-12-14T08:15:32Z"), 2};
    CoordinatedJSONStore().write(sample, file);
    // The stored text begins with a NUL and spells each of the three bytes as a percent sign and
    // two hex digits, e9 as %E9; reading it undoes both.
    EXPECT_EQ(testing::readFile(file),
              "{\n  \"alpha\": 2,\n  \"when\": \"2025-12-14T08:15:32Z\",\n  \"zeta\": \"\\u0000/x/caf%E9%FF%FE\"\n}");
    EXPECT_EQ(CoordinatedJSONStore().read<Sample>(file), sample);
}

TEST(CoordinatedJSONStore, ParentThatIsAFileFailsTheWrite)
{
    testing::TemporaryFolder folder;
    // A plain file stands where the write needs a folder, so the folder cannot be made.
    testing::writeFile(folder / "blocker", "");
    EXPECT_THROW(CoordinatedJSONStore().write(Sample{}, folder / "blocker/sample.json"), fs::filesystem_error);
}

// A file is never stored larger than its readers take: it would be thrown away as damaged.
TEST(CoordinatedJSONStore, AWriteLargerThanItsReadersTakeIsRefusedAndLeavesTheFile)
{
    TemporaryFolder folder;
    const CoordinatedJSONStore store;
    const auto file = folder / "sample.json";
    const Sample small{"s", Dates::fromSecondsSince1970(0), 1};
    store.write(small, file);
    const auto before = testing::readFile(file);
    const Sample large{std::string(200, 'x'), Dates::fromSecondsSince1970(0), 2};
    // The two texts differ by 199 characters in the name. If the small one takes B bytes, the
    // large one takes B + 199: too much for B + 50, but within the B + 250 allowed at the end.
    const auto limit = before.size() + 50;

    try {
        store.write(large, file, limit);
        FAIL() << "a text beyond the limit was written";
    } catch (const StoredTextTooLarge& refused) {
        EXPECT_GT(refused.bytes, limit);
        EXPECT_EQ(refused.maximumBytes, limit);
    }
    // The same limit holds for a write inside an update, and the exception passes through update
    // to the caller.
    EXPECT_THROW(
        store.update(file, [&](const CoordinatedJSONStore::LockedFile& locked) { locked.write(large, limit); }),
        StoredTextTooLarge);
    EXPECT_EQ(testing::readFile(file), before);
    // What fits is written, and reads back under the same limit.
    store.write(large, file, limit + 200);
    EXPECT_EQ(store.read<Sample>(file, limit + 200), large);
}

TEST(CoordinatedJSONStoreUpdate, ReadsAndWritesUnderTheLockItHolds)
{
    TemporaryFolder folder;
    const CoordinatedJSONStore store;
    const auto file = folder / "new folder" / "numbers.json";

    // Neither the folder nor the file exists yet: the locked read finds nothing, the write makes
    // the file, and update hands on what the callback returns.
    const auto first = store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) {
        EXPECT_FALSE(locked.read<std::vector<int>>());
        locked.write(std::vector<int>{1});
        return 1;
    });
    EXPECT_EQ(first, 1);
    // Reading and writing back under one lock keeps another writer from slipping in between and
    // having its change lost.
    store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) {
        auto numbers = locked.read<std::vector<int>>().value();
        numbers.push_back(2);
        locked.write(numbers);
    });
    EXPECT_EQ(store.read<std::vector<int>>(file), (std::vector<int>{1, 2}));
    EXPECT_EQ(testing::readFile(file), "[\n  1,\n  2\n]");

    testing::writeFile(file, "[ damaged");
    EXPECT_THROW(store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) { (void)locked.read<Json>(); }),
                 DecodingError);
}

// A store with patience gives up on a folder whose lock is held elsewhere, leaving the file as it
// was; the held lock is a descriptor of its own, as another program's would be.
TEST(CoordinatedJSONStore, WithPatienceAFolderLockedElsewhereFailsEachCallAndTouchesNothing)
{
    TemporaryFolder folder;
    const auto file = folder / "numbers.json";
    // The short patience bounds how long each call waits for the lock below before it gives up.
    const CoordinatedJSONStore store{.lockPatience = std::chrono::milliseconds(20)};
    store.write(std::vector<int>{1}, file);
    // The order matters for the last check: the update comes last, so 3 is what remains once all
    // have gone through.
    const std::function<void()> calls[] = {
        [&] { (void)store.read<std::vector<int>>(file); },
        [&] { store.write(std::vector<int>{2}, file); },
        [&] {
            store.update(file,
                         [](const CoordinatedJSONStore::LockedFile& locked) { locked.write(std::vector<int>{3}); });
        },
    };
    {
        // Lives in a block of its own so that the lock is released before the calls are tried
        // again.
        const CoordinationLock held(file, CoordinationLock::Mode::writing);
        for (const auto& call : calls) EXPECT_THROW(call(), CoordinationTimeout);
    }
    EXPECT_EQ(testing::readFile(file), "[\n  1\n]");
    // Free again: each goes through.
    for (const auto& call : calls) EXPECT_NO_THROW(call());
    EXPECT_EQ(store.read<std::vector<int>>(file), std::vector<int>{3});
}

// What a crash, a sync tool, an older version or a careless script can leave in a state file's
// place. Each is read as absent at once (no hang on the FIFO, no flood from the big file, no
// crash on the nesting) and kept aside, so the next write neither fails nor destroys it.
TEST(CoordinatedJSONStore, DamagedFilesAreSetAsideAndReadAsAbsent)
{
    const std::string written = JsonCoding::pretty(Json{{"zeta", "x"}, {"when", "2026-12-14T08:15:32Z"}, {"alpha", 1}});
    // Each entry puts its damage at a path where nothing stands yet. The kept text is given just
    // where comparing it is practical; a FIFO or an endless device has none to compare.
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::optional<std::string> keptText;
    } damages[] = {
        {"truncated copy", [&](const fs::path& file) { testing::writeFile(file, written.substr(0, 20)); },
         written.substr(0, 20)},
        {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
        {"folder", [](const fs::path& file) { fs::create_directory(file); }, std::nullopt},
        {"100 MB file",
         [](const fs::path& file) {
             testing::writeFile(file, "[");
             // Growing the file spares the test from writing 100 MB itself; the added bytes read
             // as zeros.
             fs::resize_file(file, 100 * 1024 * 1024);
         },
         std::nullopt},
        {"100,000 levels", [](const fs::path& file) { testing::writeFile(file, std::string(100000, '[')); },
         std::nullopt},
        {"link", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, std::nullopt},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        TemporaryFolder folder;
        const auto file = folder / "settings.json";
        damage.make(file);
        const CoordinatedJSONStore store;
        // The plain read must leave the damage where it is, as the next call still has to find it.
        EXPECT_THROW((void)store.read<Sample>(file), DecodingError);
        EXPECT_FALSE(store.readSettingAsideDamage<Sample>(file, "test"));
        // Looks at the link itself; a check that followed it would see /dev/zero, which exists
        // whether or not the link was moved.
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("settings.json.damaged-")) aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u);
        if (damage.keptText) {
            EXPECT_EQ(testing::readFile(aside.front()), *damage.keptText);
        }
        store.write(Sample{"new", Dates::wholeSeconds(Dates::now()), 2}, file);
        EXPECT_TRUE(store.read<Sample>(file));
    }
}

TEST(CoordinatedJSONStore, OnlyTheNewestDamagedCopiesAreKept)
{
    TemporaryFolder folder;
    const auto file = folder / "history.json";
    for (int round = 0; round < 5; ++round) {
        testing::writeFile(file, "damaged " + std::to_string(round));
        // The last argument alternates, true in rounds 0, 2 and 4, and the limit on kept copies
        // holds across both values.
        CoordinatedJSONStore::setAside(file, "test", "damaged", round % 2 == 0);
    }
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        if (entry.path().filename().string().starts_with("history.json.damaged-"))
            kept.push_back(testing::readFile(entry.path()));
    // A directory listing has no fixed order. Of five rounds the last three survive, so 0 and 1
    // are gone.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"damaged 2", "damaged 3", "damaged 4"}));
}

}  // namespace
}  // namespace quorvex
