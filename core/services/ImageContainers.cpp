#include "core/services/ImageContainers.hpp"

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
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace quorvex::ImageContainers {

namespace {

constexpr std::size_t pieceSize = 1 << 16;

// Reads a file from its start a piece at a time, whatever its size.
class Reader {
public:
    explicit Reader(int descriptor) : descriptor_(descriptor), buffer_(pieceSize) {}

    // The bytes read ahead, at least one unless the file ended.
    std::basic_string_view<unsigned char> available()
    {
        if (begin_ == end_) fill();
        return {buffer_.data() + begin_, end_ - begin_};
    }
    void consume(std::size_t count) { begin_ += count; }
    [[nodiscard]] std::uint64_t position() const { return offset_ - (end_ - begin_); }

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
        const std::size_t buffered = end_ - begin_;
        if (count <= buffered) {
            begin_ += count;
            return true;
        }
        offset_ += count - buffered;
        begin_ = end_ = 0;
        return offset_ <= static_cast<std::uint64_t>(size());
    }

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
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::uint64_t offset_ = 0;  // of the byte after the buffer's end

    off_t size() const
    {
        struct stat status {};
        return ::fstat(descriptor_, &status) == 0 ? status.st_size : 0;
    }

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
    explicit Writer(const Sink& sink) : sink_(sink) { buffer_.reserve(pieceSize); }

    void write(const unsigned char* data, std::size_t size)
    {
        if (buffer_.size() + size > pieceSize) flush();
        if (size >= pieceSize) return send(data, size);
        buffer_.insert(buffer_.end(), data, data + size);
    }
    void write(std::initializer_list<unsigned char> bytes) { write(bytes.begin(), bytes.size()); }
    void write(const std::vector<unsigned char>& bytes) { write(bytes.data(), bytes.size()); }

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
        if (size > 0) sink_(data, size);
    }
};

Sink sinkInto(StagedFile& output)
{
    return [&output](const unsigned char* data, std::size_t size) {
        if (const int error = output.writeAll(data, size)) throw std::system_error(error, std::generic_category());
    };
}

std::runtime_error damaged(std::string_view container)
{
    return std::runtime_error("The " + std::string(container) + " file is damaged or ends early.");
}

std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

std::uint16_t bigEndian16(const unsigned char* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

bool startsWith(const std::vector<unsigned char>& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, unsigned char b) { return a == static_cast<char>(b); });
}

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
    if (directory > size - 2) return 1;
    const unsigned entries = u16(directory);
    for (unsigned index = 0; index < entries; ++index) {
        const std::size_t entry = directory + 2 + 12 * std::size_t{index};
        if (entry + 12 > size) break;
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
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker's code; bytes that are no marker before it are passed over, as decoders do.
int nextMarker(Reader& in)
{
    int byte = in.get();
    while (byte >= 0 && byte != 0xFF) byte = in.get();
    while (byte == 0xFF) byte = in.get();
    return byte;
}

// A segment's payload (its length field read).
bool readSegment(Reader& in, std::vector<unsigned char>& payload)
{
    std::array<unsigned char, 2> length{};
    if (!in.read(length.data(), 2)) return false;
    const std::uint16_t size = bigEndian16(length.data());
    if (size < 2) return false;
    payload.resize(size - 2u);
    return in.read(payload.data(), payload.size());
}

// Copies entropy-coded data up to the next marker, which it returns; the end of the file reads as
// the end of the image.
int copyEntropyCoded(Reader& in, Writer& out)
{
    for (;;) {
        const auto bytes = in.available();
        if (bytes.empty()) return markerEOI;
        const auto* found = static_cast<const unsigned char*>(std::memchr(bytes.data(), 0xFF, bytes.size()));
        const std::size_t run = found ? static_cast<std::size_t>(found - bytes.data()) : bytes.size();
        out.write(bytes.data(), run);
        in.consume(run);
        if (!found) continue;
        in.consume(1);
        int next = in.get();
        while (next == 0xFF) next = in.get();
        if (next < 0) return markerEOI;
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            out.write({0xFF, static_cast<unsigned char>(next)});
            continue;
        }
        return next;
    }
}

void writeSegment(Writer& out, int marker, const std::vector<unsigned char>& payload)
{
    const std::size_t length = payload.size() + 2;
    out.write({0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(length >> 8),
               static_cast<unsigned char>(length & 0xFF)});
    out.write(payload);
}

enum class SegmentUse { keep, jfif, exif, remove };

