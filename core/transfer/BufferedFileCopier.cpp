#include "core/transfer/BufferedFileCopier.hpp"

#include "core/base/FilePath.hpp"
#include "platform/Hex.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/Digest.hpp"
#include "platform/FileCopy.hpp"
#include "platform/Volumes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <semaphore>
#include <system_error>
#include <thread>

namespace quorvex {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t pageSize = 4096;
constexpr std::int64_t readAheadThreshold = 131072;
constexpr std::int64_t minimumChunkSize = 65536;

std::byte* allocatePageAligned(std::size_t size)
{
    void* memory = nullptr;
    if (::posix_memalign(&memory, pageSize, std::max<std::size_t>(size, 1)) != 0) throw std::bad_alloc();
    return static_cast<std::byte*>(memory);
}

class PageAlignedBuffer {
public:
    explicit PageAlignedBuffer(std::size_t size) : data_(allocatePageAligned(size)) {}
    ~PageAlignedBuffer() { std::free(data_); }
    PageAlignedBuffer(const PageAlignedBuffer&) = delete;
    PageAlignedBuffer& operator=(const PageAlignedBuffer&) = delete;
    [[nodiscard]] std::byte* data() const { return data_; }

private:
    std::byte* data_;
};

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return descriptor_; }
    void close()
    {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

[[noreturn]] void throwMapped(int error, const fs::path& path)
{
    throwError(BufferedFileCopier::mapPosixError(error, path));
}

// Writes all of the bytes; 0, or the errno of the write that failed.
int writeAll(int descriptor, const std::byte* bytes, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = FileCopy::write(descriptor, bytes + written, size - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (count == 0) return EIO;  // no progress: never loop forever
        written += static_cast<std::size_t>(count);
    }
    return 0;
}

// Reads through the caller's buffer; `sequential` asks the kernel to read ahead.
std::vector<std::uint8_t> digestOfFile(const fs::path& path, TransferControlHandle& control, std::byte* buffer,
                                       std::size_t bufferSize, bool sequential)
{
    Descriptor file(FileCopy::openForReading(path));
    if (file.get() < 0) throwMapped(errno, path);
    if (sequential) FileCopy::adviseSequential(file.get());
    Digest digest(DigestAlgorithm::sha256);
    for (;;) {
        if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
        const ssize_t count = FileCopy::read(file.get(), buffer, bufferSize);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwMapped(errno, path);
        }
        if (count == 0) break;
        digest.update(buffer, static_cast<std::size_t>(count));
    }
    return digest.finalize();
}

std::vector<std::uint8_t> digestOfFile(const fs::path& path, TransferControlHandle& control, std::size_t chunkSize)
{
    PageAlignedBuffer buffer(chunkSize);
    return digestOfFile(path, control, buffer.data(), chunkSize, true);
}

// The copy just written, read back for verification. A small file needs neither a buffer of
// the full chunk (an allocation the size of a mapping, and its unmapping, per file) nor
// read-ahead; a worker's buffer serves when there is one.
std::vector<std::uint8_t> digestOfCopy(const fs::path& path, TransferControlHandle& control, std::int64_t size,
                                       ReusableIOBuffer* reusableBuffer)
{
    const bool sequential = size > readAheadThreshold;
    const auto chunk = static_cast<std::size_t>(
        std::clamp(size + 1, minimumChunkSize, BufferedFileCopier::defaultChunkSize));
    if (reusableBuffer != nullptr && reusableBuffer->capacity() >= chunk)
        return digestOfFile(path, control, reusableBuffer->pointer(), reusableBuffer->capacity(), sequential);
    PageAlignedBuffer buffer(chunk);
    return digestOfFile(path, control, buffer.data(), chunk, sequential);
}

// One file being streamed: its descriptors, where errors point, and what watches the bytes.
struct Stream {
    int source;
    int destination;
    const fs::path& sourcePath;
    const fs::path& destinationPath;
    TransferControlHandle& control;
    const BufferedFileCopier::BytesDelta& onBytesDelta;
    Digest* sourceHasher;  // null unless the copy is hashed as it goes
    // copy_file_range may share blocks on file systems that clone, so it is used only where a
    // clone would have been allowed, and never while the bytes must pass through a hasher.
    bool mayOffload;

    void delivered(std::int64_t count) const
    {
        if (onBytesDelta) onBytesDelta(count);
    }
};

