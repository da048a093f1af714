/*
 * Checks ChecksumService against real files: the digests, progress reports, refusals, parsing of
 * pasted hashes, verification and writing of .sha256 manifests. Fixture tests create their inputs
 * in the fixture's folder and build a new service for each call, so what carries over between
 * steps is the state of the file system. Expected digests come from fixed constants or from
 * sha256sum and md5sum run through a shell, which makes them independent of the code under test.
 * ScopedFaults serves two ends: it makes chosen system calls fail, and it counts calls to show
 * that a refusal came before an open or a read.
 */
#include "core/services/ChecksumService.hpp"

#include "platform/FileCopy.hpp"
#include "tests/support/CopierTestFiles.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/SharedStateFixture.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::readFile;
using testing::writeFile;
using testing::writePatternFile;

// What a shell command prints, and its exit status.
struct CommandOutput {
    std::string text;
    // Stays -1 when the shell could not be started, so a check for 0 fails then too.
    int status = -1;
};

// Runs the command through the shell and collects its standard output. Error output is not
// captured unless the command itself redirects it with 2>&1.
CommandOutput run(const std::string& command)
{
    CommandOutput output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    // Appends exactly the n bytes read, because the buffer carries no terminating zero; a count of
    // 0 means end of output or an error and ends the loop.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.text.append(buffer, n);
    // pclose waits for the command and returns its wait status, not the bare exit code. Comparing
    // with 0 is valid, since 0 means a normal exit with code 0; other values would need
    // WEXITSTATUS.
    output.status = ::pclose(pipe);
    return output;
}

// The digest the system's own tool prints for a file.
std::string toolDigest(const std::string& tool, const fs::path& file)
{
    // Both tools print the hex digest first, so the leading 64 or 32 characters are the digest;
    // any tool name but sha256sum gets 32. The path is only wrapped in single quotes and must not
    // contain one. It must not contain a backslash or line feed either, since the tools may then
    // put a backslash before the digest and shift it by one.
    return run(tool + " '" + file.string() + "'").text.substr(0, tool == "sha256sum" ? 64 : 32);
}

// The items of a folder, as "name → what it is", without opening anything but regular files.
std::map<std::string, std::string> itemsOf(const fs::path& folder)
{
    std::map<std::string, std::string> items;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        // The link test has to come first: is_regular_file follows links, so a link to a file
        // would otherwise be recorded as that file's content.
        if (entry.is_symlink()) items[name] = "link -> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) items[name] = "file " + readFile(entry.path());
        else items[name] = "other " + std::to_string(static_cast<int>(entry.status().type()));
    }
    return items;
}

// Digests of zero bytes of input. The tests use them as expected values and also as well-formed
// hashes that do not match a file holding "abc".
constexpr std::string_view emptySHA256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view emptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";
// A std::string rather than a view, so the tests can join it with literals by +.
const std::string abcSHA256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Fixture for the tests that need files; the pure conversion and parsing tests use plain TEST and
// do without it.
class ChecksumServiceTest : public testing::SharedStateFixture {
protected:
    // Returns a fresh service on each call. A small chunk size forces many reads on a small file,
    // which is how the tests reach the multi-chunk path without large inputs.
    ChecksumService service(std::int64_t chunkSize = ChecksumService::defaultChunkSize) const
    {
        return ChecksumService(SecurityBookmarkManager(container), chunkSize);
    }
};

TEST(ChecksumAlgorithm, RawValuesLabelsAndDigestLengths)
{
    struct Row {
        ChecksumAlgorithm algorithm;
        std::string_view raw, label;
        int hexLength;
    };
    // Must stand in the order allCases returns, because the loop pairs the two lists by index.
    const Row rows[] = {
        {ChecksumAlgorithm::sha256, "sha256", "SHA-256", 64},
        {ChecksumAlgorithm::md5, "md5", "MD5", 32},
    };
    const auto cases = allCases<ChecksumAlgorithm>();
    // ASSERT rather than EXPECT: with an algorithm added and no row for it, the loop would read
    // past the end of rows.
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(std::string(row.raw));
        EXPECT_EQ(cases[i], row.algorithm);
        EXPECT_EQ(rawValue(row.algorithm), row.raw);
        EXPECT_EQ(fromRawValue<ChecksumAlgorithm>(row.raw), row.algorithm);
        EXPECT_EQ(ChecksumAlgorithms::displayName(row.algorithm), row.label);
        EXPECT_EQ(ChecksumAlgorithms::expectedHexLength(row.algorithm), row.hexLength);
    }
    // Raw values match exactly: neither another letter case nor the display label's hyphen is
    // accepted.
    for (const auto* text : {"SHA256", "sha-256", "MD5", "sha1"})
        EXPECT_EQ(fromRawValue<ChecksumAlgorithm>(text), std::nullopt) << text;
}