SegmentUse useOf(int marker, const std::vector<unsigned char>& payload)
{
    if (marker == markerCOM) return SegmentUse::remove;
    if (!isApplicationMarker(marker)) return SegmentUse::keep;  // tables, frames, restart intervals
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
    std::size_t at = 14;
    while (at + 8 <= payload.size() && std::memcmp(payload.data() + at, "8BIM", 4) == 0) {
        const unsigned id = bigEndian16(payload.data() + at + 4);
        if (id != 0x0404) return true;
        const std::size_t nameLength = payload[at + 6];
        at += 6 + ((nameLength + 2) & ~std::size_t{1});  // the name, padded to an even length
        if (at + 4 > payload.size()) return false;
        const std::uint32_t size = bigEndian32(payload.data() + at);
        at += 4 + size + (size & 1u);
    }
    return false;
}

// ---- PNG --------------------------------------------------------------------------------------

constexpr std::array<unsigned char, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks that decoding, colours, transparency or animation need; every other chunk (text, EXIF,
// times, private chunks) is metadata or may hold it.
bool isPictureChunk(std::string_view type)
{
    static constexpr std::array<std::string_view, 18> kept{"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                                           "cHRM", "sRGB", "iCCP", "sBIT", "bKGD", "pHYs",
                                                           "cICP", "mDCv", "cLLi", "acTL", "fcTL", "fdAT"};
    return std::ranges::find(kept, type) != kept.end();
}

void writeChunk(Writer& out, std::string_view type, const std::vector<unsigned char>& data)
{
    const auto size = static_cast<std::uint32_t>(data.size());
    out.write({static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)});
    const auto* typeBytes = reinterpret_cast<const unsigned char*>(type.data());
    out.write(typeBytes, 4);
    out.write(data);
    const auto crc =
        static_cast<std::uint32_t>(::crc32(::crc32(0, typeBytes, 4), data.data(), static_cast<uInt>(data.size())));
    out.write({static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
               static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)});
}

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
    std::string text(limit, '\0');
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<unsigned char*>(text.data());
    stream.avail_out = static_cast<uInt>(limit);
    inflate(&stream, Z_SYNC_FLUSH);
    text.resize(limit - stream.avail_out);
    inflateEnd(&stream);
    return text;
}

// Chunks larger than this are read only in pieces; a metadata chunk of that size is skipped.
constexpr std::uint32_t largestReadChunk = 1 << 20;

// ---- Storage ----------------------------------------------------------------------------------

std::optional<PageStorage> jpegStorage(Reader& in)
{
    if (in.get() != 0xFF || in.get() != 0xD8) return std::nullopt;
    std::vector<unsigned char> payload;
    for (int marker = nextMarker(in); marker >= 0 && marker != markerEOI && marker != markerSOS;
         marker = nextMarker(in)) {
        if (isStandalone(marker)) continue;
        if (!readSegment(in, payload)) return std::nullopt;
        if (!isFrameMarker(marker) || payload.size() < 6) continue;
        const bool lossless = marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF;
        const int components = payload[5];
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
    if (!header || header->type != "IHDR" || header->length < data.size() || !in.read(data.data(), data.size()))
        return std::nullopt;
    const int colourType = data[9];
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
    return PageStorage{(flags & 0x80) != 0 ? (flags & 7) + 1 : 8, Photometric::palette, CompressionClass::lossless};
}

std::optional<PageStorage> bmpStorage(Reader& in)
{
    std::array<unsigned char, 30> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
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
            if (!in.skip(16)) return std::nullopt;
            continue;
        }
        if (!in.skip(size + (size & 1u))) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Container containerOf(int descriptor)
{
    std::array<unsigned char, 12> head{};
    Reader in(descriptor);
    if (!in.read(head.data(), head.size())) return Container::unknown;
    const auto is = [&](std::size_t offset, std::string_view magic) {
        return std::memcmp(head.data() + offset, magic.data(), magic.size()) == 0;
    };
    if (head[0] == 0xFF && head[1] == 0xD8) return Container::jpeg;
    if (std::equal(pngSignature.begin(), pngSignature.end(), head.begin())) return Container::png;
    if (is(0, "II*\0") || is(0, "MM\0*") || is(0, "II+\0") || is(0, "MM\0+")) return Container::tiff;
    if (is(0, "GIF8")) return Container::gif;
    if (is(0, "BM")) return Container::bmp;
    if (is(0, "RIFF") && is(8, "WEBP")) return Container::webp;
    if (is(4, "ftyp")) return Container::heif;
    return Container::unknown;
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
    case Container::heif: storage = PageStorage{8, Photometric::ycbcr, CompressionClass::lossy}; break;
    case Container::tiff: return TIFFPages::storageOf(descriptor);
    case Container::unknown: break;
    }
    if (!storage) return std::nullopt;
    return std::vector<PageStorage>{*storage};
}

