#include "core/services/ChecksumService.hpp"

#include "core/base/FilePath.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/NameLimits.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/Digest.hpp"
#include "platform/DirectoryHandle.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Hex.hpp"
#include "platform/ReadAdvice.hpp"
#include "platform/RegularFile.hpp"
#include "platform/StagedFile.hpp"
#include "platform/UniqueNames.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvex {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t pageSize = 4096;

struct FreeDeleter {
    void operator()(std::byte* bytes) const { std::free(bytes); }
};
using AlignedBuffer = std::unique_ptr<std::byte, FreeDeleter>;

AlignedBuffer pageAlignedBuffer(std::size_t size)
{
    const auto rounded = (size + pageSize - 1) / pageSize * pageSize;
    auto* bytes = static_cast<std::byte*>(std::aligned_alloc(pageSize, rounded));
    if (bytes == nullptr) throw std::bad_alloc();
    return AlignedBuffer(bytes);
}

QuorvexError readFailure(int error, const std::string& fileName)
{
    return QuorvexError::underlyingFailure(std::generic_category().message(error) + " (" + fileName + ")");
}

// Feeds one digest on a thread of its own with the chunks the reader hands it, in order. MD5 is
// the slower digest and cannot be split, so running it beside SHA-256 over the same buffers makes
// both cost about what MD5 costs alone. The reader must not reuse a buffer before `hashed` says
// the thread is done with it.
class DigestThread {
public:
    explicit DigestThread(DigestAlgorithm algorithm) : digest_(algorithm), thread_([this] { run(); }) {}
    ~DigestThread() { stop(true); }
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;

    void hand(const std::byte* bytes, std::size_t size)
    {
        {
            const std::lock_guard lock(mutex_);
            pending_.push_back({bytes, size});
        }
        changed_.notify_all();
    }

    // Blocks until `count` chunks in all have been hashed.
    void waitUntilHashed(std::uint64_t count)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return hashed_ >= count; });
    }

    // Hashes what it still holds, ends the thread and returns the digest.
    [[nodiscard]] std::vector<std::uint8_t> finish()
    {
        stop(false);
        if (failure_) std::rethrow_exception(failure_);
        return digest_.finalize();
    }

private:
    struct Chunk {
        const std::byte* bytes;
        std::size_t size;
    };

    void run()
    {
        for (;;) {
            Chunk chunk{};
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return !pending_.empty() || closing_; });
                if (pending_.empty() || abandoned_) return;
                chunk = pending_.front();
            }
            if (!failure_) {
                try {
                    digest_.update(chunk.bytes, chunk.size);
                } catch (...) {
                    // Handed to the reader by finish(); the chunks still coming are only counted.
                    failure_ = std::current_exception();
                }
            }
            {
                const std::lock_guard lock(mutex_);
                pending_.pop_front();
                ++hashed_;
            }
            changed_.notify_all();
        }
    }

    // With `abandon`, chunks not yet hashed are dropped: the reader failed and wants no digest.
    void stop(bool abandon)
    {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            closing_ = true;
            abandoned_ = abandon;
        }
        changed_.notify_all();
        thread_.join();
    }

    Digest digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> pending_;
    std::uint64_t hashed_ = 0;
    bool closing_ = false;
    bool abandoned_ = false;
    std::exception_ptr failure_;  // touched by the thread only until it is joined
    std::thread thread_;          // last, so it starts once everything above exists
};

// The digests of one open file, read to its end in chunks of `chunkSize`.
class DigestRun {
public:
    DigestRun(const std::set<ChecksumAlgorithm>& algorithms, std::int64_t fileSize, std::size_t chunkSize)
        : chunkSize_(chunkSize)
    {
        const bool both = algorithms.size() == 2;
        // A file of one chunk is hashed before a thread would have started.
        if (both && fileSize > static_cast<std::int64_t>(chunkSize)) {
            sha256_.emplace(DigestAlgorithm::sha256);
            md5Thread_.emplace(DigestAlgorithm::md5);
        } else {
            if (algorithms.contains(ChecksumAlgorithm::sha256)) sha256_.emplace(DigestAlgorithm::sha256);
            if (algorithms.contains(ChecksumAlgorithm::md5)) md5_.emplace(DigestAlgorithm::md5);
        }
        // One buffer being read, one being hashed beside it, one waiting between them.
        const std::size_t slots = md5Thread_ ? 3 : 1;
        for (std::size_t i = 0; i < slots; ++i) buffers_.push_back(pageAlignedBuffer(chunkSize));
    }

