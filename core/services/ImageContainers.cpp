/*
 * Walks image files at the level of their containers, without decoding pixels: it tells the
 * format, checks lengths and coding, lists the metadata a file carries and copies JPEG, PNG and
 * GIF files without it. Functions open to several formats ask containerOf first and then run that
 * format's walker on a Reader that starts at byte 0; the copying functions check the signature
 * themselves. Reader uses positioned reads, so several of them can work on one descriptor in turn.
 * In a copy, bytes go from Reader through a decision per segment, chunk or block into Writer,
 * whose last piece reaches the Sink only with the final flush. Damage is thrown as ImageFailure
 * and a profile that can't be cleaned as CannotClean, while carriedBy swallows exceptions and
 * returns what it had gathered.
 */
#include "core/services/ImageContainers.hpp"

#include "core/services/ICCProfiles.hpp"
#include "core/services/TIFFPages.hpp"
#include "platform/RegularFile.hpp"
#include "platform/StagedFile.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quorvex::ImageContainers {

namespace {

// Both the size of a Reader's buffer and the amount a Writer gathers before it calls its sink:
// 65536 bytes.
constexpr std::size_t pieceSize = 1 << 16;

// Reads a file from its start a piece at a time, whatever its size.
class Reader {
public:
    // The descriptor is borrowed: nothing here closes it, so it must stay open as long as the
    // Reader is used. The buffer gets its full size at once because fill reads as many bytes as
    // the buffer holds.
    explicit Reader(int descriptor) : descriptor_(descriptor), buffer_(pieceSize) {}

    // The bytes read ahead, at least one unless the file ended.
    std::basic_string_view<unsigned char> available()
    {
        // Refilling waits until the last buffered byte is consumed, so a returned view stays valid
        // while part of it is unread. A view that is still empty after fill means the end of the
        // file.
        if (begin_ == end_) fill();
        return {buffer_.data() + begin_, end_ - begin_};
    }
    // The count is not checked here: it must not exceed the size of the view that available
    // returned, or begin_ would pass end_ and the unread size would wrap around.
    void consume(std::size_t count) { begin_ += count; }
    // The file offset of the next unread byte. After a first fill of 65536 bytes and two calls of
    // get, offset_ is 65536 and 65534 bytes are unread, which gives 2.
    [[nodiscard]] std::uint64_t position() const { return offset_ - (end_ - begin_); }

    // The next byte as 0 to 255, or -1 at the end of the file, so callers can test for the end
    // with a plain comparison below zero.
    int get()
    {
        const auto bytes = available();
        if (bytes.empty()) return -1;
        consume(1);
        return bytes.front();
    }

    // False when the file ends first.
    bool read(unsigned char* into, std::size_t count)
    {
        // A request can cross the end of the buffer, so it is served in several turns. When the
        // file ends first, the bytes found so far are consumed and already stored in `into`.
        while (count > 0) {
            const auto bytes = available();
            if (bytes.empty()) return false;
            const std::size_t taken = std::min(count, bytes.size());
            std::memcpy(into, bytes.data(), taken);
            consume(taken);
            into += taken;
            count -= taken;
        }
        return true;
    }

    bool skip(std::uint64_t count)
    {
        // Within the buffer only the index moves. Past it, the buffer is dropped and offset_ jumps
        // ahead without reading: with 100 bytes buffered and 250 to skip, offset_ grows by 150 and
        // the next read starts there.
        const std::size_t buffered = end_ - begin_;
        if (count <= buffered) {
            begin_ += count;
            return true;
        }
        offset_ += count - buffered;
        begin_ = end_ = 0;
        // Landing exactly on the end of the file still counts as success. When fstat fails, size()
        // gives 0 and a skip past the buffer reports false.
        return offset_ <= static_cast<std::uint64_t>(size());
    }

    // Hands the sink slices of the Reader's own buffer, valid only during the call. When the file
    // ends early the result is false, but the sink has already received what came before.
    template <typename Sink>
    bool copy(std::uint64_t count, Sink&& sink)
    {
        while (count > 0) {
            const auto bytes = available();
            if (bytes.empty()) return false;
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size()));
            sink(bytes.data(), taken);
            consume(taken);
            count -= taken;
        }
        return true;
    }

private:
    int descriptor_;
    std::vector<unsigned char> buffer_;
    // The unread bytes are those from begin_ up to, not including, end_; equal values mean that
    // the buffer is used up.
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;  // of the byte after the buffer's end

    off_t size() const
    {
        struct stat status {};
        return ::fstat(descriptor_, &status) == 0 ? status.st_size : 0;
    }

    // pread takes its offset as an argument and leaves the descriptor's own position alone, so
    // other Readers on the same descriptor are not disturbed. An interrupted call is repeated,
    // other errors are thrown, and a count of 0 leaves the buffer empty, which available passes on
    // as the end of the file.
    void fill()
    {
        begin_ = end_ = 0;
        for (;;) {
            const ssize_t count = ::pread(descriptor_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) throw std::system_error(errno, std::generic_category());
            end_ = static_cast<std::size_t>(count);
            offset_ += end_;
            return;
        }
    }
};

// Writes into a sink a piece at a time.
class Writer {
public:
    // Keeps a reference to the sink, so the sink must outlive the Writer; callers that build one
    // from a StagedFile hold it in a local variable or keep it alive through the call.
    explicit Writer(const Sink& sink) : sink_(sink) { buffer_.reserve(pieceSize); }

    void write(const unsigned char* data, std::size_t size)
    {
        // What was gathered goes out first, so the order of bytes is kept. With 60000 bytes
        // waiting and 10000 arriving, the sum passes 65536: the 60000 are sent and the 10000 start
        // a new buffer. A block of a whole piece or more then goes straight to the sink without
        // being copied.
        if (buffer_.size() + size > pieceSize) flush();
        if (size >= pieceSize) return send(data, size);
        buffer_.insert(buffer_.end(), data, data + size);
    }
    void write(std::initializer_list<unsigned char> bytes) { write(bytes.begin(), bytes.size()); }
    void write(const std::vector<unsigned char>& bytes) { write(bytes.data(), bytes.size()); }

    // There is no destructor that does this. A copy that ends without calling it would lose up to
    // 65536 bytes at its end.
    void flush()
    {
        send(buffer_.data(), buffer_.size());
        buffer_.clear();
    }

private:
    const Sink& sink_;
    std::vector<unsigned char> buffer_;

    void send(const unsigned char* data, std::size_t size)
    {
        // Flushing an empty buffer makes no call, so the sink sees no blocks of size zero.
        if (size > 0) sink_(data, size);
    }
};

// The sink refers to `output`, which must outlive it. A nonzero result of writeAll is taken as an
// errno value and thrown, so that a failed write stops the copy at once.
Sink sinkInto(StagedFile& output)
{
    return [&output](const unsigned char* data, std::size_t size) {
        if (const int error = output.writeAll(data, size)) throw std::system_error(error, std::generic_category());
    };
}

ImageFailure damaged(std::string_view container)
{
    return ImageFailure(ImageFault::damaged, "The " + std::string(container) + " file is damaged or ends early.");
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

std::uint16_t bigEndian16(const unsigned char* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

// A prefix with a NUL byte in it has to come as a string_view with an explicit length; made from a
// plain literal it would end at the first NUL and match too much.
bool startsWith(const std::vector<unsigned char>& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, unsigned char b) { return a == static_cast<char>(b); });
}

// Stops at the first NUL. That also lets a caller pass a whole PNG profile chunk and get just the
// name at its start.
std::string textOf(const unsigned char* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

std::string byteCount(std::size_t size) { return "<" + std::to_string(size) + " bytes>"; }

// ---- EXIF orientation -------------------------------------------------------------------------

// The orientation in IFD0 of an EXIF block that starts with its TIFF header; 1 when there is none.
int orientationIn(const unsigned char* tiff, std::size_t size)
{
    // Eight bytes are the TIFF header: the byte order, the number 42 and the offset of IFD0. The
    // first letter alone decides the byte order here, and the 42 is not compared.
    if (size < 8 || (tiff[0] != 'I' && tiff[0] != 'M')) return 1;
    const bool little = tiff[0] == 'I';
    const auto u16 = [&](std::size_t at) {
        return little ? static_cast<unsigned>(tiff[at] | (tiff[at + 1] << 8))
                      : static_cast<unsigned>(bigEndian16(tiff + at));
    };
    const auto u32 = [&](std::size_t at) {
        return little ? (std::uint32_t{tiff[at]} | (std::uint32_t{tiff[at + 1]} << 8) |
                         (std::uint32_t{tiff[at + 2]} << 16) | (std::uint32_t{tiff[at + 3]} << 24))
                      : bigEndian32(tiff + at);
    };
    const std::uint32_t directory = u32(4);
    // The two bytes of the entry count must lie in the block. The test above guarantees at least 8
    // bytes, so the subtraction can't wrap around.
    if (directory > size - 2) return 1;
    const unsigned entries = u16(directory);
    for (unsigned index = 0; index < entries; ++index) {
        // Entries are 12 bytes each and follow the two-byte count. With IFD0 at 8, the first
        // starts at 10 and the second at 22. A table that runs past the block ends the search and
        // gives 1.
        const std::size_t entry = directory + 2 + 12 * std::size_t{index};
        if (entry + 12 > size) break;
        // Tag 0x0112 is Orientation and type 3 is SHORT. A SHORT fills the first two of the
        // entry's four value bytes in either byte order, so it is read at entry + 8. The first
        // match settles the result, and a value outside 1 to 8 counts as 1, upright.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const unsigned orientation = u16(entry + 8);
            return orientation >= 1 && orientation <= 8 ? static_cast<int>(orientation) : 1;
        }
    }
    return 1;
}

// An EXIF block that holds the orientation alone.
std::vector<unsigned char> orientationOnly(int orientation)
{
    // A little-endian block of 26 bytes: 8 of header, 2 of entry count, 12 of entry and 4 for the
    // next directory. orientationIn reads it back: directory at 8, entry at 10, value at 18. The
    // argument must be 1 to 8, as orientationIn returns it.
    return {'I',
            'I',
            42,
            0,
            8,
            0,
            0,
            0,  // header, IFD0 at 8
            1,
            0,  // one entry
            0x12,
            0x01,
            3,
            0,
            1,
            0,
            0,
            0,  // Orientation, SHORT, 1
            static_cast<unsigned char>(orientation),
            0,
            0,
            0,  // its value
            0,
            0,
            0,
            0};  // no further IFD
}

