// Throughput of the file copier beside the system's own tools, on one large file in one run.
//
//   quorvex_copy_bench [--size-mib N] [--runs N] [--folder PATH]
//
// Every contender copies the same source into the same folder; the destination is removed and
// dirty pages are flushed (untimed) before each run, so no run pays for the one before. The
// source stays in the page cache for all of them alike.

#include "core/services/ChecksumService.hpp"
#include "core/transfer/BufferedFileCopier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

struct Options {
    std::int64_t sizeMiB = 1024;
    int runs = 3;
    fs::path folder;
};

// Reads the arguments as name and value pairs. Both numbers are raised to at least 1, so "--runs
// 0" or a word that is no number still gives one run, and best() always has a time to return.
// TMPDIR counts only when it is an absolute path.
Options parse(int argc, char** argv)
{
    Options options;
    const char* tmp = std::getenv("TMPDIR");
    options.folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--size-mib") options.sizeMiB = std::max<std::int64_t>(1, std::atoll(argv[i + 1]));
        else if (name == "--runs") options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--folder") options.folder = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N] [--folder PATH]\n", argv[0]);
            std::exit(2);
        }
    }
    return options;
}

// Fills the file with pseudorandom words from a fixed start, so each run of the program gets the
// same bytes and a compressing file system cannot shrink them much. The buffer holds 524,288 words
// of 8 bytes, or 4 MiB; a 6 MiB file is written as slices of 4 and 2 MiB.
void writeSource(const fs::path& path, std::int64_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.string());
    std::vector<std::uint64_t> words(1 << 19);
    // Must not be zero: the shifts and xors below would then yield zero forever.
    std::uint64_t state = 88172645463325252ull;
    for (std::int64_t written = 0; written < bytes;) {
        for (auto& word : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        const auto slice = static_cast<std::size_t>(std::min<std::int64_t>(bytes - written, words.size() * 8));
        if (::write(fd, words.data(), slice) != static_cast<ssize_t>(slice)) throw std::runtime_error("short write");
        written += static_cast<std::int64_t>(slice);
    }
    ::fsync(fd);
    ::close(fd);
}

// Makes the path one literal shell word. A single quote cannot be escaped inside single quotes, so
// each one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const fs::path& path)
{
    std::string text = "'";
    for (const char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

// The best of the runs, in seconds.
double best(int runs, const std::function<void()>& prepare, const std::function<void()>& body)
{
    // Larger than any real run, so the first one replaces it.
    double fastest = 1e300;
    for (int run = 0; run < runs; ++run) {
        // Runs before the clock starts, so its cost stays out of the result.
        prepare();
        const auto start = std::chrono::steady_clock::now();
        body();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        fastest = std::min(fastest, elapsed.count());
    }
    return fastest;
}

// MB here means a million bytes: 1,073,741,824 bytes in 0.5 s print as 2147483648 bytes/s and
// 2147.5 MB/s.
void report(const char* name, std::int64_t bytes, double seconds)
{
    std::printf("  %-30s %14.0f bytes/s  (%8.1f MB/s)\n", name, static_cast<double>(bytes) / seconds,
                static_cast<double>(bytes) / seconds / 1e6);
}

// Throws on a nonzero status, so a tool that failed early cannot pass for a fast one. The time
// measured around it includes starting the shell and the tool.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

int main(int argc, char** argv)
{
    const auto options = parse(argc, argv);
    // The process id keeps benchmarks running at the same time out of each other's folder.
    const auto work = options.folder / ("quorvex-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const auto source = work / "source.bin";
    const auto destination = work / "copy.bin";
    const std::int64_t bytes = options.sizeMiB * 1024 * 1024;
    // Failures set this instead of returning, so the work folder is removed on both paths.
    int status = 0;
    try {
        writeSource(source, bytes);
        std::printf("one file of %lld bytes in %s, best of %d runs\n", static_cast<long long>(bytes), work.c_str(),
                    options.runs);
        const auto fresh = [&] {
            // Before the first run there is no copy yet; remove then returns false and does not
            // throw.
            fs::remove(destination);
            ::sync();
        };
        const BufferedFileCopier copier;
        const auto copyWith = [&](bool verify) {
            // The returned closure outlives this call, so it copies the parameter; the rest it
            // refers to lives in main.
            return [&, verify] {
                TransferControlHandle control(verify);
                (void)copier.copyRegularFile({.source = source,
                                              .destination = destination,
                                              .control = control,
                                              .speedProfile = TransferSpeedProfile::turbo,
                                              .knownNotDataless = true});
            };
        };
        report("copier", bytes, best(options.runs, fresh, copyWith(false)));
        // Without this option cp may share the source's blocks on file systems that allow it, and
        // no data would be copied.
        report("cp --reflink=never", bytes, best(options.runs, fresh, [&] {
                   run("cp --reflink=never " + quoted(source) + " " + quoted(destination));
               }));
        report("copier, verified", bytes, best(options.runs, fresh, copyWith(true)));
        // The counterpart of the verified copy: the && makes a failure of either tool reach run().
        // The rate still divides by the file's size once, though the hashing reads both files as
        // well.
        report("cp, then sha256sum of both", bytes, best(options.runs, fresh, [&] {
                   run("cp --reflink=never " + quoted(source) + " " + quoted(destination) + " && sha256sum " +
                       quoted(source) + " " + quoted(destination) + " >/dev/null");
               }));
        // Hashing writes nothing, so the two contenders below need no preparation, and one handle
        // serves all the copier's runs.
        TransferControlHandle control(false);
        report("copier's SHA-256 of the file", bytes,
               best(
                   options.runs, [] {}, [&] { (void)BufferedFileCopier::computeFileSHA256(source, control); }));
        report("sha256sum", bytes,
               best(
                   options.runs, [] {}, [&] { run("sha256sum " + quoted(source) + " >/dev/null"); }));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    // An error while cleaning up is dropped, so it neither throws nor changes the exit status.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