// One copy_file_range step. The count copied, 0 when the kernel copied nothing more, or -1 when
// the copy must go on through read and write (unsupported here, or a failure that read and write
// will then report against the right file).
ssize_t offloadStep(const Stream& stream, std::size_t size)
{
    for (;;) {
        const ssize_t count = FileCopy::copyRange(stream.source, stream.destination, size);
        if (count >= 0) return count;
        if (errno != EINTR) return -1;
    }
}

std::int64_t copySingleBuffer(const Stream& stream, std::int64_t size, TransferSpeedProfile speedProfile,
                              ReusableIOBuffer* reusableBuffer)
{
    const auto chunk = static_cast<std::size_t>(
        std::max(minimumChunkSize, std::min(TransferSpeedProfiles::bufferSize(speedProfile, size), size)));
    std::unique_ptr<PageAlignedBuffer> privateBuffer;
    std::byte* buffer = nullptr;
    bool offloading = stream.mayOffload;
    std::int64_t total = 0;
    for (;;) {
        if (!stream.control.waitIfPausedAndCheckActive()) throw CancellationError();
        if (offloading) {
            const ssize_t count = offloadStep(stream, chunk);
            if (count > 0) {
                total += count;
                stream.delivered(count);
                continue;
            }
            if (count == 0 && total >= size) break;
            offloading = false;  // read and write confirm the end or report the error
            continue;
        }
        if (buffer == nullptr) {
            if (reusableBuffer != nullptr) {
                buffer = reusableBuffer->ensureCapacity(chunk);
            } else {
                privateBuffer = std::make_unique<PageAlignedBuffer>(chunk);
                buffer = privateBuffer->data();
            }
        }
        const ssize_t count = FileCopy::read(stream.source, buffer, chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwMapped(errno, stream.sourcePath);
        }
        if (count == 0) break;
        if (stream.sourceHasher != nullptr) stream.sourceHasher->update(buffer, static_cast<std::size_t>(count));
        if (const int error = writeAll(stream.destination, buffer, static_cast<std::size_t>(count)))
            throwMapped(error, stream.destinationPath);
        total += count;
        stream.delivered(count);
    }
    return total;
}

struct PipelineSlot {
    std::byte* buffer;
    std::size_t bytesRead = 0;
    int readErrno = 0;
    bool isEOF = false;
    bool wasCancelled = false;
    std::counting_semaphore<> readyToWrite{0};
    std::counting_semaphore<> readyToRead{1};
};

class StopFlag {
public:
    void stop()
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
    }
    [[nodiscard]] bool isStopped() const
    {
        std::lock_guard guard(lock_);
        return stopped_;
    }

private:
    mutable std::mutex lock_;
    bool stopped_ = false;
};