TEST(ChecksumService, HexStringWritesEveryByteAsTwoLowerCaseDigits)
{
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string hex;
    };
    // 0x00 and 0x0f are the values that lose a digit when the leading zero is dropped: 0f f0 ff 7a
    // has to give "0ff0ff7a", not "ff0ff7a".
    const Case cases[] = {
        {{}, ""},
        {{0x00}, "00"},
        {{0x0f, 0xf0, 0xff, 0x7a}, "0ff0ff7a"},
        {{0xde, 0xad, 0xbe, 0xef, 0x01}, "deadbeef01"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChecksumService::hexString(c.bytes), c.hex);
}

TEST(ChecksumService, HexStringOfKnownDigestsHasTheAlgorithmsLength)
{
    // SHA-256 of "abc" and MD5 of the empty input.
    const std::array<std::uint8_t, 32> sha256{0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                              0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                              0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    const std::array<std::uint8_t, 16> md5{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                           0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
    const auto sha256Hex = ChecksumService::hexString(sha256);
    const auto md5Hex = ChecksumService::hexString(md5);
    EXPECT_EQ(sha256Hex, abcSHA256);
    EXPECT_EQ(md5Hex, emptyMD5);
    // ssize gives a signed length, so comparing it with the signed expected length raises no
    // sign-compare warning.
    EXPECT_EQ(std::ssize(sha256Hex), ChecksumAlgorithms::expectedHexLength(ChecksumAlgorithm::sha256));
    EXPECT_EQ(std::ssize(md5Hex), ChecksumAlgorithms::expectedHexLength(ChecksumAlgorithm::md5));
}

// Sizes around the chunk and chunk sizes that make one read, several, and many more reads than
// the reader has buffers (MD5 then runs beside SHA-256 and the buffers go round many times).
TEST_F(ChecksumServiceTest, DigestsEqualTheSystemToolsForEverySizeAndChunk)
{
    struct Case {
        std::int64_t size;
        std::int64_t chunk;
    };
    // With a chunk of 4096, size 4096 is one full chunk, 4097 is a full chunk plus one byte, and
    // 4194305 is 1024 full chunks plus one byte. Size 1000003 with chunk 65537 gives 15 full
    // chunks and a rest of 16948 bytes, so neither number is a round one.
    const Case cases[] = {
        {0, ChecksumService::defaultChunkSize},
        {1, ChecksumService::defaultChunkSize},
        {4194304, ChecksumService::defaultChunkSize},
        {4194305, ChecksumService::defaultChunkSize},
        {4194305, 4096},
        {1000003, 65537},
        {4096, 4096},
        {4097, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", chunk " + std::to_string(c.chunk));
        const auto file = folder / ("data-" + std::to_string(c.size) + ".bin");
        writePatternFile(file, c.size, static_cast<std::uint64_t>(c.size) + 7);
        const auto result = service(c.chunk).computeChecksums(file);
        EXPECT_EQ(result.sha256, toolDigest("sha256sum", file));
        EXPECT_EQ(result.md5, toolDigest("md5sum", file));
        EXPECT_EQ(result.fileSize, c.size);
        EXPECT_EQ(result.filePath, file.string());
        EXPECT_EQ(result.fileName, file.filename().string());
        EXPECT_GE(result.durationSeconds, 0.0);
    }
}

// Runs each selection on a three-byte file and on one that spans many chunks. At 4096 bytes a
// chunk, 300000 bytes make 73 full chunks and a rest of 992 bytes.
TEST_F(ChecksumServiceTest, OnlyTheDigestsAskedForAreComputed)
{
    const auto file = folder / "abc.txt";
    writeFile(file, "abc");
    const auto md5OfAbc = toolDigest("md5sum", file);
    const auto big = folder / "big.bin";
    writePatternFile(big, 300000);
    struct Case {
        std::set<ChecksumAlgorithm> algorithms;
        bool sha256, md5;
    };
    // The empty selection is valid: it yields no digest, raises no error and still reports the
    // file size.
    const Case cases[] = {
        {{ChecksumAlgorithm::sha256, ChecksumAlgorithm::md5}, true, true},
        {{ChecksumAlgorithm::sha256}, true, false},
        {{ChecksumAlgorithm::md5}, false, true},
        {{}, false, false},
    };
    for (const auto& c : cases) {
        const auto result = service().computeChecksums(file, c.algorithms);
        // A digest not asked for must be absent, not an empty string.
        EXPECT_EQ(result.sha256, c.sha256 ? std::optional(abcSHA256) : std::nullopt);
        EXPECT_EQ(result.md5, c.md5 ? std::optional(md5OfAbc) : std::nullopt);
        // The lookup by algorithm must agree with the plain fields, including when the digest is
        // absent.
        EXPECT_EQ(result.digest(ChecksumAlgorithm::sha256), result.sha256);
        EXPECT_EQ(result.digest(ChecksumAlgorithm::md5), result.md5);
        // The same over many chunks, where both together take two threads.
        const auto many = service(4096).computeChecksums(big, c.algorithms);
        EXPECT_EQ(many.sha256.has_value(), c.sha256);
        EXPECT_EQ(many.md5.has_value(), c.md5);
        if (c.sha256) {
            EXPECT_EQ(many.sha256, toolDigest("sha256sum", big));
        }
        if (c.md5) {
            EXPECT_EQ(many.md5, toolDigest("md5sum", big));
        }
        EXPECT_EQ(many.fileSize, 300000);
    }
}

// Each report is the share of bytes done after a chunk, and one closing 1.0 follows. For 10000
// bytes in chunks of 4096 that is 4096/10000 = 0.4096, 8192/10000 = 0.8192, 10000/10000 = 1.0 and
// then the closing 1.0. An empty file has no chunks, so only the closing report remains and
// nothing is divided by zero.
TEST_F(ChecksumServiceTest, ProgressIsReportedOncePerChunkThenOnceMoreWithOne)
{
    struct Case {
        std::int64_t size;
        std::int64_t chunk;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {0, 4096, {1.0}},
        {10000, 4096, {0.4096, 0.8192, 1.0, 1.0}},
        {8192, 4096, {0.5, 1.0, 1.0}},
        {3, ChecksumService::defaultChunkSize, {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const auto file = folder / "progress.bin";
        writePatternFile(file, c.size);
        std::vector<double> reported;
        (void)service(c.chunk).computeChecksums(file, {ChecksumAlgorithm::sha256, ChecksumAlgorithm::md5},
                                                [&](double fraction) { reported.push_back(fraction); });
        // ASSERT stops the test on a length mismatch, because the loop below indexes both lists by
        // the same i.
        ASSERT_EQ(reported.size(), c.expected.size());
        for (std::size_t i = 0; i < reported.size(); ++i) EXPECT_DOUBLE_EQ(reported[i], c.expected[i]);
    }
}

// Two kinds of indirection are treated differently. The ".." steps are removed from the reported
// path, while a link keeps its own name in the result although size and digest come from its
// target.
TEST_F(ChecksumServiceTest, AStandardizedPathAndALinkedFileAreReadThroughToTheFile)
{
    fs::create_directory(folder / "sub");
    writeFile(folder / "abc.txt", "abc");
    fs::create_symlink(folder / "abc.txt", folder / "link");
    const auto viaDots = service().computeChecksums(folder / "sub" / ".." / "abc.txt");
    EXPECT_EQ(viaDots.filePath, (folder / "abc.txt").string());
    EXPECT_EQ(viaDots.sha256, abcSHA256);
    // The size is the file's, not the link's own.
    const auto viaLink = service().computeChecksums(folder / "link");
    EXPECT_EQ(viaLink.fileName, "link");
    EXPECT_EQ(viaLink.fileSize, 3);
    EXPECT_EQ(viaLink.sha256, abcSHA256);
}

TEST_F(ChecksumServiceTest, MissingItemsAndFoldersFailBeforeAnythingIsOpened)
{
    fs::create_directory(folder / "Photos");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    fs::create_directory_symlink(folder / "Photos", folder / "to-photos");
    struct Case {
        fs::path path;
        QuorvexError error;
    };
    // Errors carry the path as it was asked for: a dangling link is reported under its own name,
    // not its target's, and a link to a folder counts as a folder.
    const Case cases[] = {
        {folder / "missing.bin", QuorvexError::sourceNotFound((folder / "missing.bin").string())},
        {folder / "dangling", QuorvexError::sourceNotFound((folder / "dangling").string())},
        {folder / "Photos", QuorvexError::checksumOfFolder((folder / "Photos").string())},
        {folder / "to-photos", QuorvexError::checksumOfFolder((folder / "to-photos").string())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // An empty fault list makes nothing fail; the object is here only to count the calls made
        // while it lives.
        const FileCopy::ScopedFaults watch({});
        EXPECT_EQ(errorOf([&] { (void)service().computeChecksums(c.path); }), c.error);
        EXPECT_EQ(watch.calls(FileCopy::Call::open), 0);
    }
}

// A file that exists at a path longer than the system takes (4096 bytes): folders of 200-byte
// names made one inside the other through descriptors.
fs::path fileBeyondThePathLimit(const fs::path& root)
{
    const std::string name(200, 'd');
    fs::path path = root;
    int folder = ::open(root.c_str(), O_DIRECTORY | O_RDONLY);
    // Each round adds 201 bytes, a slash and the name. A root of 20 bytes is at 4040 after 20
    // rounds and leaves the loop at 4241 after 21, well beyond 4096.
    while (path.native().size() <= 4200) {
        EXPECT_EQ(::mkdirat(folder, name.c_str(), 0700), 0);
        const int inner = ::openat(folder, name.c_str(), O_DIRECTORY | O_RDONLY);
        ::close(folder);
        // The parent is closed once the child is open, so no more than two directory descriptors
        // are held at a time, however deep the nesting goes.
        folder = inner;
        path /= name;
    }
    const int file = ::openat(folder, "file.bin", O_CREAT | O_WRONLY, 0600);
    EXPECT_EQ(::write(file, "abc", 3), 3);
    ::close(file);
    ::close(folder);
    return path / "file.bin";
}

// The file does exist, so a "not found" answer would be untrue. Both entry points are checked, as
// verify must pass on the error of the computation.
TEST_F(ChecksumServiceTest, APathPastTheSystemsLimitSaysSoInsteadOfNotFound)
{
    const auto path = fileBeyondThePathLimit(folder.path());
    EXPECT_EQ(errorOf([&] { (void)service().computeChecksums(path); }), QuorvexError::pathTooLong(path.string()));
    EXPECT_EQ(errorOf([&] { (void)service().verify(path, abcSHA256); }), QuorvexError::pathTooLong(path.string()));
}

// A pipe blocks its reader until a writer comes and /dev/zero never ends: neither is read, the
// pipe is not even opened, also when a link leads there.
TEST_F(ChecksumServiceTest, PipesAndDevicesFailWithoutBeingRead)
{
    const auto pipe = folder / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_symlink(pipe, folder / "to-pipe");
    fs::create_symlink("/dev/zero", folder / "to-zero");
    // This writer gets past its open only when someone opens the pipe for reading; the test
    // itself does so at the end to let it go.
    std::atomic<bool> released{false};
    // Counts the opens of the pipe for reading that happen before the test itself releases the
    // writer; any such open came from the service.
    std::atomic<int> readersSeen{0};
    std::thread writer([&] {
        while (!released) {
            const int descriptor = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
            // The flag is read again after open returns: if it is still false, the reader was not
            // the test's own. The closing open below therefore does not count.
            if (!released) ++readersSeen;
            if (descriptor >= 0) ::close(descriptor);
        }
    });
    const auto refusal = [](const std::string& path) { return QuorvexError::notARegularFile(path); };
    // /dev/null belongs here because it reports end of file at once; without the type check it
    // would pass for an empty file and get a valid digest.
    for (const auto& path :
         {pipe, folder / "to-pipe", fs::path("/dev/zero"), folder / "to-zero", fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        // Were the device read, a few chunks end in an error instead of never.
        const FileCopy::ScopedFaults faults({{.call = FileCopy::Call::read, .error = EIO, .skip = 3}});
        const auto expected = refusal(path.string());
        EXPECT_EQ(errorOf([&] { (void)service(4096).computeChecksums(path); }), expected);
        EXPECT_EQ(errorOf([&] { (void)service(4096).verify(path, abcSHA256); }), expected);
        EXPECT_EQ(faults.calls(FileCopy::Call::read), 0);
    }
    // Has to be set before the pipe is opened, or the writer could count the test's own open as a
    // reader.
    released = true;
    // With O_NONBLOCK, opening for reading returns at once even without a writer, and it wakes a
    // writer blocked in its own open.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Join before closing the reader. The writer may have passed its loop condition but not yet
    // reached open; with the read end already closed it would block there and join would never
    // return.
    writer.join();
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(readersSeen, 0);
}

TEST_F(ChecksumServiceTest, OpenAndReadFailuresNameTheFile)
{
    const auto file = folder / "data.bin";
    writePatternFile(file, 50000);
    using FileCopy::Call;
    // One injected fault and its outcome. An error of emptyCutQueue, which has nothing to do with
    // checksums, marks the case where the computation must succeed.
    struct Case {
        std::string title;
        FileCopy::Fault fault;
        std::int64_t chunk;
        QuorvexError error;
    };
    // The file's 50000 bytes take 13 chunks of 4096, so a fault that lets five reads pass strikes
    // in the middle of the file. The messages carry only the file name, while the permission
    // errors carry the full path.
    const Case cases[] = {
        {"open refused", {.call = Call::open, .error = EACCES}, 4096, QuorvexError::permissionDenied(file.string())},
        {"open not permitted",
         {.call = Call::open, .error = EPERM},
         4096,
         QuorvexError::permissionDenied(file.string())},
        {"open fails",
         {.call = Call::open, .error = EMFILE},
         4096,
         QuorvexError::underlyingFailure("Too many open files (data.bin)")},
        {"first read fails",
         {.call = Call::read, .error = EIO},
         4096,
         QuorvexError::underlyingFailure("Input/output error (data.bin)")},
        // MD5 runs on its own thread by then: it must be stopped, not waited for.
        {"later read fails",
         {.call = Call::read, .error = EIO, .skip = 5},
         4096,
         QuorvexError::underlyingFailure("Input/output error (data.bin)")},
        {"interrupted reads are repeated",
         {.call = Call::read, .error = EINTR, .skip = 2, .count = 3},
         4096,
         QuorvexError::emptyCutQueue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const FileCopy::ScopedFaults faults({c.fault});
        const auto error = errorOf([&] {
            const auto result = service(c.chunk).computeChecksums(file);
            // Reached only when no error was thrown. It shows that repeated reads neither lose nor
            // double any bytes. The tool runs as a separate process, so the injected faults do not
            // touch it.
            EXPECT_EQ(result.sha256, toolDigest("sha256sum", file));
        });
        if (c.error.is<QuorvexError::EmptyCutQueue>()) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// Runs the computation as an unprivileged user, because root may open a file whatever its mode
// bits say. The file is 0600 and the folder 0755, so that user can enter the folder and is stopped
// at the file itself.
TEST_F(ChecksumServiceTest, AFileTheUserMayNotReadIsAPermissionFailure)
{
    const auto file = folder / "secret.bin";
    writeFile(file, "secret");
    ::chmod(file.c_str(), 0600);
    ::chmod(folder.path().c_str(), 0755);
    std::string whyNot;
    // The callback reduces its finding to a word, and the comparison with the expected word is
    // made back in the test. An empty result means the user switch was not possible here, with the
    // reason in whyNot.
    const auto seen = testing::runUnprivileged(
        [&] {
            const auto error = errorOf([&] { (void)service().computeChecksums(file); });
            return error == QuorvexError::permissionDenied(file.string()) ? std::string("refused")
                                                                          : std::string("other");
        },
        whyNot);
    if (!seen) QUORVEX_CANNOT_RUN_HERE(whyNot);
    EXPECT_EQ(*seen, "refused");
}

// Text is cut into pieces at white space, the ends of each piece are stripped of punctuation, and
// the first piece that is entirely 64 or 32 hex digits wins. The length picks the algorithm and
// the hash comes back in lower case.
TEST(ChecksumServiceParsing, RecognisesTheFirstHashLikePiece)
{
    const std::string sha(64, 'a');
    const std::string upperSha = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
    struct Case {
        std::string text;
        std::optional<std::pair<ChecksumAlgorithm, std::string>> expected;
    };
    // In sha256: "…"; the space makes the quoted hash a piece of its own, which stripping lays
    // bare. Without the space, the label and quote stay glued in front and nothing is found. Near
    // misses give nothing: 40 digits, 33 digits, 64 characters with a "g" among them, or a stray
    // byte before the hash. With two hashes the earlier one counts, even if it is the MD5.
    const Case cases[] = {
        {"  " + upperSha + "\n", std::pair{ChecksumAlgorithm::sha256, std::string(emptySHA256)}},
        {std::string(emptyMD5) + "  photo.jpg", std::pair{ChecksumAlgorithm::md5, std::string(emptyMD5)}},
        {"SHA256 (photo 1.jpg) = " + abcSHA256, std::pair{ChecksumAlgorithm::sha256, abcSHA256}},
        {"MD5 (x) = " + std::string(emptyMD5), std::pair{ChecksumAlgorithm::md5, std::string(emptyMD5)}},
        {"sha256: \"" + abcSHA256 + "\";", std::pair{ChecksumAlgorithm::sha256, abcSHA256}},
        // Only the ends of a piece are stripped.
        {"sha256:\"" + abcSHA256 + "\"", std::nullopt},
        // A no-break space and a tab separate pieces as well.
        {"hash:\xC2\xA0" + abcSHA256 + "\tfile", std::pair{ChecksumAlgorithm::sha256, abcSHA256}},
        {std::string(emptyMD5) + " " + abcSHA256, std::pair{ChecksumAlgorithm::md5, std::string(emptyMD5)}},
        {std::string(40, 'b'), std::nullopt},
        {sha.substr(0, 63) + "g", std::nullopt},
        {std::string(emptyMD5) + "0", std::nullopt},
        {"", std::nullopt},
        {" \n\t ", std::nullopt},
        {"=:;()", std::nullopt},
        {"\xFF" + abcSHA256, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ChecksumService::parseCandidateHash(c.text), c.expected) << c.text;
}

// The length of the pasted hash decides which digest is computed. A hash that differs is an
// ordinary result with isMatch false, not an error.
TEST_F(ChecksumServiceTest, VerifyComparesWithTheAlgorithmThePastedHashNames)
{
    const auto file = folder / "abc.txt";
    writeFile(file, "abc");
    const auto md5OfAbc = toolDigest("md5sum", file);
    struct Case {
        std::string input;
        ChecksumAlgorithm algorithm;
        std::string expected;
        bool isMatch;
    };
    std::string upper = abcSHA256;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first row pastes the digest in upper case with a line feed and expects it back in lower
    // case, so the comparison does not depend on how the hash was written.
    const Case cases[] = {
        {upper + "\n", ChecksumAlgorithm::sha256, abcSHA256, true},
        {"MD5 (abc.txt) = " + md5OfAbc, ChecksumAlgorithm::md5, md5OfAbc, true},
        {std::string(emptySHA256), ChecksumAlgorithm::sha256, std::string(emptySHA256), false},
        {std::string(emptyMD5), ChecksumAlgorithm::md5, std::string(emptyMD5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<double> reported;
        const auto result = service().verify(file, c.input, [&](double fraction) { reported.push_back(fraction); });
        EXPECT_EQ(result.filePath, file.string());
        EXPECT_EQ(result.fileName, "abc.txt");
        EXPECT_EQ(result.algorithm, c.algorithm);
        EXPECT_EQ(result.expectedHash, c.expected);
        // The actual hash is that of the file in the mismatch rows too, so a caller can show both
        // values side by side.
        EXPECT_EQ(result.actualHash, c.algorithm == ChecksumAlgorithm::sha256 ? abcSHA256 : md5OfAbc);
        EXPECT_EQ(result.isMatch, c.isMatch);
        EXPECT_EQ(reported.back(), 1.0);
    }
}

// The first call has two things wrong, no hash in the text and no such file. Getting
// noDigestInText shows that the text is parsed before the path is looked at.
TEST_F(ChecksumServiceTest, VerifyWithoutAHashFailsBeforeReading)
{
    const FileCopy::ScopedFaults watch({});
    EXPECT_EQ(errorOf([&] { (void)service().verify(folder / "missing", "no hash here"); }),
              QuorvexError::noDigestInText());
    EXPECT_EQ(watch.calls(FileCopy::Call::open), 0);
    // A hash but no file: the computation's own failure.
    EXPECT_EQ(errorOf([&] { (void)service().verify(folder / "missing", abcSHA256); }),
              QuorvexError::sourceNotFound((folder / "missing").string()));
}

TEST_F(ChecksumServiceTest, ManifestIsOneChecksumToolLineBesideTheFile)
{
    // A backslash within a name is written as it is, with no escape mark: sha256sum -c undoes
    // escapes only in lines that start with a backslash.
    for (const std::string name : {"photo.jpg", "my holiday photo.jpg", "back\\slash.txt"}) {
        SCOPED_TRACE(name);
        const auto file = folder / name;
        writePatternFile(file, 70000);
        const auto result = service().computeChecksums(file);
        const auto manifest = service().writeSHA256Manifest(result);
        EXPECT_EQ(manifest, folder / (name + ".sha256"));
        EXPECT_EQ(readFile(manifest), *result.sha256 + "  " + name + "\n");
        EXPECT_EQ(fs::status(manifest).permissions(), fs::perms(0644));
        // The manifest names the file without its folder, so the check has to run from inside that
        // folder. Error output is joined in so that a failure shows the tool's complaint.
        const auto check = run("cd '" + folder.path().string() + "' && sha256sum -c '" + name + ".sha256' 2>&1");
        EXPECT_EQ(check.status, 0) << check.text;
    }
}

TEST_F(ChecksumServiceTest, ManifestKeepsANameWithALineFeedReadable)
{
    const auto file = folder / "two\nlines.txt";
    writeFile(file, "abc");
    const auto manifest = service().writeSHA256Manifest(service().computeChecksums(file));
    // The tools' own form for such a name: a leading backslash and the line feed written as \n.
    EXPECT_EQ(readFile(manifest), "\\" + abcSHA256 + "  two\\nlines.txt\n");
    // The shell's printf turns the two characters \n back into a real line feed. The double quotes
    // keep the resulting name one argument, and command substitution strips only trailing line
    // feeds, so the inner one survives.
    const auto check =
        run("cd '" + folder.path().string() + "' && sha256sum -c \"$(printf 'two\\nlines.txt.sha256')\" 2>&1");
    EXPECT_EQ(check.status, 0) << check.text;
}

// Whatever already holds the manifest's name (the publisher's reference, say) stays as it is, and
// the manifest takes the next free name; nothing there is opened unless it is a regular file.
TEST_F(ChecksumServiceTest, ManifestNeverReplacesWhatHoldsItsName)
{
    const auto file = folder / "disk.iso";
    writeFile(file, "abc");
    const auto result = service().computeChecksums(file);
    const std::string line = abcSHA256 + "  disk.iso\n";
    const auto taken = folder / "disk.iso.sha256";
    // Each case puts something different at the same path, so it is stored as a function and run
    // only when its turn comes.
    struct Case {
        std::string title;
        std::function<void()> make;
    };
    // Only a file whose whole content equals the line counts as the same manifest. The publisher's
    // reference holds the same digest but in upper case and with a "*", and the doubled line
    // merely begins with it, so both are left alone and number 2 is used.
    const Case cases[] = {
        {"the publisher's reference",
         [&] { writeFile(taken, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD *disk.iso\n"); }},
        {"another digest", [&] { writeFile(taken, std::string(emptySHA256) + "  disk.iso\n"); }},
        {"the line and more", [&] { writeFile(taken, line + line); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0); }},
        {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", taken); }},
        {"a link that leads nowhere", [&] { fs::create_symlink(folder / "nowhere", taken); }},
        {"a folder", [&] { fs::create_directory(taken); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // remove_all clears whatever the previous case left, a folder included, and removes a link
        // itself instead of following it.
        fs::remove_all(taken);
        fs::remove(folder / "disk.iso (2).sha256");
        c.make();
        // Snapshot of the whole folder. Once the new manifest is taken out of the later snapshot,
        // the two must be equal, which shows that nothing else was changed, added or removed.
        const auto before = itemsOf(folder.path());
        const auto manifest = service().writeSHA256Manifest(result);
        EXPECT_EQ(manifest, folder / "disk.iso (2).sha256");
        EXPECT_EQ(readFile(manifest), line);
        auto after = itemsOf(folder.path());
        after.erase("disk.iso (2).sha256");
        EXPECT_EQ(after, before);
        // Saved once more: the manifest that says exactly this is the answer; nothing is added.
        EXPECT_EQ(service().writeSHA256Manifest(result), manifest);
        EXPECT_FALSE(fs::exists(folder / "disk.iso (3).sha256"));
    }
}

TEST_F(ChecksumServiceTest, AManifestAlreadyHoldingTheLineIsKept)
{
    const auto file = folder / "disk.iso";
    writeFile(file, "abc");
    const auto result = service().computeChecksums(file);
    writeFile(folder / "disk.iso.sha256", abcSHA256 + "  disk.iso\n");
    // A file swapped in under the same name has another inode number, which comparing the content
    // alone would not reveal. 0 stands for a failed stat.
    const auto inodeOf = [](const fs::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : ino_t{0};
    };
    const auto before = inodeOf(folder / "disk.iso.sha256");
    EXPECT_EQ(service().writeSHA256Manifest(result), folder / "disk.iso.sha256");
    // Not even written anew: the very same file.
    EXPECT_EQ(inodeOf(folder / "disk.iso.sha256"), before);
    EXPECT_FALSE(fs::exists(folder / "disk.iso (2).sha256"));
}

TEST_F(ChecksumServiceTest, ManifestNeedsTheSHA256Digest)
{
    const auto file = folder / "abc.txt";
    writeFile(file, "abc");
    auto result = service().computeChecksums(file, {ChecksumAlgorithm::md5});
    EXPECT_EQ(errorOf([&] { (void)service().writeSHA256Manifest(result); }),
              QuorvexError::digestUnavailable(result.filePath));
    // A digest that is present but empty is refused like a missing one; otherwise a manifest line
    // without a digest could be written.
    result.sha256 = "";
    EXPECT_EQ(errorOf([&] { (void)service().writeSHA256Manifest(result); }),
              QuorvexError::digestUnavailable(result.filePath));
    EXPECT_FALSE(fs::exists(folder / "abc.txt.sha256"));
}

// The results are filled in by hand, since only the length of the name matters and the file itself
// need not exist.
TEST_F(ChecksumServiceTest, AManifestNamePastTheLimitSaysSo)
{
    FileChecksumResult result;
    result.sha256 = abcSHA256;
    // 249 bytes and ".sha256" pass 255; 248 bytes fit, but a numbered second manifest does not.
    const std::string longest(244, 'a');
    struct Case {
        std::string fileName;
        bool manifestTaken;
    };
    // The first name makes 244 + 5 + 7 = 256 bytes with the suffix, one too many. The second makes
    // 255 and fits, but that name is taken, and " (2)" would bring it to 259. In both cases the
    // error names the plain manifest name, not the numbered one.
    const Case cases[] = {{longest + "b.bin", false}, {longest + ".bin", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName.size());
        result.fileName = c.fileName;
        result.filePath = (folder / c.fileName).string();
        if (c.manifestTaken) writeFile(folder / (c.fileName + ".sha256"), "someone else's line\n");
        const auto before = itemsOf(folder.path());
        EXPECT_EQ(errorOf([&] { (void)service().writeSHA256Manifest(result); }),
                  QuorvexError::nameTooLong(c.fileName + ".sha256"));
        EXPECT_EQ(itemsOf(folder.path()), before);
    }
}

// The folder "gone" was never created, so the manifest has no place to go. The failure must reach
// the caller as a std::system_error.
TEST_F(ChecksumServiceTest, ManifestWriteFailuresAreThePlatformsErrors)
{
    FileChecksumResult result;
    result.filePath = (folder / "gone" / "abc.txt").string();
    result.fileName = "abc.txt";
    result.sha256 = abcSHA256;
    EXPECT_THROW((void)service().writeSHA256Manifest(result), std::system_error);
}

}  // namespace
}  // namespace quorvex