// ---- JPEG -------------------------------------------------------------------------------------

constexpr int markerSOS = 0xDA;
constexpr int markerEOI = 0xD9;
constexpr int markerCOM = 0xFE;

bool isApplicationMarker(int marker) { return marker >= 0xE0 && marker <= 0xEF; }

// Markers without a length: TEM and the restart markers.
bool isStandalone(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool isFrameMarker(int marker)
{
    // The range C0 to CF holds the frame headers and three codes that are none: C4 defines Huffman
    // tables, C8 is reserved and CC sets arithmetic coding conditions.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker's code; bytes that are no marker before it are passed over, as decoders do.
int nextMarker(Reader& in)
{
    // The first loop looks for an FF, the second passes over repeated FF bytes, which may pad a
    // marker. For 12 FF FF E1 the result is E1. The Reader then stands right after the code, where
    // a segment's length begins.
    int byte = in.get();
    while (byte >= 0 && byte != 0xFF) byte = in.get();
    while (byte == 0xFF) byte = in.get();
    return byte;
}

// A segment's payload (its length field read).
bool readSegment(Reader& in, std::vector<unsigned char>& payload)
{
    // The length field counts its own two bytes, so 2 means an empty payload and anything smaller
    // is damage. A payload holds at most 65533 bytes. After a false result its contents must not
    // be used.
    std::array<unsigned char, 2> length{};
    if (!in.read(length.data(), 2)) return false;
    const std::uint16_t size = bigEndian16(length.data());
    if (size < 2) return false;
    payload.resize(size - 2u);
    return in.read(payload.data(), payload.size());
}

// Copies entropy-coded data up to the next marker, which it returns; the end of the file reads as
// the end of the image.
int copyEntropyCoded(Reader& in, Writer* out)
{
    // With `out` null the scan is merely passed over, which is how the checks and bytesAfterImage
    // find its end. The marker that ends the scan is consumed but not written; the caller has to
    // write it if it belongs in the copy.
    for (;;) {
        const auto bytes = in.available();
        if (bytes.empty()) return markerEOI;
        const auto* found = static_cast<const unsigned char*>(std::memchr(bytes.data(), 0xFF, bytes.size()));
        const std::size_t run = found ? static_cast<std::size_t>(found - bytes.data()) : bytes.size();
        if (out) out->write(bytes.data(), run);
        in.consume(run);
        if (!found) continue;
        // The FF may be the buffer's last byte. Taking the follower through get refills the
        // buffer, so a pair split between two pieces is still read as a pair.
        in.consume(1);
        int next = in.get();
        while (next == 0xFF) next = in.get();
        if (next < 0) return markerEOI;
        // FF 00 stands for a data byte FF, and D0 to D7 are restart markers inside the scan;
        // neither ends it. Both bytes are written together here, because the run above stopped
        // short of the FF.
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            if (out) out->write({0xFF, static_cast<unsigned char>(next)});
            continue;
        }
        return next;
    }
}

// From `marker` (the first scan) to the end of the first image: the size of what follows it, and
// whether that starts another JPEG; absent when nothing follows.
std::optional<std::pair<std::uint64_t, bool>> bytesAfterImage(Reader& in, int marker, off_t fileSize)
{
    // The Reader must stand right behind `marker`. Progressive images have several scans with
    // tables between them, so segments and scans are walked in turn until the end marker.
    std::vector<unsigned char> payload;
    while (marker != markerEOI) {
        if (marker < 0) return std::nullopt;
        if (isStandalone(marker)) {
            marker = nextMarker(in);
            continue;
        }
        if (!readSegment(in, payload)) return std::nullopt;
        marker = marker == markerSOS ? copyEntropyCoded(in, nullptr) : nextMarker(in);
    }
    // Taken before the next two bytes are peeked at, so those count as trailing data too. In a
    // file of 1000 bytes whose image ends at 900, the result is 100.
    const std::uint64_t end = in.position();
    if (fileSize <= 0 || static_cast<std::uint64_t>(fileSize) <= end) return std::nullopt;
    const bool jpeg = in.get() == 0xFF && in.get() == 0xD8;
    return std::pair{static_cast<std::uint64_t>(fileSize) - end, jpeg};
}

// The length field counts itself: a payload of 14 bytes is written with length 16, as 00 10. The
// payload must not exceed 65533 bytes, the largest whose length fits in two bytes.
void writeSegment(Writer& out, int marker, const std::vector<unsigned char>& payload)
{
    const std::size_t length = payload.size() + 2;
    out.write({0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length & 0xFF)});
    out.write(payload);
}

// How cleaning treats a segment: copied, cut to its fixed header, reduced to the orientation, or
// dropped. carriedBy goes by the same answer, so its list and the copying agree on what is
// metadata.
enum class SegmentUse { keep, jfif, exif, remove };

SegmentUse useOf(int marker, const std::vector<unsigned char>& payload)
{
    if (marker == markerCOM) return SegmentUse::remove;
    if (!isApplicationMarker(marker)) return SegmentUse::keep;  // tables, frames, restart intervals
    // A segment of the same marker with another identifier, such as a JFIF extension holding a
    // thumbnail, falls through to the end and is removed.
    if (marker == 0xE0 && startsWith(payload, std::string_view("JFIF\0", 5))) return SegmentUse::jfif;
    if (marker == 0xE1 && startsWith(payload, std::string_view("Exif\0", 5))) return SegmentUse::exif;
    // The colour profile and the Adobe segment (how the samples are coded) are needed to show the
    // picture; every other application segment is metadata.
    if (marker == 0xE2 && startsWith(payload, std::string_view("ICC_PROFILE\0", 12))) return SegmentUse::keep;
    if (marker == 0xEE && startsWith(payload, "Adobe")) return SegmentUse::keep;
    return SegmentUse::remove;
}

// Whether Photoshop's resources ("Photoshop 3.0\0" and 8BIM blocks) hold anything but the IPTC
// record, which the IPTC group shows.
bool holdsMoreThanIPTC(const std::vector<unsigned char>& payload)
{
    // The signature with its NUL takes 14 bytes, and the first resource block follows it. A walk
    // that runs into a malformed or cut block ends with false.
    std::size_t at = 14;
    while (at + 8 <= payload.size() && std::memcmp(payload.data() + at, "8BIM", 4) == 0) {
        const unsigned id = bigEndian16(payload.data() + at + 4);
        if (id != 0x0404) return true;
        const std::size_t nameLength = payload[at + 6];
        // The 6 covers "8BIM" and the id. The name is a length byte plus its characters, padded to
        // an even total: an empty name takes 2 bytes, one of 3 characters takes 4, one of 4 takes
        // 6.
        at += 6 + ((nameLength + 2) & ~std::size_t{1});  // the name, padded to an even length
        if (at + 4 > payload.size()) return false;
        const std::uint32_t size = bigEndian32(payload.data() + at);
        // The 4 is the size field. The data is padded to an even length as well: with a size of 5
        // the walk moves on by 10.
        at += 4 + size + (size & 1u);
    }
    return false;
}

// useOf answers keep for these segments, yet copyJPEGWithoutMetadata must not write them through.
// This test tells it to collect the pieces instead.
bool isProfileSegment(int marker, const std::vector<unsigned char>& payload)
{
    return marker == 0xE2 && startsWith(payload, std::string_view("ICC_PROFILE\0", 12));
}

// A colour profile with its texts left out, or the reason it can't be.
std::vector<unsigned char> profileWithoutTexts(std::span<const unsigned char> profile)
{
    // A profile that can't be read stops the cleaning. Dropping it silently would make viewers
    // show the samples in other colours.
    auto cleaned = ICCProfiles::withoutTexts(profile);
    if (!cleaned) throw CannotClean(CleanRefusal::damagedProfile, "damaged colour profile");
    return std::move(*cleaned);
}

// The pieces of a JPEG's colour profile, joined, written again without its texts in as many
// segments as it takes.
void writeProfileSegments(Writer& out, const std::map<int, std::vector<unsigned char>>& pieces)
{
    // The map is ordered by sequence number, so pieces that stand out of order in the file are
    // still joined correctly.
    std::vector<unsigned char> profile;
    for (const auto& [sequence, piece] : pieces) profile.insert(profile.end(), piece.begin(), piece.end());
    const std::vector<unsigned char> cleaned = profileWithoutTexts(profile);
    // The largest length field is 65535; 2 bytes of it are the field itself and 14 the identifier,
    // sequence number and count. That leaves 65519 bytes of profile per segment.
    constexpr std::size_t pieceCapacity = 65535 - 2 - 14;
    // Rounded up: a profile of 100000 bytes needs two segments, the first with 65519 bytes and the
    // second with 34481.
    const std::size_t count = (cleaned.size() + pieceCapacity - 1) / pieceCapacity;
    // Sequence number and count are single bytes, so 255 segments or 16707345 bytes of profile are
    // the most a JPEG can hold this way.
    if (count > 255) throw CannotClean(CleanRefusal::profileTooLargeForJPEG, "colour profile too large for a JPEG");
    for (std::size_t index = 0; index < count; ++index) {
        // The header of a profile segment: the identifier with its NUL, the sequence number, which
        // starts at 1, and the total count. Readers join the pieces by these two numbers.
        std::vector<unsigned char> segment{'I',
                                           'C',
                                           'C',
                                           '_',
                                           'P',
                                           'R',
                                           'O',
                                           'F',
                                           'I',
                                           'L',
                                           'E',
                                           0,
                                           static_cast<unsigned char>(index + 1),
                                           static_cast<unsigned char>(count)};
        const std::size_t start = index * pieceCapacity;
        segment.insert(segment.end(), cleaned.begin() + static_cast<std::ptrdiff_t>(start),
                       cleaned.begin() + static_cast<std::ptrdiff_t>(std::min(cleaned.size(), start + pieceCapacity)));
        writeSegment(out, 0xE2, segment);
    }
}

// ---- PNG --------------------------------------------------------------------------------------

