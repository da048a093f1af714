#include "tests/support/DecoderFuzzing.hpp"

#include "platform/Date.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvex {
namespace {

using testing::DecoderFuzzer;
using testing::IsolatedHome;

// Enough for each mutation to reach each decoder many times, and still seconds under the
// sanitizers; bench/decoder_fuzz.sh runs far longer.
constexpr std::size_t fuzzedInputs = 1000;
constexpr std::uint64_t fuzzSeed = 20261214;

class DecoderFuzzTests : public ::testing::Test {
protected:
    // The command URLs' token lives in the runtime folder.
    IsolatedHome home;
    DecoderFuzzer fuzzer{fuzzSeed};
};

TEST_F(DecoderFuzzTests, EveryDecoderTakesItsOwnEncodings)
{
    for (const auto& seed : fuzzer.seeds()) {
        const auto findings = fuzzer.feed(seed);
        EXPECT_TRUE(findings.empty()) << DecoderFuzzer::describe(findings);
    }
    for (std::size_t i = 0; i < fuzzer.decoders().size(); ++i)
        EXPECT_GT(fuzzer.tallies()[i].values, 0u) << fuzzer.decoders()[i].name;
}

TEST_F(DecoderFuzzTests, DamagedInputGivesAValueOrTheDocumentedFailure)
{
    const auto findings = fuzzer.run(fuzzedInputs);
    EXPECT_TRUE(findings.empty()) << DecoderFuzzer::describe(findings);
    // The mutations break every decoder, yet often leave a document that still decodes, so that
    // the next mutation of it reaches further in.
    std::size_t values = 0;
    for (std::size_t i = 0; i < fuzzer.decoders().size(); ++i) {
        EXPECT_GT(fuzzer.tallies()[i].failures, 0u) << fuzzer.decoders()[i].name;
        values += fuzzer.tallies()[i].values;
    }
    EXPECT_GT(values, fuzzedInputs / 2);
}

// Inputs that once crashed a decoder or broke the sanitizers, each with the decoder it broke.
TEST_F(DecoderFuzzTests, InputsThatOnceBrokeADecoderAreRefused)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        // A date beyond the years a Date holds overflowed its conversion to nanoseconds.
        {"ISO-8601 date", "9999-12-31T23:59:59Z"},
        {"ISO-8601 date", "0000-01-01T00:00:00+23:59"},
        {"dimmed icons file", R"([{"originalModificationDate":"9999-12-31T23:59:59Z","path":"/a/x"}])"},
        {"queued command file",
         R"({"action":{"cancelCut":{}},"createdAt":"2262-04-11T23:47:17Z","id":"6F9619FF-8B86-4011-B42D-000000000001"})"},
    };
    for (const auto& [decoder, input] : cases) {
        const auto findings = fuzzer.feed(decoder, input);
        EXPECT_TRUE(findings.empty()) << DecoderFuzzer::describe(findings);
    }
    for (std::size_t i = 0; i < fuzzer.decoders().size(); ++i) EXPECT_EQ(fuzzer.tallies()[i].values, 0u);

    // The first and last whole seconds a Date holds still read.
    EXPECT_TRUE(Iso8601::parse("1677-09-21T00:12:44Z"));
    EXPECT_TRUE(Iso8601::parse("2262-04-11T23:47:16Z"));
    EXPECT_FALSE(Iso8601::parse("1677-09-21T00:12:43Z"));
    EXPECT_FALSE(Iso8601::parse("2262-04-12T00:00:00+00:01"));
}

}  // namespace
}  // namespace quorvex
