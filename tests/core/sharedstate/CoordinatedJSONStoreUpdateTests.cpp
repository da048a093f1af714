/*
 * Runs three updates in a row on one JSON file, reading and writing through the locked file passed
 * to the callback: the first creates it, the second extends it, and the third meets damaged text
 * and throws.
 */
#include "core/sharedstate/CoordinatedJSONStore.hpp"

#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex {
namespace {

using testing::TemporaryFolder;

TEST(CoordinatedJSONStoreUpdate, ReadsAndWritesUnderTheLockItHolds)
{
    TemporaryFolder folder;
    const CoordinatedJSONStore store;
    const auto file = folder / "new folder" / "numbers.json";

    const auto first = store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) {
        EXPECT_FALSE(locked.read<std::vector<int>>());
        locked.write(std::vector<int>{1});
        return 1;
    });
    EXPECT_EQ(first, 1);
    store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) {
        // value() would throw if the first update had left nothing behind.
        auto numbers = locked.read<std::vector<int>>().value();
        numbers.push_back(2);
        locked.write(numbers);
    });
    EXPECT_EQ(store.read<std::vector<int>>(file), (std::vector<int>{1, 2}));
    EXPECT_EQ(testing::readFile(file), "[\n  1,\n  2\n]");

    testing::writeFile(file, "[ damaged");
    // The decoding error raised inside the callback reaches the caller of update.
    EXPECT_THROW(store.update(file, [](const CoordinatedJSONStore::LockedFile& locked) { (void)locked.read<Json>(); }),
                 DecodingError);
}

}  // namespace
}  // namespace quorvex