constexpr std::array<unsigned char, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks that decoding, colours, transparency or animation need; every other chunk (text, EXIF,
// times, private chunks) is metadata or may hold it.
bool isPictureChunk(std::string_view type)
{
    // Besides the basic chunks this covers transparency, colour, pixel density, high dynamic range
    // and the three animation chunks. iCCP counts as a picture chunk, but copyPNGWithoutMetadata
    // handles it before it asks here, as the profile is rewritten. eXIf is absent because its
    // orientation alone may stay.
    static constexpr std::array<std::string_view, 18> kept{"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                                           "cHRM", "sRGB", "iCCP", "sBIT", "bKGD", "pHYs",
                                                           "cICP", "mDCv", "cLLi", "acTL", "fcTL", "fdAT"};
    return std::ranges::find(kept, type) != kept.end();
}

// Used for chunks whose data changed; untouched ones are copied along with the CRC they had. The
// type must have exactly four characters.
void writeChunk(Writer& out, std::string_view type, const std::vector<unsigned char>& data)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    out.write({static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    const auto* typeBytes = reinterpret_cast<const unsigned char*>(type.data());
    out.write(typeBytes, 4);
    out.write(data);
    // A chunk's CRC covers the type and the data but not the length, so the sum is started with
    // the type and carried on over the data.
    const auto crc =
        static_cast<std::uint32_t>(::crc32(::crc32(0, typeBytes, 4), data.data(), static_cast<uInt>(data.size())));
    out.write({static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
               static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)});
}

// The length counts the data alone. The four CRC bytes that follow are not part of it, which is
// why code that passes over a chunk skips length + 4.
struct ChunkHeader {
    std::uint32_t length = 0;
    std::string type;
};

std::optional<ChunkHeader> readChunkHeader(Reader& in)
{
    std::array<unsigned char, 8> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    return ChunkHeader{bigEndian32(header.data()), std::string(reinterpret_cast<const char*>(header.data() + 4), 4)};
}

bool readPNGSignature(Reader& in)
{
    std::array<unsigned char, 8> signature{};
    return in.read(signature.data(), signature.size()) && signature == pngSignature;
}

// The start of compressed text, at most `limit` bytes of it: enough to show.
std::string inflated(const unsigned char* data, std::size_t size, std::size_t limit = 4096)
{
    // The string is made as large as the limit first and cut afterwards to what came out.
    std::string text(limit, '\0');
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<unsigned char*>(text.data());
    stream.avail_out = static_cast<uInt>(limit);
    // The result is ignored on purpose of display: a damaged stream, or one longer than the limit,
    // simply shows what could be inflated before it stopped.
    inflate(&stream, Z_SYNC_FLUSH);
    // avail_out is the part left unused: with a limit of 4096 and 4000 left, the text has 96
    // bytes.
    text.resize(limit - stream.avail_out);
    inflateEnd(&stream);
    return text;
}

// Chunks larger than this are read only in pieces; a metadata chunk of that size is skipped.
constexpr std::uint32_t largestReadChunk = 1 << 20;
// Colour profiles are small; one past this is refused rather than inflated.
constexpr std::size_t largestProfile = 16 << 20;

// What cleaning names a PNG's colour profile.
constexpr std::string_view neutralProfileName = "ICC profile";

// The whole of a zlib stream, when it inflates to at most `limit` bytes.
std::optional<std::vector<unsigned char>> inflatedWhole(std::span<const unsigned char> data, std::size_t limit)
{
    // Starts at four times the compressed size, with at least 4096 bytes and at most the limit.
    // 3000 compressed bytes get a buffer of 12000, which is doubled when it fills up.
    std::vector<unsigned char> out(std::min<std::size_t>(limit, std::max<std::size_t>(data.size() * 4, 4096)));
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<unsigned char*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.total_out == out.size()) {
            // A buffer that is full at the limit ends the loop with the status still Z_OK, and
            // that is treated as a failure below. Memory therefore stays bounded by the limit,
            // whatever the stream would expand to.
            if (out.size() >= limit) break;
            out.resize(std::min(limit, out.size() * 2));
        }
        // Set again in every round, because the resize above may have moved the buffer.
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        status = inflate(&stream, Z_NO_FLUSH);
    }
    out.resize(stream.total_out);
    inflateEnd(&stream);
    // Only Z_STREAM_END shows that the whole stream was read and its checksum matched. A stream
    // cut short ends the loop with Z_BUF_ERROR once no further progress is possible.
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

// An iCCP chunk's data (name, method, compressed profile) with a plain name and the profile's
// texts left out.
std::vector<unsigned char> profileChunkWithoutTexts(const std::vector<unsigned char>& data)
{
    const auto nameEnd = std::find(data.begin(), data.end(), '\0');
    // The name is followed by its NUL and one byte for the compression method. For a name of three
    // characters the profile starts at 5. Without a NUL the start lies past the end of the data,
    // no profile is found and cleaning is refused.
    const std::size_t compressedStart = static_cast<std::size_t>(nameEnd - data.begin()) + 2;
    const auto profile = compressedStart <= data.size()
                             ? inflatedWhole(std::span(data).subspan(compressedStart), largestProfile)
                             : std::nullopt;
    if (!profile) throw CannotClean(CleanRefusal::damagedProfile, "damaged colour profile");
    const std::vector<unsigned char> cleaned = profileWithoutTexts(*profile);
    // compressBound gives the worst case, so the chunk is enlarged by that much first. compress2
    // then sets the same variable to the size actually used, and the chunk is cut to it.
    uLongf compressedSize = compressBound(static_cast<uLong>(cleaned.size()));
    std::vector<unsigned char> chunk(neutralProfileName.begin(), neutralProfileName.end());
    // The NUL that ends the name, then compression method 0, the one PNG defines.
    chunk.insert(chunk.end(), {0, 0});
    const std::size_t start = chunk.size();
    chunk.resize(start + compressedSize);
    if (compress2(chunk.data() + start, &compressedSize, cleaned.data(), static_cast<uLong>(cleaned.size()), 9) != Z_OK)
        throw ImageFailure(ImageFault::profileNotCompressed, "The colour profile cannot be compressed.");
    chunk.resize(start + compressedSize);
    return chunk;
}

// Taken by value because it is lowercased in place. The name that cleaning writes is among the
// accepted ones, so a cleaned PNG isn't listed as carrying a profile name.
bool isNeutralProfileName(std::string name)
{
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name.empty() || name == "icc profile" || name == "icc";
}

// ---- GIF --------------------------------------------------------------------------------------

std::size_t colourTableSize(int flags) { return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0; }

// Calls each(data, size, index) for the data sub-blocks up to their terminator; false when the
// file ends first.
template <typename Each>
bool forEachSubBlock(Reader& in, Each&& each)
{
    // A sub-block's length is one byte, so 255 bytes hold the largest. The same array serves for
    // each sub-block: a callback that needs the data later must copy it.
    std::array<unsigned char, 255> data{};
    for (int index = 0;; ++index) {
        const int size = in.get();
        if (size < 0) return false;
        if (size == 0) return true;
        if (!in.read(data.data(), static_cast<std::size_t>(size))) return false;
        each(data.data(), static_cast<std::size_t>(size), index);
    }
}

// What readExtension learned of one extension. `size` counts all the data, whereas `start` stops
// at shownBytes, so a large block costs little memory.
struct GIFBlock {
    enum class Kind { comment, xmp, application, loop };
    Kind kind = Kind::comment;
    std::string application;           // its identifier, without the authentication code
    std::vector<unsigned char> start;  // the first bytes of the data, enough to show
    std::size_t size = 0;
    std::optional<std::array<unsigned char, 3>> loop;  // the looping sub-block of an animation
};

constexpr std::size_t shownBytes = 1024;

// Reads an extension's sub-blocks after its label: what it holds, for the comment and
// application extensions.
GIFBlock readExtension(Reader& in, int label)
{
    GIFBlock block;
    bool ended = forEachSubBlock(in, [&](const unsigned char* data, std::size_t size, int index) {
        if (label == 0xFF && index == 0) {
            // The first sub-block of an application extension is an identifier of eight characters
            // plus a three-byte authentication code. "NETSCAPE2.0" is compared whole, while the
            // name kept for display is "NETSCAPE".
            const std::string identifier(reinterpret_cast<const char*>(data), size);
            block.application = identifier.substr(0, std::min<std::size_t>(8, identifier.size()));
            // Removes padding spaces. For a name of nothing but spaces the search gives npos, and
            // npos + 1 is 0, so the name becomes empty.
            block.application.erase(block.application.find_last_not_of(' ') + 1);
            if (identifier == "XMP DataXMP") block.kind = GIFBlock::Kind::xmp;
            else if (identifier == "NETSCAPE2.0" || identifier == "ANIMEXTS1.0") block.kind = GIFBlock::Kind::loop;
            else block.kind = GIFBlock::Kind::application;
            // The identifier belongs neither to the size nor to the shown bytes, which describe
            // the data after it.
            return;
        }
        // The looping sub-block is three bytes long: a 1, then the number of loops as a
        // little-endian 16-bit value. Other sub-blocks of the same extension leave `loop` unset.
        if (block.kind == GIFBlock::Kind::loop && size == 3 && data[0] == 1) block.loop = {data[0], data[1], data[2]};
        block.size += size;
        if (block.start.size() < shownBytes)
            block.start.insert(block.start.end(), data, data + std::min(size, shownBytes - block.start.size()));
    });
    if (!ended) throw damaged("GIF");
    return block;
}

// The comment and application extensions of a GIF read from just after its header and global
// colour table, in order; frames are passed over.
template <typename Each>
void forEachGIFBlock(Reader& in, Each&& each)
{
    for (;;) {
        const int introducer = in.get();
        // The end of the file is accepted here like the trailer 3B, since listing needs no proof
        // that the file is whole; requireWholeGIF gives that.
        if (introducer < 0 || introducer == 0x3B) return;
        if (introducer == 0x2C) {
            // Position, size and flags of a frame, with the flags at index 8. A local colour table
            // may follow, then one byte for the code size, hence the + 1. Flags of 0x87 mean 256
            // colours, or 768 bytes.
            std::array<unsigned char, 9> descriptor{};
            if (!in.read(descriptor.data(), descriptor.size()) || !in.skip(colourTableSize(descriptor[8]) + 1) ||
                !forEachSubBlock(in, [](const unsigned char*, std::size_t, int) {}))
                throw damaged("GIF");
            continue;
        }
        if (introducer != 0x21) throw damaged("GIF");
        const int label = in.get();
        if (label == 0xFE || label == 0xFF) each(readExtension(in, label));
        else if (!forEachSubBlock(in, [](const unsigned char*, std::size_t, int) {})) throw damaged("GIF");
    }
}

// ---- HEIF -------------------------------------------------------------------------------------

struct BoxHeader {
    std::string type;
    std::uint64_t contentSize = 0;  // after the header
};