bool keeps(const PageStorage& before, const PageStorage& after)
{
    return before.bitsPerSample == after.bitsPerSample && before.photometric == after.photometric &&
           (before.compression == after.compression ||
            (before.compression == CompressionClass::lossy && after.compression == CompressionClass::lossless));
}

std::vector<Carried> carriedBy(const RegularFile& file)
{
    std::vector<Carried> carried;
    Reader in(file.descriptor());
    std::vector<unsigned char> payload;
    try {
        switch (containerOf(file.descriptor())) {
        case Container::jpeg: {
            in.skip(2);
            std::size_t extendedXMP = 0;
            // Up to the first scan: what follows is pixel data and the further images the MPF
            // segment announces.
            for (int marker = nextMarker(in); marker >= 0 && marker != markerEOI && marker != markerSOS;
                 marker = nextMarker(in)) {
                if (isStandalone(marker)) continue;
                if (!readSegment(in, payload)) break;
                const SegmentUse use = useOf(marker, payload);
                if (use == SegmentUse::keep || use == SegmentUse::exif) continue;
                if (use == SegmentUse::jfif) {
                    if (payload.size() >= 14 && payload[12] != 0 && payload[13] != 0)
                        carried.push_back({"JFIFThumbnail", byteCount(payload.size() - 14)});
                } else if (marker == markerCOM) {
                    carried.push_back({"Comment", textOf(payload.data(), payload.size())});
                } else if (startsWith(payload, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29))) {
                    carried.push_back({"XMP", byteCount(payload.size() - 29)});
                } else if (startsWith(payload, std::string_view("http://ns.adobe.com/xmp/extension/\0", 35))) {
                    extendedXMP += payload.size() - 35;
                } else if (startsWith(payload, "Photoshop 3.0")) {
                    if (holdsMoreThanIPTC(payload))
                        carried.push_back({"PhotoshopResources", byteCount(payload.size())});
                } else if (marker == 0xE2 && startsWith(payload, std::string_view("MPF\0", 4))) {
                    carried.push_back({"FurtherImages", "MPF"});
                } else {
                    carried.push_back({"APP" + std::to_string(marker - 0xE0), byteCount(payload.size())});
                }
            }
            if (extendedXMP > 0) carried.push_back({"ExtendedXMP", byteCount(extendedXMP)});
            break;
        }
        case Container::png: {
            if (!readPNGSignature(in)) break;
            while (const auto header = readChunkHeader(in)) {
                if (header->type == "IEND") break;
                if (isPictureChunk(header->type) || header->type == "eXIf" || header->length > largestReadChunk) {
                    if (!isPictureChunk(header->type) && header->type != "eXIf")
                        carried.push_back({"PNG." + header->type, byteCount(header->length)});
                    if (!in.skip(std::uint64_t{header->length} + 4)) break;
                    continue;
                }
                payload.resize(header->length);
                if (!in.read(payload.data(), payload.size()) || !in.skip(4)) break;
                const auto keywordEnd = std::find(payload.begin(), payload.end(), '\0');
                const std::string keyword(payload.begin(), keywordEnd);
                const std::size_t textStart = static_cast<std::size_t>(keywordEnd - payload.begin()) + 1;
                // Profiles the metadata library reads into the EXIF and IPTC groups are shown there.
                if (keyword == "Raw profile type exif" || keyword == "Raw profile type APP1" ||
                    keyword == "Raw profile type iptc")
                    continue;
                if (keyword == "Raw profile type xmp" || keyword == "XML:com.adobe.xmp") {
                    carried.push_back({"XMP", byteCount(payload.size())});
                } else if (header->type == "tEXt") {
                    carried.push_back({"PNG." + keyword, textStart < payload.size() ? textOf(payload.data() + textStart,
                                                                                             payload.size() - textStart)
                                                                                    : std::string()});
                } else if (header->type == "iTXt" && textStart + 2 <= payload.size() && payload[textStart] == 0) {
                    // Uncompressed: the language and the translated keyword end with NULs.
                    std::size_t text = textStart + 2;
                    for (int field = 0; field < 2 && text < payload.size(); ++field)
                        while (text < payload.size() && payload[text++] != 0) {}
                    carried.push_back({"PNG." + keyword, text <= payload.size()
                                                             ? textOf(payload.data() + text, payload.size() - text)
                                                             : std::string()});
                } else if (header->type == "zTXt" && textStart + 1 < payload.size()) {
                    carried.push_back(
                        {"PNG." + keyword, inflated(payload.data() + textStart + 1, payload.size() - textStart - 1)});
                } else if (header->type == "zTXt" || header->type == "iTXt") {
                    carried.push_back(
                        {"PNG." + keyword, "<compressed text, " + std::to_string(payload.size()) + " bytes>"});
                } else if (header->type == "tIME") {
                    carried.push_back({"PNG.ModifyTime", byteCount(payload.size())});
                } else {
                    carried.push_back({"PNG." + header->type, byteCount(payload.size())});
                }
            }
            break;
        }
        default: break;
        }
    } catch (const std::exception&) {
        // What was read so far is listed.
    }
    return carried;
}