    // Reads the file to its end; throws the failure of a read.
    void readAll(int descriptor, const std::string& fileName, std::int64_t fileSize,
                 const ChecksumService::Progress& onProgress)
    {
        std::int64_t total = 0;
        for (std::uint64_t index = 0;; ++index) {
            const auto slot = index % buffers_.size();
            if (md5Thread_ && index >= buffers_.size()) md5Thread_->waitUntilHashed(index - buffers_.size() + 1);
            std::byte* buffer = buffers_[slot].get();
            const auto count = readChunk(descriptor, buffer, fileName);
            if (count == 0) return;
            if (sha256_) sha256_->update(buffer, count);
            if (md5_) md5_->update(buffer, count);
            if (md5Thread_) md5Thread_->hand(buffer, count);
            total += static_cast<std::int64_t>(count);
            if (onProgress && fileSize >= 1)
                onProgress(std::min(static_cast<double>(total) / static_cast<double>(fileSize), 1.0));
        }
    }

    // The digests, in lower-case hexadecimal; absent where not asked for.
    [[nodiscard]] std::pair<std::optional<std::string>, std::optional<std::string>> finish()
    {
        std::optional<std::string> md5;
        if (md5Thread_) md5 = Hex::encode(md5Thread_->finish());
        if (md5_) md5 = Hex::encode(md5_->finalize());
        std::optional<std::string> sha256;
        if (sha256_) sha256 = Hex::encode(sha256_->finalize());
        return {std::move(sha256), std::move(md5)};
    }

private:
    std::size_t readChunk(int descriptor, std::byte* buffer, const std::string& fileName) const
    {
        for (;;) {
            const ssize_t count = FileCopy::read(descriptor, buffer, chunkSize_);
            if (count >= 0) return static_cast<std::size_t>(count);
            if (errno != EINTR) throwError(readFailure(errno, fileName));
        }
    }

    std::size_t chunkSize_;
    std::vector<AlignedBuffer> buffers_;  // before the thread, so they outlive it
    std::optional<Digest> sha256_;
    std::optional<Digest> md5_;
    std::optional<DigestThread> md5Thread_;
};

// The file at `path`, open for reading, when it is a regular file (links followed). A pipe would
// block the read until some writer comes and a device like /dev/zero never ends, so neither is
// ever opened.
RegularFile openRegularFile(const std::string& path)
{
    if (const int injected = FileCopy::injectedOpenError(path)) throwError(FileErrors::fromErrno(injected, path));
    auto file = RegularFile::open(path);
    if (file.isNotRegularFile()) throwError(QuorvexError::notARegularFile(path));
    if (!file.isOpen()) {
        if (file.error() == ENOENT) throwError(QuorvexError::sourceNotFound(path));
        throwError(FileErrors::fromErrno(file.error(), path));
    }
    return file;
}

// Whether the regular file `name` in `folder` holds exactly `text`.
bool holdsExactly(const DirectoryHandle& folder, const std::string& name, const std::string& text)
{
    const auto file = RegularFile::open(pinnedPath(folder.descriptor(), name));
    if (!file.isOpen() || file.status().st_size != static_cast<off_t>(text.size())) return false;
    std::string held(text.size() + 1, '\0');
    std::size_t count = 0;
    while (count < held.size()) {
        const ssize_t read =
            ::pread(file.descriptor(), held.data() + count, held.size() - count, static_cast<off_t>(count));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        count += static_cast<std::size_t>(read);
    }
    return std::string_view(held.data(), count) == text;
}

[[noreturn]] void throwManifestFailure(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

// The manifest's one line. A name holding a line feed is written as the checksum tools write
// it, so that they can still read the line: a leading backslash, and "\\" and "\n" in the name.
std::string manifestLine(const std::string& digest, const std::string& fileName)
{
    if (fileName.find('\n') == std::string::npos) return digest + "  " + fileName + "\n";
    std::string escaped;
    for (const char c : fileName) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return "\\" + digest + "  " + escaped + "\n";
}

// White space and line breaks of any script (a no-break space pasted from a web page too).
bool isSpace(UChar32 character) { return character >= 0 && u_isUWhiteSpace(character); }

// The text between the spaces, each piece stripped of the punctuation around a digest.
std::vector<std::string_view> hashCandidates(std::string_view text)
{
    std::vector<std::string_view> pieces;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    const auto close = [&](std::int32_t end) {
        auto piece = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        constexpr std::string_view punctuation = "=:;\"'()";
        const auto first = piece.find_first_not_of(punctuation);
        if (first == std::string_view::npos) return;
        piece = piece.substr(first, piece.find_last_not_of(punctuation) - first + 1);
        pieces.push_back(piece);
    };
    for (std::int32_t offset = 0; offset < length;) {
        const std::int32_t before = offset;
        UChar32 character = 0;
        U8_NEXT(bytes, offset, length, character);
        if (isSpace(character)) {
            close(before);
            start = offset;
        }
    }
    close(length);
    return pieces;
}

}  // namespace

ChecksumService::ChecksumService(SecurityBookmarkManager bookmarkManager, std::int64_t chunkSize)
    : bookmarkManager(std::move(bookmarkManager)), chunkSize(std::max<std::int64_t>(chunkSize, 1))
{
}