// The next box's header, when it fits in `remaining` bytes.
std::optional<BoxHeader> readBoxHeader(Reader& in, std::uint64_t remaining)
{
    std::array<unsigned char, 8> header{};
    if (remaining < header.size() || !in.read(header.data(), header.size())) return std::nullopt;
    // The size counts the header itself. A value of 1 says that a 64-bit size follows the type,
    // and 0 that the box reaches to the end of what encloses it.
    std::uint64_t size = bigEndian32(header.data());
    std::uint64_t headerSize = 8;
    if (size == 1) {
        std::array<unsigned char, 8> large{};
        if (remaining < 16 || !in.read(large.data(), large.size())) return std::nullopt;
        size = (std::uint64_t{bigEndian32(large.data())} << 32) | bigEndian32(large.data() + 4);
        headerSize = 16;
    } else if (size == 0) {
        size = remaining;
    }
    // A size below its own header would make the subtraction wrap around, and one beyond
    // `remaining` would leave the enclosing box. A box of size 24 with a plain header has 16 bytes
    // of content.
    if (size < headerSize || size > remaining) return std::nullopt;
    return BoxHeader{std::string(reinterpret_cast<const char*>(header.data() + 4), 4), size - headerSize};
}

// Whether the file's item list holds an XMP packet (a "mime" item of RDF/XML).
bool heifHoldsXMP(Reader& in)
{
    std::uint64_t remaining = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        const auto box = readBoxHeader(in, remaining);
        if (!box) return false;
        if (box->type != "meta") {
            if (!in.skip(box->contentSize)) return false;
            continue;
        }
        // A full box: version and flags, then boxes.
        if (!in.skip(4)) return false;
        // The version and flags just skipped are taken off, but no more than the box holds, so the
        // difference can't wrap around.
        std::uint64_t inMeta = box->contentSize - std::min<std::uint64_t>(4, box->contentSize);
        while (const auto child = readBoxHeader(in, inMeta)) {
            inMeta -= child->contentSize + 8;
            if (child->type != "iinf") {
                if (!in.skip(child->contentSize)) return false;
                continue;
            }
            // At most 1 MiB of the item list is read, and it is searched as raw bytes instead of
            // being parsed entry by entry.
            std::vector<unsigned char> list(
                static_cast<std::size_t>(std::min<std::uint64_t>(child->contentSize, 1 << 20)));
            if (!in.read(list.data(), list.size())) return false;
            const std::string_view bytes(reinterpret_cast<const char*>(list.data()), list.size());
            // The content type of an item of type "mime" is text in its "infe" entry.
            return bytes.find("mime") != std::string_view::npos &&
                   bytes.find("application/rdf+xml") != std::string_view::npos;
        }
        return false;
    }
}

// ---- Storage ----------------------------------------------------------------------------------

std::optional<PageStorage> jpegStorage(Reader& in)
{
    if (in.get() != 0xFF || in.get() != 0xD8) return std::nullopt;
    std::vector<unsigned char> payload;
    for (int marker = nextMarker(in); marker >= 0 && marker != markerEOI && marker != markerSOS;
         marker = nextMarker(in)) {
        if (isStandalone(marker)) continue;
        if (!readSegment(in, payload)) return std::nullopt;
        // A frame header starts with the sample precision, then height and width in two bytes
        // each, then the number of components at index 5. Fewer than six bytes can't tell the
        // storage, and the search goes on.
        if (!isFrameMarker(marker) || payload.size() < 6) continue;
        // These four codes are the lossless JPEG processes, with Huffman or arithmetic coding; the
        // other frame types lose detail.
        const bool lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
        const int components = payload[5];
        // Judged by the number of components alone: one is grey, three are taken as YCbCr and four
        // as CMYK.
        const Photometric photometric = components == 1   ? Photometric::blackIsZero
                                        : components == 3 ? Photometric::ycbcr
                                        : components == 4 ? Photometric::cmyk
                                                          : Photometric::other;
        return PageStorage{payload[0], photometric, lossless ? CompressionClass::lossless : CompressionClass::lossy};
    }
    return std::nullopt;
}

std::optional<PageStorage> pngStorage(Reader& in)
{
    if (!readPNGSignature(in)) return std::nullopt;
    const auto header = readChunkHeader(in);
    std::array<unsigned char, 13> data{};
    // IHDR has to be the first chunk. Its 13 bytes start with width and height in four bytes each,
    // so the bit depth is at 8 and the colour type at 9.
    if (!header || header->type != "IHDR" || header->length < data.size() || !in.read(data.data(), data.size()))
        return std::nullopt;
    const int colourType = data[9];
    // Colour type 3 uses a palette, 0 is grey and 4 grey with alpha; the remaining types, 2 and 6,
    // are RGB without and with alpha.
    const Photometric photometric = colourType == 3                      ? Photometric::palette
                                    : colourType == 0 || colourType == 4 ? Photometric::blackIsZero
                                                                         : Photometric::rgb;
    return PageStorage{data[8], photometric, CompressionClass::lossless};
}

std::optional<PageStorage> gifStorage(Reader& in)
{
    std::array<unsigned char, 13> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    const int flags = header[10];
    // The low three bits hold the palette's depth less one: flags of 0x91 mean a global table of 4
    // colours and 2 bits. Without a global table 8 bits are reported.
    return PageStorage{(flags & 0x80) != 0 ? (flags & 7) + 1 : 8, Photometric::palette, CompressionClass::lossless};
}

std::optional<PageStorage> bmpStorage(Reader& in)
{
    std::array<unsigned char, 30> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    // The bit count sits at 28, behind the 14 bytes of the file header and 14 of the information
    // header. Counts of 1 to 8 mean a palette; others are reported as RGB with 8 bits per sample.
    const int bits = header[28] | (header[29] << 8);
    if (bits >= 1 && bits <= 8) return PageStorage{bits, Photometric::palette, CompressionClass::lossless};
    return PageStorage{8, Photometric::rgb, CompressionClass::lossless};
}

std::optional<PageStorage> webpStorage(Reader& in)
{
    if (!in.skip(12)) return std::nullopt;
    // The first image chunk tells (inside an animation frame, 16 bytes into it).
    for (int chunks = 0; chunks < 64; ++chunks) {
        std::array<unsigned char, 8> header{};
        if (!in.read(header.data(), header.size())) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(header.data()), 4);
        const std::uint32_t size = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t{header[7]} << 24);
        if (type == "VP8 ") return PageStorage{8, Photometric::rgb, CompressionClass::lossy};
        if (type == "VP8L") return PageStorage{8, Photometric::rgb, CompressionClass::lossless};
        if (type == "ANMF") {
            // Only the frame's own header is passed over, not its contents, so the next round
            // reads the chunks inside the frame and finds its image data there.
            if (!in.skip(16)) return std::nullopt;
            continue;
        }
        // RIFF chunks are padded to an even length, and the padding byte is not in the size: a
        // chunk of 5 bytes takes 6.
        if (!in.skip(size + (size & 1u))) return std::nullopt;
    }
    return std::nullopt;
}

// ---- Lengths against the file ------------------------------------------------------------------

// `count` bytes at `offset`, which the caller checked lie within the file.
std::vector<unsigned char> bytesAt(int descriptor, std::uint64_t offset, std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    std::size_t done = 0;
    // pread may return less than was asked for, so it is repeated from where it stopped.
    while (done < count) {
        const ssize_t read = ::pread(descriptor, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) throw std::system_error(errno, std::generic_category());
        // The range was within the file when its size was taken; a read of nothing means that the
        // file has become shorter since.
        if (read == 0) throw damaged("image");
        done += static_cast<std::size_t>(read);
    }
    return bytes;
}

// Whether `length` bytes from `offset` lie within a file of `size` bytes.
bool fits(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    // Written as a difference because a sum could wrap around. With offset 10, a length of 2^64 -
    // 1 and a size of 100, the sum would be 9 and pass, whereas 100 - 10 = 90 rejects the length.
    return offset <= size && length <= size - offset;
}

void requireWholeJPEG(int descriptor, Reader& in, std::uint64_t size)
{
    // containerOf has already seen the two bytes that start the image. What follows its end marker
    // is not examined.
    in.skip(2);
    std::array<unsigned char, 2> length{};
    int marker = nextMarker(in);
    for (;;) {
        if (marker < 0) throw damaged("JPEG");
        if (marker == markerEOI) break;
        if (isStandalone(marker)) {
            marker = nextMarker(in);
            continue;
        }
        if (!in.read(length.data(), 2)) throw damaged("JPEG");
        const std::uint16_t segment = bigEndian16(length.data());
        // Checked before the skip, which is why the result of the skip can be ignored. The Reader
        // stands behind the length field here, so 2 comes off the segment's length.
        if (segment < 2 || !fits(in.position(), segment - 2u, size)) throw damaged("JPEG");
        in.skip(segment - 2u);
        marker = marker == markerSOS ? copyEntropyCoded(in, nullptr) : nextMarker(in);
    }
    // The scan reader takes the end of the file for the end of the image: a whole image has its marker.
    const std::uint64_t end = in.position();
    if (end < 2 || bytesAt(descriptor, end - 2, 2) != std::vector<unsigned char>{0xFF, markerEOI})
        throw damaged("JPEG");
}

void requireWholePNG(Reader& in, std::uint64_t size)
{
    if (!readPNGSignature(in)) throw damaged("PNG");
    for (;;) {
        const auto header = readChunkHeader(in);
        // PNG limits a chunk to 2^31 - 1 bytes. The extra 4 is the CRC, and since this test comes
        // before the one for IEND, the last chunk's CRC must be present too. The CRC values
        // themselves are compared in requireSoundPNG.
        if (!header || header->length > 0x7FFFFFFFu || !fits(in.position(), std::uint64_t{header->length} + 4, size))
            throw damaged("PNG");
        if (header->type == "IEND") return;
        in.skip(std::uint64_t{header->length} + 4);
    }
}

