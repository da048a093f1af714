#include "core/transfer/BufferedFileCopier.hpp"

#include "core/base/FilePath.hpp"
#include "core/transfer/CloudFileMaterializer.hpp"
#include "core/transfer/FileAttributes.hpp"
#include "core/transfer/FileErrors.hpp"
#include "platform/Digest.hpp"
#include "platform/FileCopy.hpp"
#include "platform/FileMetadata.hpp"
#include "platform/Hex.hpp"
#include "platform/StagedFile.hpp"
#include "platform/Volumes.hpp"

#include <fcntl.h>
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

[[noreturn]] void throwMapped(int error, const fs::path& path) { throwError(FileErrors::fromErrno(error, path)); }

// Reads a whole open file from its start through the caller's buffer; `sequential` asks the
// kernel to read ahead. Errors point at `path`.
std::vector<std::uint8_t> digestOfDescriptor(int descriptor, const fs::path& path, TransferControlHandle& control,
                                             std::byte* buffer, std::size_t bufferSize, bool sequential)
{
    if (sequential) FileCopy::adviseSequential(descriptor);
    Digest digest(DigestAlgorithm::sha256);
    off_t offset = 0;
    for (;;) {
        if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
        const ssize_t count = FileCopy::read(descriptor, buffer, bufferSize, offset);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwMapped(errno, path);
        }
        if (count == 0) break;
        digest.update(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    return digest.finalize();
}

std::vector<std::uint8_t> digestOfFile(const fs::path& path, TransferControlHandle& control, std::size_t chunkSize)
{
    Descriptor file(FileCopy::openForReading(path));
    if (file.get() < 0) throwMapped(errno, path);
    PageAlignedBuffer buffer(chunkSize);
    return digestOfDescriptor(file.get(), path, control, buffer.data(), chunkSize, true);
}

// The copy just written, read back for verification through its own descriptor (the copy
// has no name yet). A small file needs neither a buffer of the full chunk (an allocation the
// size of a mapping, and its unmapping, per file) nor read-ahead; a worker's buffer serves when
// there is one.
std::vector<std::uint8_t> digestOfCopy(int descriptor, const fs::path& path, TransferControlHandle& control,
                                       std::int64_t size, ReusableIOBuffer* reusableBuffer)
{
    if (const int injected = FileCopy::injectedOpenError(path)) throwMapped(injected, path);
    const bool sequential = size > readAheadThreshold;
    const auto chunk =
        static_cast<std::size_t>(std::clamp(size + 1, minimumChunkSize, BufferedFileCopier::defaultChunkSize));
    if (reusableBuffer != nullptr && reusableBuffer->capacity() >= chunk)
        return digestOfDescriptor(descriptor, path, control, reusableBuffer->pointer(), reusableBuffer->capacity(),
                                  sequential);
    PageAlignedBuffer buffer(chunk);
    return digestOfDescriptor(descriptor, path, control, buffer.data(), chunk, sequential);
}

// Where a copy is written until it is complete: staged (unnamed, or under a hidden name where the
// volume has no such files) in the folder that will hold it and put in place without replacing,
// so a copy cut short, even by a kill, never stands under its name. Until committed, whatever
// was made is removed again, and only while it is still the file made here.
class PendingCopy {
public:
    PendingCopy(const DirectoryHandle& root, const std::string& relative, const fs::path& shownPath, mode_t mode,
                DestinationFolderCache* folders, bool looksForClash)
        : shownPath_(shownPath)
    {
        const auto [folderPart, namePart] = splitRelativePath(relative);
        name_ = std::string(namePart);
        const DirectoryHandle* folder = &root;
        if (!folderPart.empty()) {
            if (folders != nullptr) {
                folder = &folders->folderBelow(root, folderPart);
            } else {
                parent_ = root.openBeneath(folderPart);
                folder = &parent_;
            }
            if (!folder->isOpen()) throwMapped(folder->error(), shownPath);
        }
        // A clash found before the bytes go over costs no copy and no progress counted twice;
        // the final no-replace step still decides.
        struct stat existing {};
        if (looksForClash && folder->statusOf(name_, existing) == 0) throw DestinationTakenError(shownPath_);
        staged_.emplace(*folder, mode);
        if (!staged_->isOpen()) throwMapped(staged_->error(), shownPath_);
    }

    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    [[nodiscard]] int descriptor() const { return staged_->descriptor(); }

    // Puts the copy under its name; throws DestinationTakenError when the name was taken meanwhile.
    void commit()
    {
        const int error = staged_->commitNoReplace(name_);
        if (error == EEXIST) throw DestinationTakenError(shownPath_);
        if (error != 0) throwMapped(error, shownPath_);
    }

private:
    const fs::path& shownPath_;
    DirectoryHandle parent_;
    std::string name_;
    std::optional<StagedFile> staged_;
};

// A copy is made with the source's permission bits where they are plainly the ones it ends with
// (no set-ID or sticky bit, and its owner may read and write it, as attributes are written
// last): that spares a change of mode per file. Otherwise it is private (0600) until the end.
mode_t creationMode(const struct stat& source)
{
    const mode_t bits = source.st_mode & 07777;
    return (bits & 07000) == 0 && (bits & 0600) == 0600 ? bits : 0600;
}

// A copy made for another owner or group than the source's (a copy by root, a folder that hands
// down its group) is private until its owner and mode are set at the end; nothing is in it yet.
void keepPrivateUnlessOwnedAlike(int copy, struct stat& created, const struct stat& source)
{
    if ((created.st_mode & 077) == 0 || (created.st_uid == source.st_uid && created.st_gid == source.st_gid)) return;
    if (::fchmod(copy, 0600) == 0) created.st_mode = (created.st_mode & ~07777) | 0600;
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
                if (total >= size) break;  // the size it had when opened: no call just to meet the end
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
        if (const int error = FileCopy::writeAll(stream.destination, buffer, static_cast<std::size_t>(count)))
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
                if (const int error = FileCopy::writeAll(stream.destination, slot.buffer, slot.bytesRead)) {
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

// A file with holes: only its data runs are read and written, each at its own offset, and the
// size is set at the end so a hole at the end stays a hole. The holes count as delivered.
std::int64_t copySparse(const Stream& stream, std::int64_t size, ReusableIOBuffer* reusableBuffer)
{
    const auto chunk = static_cast<std::size_t>(BufferedFileCopier::defaultChunkSize);
    std::unique_ptr<PageAlignedBuffer> privateBuffer;
    std::byte* buffer = nullptr;
    if (reusableBuffer != nullptr) {
        buffer = reusableBuffer->ensureCapacity(chunk);
    } else {
        privateBuffer = std::make_unique<PageAlignedBuffer>(chunk);
        buffer = privateBuffer->data();
    }
    std::int64_t covered = 0;
    for (const auto& segment : FileMetadata::dataSegments(stream.source, size)) {
        if (segment.offset > covered) stream.delivered(segment.offset - covered);
        std::int64_t offset = segment.offset;
        const std::int64_t end = segment.offset + segment.length;
        while (offset < end) {
            if (!stream.control.waitIfPausedAndCheckActive()) throw CancellationError();
            const auto wanted =
                static_cast<std::size_t>(std::min<std::int64_t>(end - offset, static_cast<std::int64_t>(chunk)));
            const ssize_t count = FileCopy::read(stream.source, buffer, wanted, offset);
            if (count < 0) {
                if (errno == EINTR) continue;
                throwMapped(errno, stream.sourcePath);
            }
            if (count == 0) break;  // shrank meanwhile
            if (const int error =
                    FileCopy::writeAllAt(stream.destination, buffer, static_cast<std::size_t>(count), offset))
                throwMapped(error, stream.destinationPath);
            offset += count;
            stream.delivered(count);
        }
        covered = offset;
    }
    if (::ftruncate(stream.destination, size) != 0) throwMapped(errno, stream.destinationPath);
    if (size > covered) stream.delivered(size - covered);
    return size;
}

// In a folder kept open, the name alone is looked up: no walk of the whole path per file.
int openSource(const BufferedFileCopier::Job& job)
{
    if (job.sourceFolder == nullptr || !job.sourceFolder->isOpen() || job.sourceName.empty())
        return FileCopy::openForReading(job.source, false);
    if (const int injected = FileCopy::injectedOpenError(job.source)) {
        errno = injected;
        return -1;
    }
    const std::string name(job.sourceName);
    for (;;) {
        const int descriptor =
            ::openat(job.sourceFolder->descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor >= 0 || errno != EINTR) return descriptor;
    }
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

ReusableIOBuffer::~ReusableIOBuffer() { std::free(pointer_); }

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

const DirectoryHandle& DestinationFolderCache::folderBelow(const DirectoryHandle& root, std::string_view folderPart)
{
    if (root_ != &root || folderPart_ != folderPart || !folder_.isOpen()) {
        root_ = &root;
        folderPart_ = folderPart;
        folder_ = root.openBeneath(folderPart);
    }
    return folder_;
}

namespace {

SingleFileCopyResult copyRegularFileOnce(const BufferedFileCopier::Job& job)
{
    auto& control = job.control;
    if (!control.waitIfPausedAndCheckActive()) throw CancellationError();
    if (!job.knownNotDataless)
        CloudFileMaterializer::ensureMaterialized(job.source, CloudFileMaterializer::defaultSingleFileTimeoutSeconds,
                                                  control, job.onWaitingForCloud);

    Descriptor sourceFile(openSource(job));
    if (sourceFile.get() < 0) throwMapped(errno, job.source);
    struct stat status {};
    if (::fstat(sourceFile.get(), &status) != 0) throwMapped(errno, job.source);
    if (!S_ISREG(status.st_mode)) throwMapped(EINVAL, job.source);
    const std::int64_t size = status.st_size;

    DirectoryHandle ownFolder;
    const DirectoryHandle* folder = job.destinationFolder;
    std::string name = job.destinationName;
    if (folder == nullptr) {
        ownFolder = DirectoryHandle::open(job.destination.parent_path(), true);
        if (!ownFolder.isOpen()) throwMapped(ownFolder.error(), job.destination);
        folder = &ownFolder;
        name = job.destination.filename().native();
    }
    if (const int injected = FileCopy::injectedOpenError(job.destination)) throwMapped(injected, job.destination);
    PendingCopy copy(*folder, name, job.destination, creationMode(status), job.destinationFolders,
                     !job.destinationFolderIsNew);
    const int destination = copy.descriptor();

    const bool computeHash = control.verifyAfterTransfer();
    struct stat created {};
    if (::fstat(destination, &created) != 0) throwMapped(errno, job.destination);
    keepPrivateUnlessOwnedAlike(destination, created, status);
    bool cloned = false;
    if (job.allowInstantClone && !computeHash) {
        if (FileCopy::cloneContents(sourceFile.get(), status.st_dev, destination, created.st_dev) == 0) cloned = true;
        // A refusal by the volumes touched nothing; any other failure may have cloned a part.
        else if (FileCopy::mayClone(status.st_dev, created.st_dev)) (void)::ftruncate(destination, 0);
    }

    std::int64_t total = size;
    std::optional<std::string> sha256Hex;
    if (!cloned) {
        // Filling a file with holes in advance would fill the holes.
        const bool sparse = size >= 1 && FileMetadata::mayHaveHoles(status);
        if (size > readAheadThreshold) FileCopy::adviseSequential(sourceFile.get());
        if (!sparse && size >= BufferedFileCopier::preallocationThreshold &&
            (job.supportsPreallocation
                 ? *job.supportsPreallocation
                 : BufferedFileCopier::supportsContiguousPreallocation(job.destination.parent_path())))
            (void)FileCopy::preallocate(destination, size);

        // The holes of a sparse file never pass the hasher: its digest is read afterwards.
        std::optional<Digest> sourceHasher;
        if (computeHash && !sparse) sourceHasher.emplace(DigestAlgorithm::sha256);
        const Stream stream{sourceFile.get(),
                            destination,
                            job.source,
                            job.destination,
                            control,
                            job.onBytesDelta,
                            sourceHasher ? &*sourceHasher : nullptr,
                            job.allowInstantClone && !computeHash};
        total = 0;
        if (sparse) total = copySparse(stream, size, job.reusableBuffer);
        else if (size >= BufferedFileCopier::doubleBufferThreshold) total = copyLargeFile(stream, size);
        else if (size >= 1) total = copySingleBuffer(stream, size, job.speedProfile, job.reusableBuffer);

        // Verification may have been switched on while the bytes went over.
        if (control.verifyAfterTransfer()) {
            if (job.onVerificationStarted) job.onVerificationStarted();
            // Switched on after the copy began: the source has to be read once more.
            const auto sourceDigest =
                sourceHasher
                    ? sourceHasher->finalize()
                    : digestOfFile(job.source, control, static_cast<std::size_t>(BufferedFileCopier::defaultChunkSize));
            const auto destinationDigest =
                digestOfCopy(destination, job.destination, control, total, job.reusableBuffer);
            if (sourceDigest != destinationDigest) throwError(QuorvexError::digestMismatch(job.destination.string()));
            sha256Hex = Hex::encode(destinationDigest);
        }
    } else if (size > 0 && job.onBytesDelta) {
        job.onBytesDelta(size);
    }

    FileAttributes::applyToCopy(sourceFile.get(), destination, status, created);
    copy.commit();
    return {total, cloned, sha256Hex.has_value(), std::move(sha256Hex), SourceIdentity::of(status)};
}

}  // namespace

SingleFileCopyResult BufferedFileCopier::copyRegularFile(const Job& job) const
{
    try {
        return copyRegularFileOnce(job);
    } catch (const QuorvexException& failure) {
        const auto* full = failure.error().as<QuorvexError::InsufficientDiskSpace>();
        if (full == nullptr || full->requiredBytes > 0) throw;
        // The partial copy is gone now: the whole file is what did not fit, beside what is free.
        // Bytes to spare mean the volume ran out of something else (its files): no figure then.
        struct stat status {};
        const std::int64_t size = ::stat(job.source.c_str(), &status) == 0 ? status.st_size : 0;
        auto measured = FileErrors::insufficientSpace(job.destination.parent_path(), size);
        auto& space = std::get<QuorvexError::InsufficientDiskSpace>(measured.value);
        if (space.availableBytes >= size) space.requiredBytes = 0;
        throwError(std::move(measured));
    }
}

bool BufferedFileCopier::supportsContiguousPreallocation(const fs::path& folder)
{
    return Volumes::traits(folder).preallocatesContiguously;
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

}  // namespace quorvex