FileChecksumResult ChecksumService::computeChecksums(const fs::path& url, const std::set<ChecksumAlgorithm>& algorithms,
                                                     const Progress& onProgress) const
{
    const auto path = FilePath::standardized(url.native());
    const auto securityScope = bookmarkManager.access({path});
    const auto started = std::chrono::steady_clock::now();
    const auto fileName = FilePath::lastComponent(path);

    std::error_code error;
    const auto status = fs::status(path, error);
    // Past the system's limit the file may well exist; it only can't be reached by this path.
    if (error == std::errc::filename_too_long) throwError(QuorvexError::pathTooLong(path));
    if (!fs::exists(status)) throwError(QuorvexError::sourceNotFound(path));
    if (fs::is_directory(status)) throwError(QuorvexError::checksumOfFolder(path));

    const auto file = openRegularFile(path);
    // The size of what the path leads to, as a read through it will see it.
    const std::int64_t fileSize = file.status().st_size;
    FileCopy::adviseSequential(file.descriptor());
    if (fileSize >= uncachedReadThreshold) ReadAdvice::readOnce(file.descriptor());

    DigestRun run(algorithms, fileSize, static_cast<std::size_t>(chunkSize));
    run.readAll(file.descriptor(), fileName, fileSize, onProgress);
    auto [sha256, md5] = run.finish();
    if (onProgress) onProgress(1.0);

    FileChecksumResult result;
    result.filePath = path;
    result.fileName = fileName;
    result.fileSize = fileSize;
    result.sha256 = std::move(sha256);
    result.md5 = std::move(md5);
    result.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

ChecksumVerificationResult ChecksumService::verify(const fs::path& url, std::string_view rawInput,
                                                   const Progress& onProgress) const
{
    const auto candidate = parseCandidateHash(rawInput);
    if (!candidate) throwError(QuorvexError::noDigestInText());
    const auto& [algorithm, expected] = *candidate;
    const auto computed = computeChecksums(url, {algorithm}, onProgress);
    ChecksumVerificationResult result;
    result.filePath = computed.filePath;
    result.fileName = computed.fileName;
    result.algorithm = algorithm;
    result.expectedHash = expected;
    result.actualHash = computed.digest(algorithm).value_or("");
    result.isMatch = result.actualHash == expected;
    return result;
}

fs::path ChecksumService::writeSHA256Manifest(const FileChecksumResult& result) const
{
    if (!result.sha256 || result.sha256->empty()) throwError(QuorvexError::digestUnavailable(result.filePath));
    const auto folder = FilePath::parent(FilePath::standardized(result.filePath));
    const auto name = result.fileName + ".sha256";
    NameLimits::require(name);
    const auto line = manifestLine(*result.sha256, result.fileName);
    const auto securityScope = bookmarkManager.access({fs::path(folder)});
    const auto pinned = DirectoryHandle::open(folder, true);
    if (!pinned.isOpen()) throwManifestFailure(pinned.error(), "cannot open the folder " + folder);
    // A manifest of that name may be the publisher's reference: it is never replaced. One
    // that already says exactly this (saved before) is the answer itself.
    for (long long n = 1;; ++n) {
        const auto candidate = UniqueNames::candidate(name, false, n);
        struct stat status {};
        if (pinned.statusOf(candidate, status) != 0) break;
        if (holdsExactly(pinned, candidate, line)) return fs::path(folder) / candidate;
    }
    StagedFile staged(pinned, 0644);
    if (!staged.isOpen()) throwManifestFailure(staged.error(), "cannot create a manifest in " + folder);
    if (const int error = staged.writeAll(line.data(), line.size()))
        throwManifestFailure(error, "cannot write the manifest " + name);
    // Readable by all whatever the umask, as the checksum tools write it.
    if (::fchmod(staged.descriptor(), 0644) != 0) throwManifestFailure(errno, "cannot set the mode of " + name);
    if (const int error = staged.synchronize()) throwManifestFailure(error, "cannot write the manifest " + name);
    std::string committed;
    if (const int error = staged.commitToFirstFree(name, committed)) {
        // A numbered name (" (2)") past the limit.
        if (error == ENAMETOOLONG) throwError(QuorvexError::nameTooLong(name));
        throwManifestFailure(error, "cannot save the manifest " + name);
    }
    return fs::path(folder) / committed;
}

std::optional<std::pair<ChecksumAlgorithm, std::string>> ChecksumService::parseCandidateHash(std::string_view text)
{
    for (const auto piece : hashCandidates(text)) {
        if (piece.size() != 64 && piece.size() != 32) continue;
        std::string lower(piece);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        if (!std::all_of(lower.begin(), lower.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            continue;
        return std::pair{lower.size() == 64 ? ChecksumAlgorithm::sha256 : ChecksumAlgorithm::md5, lower};
    }
    return std::nullopt;
}

std::string ChecksumService::hexString(std::span<const std::uint8_t> digest) { return Hex::encode(digest); }

}  // namespace quorvex