void requireWholeGIF(Reader& in, std::uint64_t size)
{
    std::array<unsigned char, 13> header{};
    // Passes over sub-blocks without copying their data. A length of -1 is the end of the file and
    // 0 the terminator.
    const auto skipSubBlocks = [&] {
        for (int length = in.get(); length != 0; length = in.get())
            if (length < 0 || !fits(in.position(), static_cast<std::uint64_t>(length), size) || !in.skip(length))
                throw damaged("GIF");
    };
    if (!in.read(header.data(), header.size()) || !fits(in.position(), colourTableSize(header[10]), size))
        throw damaged("GIF");
    in.skip(colourTableSize(header[10]));
    for (;;) {
        const int introducer = in.get();
        // A GIF ends with its trailer; one without is cut short.
        if (introducer == 0x3B) return;
        if (introducer == 0x2C) {
            std::array<unsigned char, 9> descriptor{};
            if (!in.read(descriptor.data(), descriptor.size()) ||
                !fits(in.position(), colourTableSize(descriptor[8]) + 1, size))
                throw damaged("GIF");
            in.skip(colourTableSize(descriptor[8]) + 1);
        } else if (introducer != 0x21 || in.get() < 0) {
            throw damaged("GIF");
        }
        // Both kinds of block now stand before their sub-blocks: a frame behind its code size
        // byte, an extension behind its label, which the condition above consumed with get.
        skipSubBlocks();
    }
}

std::uint32_t littleEndian32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}

void requireWholeRIFF(Reader& in, std::uint64_t size)
{
    std::array<unsigned char, 12> header{};
    if (!in.read(header.data(), header.size())) throw damaged("WebP");
    // The RIFF size starts counting at byte 8 and includes the four letters "WEBP", so it is at
    // least 4. A field of 100 means that the container ends at 108.
    const std::uint64_t riffSize = littleEndian32(header.data() + 4);
    if (riffSize < 4 || !fits(8, riffSize, size)) throw damaged("WebP");
    const std::uint64_t end = 8 + riffSize;
    while (in.position() < end) {
        std::array<unsigned char, 8> chunk{};
        // Chunks are measured against the container's end and not the file's, so one that reaches
        // into bytes after the container is damage too.
        if (!fits(in.position(), chunk.size(), end) || !in.read(chunk.data(), chunk.size())) throw damaged("WebP");
        const std::uint64_t length = littleEndian32(chunk.data() + 4);
        if (!fits(in.position(), length, end)) throw damaged("WebP");
        // The last chunk's padding byte may be missing.
        in.skip(std::min(length + (length & 1u), end - in.position()));
    }
}

// The item locations of a HEIF file: every extent stored in the file itself lies within it.
void requireLocationsWithin(const std::vector<unsigned char>& box, std::uint64_t size)
{
    std::size_t at = 0;
    // Reads a big-endian number of 0 to 8 bytes and moves on. A length of zero gives 0, which is
    // how absent fields are read. Running past the box is thrown as damage, so a count of items
    // larger than the box can hold ends the loop early.
    const auto number = [&](unsigned length) {
        if (length > 8 || at + length > box.size()) throw damaged("HEIF");
        std::uint64_t value = 0;
        for (unsigned index = 0; index < length; ++index) value = (value << 8) | box[at++];
        return value;
    };
    const auto version = static_cast<unsigned>(number(4) >> 24);
    // Four sizes of four bits each. 0x4440 means offsets, lengths and base offsets of 4 bytes and
    // no extent index.
    const auto sizes = static_cast<unsigned>(number(2));
    const unsigned offsetSize = sizes >> 12;
    const unsigned lengthSize = (sizes >> 8) & 15;
    const unsigned baseOffsetSize = (sizes >> 4) & 15;
    // The extent index and the construction method exist in versions 1 and 2 alone. In other
    // versions these bits are reserved, and reading them as a size would shift everything after.
    const unsigned indexSize = version == 1 || version == 2 ? sizes & 15 : 0;
    // Item counts and identifiers take 16 bits before version 2 and 32 from then on.
    const std::uint64_t items = number(version < 2 ? 2 : 4);
    for (std::uint64_t item = 0; item < items; ++item) {
        number(version < 2 ? 2 : 4);  // its identifier
        const std::uint64_t construction = version == 1 || version == 2 ? number(2) & 15 : 0;
        number(2);  // data reference
        const std::uint64_t base = number(baseOffsetSize);
        const std::uint64_t extents = number(2);
        for (std::uint64_t extent = 0; extent < extents; ++extent) {
            number(indexSize);
            // Base and offset are each compared with the file size as well as their sum: a huge
            // offset could make the sum wrap around to a small number that seems to fit.
            const std::uint64_t offset = number(offsetSize);
            const std::uint64_t length = number(lengthSize);
            // Construction 0: at an offset into the file itself.
            if (construction == 0 && (base > size || !fits(base + offset, length, size) || offset > size))
                throw damaged("HEIF");
        }
    }
}

// Boxes within `remaining` bytes; those that hold further boxes are walked too.
void requireWholeBoxes(Reader& in, std::uint64_t remaining, int depth, std::uint64_t size)
{
    // Boxes that consist of further boxes. `remaining` is what is left of the enclosing box, while
    // `size` stays that of the whole file, because item locations are counted from the file's
    // start.
    static constexpr std::array<std::string_view, 9> containers{"meta", "iprp", "ipco", "dinf", "moov",
                                                                "trak", "mdia", "minf", "stbl"};
    while (remaining > 0) {
        const std::uint64_t start = in.position();
        const auto box = readBoxHeader(in, remaining);
        if (!box) throw damaged("HEIF");
        // 8 or 16 bytes, depending on whether the box had a 64-bit size; measured from the Reader
        // because readBoxHeader returns just the content's size.
        const std::uint64_t headerSize = in.position() - start;
        // The depth limit bounds the recursion. A container nested deeper is skipped like a box of
        // data, with its length still checked.
        if (depth < 8 && std::ranges::find(containers, box->type) != containers.end()) {
            const std::uint64_t full = box->type == "meta" ? 4 : 0;  // a full box: version and flags
            if (box->contentSize < full || !in.skip(full)) throw damaged("HEIF");
            // The inner boxes must fill the content exactly. A rest too short for a box header
            // makes the inner call throw, so on return the Reader stands at the end of this box.
            requireWholeBoxes(in, box->contentSize - full, depth + 1, size);
        } else if (box->type == "iloc" && box->contentSize <= largestReadChunk) {
            // Item locations are read whole and checked one by one. A table larger than
            // largestReadChunk goes to the next branch and has just its own length checked.
            std::vector<unsigned char> locations(static_cast<std::size_t>(box->contentSize));
            if (!in.read(locations.data(), locations.size())) throw damaged("HEIF");
            requireLocationsWithin(locations, size);
        } else if (!in.skip(box->contentSize)) {
            throw damaged("HEIF");
        }
        remaining -= headerSize + box->contentSize;
    }
}

// A classic TIFF's directories (the page chain, sub-images, EXIF, GPS and interoperability
// directories): every directory, every tag's values and every strip or tile within the file.
void requireWholeTIFF(int descriptor, std::uint64_t size)
{
    const auto head = bytesAt(descriptor, 0, std::min<std::uint64_t>(size, 8));
    if (head.size() < 8) throw damaged("TIFF");
    const bool little = head[0] == 'I';
    if ((little ? head[2] : head[3]) != 42) return;  // BigTIFF: its library checks its own lengths
    const auto u16 = [&](const unsigned char* at) {
        return little ? static_cast<std::uint32_t>(at[0] | (at[1] << 8)) : std::uint32_t{bigEndian16(at)};
    };
    const auto u32 = [&](const unsigned char* at) { return little ? littleEndian32(at) : bigEndian32(at); };
    // Bytes per value, by the TIFF field type: 3 is SHORT with 2 bytes, 4 LONG with 4, 5 RATIONAL
    // with 8, 13 a directory offset with 4. A zero marks a number without a known size, which is
    // refused below.
    static constexpr std::array<std::uint64_t, 19> typeSizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    constexpr std::size_t mostDirectories = 1 << 16;
    // Directories still to be visited, used as a stack. It starts with the first page's;
    // sub-directories and the next page are added as they are found, so the order of visits is not
    // that of the pages.
    std::vector<std::uint64_t> pending{u32(head.data() + 4)};
    std::vector<std::uint64_t> seen;
    while (!pending.empty()) {
        const std::uint64_t directory = pending.back();
        pending.pop_back();
        if (directory == 0) continue;
        // A chain that comes back to a directory never ends.
        if (std::ranges::find(seen, directory) != seen.end() || seen.size() >= mostDirectories) throw damaged("TIFF");
        seen.push_back(directory);
        if (!fits(directory, 2, size)) throw damaged("TIFF");
        const std::uint32_t entries = u16(bytesAt(descriptor, directory, 2).data());
        // A directory is a two-byte count, 12 bytes per entry and the four-byte offset of the next
        // one. With 10 entries at offset 8 it takes 126 bytes and ends at 134.
        if (!fits(directory + 2, 12u * std::uint64_t{entries} + 4, size)) throw damaged("TIFF");
        const auto table = bytesAt(descriptor, directory + 2, 12u * std::size_t{entries} + 4);
        // Strips or tiles: their offsets and byte counts, paired.
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint64_t> counts;
        for (std::uint32_t index = 0; index < entries; ++index) {
            const unsigned char* entry = table.data() + 12 * std::size_t{index};
            const std::uint32_t tag = u16(entry);
            const std::uint32_t type = u16(entry + 2);
            const std::uint64_t count = u32(entry + 4);
            // A type no TIFF defines leaves the value's length unknown; the library passes over it
            // with a warning, and the picture may come out otherwise.
            if (type >= typeSizes.size() || typeSizes[type] == 0) throw damaged("TIFF");
            // Computed in 64 bits: a 32-bit count times at most 8 can't overflow.
            const std::uint64_t length = count * typeSizes[type];
            // Values of up to four bytes stand in the entry's last field itself, longer ones at
            // the offset given there. Two SHORTs are stored in place, three need 6 bytes and go
            // elsewhere.
            const std::uint64_t valueAt = length <= 4 ? directory + 2 + 12u * index + 8 : u32(entry + 8);
            if (!fits(valueAt, length, size)) throw damaged("TIFF");
            // Strip offsets and tile offsets, then the tags that point to other directories:
            // sub-images, EXIF, GPS and interoperability.
            const bool offsetTag =
                tag == 273 || tag == 324 || tag == 330 || tag == 34665 || tag == 34853 || tag == 40965;
            const bool countTag = tag == 279 || tag == 325;
            // Tables past this are left to the TIFF library's own allocation limit.
            constexpr std::uint64_t largestTable = 16 << 20;
            // Just the tables needed for the walk are read, and only as SHORT, LONG or directory
            // offsets. For all other tags it is enough that their values lie within the file.
            if ((!offsetTag && !countTag) || (type != 3 && type != 4 && type != 13) || length > largestTable) continue;
            const auto values = bytesAt(descriptor, valueAt, static_cast<std::size_t>(length));
            std::vector<std::uint64_t> numbers;
            for (std::uint64_t at = 0; at < length; at += typeSizes[type])
                numbers.push_back(type == 3 ? u16(values.data() + at) : u32(values.data() + at));
            if (tag == 273 || tag == 324) offsets = std::move(numbers);
            else if (countTag) counts = std::move(numbers);
            else pending.insert(pending.end(), numbers.begin(), numbers.end());  // further directories
        }
        // Waits until the whole table was read, because offsets and byte counts are separate
        // entries. When their numbers differ, the pairs that exist are compared.
        for (std::size_t index = 0; index < std::min(offsets.size(), counts.size()); ++index)
            if (!fits(offsets[index], counts[index], size)) throw damaged("TIFF");
        // The last four bytes of the table: the next page's directory, or 0 at the end of the
        // chain.
        pending.push_back(u32(table.data() + 12u * std::size_t{entries}));
    }
}

