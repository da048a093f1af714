/*
 * Finds where the parts of a picture file start and end, then makes damaged copies of the file
 * from those positions. The first bytes choose a walker for the format, and each walker reports
 * half-open ranges (start, body, end) to one shared collector, which trims them to the file and
 * sorts them. The copies are the file cut at each part's start, and the file with one byte changed
 * in the middle of a part's header or body. The walkers take lengths and offsets from the file
 * itself, so their reads go through a bounds-checked view.
 */
#include "tests/support/ImageDamage.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <tuple>

namespace quorvex::testing::ImageDamage {

namespace {

// Reads numbers of either byte order from a string it only refers to, so the string must outlive
// it. Bytes past the end read as 0, which lets the walkers look ahead without checking first;
// where a missing byte must not pass for a zero, they ask has().
class Bytes {
public:
    explicit Bytes(const std::string& bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool has(std::size_t at, std::size_t count) const
    {
        // Subtracting, rather than adding at and count, keeps a huge count from wrapping round and
        // seeming to fit.
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    [[nodiscard]] unsigned at(std::size_t offset) const
    {
        return offset < bytes_.size() ? static_cast<unsigned char>(bytes_[offset]) : 0u;
    }
    [[nodiscard]] std::uint32_t big16(std::size_t offset) const { return (at(offset) << 8) | at(offset + 1); }
    [[nodiscard]] std::uint32_t big32(std::size_t offset) const { return (big16(offset) << 16) | big16(offset + 2); }
    [[nodiscard]] std::uint32_t little16(std::size_t offset) const { return at(offset) | (at(offset + 1) << 8); }
    [[nodiscard]] std::uint32_t little32(std::size_t offset) const
    {
        return little16(offset) | (little16(offset + 2) << 16);
    }
    [[nodiscard]] bool is(std::size_t offset, std::string_view text) const
    {
        return has(offset, text.size()) && std::string_view(bytes_).substr(offset, text.size()) == text;
    }

private:
    const std::string& bytes_;
};

// Every entry found, nested ones included, ordered by where they start.
class Entries {
public:
    explicit Entries(const Bytes& in) : in_(in) {}

    // Trims a range to the file and drops it if nothing is left. In a 100-byte file, start 90,
    // body 98, end 120 becomes 90, 98, 100. A range reported twice is kept once.
    void add(std::size_t start, std::size_t body, std::size_t end)
    {
        end = std::min(end, in_.size());
        if (start >= end) return;
        found_.insert({start, std::clamp(body, start, end), end});
    }
    [[nodiscard]] std::vector<Entry> list() const { return {found_.begin(), found_.end()}; }

private:
    struct Order {
        bool operator()(const Entry& a, const Entry& b) const
        {
            return std::tie(a.start, a.body, a.end) < std::tie(b.start, b.body, b.end);
        }
    };
    const Bytes& in_;
    std::set<Entry, Order> found_;
};

// A TIFF structure at `base` (a whole file, or the one inside a JPEG's Exif segment): each
// directory, each of its 12-byte entries, the values stored outside them, the directories they
// point to (Exif, GPS, interoperability, sub-images) and the strips or tiles they name.
void tiffEntries(const Bytes& in, std::size_t base, std::size_t end, Entries& found)
{
    // Offsets within the structure count from its own start, so the readers below add base;
    // entries are reported with file positions.
    const bool little = in.is(base, "II");
    const auto u16 = [&](std::size_t at) { return little ? in.little16(base + at) : in.big16(base + at); };
    const auto u32 = [&](std::size_t at) { return little ? in.little32(base + at) : in.big32(base + at); };
    const auto inside = [&](std::size_t at, std::size_t count) {
        return at <= end - base && count <= end - base - at && in.has(base + at, count);
    };
    const auto typeSize = [](unsigned type) -> std::size_t {
        switch (type) {
        case 3:
        case 8: return 2;
        case 4:
        case 9:
        case 11:
        case 13: return 4;
        case 5:
        case 10:
        case 12: return 8;
        default: return 1;
        }
    };
    std::set<std::size_t> seen;
    // Bytes 4 to 7 hold the offset of the first directory. Directories found on the way join this
    // list instead of being walked by recursion.
    std::vector<std::size_t> pending{u32(4)};
    while (!pending.empty()) {
        const std::size_t directory = pending.back();
        pending.pop_back();
        // Offset 0 ends a chain. A directory already seen is skipped, as directories that point at
        // each other would otherwise keep the loop going for good.
        if (directory == 0 || !inside(directory, 2) || !seen.insert(directory).second) continue;
        const std::size_t entries = u16(directory);
        if (!inside(directory + 2, 12 * entries + 4)) continue;
        found.add(base + directory, base + directory + 2, base + directory + 2 + 12 * entries + 4);
        for (std::size_t index = 0; index < entries; ++index) {
            const std::size_t entry = directory + 2 + 12 * index;
            const unsigned tag = u16(entry);
            const unsigned type = u16(entry + 2);
            const std::size_t count = u32(entry + 4);
            found.add(base + entry, base + entry + 4, base + entry + 12);
            const std::size_t size = typeSize(type);
            // Values that fit into the entry's last four bytes are stored there, otherwise those
            // bytes hold their offset. Two 2-byte values fit (4 / 2 = 2) and three do not; for
            // 8-byte types 4 / 8 is 0, so even one lies outside.
            const bool outside = count > 4 / size;
            const std::size_t values = outside ? u32(entry + 8) : entry + 8;
            if (outside && inside(values, 1)) found.add(base + values, base + values, base + values + count * size);
            const auto value = [&](std::size_t at) {
                return size == 2 ? std::size_t{u16(values + at * size)} : std::size_t{u32(values + at * size)};
            };
            if (tag == 34665 || tag == 34853 || tag == 40965 || tag == 330) {
                for (std::size_t at = 0; at < count && inside(values + at * size, size); ++at)
                    pending.push_back(value(at));
            } else if (tag == 273 || tag == 324) {
                // Only the start of each strip or tile is read, not its length, so the range runs
                // to the end of the structure.
                for (std::size_t at = 0; at < count && inside(values + at * size, size); ++at)
                    found.add(base + value(at), base + value(at), end);
            }
        }
        // The four bytes after the last entry give the offset of the next directory.
        pending.push_back(u32(directory + 2 + 12 * entries));
    }
}

// Walks the segments from at, which lies just past the picture's opening marker, and stops at the
// first position that holds no marker.
void jpegEntries(const Bytes& in, std::size_t at, Entries& found)
{
    while (in.has(at, 2)) {
        if (in.at(at) != 0xFF) return;
        const unsigned marker = in.at(at + 1);
        if (marker == 0xD9) {
            found.add(at, at, at + 2);
            // Something appended after the end of the picture, such as a second picture.
            if (in.has(at + 2, 1)) found.add(at + 2, at + 2, in.size());
            if (in.at(at + 2) == 0xFF && in.at(at + 3) == 0xD8) jpegEntries(in, at + 4, found);
            return;
        }
        // These markers stand alone, with no length field to read.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            found.add(at, at, at + 2);
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker: a segment at 20 with length 16
        // ends at 20 + 2 + 16 = 38.
        const std::size_t end = at + 2 + in.big16(at + 2);
        found.add(at, at + 4, end);
        // The TIFF structure begins 10 bytes in, after the marker (2), the length (2) and the Exif
        // identifier (6).
        if (marker == 0xE1 && in.is(at + 4, std::string_view("Exif\0\0", 6))) tiffEntries(in, at + 10, end, found);
        at = end;
        if (marker != 0xDA) continue;
        // The scan runs to the next marker that is no stuffed byte or restart.
        while (in.has(at, 2) &&
               !(in.at(at) == 0xFF && in.at(at + 1) != 0 && !(in.at(at + 1) >= 0xD0 && in.at(at + 1) <= 0xD7)))
            ++at;
    }
}

// Chunks follow the 8-byte signature. Each has 12 bytes besides its data: length, type and a
// closing checksum, which counts as body here. A chunk at 8 with 13 data bytes ends at 8 + 12 + 13
// = 33.
void pngEntries(const Bytes& in, Entries& found)
{
    for (std::size_t at = 8; in.has(at, 12); at += 12 + std::size_t{in.big32(at)}) {
        found.add(at, at + 8, at + 12 + std::size_t{in.big32(at)});
        if (in.is(at + 4, "IEND")) return;
    }
}

void gifEntries(const Bytes& in, Entries& found)
{
    // Bytes taken by a colour table, or 0 if the top bit says there is none. The low three bits
    // give the size: 7 means 3 << 8 = 768 bytes, or 256 colours of three bytes.
    const auto table = [](unsigned flags) { return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0; };
    // Each data sub-block: its length byte, then its data.
    const auto subBlocks = [&](std::size_t at) {
        while (in.has(at, 1) && in.at(at) != 0) {
            found.add(at, at + 1, at + 1 + in.at(at));
            at += 1 + in.at(at);
        }
        // Steps over the zero byte that ends the sub-blocks.
        return at + 1;
    };
    if (table(in.at(10)) != 0) found.add(13, 13, 13 + table(in.at(10)));
    std::size_t at = 13 + table(in.at(10));
    while (in.has(at, 1)) {
        const unsigned introducer = in.at(at);
        if (introducer == 0x3B) {
            found.add(at, at, at + 1);
            return;
        }
        std::size_t next = 0;
        if (introducer == 0x2C) {
            const std::size_t local = table(in.at(at + 9));
            if (local != 0) found.add(at + 10, at + 10, at + 10 + local);
            // The image descriptor takes 10 bytes, then come the local colour table and one byte
            // for the code size, before the sub-blocks start.
            next = subBlocks(at + 10 + local + 1);
            found.add(at, at + 10 + local + 1, next);
        } else if (introducer == 0x21) {
            next = subBlocks(at + 2);
            found.add(at, at + 2, next);
        } else {
            return;
        }
        at = next;
    }
}

void riffEntries(const Bytes& in, Entries& found)
{
    // Chunks of odd length are followed by a padding byte that the length leaves out: one at 12
    // with length 5 ends at 25, and the next starts at 26.
    for (std::size_t at = 12; in.has(at, 8); at += 8 + in.little32(at + 4) + (in.little32(at + 4) & 1u))
        found.add(at, at + 8, at + 8 + in.little32(at + 4));
}

// The items of an item location box: each item's header and its extents.
void ilocEntries(const Bytes& in, std::size_t at, std::size_t end, Entries& found)
{
    const unsigned version = in.at(at);
    const unsigned sizes = in.big16(at + 4);
    // The field widths are packed four bits each. 0x4440 gives 4-byte offsets, lengths and base
    // offsets; the lowest four bits are an index width only from version 1 on.
    const std::size_t offsetSize = sizes >> 12, lengthSize = (sizes >> 8) & 15, baseSize = (sizes >> 4) & 15;
    const std::size_t indexSize = version >= 1 ? sizes & 15 : 0;
    const bool wide = version >= 2;
    std::size_t item = at + 6 + (wide ? 4 : 2);
    const std::size_t items = wide ? in.big32(at + 6) : in.big16(at + 6);
    for (std::size_t index = 0; index < items && item < end; ++index) {
        // The header ends with the two-byte extent count, read just below at header - 2. In
        // version 0 with a 4-byte base offset it is 2 + 2 + 4 + 2 = 10 bytes.
        const std::size_t header = (wide ? 4 : 2) + (version >= 1 ? 2 : 0) + 2 + baseSize + 2;
        const std::size_t extents = in.big16(item + header - 2);
        const std::size_t extentSize = indexSize + offsetSize + lengthSize;
        const std::size_t next = item + header + extents * extentSize;
        found.add(item, item + header, next);
        for (std::size_t extent = 0; extent < extents; ++extent)
            found.add(item + header + extent * extentSize, item + header + extent * extentSize,
                      item + header + (extent + 1) * extentSize);
        item = next;
    }
}

// Walks the boxes side by side between at and end, and calls itself for the boxes that hold
// others.
void boxEntries(const Bytes& in, std::size_t at, std::size_t end, Entries& found)
{
    while (at + 8 <= end && in.has(at, 8)) {
        std::uint64_t size = in.big32(at);
        std::size_t header = 8;
        // Size 1 means that a 64-bit size follows the type, making the header 16 bytes; size 0
        // means that the box runs to the end of its parent.
        if (size == 1) {
            size = (std::uint64_t{in.big32(at + 8)} << 32) | in.big32(at + 12);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // A size smaller than the header could keep the walk from moving on, and one past the
        // parent leaves no known next box, so the rest becomes one entry and the walk ends.
        if (size < header || size > end - at) {
            found.add(at, at + header, end);
            return;
        }
        found.add(at, at + header, at + size);
        const std::size_t body = at + header;
        // The children of this box come after four bytes of version and flags.
        if (in.is(at + 4, "meta")) boxEntries(in, body + 4, at + size, found);
        else if (in.is(at + 4, "iprp") || in.is(at + 4, "ipco")) boxEntries(in, body, at + size, found);
        else if (in.is(at + 4, "iinf")) boxEntries(in, body + (in.at(body) == 0 ? 6 : 8), at + size, found);
        else if (in.is(at + 4, "iloc")) ilocEntries(in, body, at + size, found);
        at += size;
    }
}

}  // namespace

std::string Copy::describe() const
{
    switch (kind) {
    case Kind::cut: return "cut at " + std::to_string(offset);
    case Kind::headerByte: return "header byte " + std::to_string(offset) + " changed";
    case Kind::bodyByte: return "body byte " + std::to_string(offset) + " changed";
    }
    return {};
}

// Bytes that match no known signature give an empty list.
std::vector<Entry> entriesOf(const std::string& bytes)
{
    const Bytes in(bytes);
    Entries found(in);
    if (in.at(0) == 0xFF && in.at(1) == 0xD8) jpegEntries(in, 2, found);
    else if (in.is(0, "\x89PNG")) pngEntries(in, found);
    else if (in.is(0, "GIF8")) gifEntries(in, found);
    else if (in.is(0, "RIFF") && in.is(8, "WEBP")) riffEntries(in, found);
    else if (in.is(4, "ftyp")) boxEntries(in, 0, bytes.size(), found);
    else if (in.is(0, std::string_view("II*\0", 4)) || in.is(0, std::string_view("MM\0*", 4)))
        tiffEntries(in, 0, bytes.size(), found);
    return found.list();
}

// The set merges entries that start at the same byte, such as a box and its first part, so each
// cut position comes once and in ascending order.
std::vector<std::size_t> entryBoundaries(const std::string& bytes)
{
    std::set<std::size_t> starts;
    // A cut at the very start or end leaves nothing or everything.
    for (const Entry& entry : entriesOf(bytes))
        if (entry.start > 0 && entry.start < bytes.size()) starts.insert(entry.start);
    return {starts.begin(), starts.end()};
}

// Cuts come first, then changed bytes. A file under 16 bytes gets cuts only.
std::vector<Copy> copiesOf(const std::string& bytes)
{
    std::vector<Copy> copies;
    for (const std::size_t at : entryBoundaries(bytes)) copies.push_back({Copy::Kind::cut, at, bytes.substr(0, at)});
    if (bytes.size() < 16) return copies;
    std::set<std::size_t> changedAt;
    const auto changed = [&](Copy::Kind kind, std::size_t at) {
        // Nested entries can share a middle byte; only the first change there makes a copy, and
        // its kind is the one reported.
        if (at >= bytes.size() || !changedAt.insert(at).second) return;
        std::string copy = bytes;
        // Flipping a fixed, non-zero set of bits makes the byte differ whatever it held: 0x00
        // becomes 0x55 and 0xFF becomes 0xAA.
        copy[at] = static_cast<char>(copy[at] ^ 0x55);
        copies.push_back({kind, at, std::move(copy)});
    };
    // The middle of each entry's header and of its body.
    for (const Entry& entry : entriesOf(bytes)) {
        if (entry.body > entry.start) changed(Copy::Kind::headerByte, entry.start + (entry.body - entry.start) / 2);
        if (entry.end > entry.body) changed(Copy::Kind::bodyByte, entry.body + (entry.end - entry.body) / 2);
    }
    // Gives a file in which no entries were found one changed copy as well.
    changed(Copy::Kind::bodyByte, bytes.size() / 2);
    return copies;
}

}  // namespace quorvex::testing::ImageDamage