std::vector<Range> jpegWithinBudget(int descriptor, std::uint64_t budget)
{
    Reader in(descriptor);
    if (in.get() != 0xFF || in.get() != 0xD8) return {};
    std::vector<Range> ranges{{0, 2}};
    const auto keep = [&](std::uint64_t offset, std::uint64_t length) {
        if (ranges.back().offset + ranges.back().length == offset) ranges.back().length += length;
        else ranges.push_back({offset, length});
    };
    std::uint64_t metadata = 0;
    std::array<unsigned char, 2> length{};
    for (int marker = nextMarker(in); marker >= 0 && marker != markerEOI; marker = nextMarker(in)) {
        const std::uint64_t start = in.position() - 2;
        if (marker == markerSOS) {
            struct stat status {};
            if (::fstat(descriptor, &status) != 0) return {};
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
        if (isMetadata) metadata += size;
        if (!isMetadata || metadata <= budget) keep(start, 2u + size);
    }
    return metadata > budget ? ranges : std::vector<Range>{};
}

void copyJPEGWithoutMetadata(const RegularFile& source, StagedFile& output)
{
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
    bool beforeFrame = true;
    std::vector<unsigned char> payload;
    int marker = nextMarker(in);
    for (;;) {
        if (marker < 0) throw damaged("JPEG");
        // The first image ends here; further images (MPF) and trailing data stay behind.
        if (marker == markerEOI) break;
        if (beforeFrame && !isApplicationMarker(marker) && marker != markerCOM) {
            // The pixels are not turned: the orientation stays so the picture shows as before.
            beforeFrame = false;
            if (orientation != 1) {
                std::vector<unsigned char> exif{'E', 'x', 'i', 'f', 0, 0};
                const auto block = orientationOnly(orientation);
                exif.insert(exif.end(), block.begin(), block.end());
                writeSegment(out, 0xE1, exif);
            }
        }
        if (isStandalone(marker)) {
            out.write({0xFF, static_cast<unsigned char>(marker)});
            marker = nextMarker(in);
            continue;
        }
        if (!readSegment(in, payload)) throw damaged("JPEG");
        switch (useOf(marker, payload)) {
        case SegmentUse::keep: writeSegment(out, marker, payload); break;
        case SegmentUse::jfif:
            // Without its thumbnail.
            if (payload.size() >= 14) {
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
        marker = marker == markerSOS ? copyEntropyCoded(in, out) : nextMarker(in);
    }
    out.write({0xFF, markerEOI});
    out.flush();
}

void copyPNGWithoutMetadata(const RegularFile& source, StagedFile& output)
{
    Reader in(source.descriptor());
    const Sink sink = sinkInto(output);
    Writer out(sink);
    if (!readPNGSignature(in)) throw damaged("PNG");
    out.write(pngSignature.data(), pngSignature.size());
    std::vector<unsigned char> data;
    for (;;) {
        const auto header = readChunkHeader(in);
        if (!header) throw damaged("PNG");
        if (header->type == "eXIf" && header->length <= largestReadChunk) {
            // The orientation alone stays, in a chunk of its own where the EXIF was.
            data.resize(header->length);
            if (!in.read(data.data(), data.size()) || !in.skip(4)) throw damaged("PNG");
            if (const int orientation = orientationIn(data.data(), data.size()); orientation != 1)
                writeChunk(out, "eXIf", orientationOnly(orientation));
            continue;
        }
        if (!isPictureChunk(header->type)) {
            if (!in.skip(std::uint64_t{header->length} + 4)) throw damaged("PNG");
            continue;
        }
        std::array<unsigned char, 8> raw{};
        for (int index = 0; index < 4; ++index)
            raw[index] = static_cast<unsigned char>(header->length >> (24 - 8 * index));
        std::memcpy(raw.data() + 4, header->type.data(), 4);
        out.write(raw.data(), raw.size());
        // The data and its CRC as they are, a piece at a time.
        if (!in.copy(std::uint64_t{header->length} + 4,
                     [&](const unsigned char* bytes, std::size_t size) { out.write(bytes, size); }))
            throw damaged("PNG");
        if (header->type == "IEND") break;
    }
    out.flush();
}

}  // namespace quorvex::ImageContainers