void requireSoundPNG(Reader& in)
{
    if (!readPNGSignature(in)) throw damaged("PNG");
    for (;;) {
        const auto header = readChunkHeader(in);
        if (!header) throw damaged("PNG");
        // The CRC starts with the chunk type and goes on over the data below, piece by piece, so a
        // large image chunk is never held in memory as a whole.
        auto crc = ::crc32(0, reinterpret_cast<const unsigned char*>(header->type.data()), 4);
        std::array<unsigned char, 4> stored{};
        if (!in.copy(header->length, [&](const unsigned char* bytes,
                                         std::size_t size) { crc = ::crc32(crc, bytes, static_cast<uInt>(size)); }) ||
            !in.read(stored.data(), stored.size()) || bigEndian32(stored.data()) != static_cast<std::uint32_t>(crc))
            throw damaged("PNG");
        // Comes after the comparison, so the CRC of the last chunk is checked as well.
        if (header->type == "IEND") return;
    }
}

// Follows a frame's codes as the decoder would, without making its pixels: a code the decoder
// does not have yet, or fewer pixels than the frame holds, is damage.
void requireSoundFrame(Reader& in, std::uint64_t pixels)
{
    // The code size byte, which requireSoundGIF leaves for this function to read. It is the number
    // of bits per pixel value, 2 to 8.
    const int minimum = in.get();
    if (minimum < 2 || minimum > 8) throw damaged("GIF");
    // Codes below `clear` are single pixel values. `clear` empties the table, the next code ends
    // the frame, and the first free one comes after that: with 8 bits these are 256, 257 and 258.
    const unsigned clear = 1u << minimum;
    const unsigned end = clear + 1;
    constexpr unsigned tableSize = 4096;
    // How many pixels each code stands for. Their number is all the check needs, so the strings
    // themselves are not built.
    std::vector<std::uint32_t> lengths(tableSize, 1);
    unsigned codeSize = minimum + 1;
    unsigned next = clear + 2;
    // -1 means that no code was read since the table was emptied; the next code then has nothing
    // to extend.
    int previous = -1;
    std::uint64_t made = 0;
    // Codes are packed from the lowest bit up. Fewer than 12 bits are left over when the next byte
    // is added, so 32 bits suffice.
    std::uint32_t bits = 0;
    unsigned bitCount = 0;
    bool ended = false;
    const bool whole = forEachSubBlock(in, [&](const unsigned char* data, std::size_t size, int) {
        // Once the end code was seen, further bytes are ignored, but the sub-blocks are still read
        // to their terminator so that the Reader stands at the next block.
        for (std::size_t index = 0; index < size && !ended; ++index) {
            bits |= std::uint32_t{data[index]} << bitCount;
            bitCount += 8;
            while (!ended && bitCount >= codeSize) {
                const unsigned code = bits & ((1u << codeSize) - 1);
                bits >>= codeSize;
                bitCount -= codeSize;
                // Emptying the table also returns to the shortest codes. The entries of `lengths`
                // need no reset: those from `next` on are overwritten before a code may refer to
                // them.
                if (code == clear) {
                    codeSize = minimum + 1;
                    next = clear + 2;
                    previous = -1;
                    continue;
                }
                if (code == end) {
                    ended = true;
                    break;
                }
                std::uint32_t length = 1;
                if (previous < 0) {
                    // The first code after clearing must be a single pixel value, as the table
                    // holds nothing else yet.
                    if (code > clear) throw damaged("GIF");
                } else if (code < next) {
                    length = lengths[code];
                } else if (code == next && next < tableSize) {
                    // The code that is just being defined: it stands for the previous string plus
                    // that string's own first pixel, one pixel longer than the previous.
                    length = lengths[static_cast<std::size_t>(previous)] + 1;
                } else {
                    throw damaged("GIF");
                }
                if (previous >= 0 && next < tableSize) {
                    // Each code after the first adds an entry: the previous string and one more
                    // pixel. Codes grow by a bit as soon as the next free one no longer fits. With
                    // 2 bits per pixel, codes have 3 bits at first and `next` starts at 6; when it
                    // reaches 8, they have 4. At 12 bits and 4096 entries the table stays as it is
                    // until it is cleared.
                    lengths[next] = lengths[static_cast<std::size_t>(previous)] + 1;
                    if (++next == (1u << codeSize) && codeSize < 12) ++codeSize;
                }
                made += length;
                previous = static_cast<int>(code);
            }
        }
    });
    // More pixels than the frame needs are accepted, and so is a missing end code, provided that
    // the sub-blocks are complete and the pixels suffice.
    if (!whole || made < pixels) throw damaged("GIF");
}

void requireSoundGIF(Reader& in)
{
    std::array<unsigned char, 13> header{};
    if (!in.read(header.data(), header.size()) || !in.skip(colourTableSize(header[10]))) throw damaged("GIF");
    for (;;) {
        const int introducer = in.get();
        if (introducer == 0x3B) return;
        if (introducer == 0x2C) {
            std::array<unsigned char, 9> descriptor{};
            // Skips the local colour table alone. The code size byte after it belongs to
            // requireSoundFrame, unlike in the walkers that skip both.
            if (!in.read(descriptor.data(), descriptor.size()) || !in.skip(colourTableSize(descriptor[8])))
                throw damaged("GIF");
            // Width and height are little-endian, at 4 and 6 of the descriptor; their product is
            // the number of pixels the codes have to yield.
            const std::uint64_t width = descriptor[4] | (descriptor[5] << 8);
            const std::uint64_t height = descriptor[6] | (descriptor[7] << 8);
            requireSoundFrame(in, width * height);
            continue;
        }
        if (introducer != 0x21 || in.get() < 0 || !forEachSubBlock(in, [](const unsigned char*, std::size_t, int) {}))
            throw damaged("GIF");
    }
}

bool heifHasMeta(int descriptor)
{
    // A Reader of its own, since the one that walked the boxes has already reached the end of the
    // file.
    Reader in(descriptor);
    for (std::uint64_t remaining = std::numeric_limits<std::uint64_t>::max();;) {
        const auto box = readBoxHeader(in, remaining);
        if (!box) return false;
        if (box->type == "meta") return true;
        if (!in.skip(box->contentSize)) return false;
    }
}

// The containers of one file as the inspector lists them: a long text is cut to what can be
// shown, and of a key repeated many times (thousands of comment segments) the first few are
// kept and the rest counted, so the list never grows with the file.
class CarriedList {
public:
    void add(Carried carried)
    {
        // A key seen for the first time starts at 0. The count goes on past the limit, so take can
        // say how many were left out: of 10 comments, 7 are listed and "<3 more>" follows.
        auto& count = counts_[carried.key];
        if (++count > shownPerKey) return;
        if (carried.value.size() > shownBytes) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character. The cut moves back until it
            // stands at the start of one, so no character is split.
            std::size_t cut = shownBytes;
            while (cut > 0 && (static_cast<unsigned char>(carried.value[cut]) & 0xC0) == 0x80) --cut;
            carried.value.resize(cut);
            carried.value += "…";
        }
        list_.push_back(std::move(carried));
    }

    std::vector<Carried> take()
    {
        // The counts of left-out values come after all listed ones, in the order of their keys.
        // The list is moved out, so this is called once, at the end.
        for (const auto& [key, count] : counts_)
            if (count > shownPerKey) list_.push_back({key, "<" + std::to_string(count - shownPerKey) + " more>"});
        return std::move(list_);
    }

private:
    static constexpr std::size_t shownPerKey = 7;
    std::vector<Carried> list_;
    std::map<std::string, std::size_t> counts_;
};

}  // namespace

Container containerOf(int descriptor)
{
    std::array<unsigned char, 12> head{};
    Reader in(descriptor);
    // A file cut short after its signature is still told by it (and then found cut short).
    std::size_t length = 0;
    for (int byte = in.get(); byte >= 0 && length < head.size(); byte = length < head.size() ? in.get() : -1)
        head[length++] = static_cast<unsigned char>(byte);
    // Compares within the bytes actually read, so a very short file can't match against the zeros
    // the array was filled with.
    const auto is = [&](std::size_t offset, std::string_view magic) {
        return offset + magic.size() <= length && std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
    };
    if (length >= 2 && head[0] == 0xFF && head[1] == 0xD8) return Container::jpeg;
    if (length >= pngSignature.size() && std::equal(pngSignature.begin(), pngSignature.end(), head.begin()))
        return Container::png;
    if (is(0, "II*\0") || is(0, "MM\0*") || is(0, "II+\0") || is(0, "MM\0+")) return Container::tiff;
    if (is(0, "GIF8")) return Container::gif;
    if (is(0, "BM")) return Container::bmp;
    if (is(0, "RIFF") && is(8, "WEBP")) return Container::webp;
    // The first box starts with its four-byte size, which puts its type at 4. The brand after it
    // is not looked at, so other files that open with such a box are taken as heif too.
    if (is(4, "ftyp")) return Container::heif;
    return Container::unknown;
}

// Returns quietly when the walk finds nothing wrong and throws otherwise. It compares lengths and
// looks for the end of the file's structure; whether the coded data itself makes sense is left to
// requireSoundCoding.
void requireWhole(int descriptor)
{
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throw std::system_error(errno, std::generic_category());
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0));
    Reader in(descriptor);
    switch (containerOf(descriptor)) {
    case Container::jpeg: return requireWholeJPEG(descriptor, in, size);
    case Container::png: return requireWholePNG(in, size);
    case Container::gif: return requireWholeGIF(in, size);
    case Container::webp: return requireWholeRIFF(in, size);
    case Container::heif: {
        requireWholeBoxes(in, size, 0, size);
        // Its items are described in a meta box; a file without one was cut before it.
        if (!heifHasMeta(descriptor)) throw damaged("HEIF");
        return;
    }
    case Container::tiff: return requireWholeTIFF(descriptor, size);
    // No lengths are checked for these two: the call returns without a finding.
    case Container::bmp:
    case Container::unknown: return;
    }
}

