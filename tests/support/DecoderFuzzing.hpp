#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace quorvex::testing {

// Damaged input for every decoder of what the programs read from outside: state files, queued
// commands, command URLs, pasteboard mirrors and language packs. Inputs are valid encodings made
// by the records' own encoders (and a few written by hand), mutated from a fixed seed, so a run
// is the same every time. A decoder may give a value or its documented failure; anything else it
// throws is a finding. A crash, a sanitizer report or a hang ends the run by itself.
class DecoderFuzzer {
public:
    struct Decoder {
        std::string name;
        // Whether the input decoded to a value; the decoder's documented failure is false. A value
        // must also read back the same from what its encoder writes, or that too is thrown.
        std::function<bool(const std::string&)> decode;
    };

    struct Finding {
        std::string decoder;
        std::string input;
        std::string what;
    };

    struct Tally {
        std::size_t values = 0;
        std::size_t failures = 0;
        std::chrono::nanoseconds time{};
    };

    // Puts an in-memory pasteboard store in place for its life. The command URLs' token is made in
    // the runtime folder, which the caller points to a private folder first.
    explicit DecoderFuzzer(std::uint64_t seed);
    ~DecoderFuzzer();
    DecoderFuzzer(const DecoderFuzzer&) = delete;
    DecoderFuzzer& operator=(const DecoderFuzzer&) = delete;

    [[nodiscard]] const std::vector<Decoder>& decoders() const;
    [[nodiscard]] const std::vector<std::string>& seeds() const;

    // One to four mutations of an input that decoded before (a seed or a mutated one), taken
    // from each decoder's inputs in turn.
    [[nodiscard]] std::string nextInput();
    // Feeds the input to every decoder; what is not a value or a documented failure comes back.
    std::vector<Finding> feed(const std::string& input);
    // Feeds the input to the named decoder only.
    std::vector<Finding> feed(const std::string& decoderName, const std::string& input);
    // Values and failures per decoder so far, in the order of decoders().
    [[nodiscard]] const std::vector<Tally>& tallies() const;

    // Feeds `count` inputs from nextInput(); `beforeFeed` sees each first (a driver keeps it to
    // report a crash with). Stops at the first input with a finding.
    std::vector<Finding> run(std::size_t count, const std::function<void(const std::string&)>& beforeFeed = {});

    // The findings as readable text, each input shown with its non-printable bytes escaped.
    [[nodiscard]] static std::string describe(const std::vector<Finding>& findings);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvex::testing
