/*
 * Checks SHA-256 and MD5 against known digests, both in one call and through the streaming object,
 * and that a stream cannot be used again once finalized.
 */
#include "platform/Digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorvex {
namespace {

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Two digits and the terminating zero. The width in the format keeps a leading zero, so the
    // byte 10 becomes "0a" and not "a".
    char pair[3];
    for (const auto byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(DigestTest, KnownDigests)
{
    const std::string million(1000000, 'a');
    const struct {
        DigestAlgorithm algorithm;
        std::string input;
        const char* expected;
    } cases[] = {
        {DigestAlgorithm::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {DigestAlgorithm::sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {DigestAlgorithm::sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {DigestAlgorithm::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.expected);
        EXPECT_EQ(hex(Digest::of(item.algorithm, item.input)), item.expected);
        // Fed in uneven slices, the stream gives the same digest.
        Digest digest(item.algorithm);
        // Slices grow as 1, 4, 13, 40, so they begin at 0, 1, 5, 18. For "abc" that gives "a" and
        // then "bc", as substr() stops at the end; the empty input is finalized without an update.
        for (std::size_t at = 0, slice = 1; at < item.input.size(); at += slice, slice = slice * 3 + 1)
            digest.update(std::string_view(item.input).substr(at, slice));
        EXPECT_EQ(hex(digest.finalize()), item.expected);
    }
}

TEST(DigestTest, StreamEndsAtFinalize)
{
    Digest digest(DigestAlgorithm::sha256);
    digest.update("abc");
    // SHA-256 gives 32 bytes; after this call both update() and a second finalize() throw.
    EXPECT_EQ(digest.finalize().size(), 32u);
    EXPECT_THROW(digest.update("more"), std::logic_error);
    EXPECT_THROW((void)digest.finalize(), std::logic_error);
}

}  // namespace
}  // namespace quorvex