// Reads the file's data through to the end, which costs more than requireWhole. PNG has its CRCs
// and GIF its codes compared; other containers return without a check.
void requireSoundCoding(int descriptor)
{
    Reader in(descriptor);
    switch (containerOf(descriptor)) {
    case Container::png: return requireSoundPNG(in);
    case Container::gif: return requireSoundGIF(in);
    default: return;
    }
}

std::optional<std::vector<PageStorage>> storageOf(int descriptor)
{
    Reader in(descriptor);
    std::optional<PageStorage> storage;
    switch (containerOf(descriptor)) {
    case Container::jpeg: storage = jpegStorage(in); break;
    case Container::png: storage = pngStorage(in); break;
    case Container::gif: storage = gifStorage(in); break;
    case Container::bmp: storage = bmpStorage(in); break;
    case Container::webp: storage = webpStorage(in); break;
    // HEIF isn't looked into: a fixed answer stands for every such file. Its real bit depth has to
    // come from elsewhere.
    case Container::heif: storage = PageStorage{8, Photometric::ycbcr, CompressionClass::lossy}; break;
    // The one container that describes its pages separately; the others give a single element for
    // the whole file.
    case Container::tiff: return TIFFPages::storageOf(descriptor);
    case Container::unknown: break;
    }
    if (!storage) return std::nullopt;
    return std::vector<PageStorage>{*storage};
}

// Not symmetric: from lossy to lossless passes, as the samples shown are kept, while from lossless
// to lossy does not. Bit depth and photometric interpretation must match in either case.
bool keeps(const PageStorage& before, const PageStorage& after)
{
    return before.bitsPerSample == after.bitsPerSample && before.photometric == after.photometric &&
           (before.compression == after.compression ||
            (before.compression == CompressionClass::lossy && after.compression == CompressionClass::lossless));
}

std::vector<Carried> carriedBy(const RegularFile& file)
{
    CarriedList carried;
    Reader in(file.descriptor());
    std::vector<unsigned char> payload;
    try {
        switch (containerOf(file.descriptor())) {
        case Container::jpeg: {
            in.skip(2);
            // Extended XMP is split over many segments. Their sizes are added up and listed as one
            // entry after the loop.
            std::size_t extendedXMP = 0;
            bool mpf = false;
            // Up to the first scan: what follows is pixel data and the further images the MPF
            // segment announces.
            int marker = nextMarker(in);
            for (; marker >= 0 && marker != markerEOI && marker != markerSOS; marker = nextMarker(in)) {
                if (isStandalone(marker)) continue;
                if (!readSegment(in, payload)) break;
                const SegmentUse use = useOf(marker, payload);
                // Neither what cleaning keeps nor the EXIF segment is listed here.
                if (use == SegmentUse::keep || use == SegmentUse::exif) continue;
                if (use == SegmentUse::jfif) {
                    // The fixed part of a JFIF segment has 14 bytes, the last two being the
                    // thumbnail's width and height. If either is 0 there is no thumbnail.
                    if (payload.size() >= 14 && payload[12] != 0 && payload[13] != 0)
                        carried.add({"JFIFThumbnail", byteCount(payload.size() - 14)});
                } else if (marker == markerCOM) {
                    carried.add({"Comment", textOf(payload.data(), payload.size())});
                } else if (startsWith(payload, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29))) {
                    carried.add({"XMP", byteCount(payload.size() - 29)});
                } else if (startsWith(payload, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35))) {
                    extendedXMP += payload.size() - 35;
                } else if (startsWith(payload, "Photoshop 3.0")) {
                    if (holdsMoreThanIPTC(payload)) carried.add({"PhotoshopResources", byteCount(payload.size())});
                } else if (marker == 0xE2 && startsWith(payload, std::string_view("MPF\0", 4))) {
                    carried.add({"FurtherImages", "MPF"});
                    mpf = true;
                } else {
                    carried.add({"APP" + std::to_string(marker - 0xE0), byteCount(payload.size())});
                }
            }
            if (extendedXMP > 0) carried.add({"ExtendedXMP", byteCount(extendedXMP)});
            // Whatever follows the first image's end, unless the MPF segment announced it.
            if (const auto trailing = bytesAfterImage(in, marker, file.status().st_size); trailing && !mpf)
                carried.add({"TrailingData", trailing->second ? "JPEG image, " + byteCount(trailing->first)
                                                              : byteCount(trailing->first)});
            break;
        }
        case Container::png: {
            if (!readPNGSignature(in)) break;
            while (const auto header = readChunkHeader(in)) {
                if (header->type == "IEND") break;
                // The profile itself is no metadata for this list, but its name can be telling, so
                // a name that isn't neutral is shown.
                if (header->type == "iCCP" && header->length <= largestReadChunk) {
                    payload.resize(header->length);
                    if (!in.read(payload.data(), payload.size()) || !in.skip(4)) break;
                    const std::string name = textOf(payload.data(), payload.size());
                    if (!isNeutralProfileName(name)) carried.add({"PNG.ProfileName", name});
                    continue;
                }
                if (isPictureChunk(header->type) || header->type == "eXIf" || header->length > largestReadChunk) {
                    // A metadata chunk too large to read is still listed, with its type and size
                    // from the header alone.
                    if (!isPictureChunk(header->type) && header->type != "eXIf")
                        carried.add({"PNG." + header->type, byteCount(header->length)});
                    if (!in.skip(std::uint64_t{header->length} + 4)) break;
                    continue;
                }
                payload.resize(header->length);
                if (!in.read(payload.data(), payload.size()) || !in.skip(4)) break;
                // Text chunks start with a keyword that ends with a NUL. For other types the value
                // means nothing and goes unused. Without a NUL, textStart lies one past the end of
                // the data, which the branches below test for before they read.
                const auto keywordEnd = std::find(payload.begin(), payload.end(), '\0');
                const std::string keyword(payload.begin(), keywordEnd);
                const std::size_t textStart = static_cast<std::size_t>(keywordEnd - payload.begin()) + 1;
                // Profiles the metadata library reads into the EXIF and IPTC groups are shown there.
                if (keyword == "Raw profile type exif" || keyword == "Raw profile type APP1" ||
                    keyword == "Raw profile type iptc")
                    continue;
                if (keyword == "Raw profile type xmp" || keyword == "XML:com.adobe.xmp") {
                    carried.add({"XMP", byteCount(payload.size())});
                } else if (header->type == "tEXt") {
                    carried.add({"PNG." + keyword, textStart < payload.size()
                                                       ? textOf(payload.data() + textStart, payload.size() - textStart)
                                                       : std::string()});
                } else if (header->type == "iTXt" && textStart + 2 <= payload.size() && payload[textStart] == 0) {
                    // Uncompressed: the language and the translated keyword end with NULs.
                    std::size_t text = textStart + 2;
                    // Steps over two NUL-terminated fields. For "en", NUL, "Titel", NUL, "Text" it
                    // moves by 3 and then by 6 bytes and stands at the start of "Text".
                    for (int field = 0; field < 2 && text < payload.size(); ++field)
                        while (text < payload.size() && payload[text++] != 0) {}
                    carried.add({"PNG." + keyword, text <= payload.size()
                                                       ? textOf(payload.data() + text, payload.size() - text)
                                                       : std::string()});
                } else if (header->type == "zTXt" && textStart + 1 < payload.size()) {
                    // One byte for the compression method stands between the keyword's NUL and the
                    // compressed text.
                    carried.add(
                        {"PNG." + keyword, inflated(payload.data() + textStart + 1, payload.size() - textStart - 1)});
                } else if (header->type == "zTXt" || header->type == "iTXt") {
                    carried.add({"PNG." + keyword, "<compressed text, " + std::to_string(payload.size()) + " bytes>"});
                } else if (header->type == "tIME") {
                    carried.add({"PNG.ModifyTime", byteCount(payload.size())});
                } else {
                    carried.add({"PNG." + header->type, byteCount(payload.size())});
                }
            }
            break;
        }
        case Container::heif: {
            if (heifHoldsXMP(in)) carried.add({"XMP", "<packet>"});
            break;
        }
        case Container::gif: {
            std::array<unsigned char, 13> header{};
            if (!in.read(header.data(), header.size()) || !in.skip(colourTableSize(header[10]))) break;
            // Looping blocks are passed over without an entry: cleaning keeps them, so they are
            // not something a file would lose.
            forEachGIFBlock(in, [&](const GIFBlock& block) {
                if (block.kind == GIFBlock::Kind::comment)
                    carried.add({"Comment", textOf(block.start.data(), block.start.size())});
                else if (block.kind == GIFBlock::Kind::xmp) carried.add({"XMP", byteCount(block.size)});
                else if (block.kind == GIFBlock::Kind::application)
                    carried.add({"GIF.Application." + block.application, byteCount(block.size)});
            });
            break;
        }
        default: break;
        }
    } catch (const std::exception&) {
        // What was read so far is listed.
    }
    return carried.take();
}

// Gives the byte ranges which, joined, form the JPEG with its metadata segments cut off at
// `budget` bytes. The result is empty when nothing has to be left out, and also when the file
// can't be followed, so an empty list means no selection rather than an empty image.
std::vector<Range> jpegWithinBudget(int descriptor, std::uint64_t budget)
{
    Reader in(descriptor);
    if (in.get() != 0xFF || in.get() != 0xD8) return {};
    std::vector<Range> ranges{{0, 2}};
    const auto keep = [&](std::uint64_t offset, std::uint64_t length) {
        // Ranges that touch are merged, so a file with one dropped segment yields two ranges and
        // not one per segment.
        if (ranges.back().offset + ranges.back().length == offset) ranges.back().length += length;
        else ranges.push_back({offset, length});
    };
    std::uint64_t metadata = 0;
    std::array<unsigned char, 2> length{};
    for (int marker = nextMarker(in); marker >= 0 && marker != markerEOI; marker = nextMarker(in)) {
        // The marker's FF stands two bytes before the Reader; padding FF bytes ahead of it are
        // left out of the range.
        const std::uint64_t start = in.position() - 2;
        if (marker == markerSOS) {
            struct stat status {};
            if (::fstat(descriptor, &status) != 0) return {};
            // From the first scan on, everything to the end of the file is kept in one range,
            // later scans and trailing data included.
            keep(start, static_cast<std::uint64_t>(status.st_size) - start);
            break;
        }
        if (isStandalone(marker)) {
            keep(start, 2);
            continue;
        }
        if (!in.read(length.data(), 2)) return {};
        const std::uint16_t size = bigEndian16(length.data());
        if (size < 2 || !in.skip(size - 2u)) return {};
        const bool isMetadata = isApplicationMarker(marker) || marker == markerCOM;
        // The sum also grows for dropped segments, so after the first one over the budget every
        // later metadata segment goes too. With a budget of 100000 and sizes of 60000, 50000 and
        // 200, the first stays and the other two are dropped.
        if (isMetadata) metadata += size;
        if (!isMetadata || metadata <= budget) keep(start, 2u + size);
    }
    return metadata > budget ? ranges : std::vector<Range>{};
}

