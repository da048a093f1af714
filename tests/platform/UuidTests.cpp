#include "platform/Uuid.hpp"
#include "tests/support/QuietFork.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>

namespace quorvex {
namespace {

TEST(Uuid, RandomValuesAreVersion4AndDistinct)
{
    std::set<Uuid> seen;
    for (int i = 0; i < 1000; ++i) {
        const Uuid uuid = Uuid::random();
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

// Random bytes are drawn ahead of need; a forked child must not hand out the ones its parent will.
TEST(Uuid, ForkedChildDrawsItsOwnValues)
{
    (void)Uuid::random();  // the buffer holds bytes now
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = quorvex::testing::forkWhenQuiet();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const Uuid uuid = Uuid::random();
        const bool written = ::write(pipe[1], uuid.bytes().data(), uuid.bytes().size()) == 16;
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::array<std::uint8_t, 16> childBytes{};
    const bool read = ::read(pipe[0], childBytes.data(), childBytes.size()) == 16;
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(read);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(Uuid(childBytes), Uuid::random());
}

TEST(Uuid, TextIsUpperCaseCanonicalAndParsesInEitherCase)
{
    const auto parsed = Uuid::parse("0f8e2a1c-3b4d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->uuidString(), "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(Uuid::parse(parsed->uuidString()), parsed);
}

TEST(Uuid, RejectsMalformedText)
{
    for (const char* text : {"", "0F8E2A1C3B4D4E5F8A9B0C1D2E3F4A5B", "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5",
                             "0F8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5BB", "0F8E2A1C_3B4D-4E5F-8A9B-0C1D2E3F4A5B",
                             "GF8E2A1C-3B4D-4E5F-8A9B-0C1D2E3F4A5B"})
        EXPECT_FALSE(Uuid::parse(text)) << text;
}

}  // namespace
}  // namespace quorvex
