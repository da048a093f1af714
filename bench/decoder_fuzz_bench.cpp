// Feeds damaged input to every decoder of what the programs read from outside (the engine of
// tests/support/DecoderFuzzing.hpp), for far more inputs than the test suite does, and prints
// one JSON line:
//
//   decoder_fuzz_bench [--inputs N] [--seconds S] [--seed N] [--finding FILE]
//
//   {"seed":N,"inputs":N,"findings":N,"seconds":F}
//
// It stops after N inputs (default 1,000,000) or S seconds, whichever comes first, or at the
// first finding. Progress goes to standard error. The input of a finding is written to FILE
// (default decoder-fuzz-finding.bin); so is that of a crash, a sanitizer report or a hang (no
// input done within a minute). Exit status 0 when nothing was found.

#include "bench/BenchSupport.hpp"
#include "tests/support/DecoderFuzzing.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using quorvex::testing::DecoderFuzzer;

namespace {

// The input being fed and where to write it when the run ends badly; read by the signal handler.
std::atomic<const std::string*> currentInput{nullptr};
std::string findingFile = "decoder-fuzz-finding.bin";

// Async-signal-safe: only open, write and close.
void saveCurrentInput()
{
    const std::string* input = currentInput.load();
    if (input == nullptr) return;
    const int fd = ::open(findingFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    for (std::size_t done = 0; done < input->size();) {
        const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static constexpr char note[] = "decoder_fuzz_bench: the input of the failure is in the finding file\n";
    (void)!::write(STDERR_FILENO, note, sizeof note - 1);
}

void onFatalSignal(int signal)
{
    saveCurrentInput();
    ::raise(signal);  // SA_RESETHAND: now the default action
}

void saveInputOnCrash()
{
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers report memory faults and undefined behaviour themselves, then call this.
    __sanitizer_set_death_callback(saveCurrentInput);
    const int signals[] = {SIGABRT};
#else
    const int signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
#endif
    for (const int signal : signals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

// Undefined behaviour ends the run with an abort, which saves the input; the environment's
// UBSAN_OPTIONS come on top.
extern "C" const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1:abort_on_error=1"; }

namespace {

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s [--inputs N] [--seconds S] [--seed N] [--finding FILE]\n", program);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t inputs = 1000000;
    double secondsLimit = 0;
    std::uint64_t seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) usage(argv[0]);
        if (argument == "--inputs") inputs = std::stoull(argv[++i]);
        else if (argument == "--seconds") secondsLimit = std::stod(argv[++i]);
        else if (argument == "--seed") seed = std::stoull(argv[++i]);
        else if (argument == "--finding") findingFile = argv[++i];
        else usage(argv[0]);
    }
    findingFile = fs::absolute(findingFile).string();

    // A runtime folder of its own for the command URLs' token.
    const fs::path runtime = quorvex::bench::temporaryStateFolder("decoder-fuzz");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    saveInputOnCrash();

    std::atomic<std::size_t> done{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        std::size_t seen = 0;
        auto since = std::chrono::steady_clock::now();
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (done != seen) {
                seen = done;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::minutes(1)) {
                std::fprintf(stderr, "decoder_fuzz_bench: input %zu has not finished within a minute\n", seen + 1);
                std::abort();
            }
        }
    });

    std::size_t fed = 0;
    std::vector<DecoderFuzzer::Finding> findings;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    {
        DecoderFuzzer fuzzer(seed);
        constexpr std::size_t batch = 1000;
        while (fed < inputs && findings.empty() && (secondsLimit <= 0 || elapsed() < secondsLimit)) {
            const std::size_t count = std::min(batch, inputs - fed);
            std::size_t ran = 0;
            findings = fuzzer.run(count, [&](const std::string& input) {
                currentInput = &input;
                done = fed + ran++;
            });
            fed += findings.empty() ? count : ran - 1;
            if (fed % 10000 == 0 || !findings.empty()) std::fprintf(stderr, "%zu inputs in %.0f s\n", fed, elapsed());
        }
        for (std::size_t i = 0; i < fuzzer.decoders().size(); ++i)
            std::fprintf(stderr, "  %-26s %10zu values %10zu failures %9.1f s\n", fuzzer.decoders()[i].name.c_str(),
                         fuzzer.tallies()[i].values, fuzzer.tallies()[i].failures,
                         std::chrono::duration<double>(fuzzer.tallies()[i].time).count());
        if (!findings.empty()) {
            saveCurrentInput();
            std::fprintf(stderr, "%s", DecoderFuzzer::describe(findings).c_str());
        }
        currentInput = nullptr;
    }
    finished = true;
    watchdog.join();
    fs::remove_all(runtime);

    std::printf("{\"seed\":%llu,\"inputs\":%zu,\"findings\":%zu,\"seconds\":%.3f}\n",
                static_cast<unsigned long long>(seed), fed, findings.size(), elapsed());
    return findings.empty() ? 0 : 1;
}