void copyJPEGWithoutMetadata(const RegularFile& source, StagedFile& output)
{
    // The temporary sink lives until this call has returned, which covers the whole life of the
    // Writer that refers to it.
    copyJPEGWithoutMetadata(source, sinkInto(output));
}

void copyJPEGWithoutMetadata(const RegularFile& source, const Sink& sink)
{
    Reader in(source.descriptor());
    Writer out(sink);
    if (in.get() != 0xFF || in.get() != 0xD8) throw damaged("JPEG");
    out.write({0xFF, 0xD8});
    int orientation = 1;
    bool exifSeen = false;
    // True while nothing but application segments and comments has come. The orientation can be
    // written once this run ends: the EXIF in it has been read by then, and a JFIF segment, which
    // belongs first, is already in the output.
    bool beforeFrame = true;
    // The colour profile's pieces by their sequence number, written again without its texts.
    std::map<int, std::vector<unsigned char>> profilePieces;
    std::vector<unsigned char> payload;
    int marker = nextMarker(in);
    for (;;) {
        if (marker < 0) throw damaged("JPEG");
        // The first image ends here; further images (MPF) and trailing data stay behind.
        if (marker == markerEOI) break;
        if (beforeFrame && !isApplicationMarker(marker) && marker != markerCOM) {
            // The pixels are not turned: the orientation stays so the picture shows as before.
            beforeFrame = false;
            // Orientation 1 is what a decoder assumes without EXIF, so no segment is needed for
            // it. Otherwise the payload is the six-byte EXIF identifier and the 26-byte block, 32
            // bytes in all.
            if (orientation != 1) {
                std::vector<unsigned char> exif{'E', 'x', 'i', 'f', 0, 0};
                const auto block = orientationOnly(orientation);
                exif.insert(exif.end(), block.begin(), block.end());
                writeSegment(out, 0xE1, exif);
            }
        }
        // The pieces can be joined only after the last of them, and the profile has to precede the
        // image data, so it is written just before the frame or scan. Clearing the map keeps it
        // from being written again at the next one.
        if (!profilePieces.empty() && (isFrameMarker(marker) || marker == markerSOS)) {
            writeProfileSegments(out, profilePieces);
            profilePieces.clear();
        }
        if (isStandalone(marker)) {
            out.write({0xFF, static_cast<unsigned char>(marker)});
            marker = nextMarker(in);
            continue;
        }
        if (!readSegment(in, payload)) throw damaged("JPEG");
        switch (useOf(marker, payload)) {
        case SegmentUse::keep:
            if (isProfileSegment(marker, payload)) {
                // Byte 12 is the piece's sequence number, byte 13 the count, and the profile's
                // data starts at 14. A repeated number replaces the earlier piece. Nothing is
                // written here; the pieces wait in the map.
                profilePieces[payload.size() > 12 ? payload[12] : 0].assign(
                    payload.begin() + std::min<std::size_t>(14, payload.size()), payload.end());
                break;
            }
            writeSegment(out, marker, payload);
            break;
        case SegmentUse::jfif:
            // Without its thumbnail.
            if (payload.size() >= 14) {
                // The thumbnail's pixels follow the fixed 14 bytes. Its width and height must
                // become 0 along with the cut, or readers would expect pixels that are gone.
                payload.resize(14);
                payload[12] = payload[13] = 0;
            }
            writeSegment(out, marker, payload);
            break;
        case SegmentUse::exif:
            // Decoders read the first EXIF segment.
            if (!exifSeen) orientation = orientationIn(payload.data() + 6, payload.size() - 6);
            exifSeen = true;
            break;
        case SegmentUse::remove: break;
        }
        // After a scan's header its coded data must go through copyEntropyCoded; nextMarker would
        // drop it.
        marker = marker == markerSOS ? copyEntropyCoded(in, &out) : nextMarker(in);
    }
    // The loop leaves on the end marker without writing it, so it is added here.
    out.write({0xFF, markerEOI});
    out.flush();
}

void copyPNGWithoutMetadata(const RegularFile& source, StagedFile& output)
{
    Reader in(source.descriptor());
    // A named local, because the Writer keeps a reference to it until the final flush.
    const Sink sink = sinkInto(output);
    Writer out(sink);
    if (!readPNGSignature(in)) throw damaged("PNG");
    out.write(pngSignature.data(), pngSignature.size());
    std::vector<unsigned char> data;
    for (;;) {
        const auto header = readChunkHeader(in);
        if (!header) throw damaged("PNG");
        // A larger EXIF chunk is not read: it goes on to the test for picture chunks below and is
        // dropped whole.
        if (header->type == "eXIf" && header->length <= largestReadChunk) {
            // The orientation alone stays, in a chunk of its own where the EXIF was.
            data.resize(header->length);
            if (!in.read(data.data(), data.size()) || !in.skip(4)) throw damaged("PNG");
            if (const int orientation = orientationIn(data.data(), data.size()); orientation != 1)
                writeChunk(out, "eXIf", orientationOnly(orientation));
            continue;
        }
        if (header->type == "iCCP") {
            // Limits the compressed size before memory is reserved for it. The inflated size has
            // the same limit, applied in profileChunkWithoutTexts.
            if (header->length > largestProfile)
                throw CannotClean(CleanRefusal::profileTooLarge, "colour profile too large to clean");
            data.resize(header->length);
            if (!in.read(data.data(), data.size()) || !in.skip(4)) throw damaged("PNG");
            writeChunk(out, "iCCP", profileChunkWithoutTexts(data));
            continue;
        }
        if (!isPictureChunk(header->type)) {
            if (!in.skip(std::uint64_t{header->length} + 4)) throw damaged("PNG");
            continue;
        }
        // The header was already taken apart, so its eight bytes are put together again: the
        // length with its highest byte first, 13 as 0, 0, 0, 13, then the type.
        std::array<unsigned char, 8> raw{};
        for (int index = 0; index < 4; ++index)
            raw[index] = static_cast<unsigned char>(header->length >> (24 - 8 * index));
        std::memcpy(raw.data() + 4, header->type.data(), 4);
        out.write(raw.data(), raw.size());
        // The data and its CRC as they are, a piece at a time.
        if (!in.copy(std::uint64_t{header->length} + 4,
                     [&](const unsigned char* bytes, std::size_t size) { out.write(bytes, size); }))
            throw damaged("PNG");
        // Bytes after the IEND chunk are left behind.
        if (header->type == "IEND") break;
    }
    out.flush();
}

void copyGIFWithoutMetadata(const RegularFile& source, StagedFile& output)
{
    Reader in(source.descriptor());
    const Sink sink = sinkInto(output);
    Writer out(sink);
    const auto copy = [&](std::uint64_t count) {
        if (!in.copy(count, [&](const unsigned char* bytes, std::size_t size) { out.write(bytes, size); }))
            throw damaged("GIF");
    };
    // forEachSubBlock passes on the data alone, so the length byte before each sub-block and the
    // zero after the last are written again here.
    const auto copySubBlocks = [&] {
        if (!forEachSubBlock(in, [&](const unsigned char* data, std::size_t size, int) {
                out.write({static_cast<unsigned char>(size)});
                out.write(data, size);
            }))
            throw damaged("GIF");
        out.write({0});
    };
    std::array<unsigned char, 13> header{};
    if (!in.read(header.data(), header.size()) || std::memcmp(header.data(), "GIF8", 4) != 0) throw damaged("GIF");
    out.write(header.data(), header.size());
    copy(colourTableSize(header[10]));
    for (;;) {
        const int introducer = in.get();
        // A file cut short is no whole copy of anything: it is refused, never completed.
        if (introducer < 0) throw damaged("GIF");
        // The trailer is written once after the loop, and whatever follows it in the source is
        // left behind.
        if (introducer == 0x3B) break;
        if (introducer == 0x2C) {
            std::array<unsigned char, 9> descriptor{};
            if (!in.read(descriptor.data(), descriptor.size())) throw damaged("GIF");
            out.write({0x2C});
            out.write(descriptor.data(), descriptor.size());
            copy(colourTableSize(descriptor[8]) + 1);  // the local colour table and the code size
            copySubBlocks();
            continue;
        }
        if (introducer != 0x21) throw damaged("GIF");
        const int label = in.get();
        if (label < 0) throw damaged("GIF");
        if (label == 0xFE || label == 0xFF) {
            // Comments and application data go; an animation keeps how often it loops.
            const GIFBlock block = readExtension(in, label);
            // A looping extension without a valid loop count is dropped like other application
            // data. One that is kept is written under the NETSCAPE2.0 identifier, whichever of the
            // two known names it had.
            if (block.kind == GIFBlock::Kind::loop && block.loop) {
                // The 11 is the length of the identifier, the 3 that of the sub-block with the
                // loop count, which the next write supplies. The zero after it ends the extension.
                out.write({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3});
                out.write(block.loop->data(), block.loop->size());
                out.write({0});
            }
            continue;
        }
        // Graphic control (delays, transparency) and plain text are part of the frames; any other
        // label is none a GIF defines, and whatever it holds goes like a comment.
        if (label != 0xF9 && label != 0x01) {
            if (!forEachSubBlock(in, [](const unsigned char*, std::size_t, int) {})) throw damaged("GIF");
            continue;
        }
        // The introducer and label were consumed to decide what the block is, so they are written
        // again before its sub-blocks.
        out.write({0x21, static_cast<unsigned char>(label)});
        copySubBlocks();
    }
    out.write({0x3B});
    out.flush();
}

}  // namespace quorvex::ImageContainers