// Large files: a reader thread fills one slot while this thread writes the other. Continues
// from the descriptors' current offsets.
std::int64_t streamDoubleBuffered(const Stream& stream)
{
    constexpr auto slotSize = static_cast<std::size_t>(BufferedFileCopier::doubleBufferChunkSize);
    PageAlignedBuffer first(slotSize);
    PageAlignedBuffer second(slotSize);
    PipelineSlot slots[2]{{first.data()}, {second.data()}};
    StopFlag stopFlag;

    std::thread reader([&] {
        for (int index = 0;; index ^= 1) {
            PipelineSlot& slot = slots[index];
            slot.readyToRead.acquire();
            if (stopFlag.isStopped() || !stream.control.waitIfPausedAndCheckActive()) {
                slot.isEOF = true;
                slot.wasCancelled = true;
                slot.readyToWrite.release();
                return;
            }
            std::size_t filled = 0;
            int error = 0;
            bool atEnd = false;
            while (filled < slotSize) {
                const ssize_t count = FileCopy::read(stream.source, slot.buffer + filled, slotSize - filled);
                if (count < 0) {
                    if (errno == EINTR) continue;
                    error = errno;
                    break;
                }
                if (count == 0) {
                    atEnd = true;
                    break;
                }
                filled += static_cast<std::size_t>(count);
            }
            slot.bytesRead = filled;
            slot.readErrno = error;
            slot.isEOF = atEnd;
            slot.wasCancelled = false;
            slot.readyToWrite.release();
            if (atEnd || error != 0) return;
        }
    });

    std::int64_t total = 0;
    std::exception_ptr failure;
    try {
        for (int index = 0;; index ^= 1) {
            PipelineSlot& slot = slots[index];
            slot.readyToWrite.acquire();
            if (slot.wasCancelled) {
                slot.readyToRead.release();
                throw CancellationError();
            }
            if (slot.readErrno != 0) {
                slot.readyToRead.release();
                throwMapped(slot.readErrno, stream.sourcePath);
            }
            if (slot.bytesRead > 0) {
                if (!stream.control.waitIfPausedAndCheckActive()) {
                    stopFlag.stop();
                    slot.readyToRead.release();
                    throw CancellationError();
                }
                if (stream.sourceHasher != nullptr) stream.sourceHasher->update(slot.buffer, slot.bytesRead);
                if (const int error = writeAll(stream.destination, slot.buffer, slot.bytesRead)) {
                    stopFlag.stop();
                    slot.readyToRead.release();
                    throwMapped(error, stream.destinationPath);
                }
                const auto count = static_cast<std::int64_t>(slot.bytesRead);
                total += count;
                stream.delivered(count);
            }
            const bool atEnd = slot.isEOF;  // read before the reader may refill the slot
            slot.readyToRead.release();
            if (atEnd) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Wake a reader waiting for a free slot so it sees the flag, and free the buffers only after
    // it has left.
    stopFlag.stop();
    slots[0].readyToRead.release();
    slots[1].readyToRead.release();
    reader.join();
    if (failure) std::rethrow_exception(failure);
    return total;
}

std::int64_t copyLargeFile(const Stream& stream, std::int64_t size)
{
    std::int64_t total = 0;
    if (stream.mayOffload) {
        constexpr auto chunk = static_cast<std::size_t>(BufferedFileCopier::doubleBufferChunkSize);
        for (;;) {
            if (!stream.control.waitIfPausedAndCheckActive()) throw CancellationError();
            const ssize_t count = offloadStep(stream, chunk);
            if (count <= 0) {
                if (count == 0 && total >= size) return total;
                break;  // the pipeline goes on from where the kernel stopped
            }
            total += count;
            stream.delivered(count);
        }
    }
    return total + streamDoubleBuffered(stream);
}

}  // namespace

ReusableIOBuffer::ReusableIOBuffer(std::size_t initialCapacity)
    : capacity_(std::max<std::size_t>(initialCapacity, static_cast<std::size_t>(minimumChunkSize)))
{
    pointer_ = allocatePageAligned(capacity_);
}

ReusableIOBuffer::~ReusableIOBuffer()
{
    std::free(pointer_);
}

std::byte* ReusableIOBuffer::ensureCapacity(std::size_t size)
{
    if (capacity_ < size) {
        std::byte* replacement = allocatePageAligned(size);
        std::free(pointer_);
        pointer_ = replacement;
        capacity_ = size;
    }
    return pointer_;
}

SingleFileCopyResult BufferedFileCopier::copyRegularFile(
    const fs::path& source, const fs::path& destination, bool allowInstantClone, TransferSpeedProfile speedProfile,
    TransferControlHandle& control, bool knownNotDataless, std::optional<bool> supportsPreallocation,
    ReusableIOBuffer* reusableBuffer, const BytesDelta& onBytesDelta,
    const std::function<void()>& onVerificationStarted, const std::function<void()>& onWaitingForCloud) const
{
    if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
    if (!knownNotDataless)
        CloudFileMaterializer::ensureMaterialized(source, CloudFileMaterializer::defaultSingleFileTimeoutSeconds,
                                                  control, onWaitingForCloud);

    Descriptor sourceFile(FileCopy::openForReading(source));
    if (sourceFile.get() < 0) throwMapped(errno, source);
    struct stat status {};
    if (::fstat(sourceFile.get(), &status) != 0) throwMapped(errno, source);
    const std::int64_t size = status.st_size;
    const mode_t mode = status.st_mode & 07777;

    // A clone goes only into a file created here, and the copy continues into that same file
    // when the volumes refuse, so trying costs no extra create and unlink in the folder.
    int opened = -1;
    if (allowInstantClone && !control.verifyAfterTransfer() && S_ISREG(status.st_mode))
        opened = FileCopy::createExclusive(destination, mode);
    if (opened >= 0) {
        struct stat created {};
        if (::fstat(opened, &created) == 0) {
            if (FileCopy::cloneContents(sourceFile.get(), status.st_dev, opened, created.st_dev) == 0) {
                // The creation mode was reduced by the umask; a clone keeps the source's exactly.
                (void)::fchmod(opened, mode);
                (void)FileCopy::setTimes(opened, status.st_atim, status.st_mtim);
                ::close(opened);
                if (size > 0 && onBytesDelta) onBytesDelta(size);
                return {size, true, false, std::nullopt};
            }
            // A refusal by the volumes touched nothing; any other failure may have cloned a part.
            if (FileCopy::mayClone(status.st_dev, created.st_dev)) (void)::ftruncate(opened, 0);
        }
    } else {
        opened = FileCopy::openForWriting(destination, mode);
    }
    if (opened < 0 && errno == EACCES) {
        // A destination we may not write to is replaced: removed, then created anew. The new one
        // must be ours alone, so nothing that appears there in between is opened.
        if (::unlink(destination.c_str()) == 0) opened = FileCopy::createExclusive(destination, mode);
    }
    if (opened < 0) throwMapped(errno, destination);
    Descriptor destinationFile(opened);

    try {
        if (size > readAheadThreshold) FileCopy::adviseSequential(sourceFile.get());
        if (size >= preallocationThreshold
            && (supportsPreallocation ? *supportsPreallocation
                                      : supportsContiguousPreallocation(destination.parent_path())))
            (void)FileCopy::preallocate(destinationFile.get(), size);

        const bool computeHash = control.verifyAfterTransfer();
        std::optional<Digest> sourceHasher;
        if (computeHash) sourceHasher.emplace(DigestAlgorithm::sha256);
        const Stream stream{sourceFile.get(), destinationFile.get(), source, destination, control, onBytesDelta,
                            sourceHasher ? &*sourceHasher : nullptr, allowInstantClone && !computeHash};

        std::int64_t total = 0;
        if (size >= doubleBufferThreshold) total = copyLargeFile(stream, size);
        else if (size >= 1) total = copySingleBuffer(stream, size, speedProfile, reusableBuffer);

        (void)FileCopy::setTimes(destinationFile.get(), status.st_atim, status.st_mtim);

        if (!control.verifyAfterTransfer()) return {total, false, false, std::nullopt};

        if (onVerificationStarted) onVerificationStarted();
        // Switched on after the copy began: the source has to be read once more.
        const auto sourceDigest = sourceHasher ? sourceHasher->finalize()
                                               : digestOfFile(source, control, static_cast<std::size_t>(defaultChunkSize));
        const auto destinationDigest = digestOfCopy(destination, control, total, reusableBuffer);
        if (sourceDigest != destinationDigest)
            throwError(QuorvexError::underlyingFailure("SHA-256 verification mismatch for "
                                                       + FilePath::lastComponent(destination.string())));
        return {total, false, true, Hex::encode(destinationDigest)};
    } catch (...) {
        destinationFile.close();
        ::unlink(destination.c_str());
        throw;
    }
}

bool BufferedFileCopier::tryInstantAPFSClone(const fs::path& source, const fs::path& destination) const
{
    return FileCopy::cloneFile(source, destination);
}

bool BufferedFileCopier::supportsContiguousPreallocation(const fs::path& folder)
{
    auto type = Volumes::fileSystemType(folder);
    if (!type) return false;
    std::transform(type->begin(), type->end(), type->begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return *type == "ext4" || *type == "xfs" || *type == "btrfs" || *type == "f2fs";
}

std::optional<std::int64_t> BufferedFileCopier::availableBytes(const fs::path& path)
{
    return FileCopy::availableBytes(path);
}

std::vector<std::uint8_t> BufferedFileCopier::computeFileSHA256(const fs::path& path, TransferControlHandle& control,
                                                                std::int64_t chunkSize)
{
    return digestOfFile(path, control, static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)));
}

QuorvexError BufferedFileCopier::mapPosixError(int error, const fs::path& path)
{
    if (error == EPERM || error == EACCES) return QuorvexError::permissionDenied(path.string());
    if (error == ENOSPC) {
        const auto folder = path.parent_path();
        return QuorvexError::insufficientDiskSpace(folder.string(), 0, availableBytes(folder).value_or(0));
    }
    return QuorvexError::underlyingFailure(std::generic_category().message(error) + " ("
                                           + FilePath::lastComponent(path.string()) + ")");
}

}  // namespace quorvex
