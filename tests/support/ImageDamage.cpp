#include "tests/support/ImageDamage.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>

namespace quorvex::testing::ImageDamage {

namespace {

class Bytes {
public:
    explicit Bytes(const std::string& bytes) : bytes_(bytes) {}

    [[nodiscard]] std::size_t size() const { return bytes_.size(); }
    [[nodiscard]] bool has(std::size_t at, std::size_t count) const
    {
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

void jpegBoundaries(const Bytes& in, std::set<std::size_t>& found)
{
    std::size_t at = 2;
    while (in.has(at, 2)) {
        if (in.at(at) != 0xFF) return;
        const unsigned marker = in.at(at + 1);
        found.insert(at);
        if (marker == 0xD9) return;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        at += 2 + in.big16(at + 2);
        if (marker != 0xDA) continue;
        // The scan runs to the next marker that is no stuffed byte or restart.
        while (in.has(at, 2) &&
               !(in.at(at) == 0xFF && in.at(at + 1) != 0 && !(in.at(at + 1) >= 0xD0 && in.at(at + 1) <= 0xD7)))
            ++at;
    }
}

void pngBoundaries(const Bytes& in, std::set<std::size_t>& found)
{
    for (std::size_t at = 8; in.has(at, 12); at += 12 + std::size_t{in.big32(at)}) {
        found.insert(at);
        if (in.is(at + 4, "IEND")) return;
    }
}

void gifBoundaries(const Bytes& in, std::set<std::size_t>& found)
{
    const auto table = [](unsigned flags) { return (flags & 0x80) != 0 ? std::size_t{3} << ((flags & 7) + 1) : 0; };
    const auto subBlocks = [&](std::size_t at) {
        while (in.has(at, 1) && in.at(at) != 0) at += 1 + in.at(at);
        return at + 1;
    };
    std::size_t at = 13 + table(in.at(10));
    while (in.has(at, 1)) {
        found.insert(at);
        const unsigned introducer = in.at(at);
        if (introducer == 0x3B) return;
        if (introducer == 0x2C) at = subBlocks(at + 10 + table(in.at(at + 9)) + 1);
        else if (introducer == 0x21) at = subBlocks(at + 2);
        else return;
    }
}

void riffBoundaries(const Bytes& in, std::set<std::size_t>& found)
{
    for (std::size_t at = 12; in.has(at, 8); at += 8 + in.little32(at + 4) + (in.little32(at + 4) & 1u))
        found.insert(at);
}

void boxBoundaries(const Bytes& in, std::size_t at, std::size_t end, std::set<std::size_t>& found)
{
    while (at + 8 <= end && in.has(at, 8)) {
        found.insert(at);
        std::uint64_t size = in.big32(at);
        std::size_t header = 8;
        if (size == 1) {
            size = (std::uint64_t{in.big32(at + 8)} << 32) | in.big32(at + 12);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < header || size > end - at) return;
        if (in.is(at + 4, "meta")) boxBoundaries(in, at + header + 4, at + size, found);
        else if (in.is(at + 4, "iprp") || in.is(at + 4, "ipco")) boxBoundaries(in, at + header, at + size, found);
        at += size;
    }
}

void tiffBoundaries(const Bytes& in, std::set<std::size_t>& found)
{
    const bool little = in.is(0, "II");
    const auto u16 = [&](std::size_t at) { return little ? in.little16(at) : in.big16(at); };
    const auto u32 = [&](std::size_t at) { return little ? in.little32(at) : in.big32(at); };
    std::set<std::size_t> seen;
    for (std::size_t directory = u32(4); directory != 0 && in.has(directory, 2) && seen.insert(directory).second;) {
        found.insert(directory);
        const std::size_t entries = u16(directory);
        if (!in.has(directory + 2, 12 * entries + 4)) return;
        for (std::size_t index = 0; index < entries; ++index) {
            const std::size_t entry = directory + 2 + 12 * index;
            const unsigned tag = u16(entry);
            const unsigned type = u16(entry + 2);
            const std::size_t count = u32(entry + 4);
            if (tag != 273 && tag != 324) continue;
            // Where each strip or tile starts.
            const std::size_t size = type == 3 ? 2 : 4;
            const std::size_t values = count * size <= 4 ? entry + 8 : u32(entry + 8);
            for (std::size_t value = 0; value < count && in.has(values + value * size, size); ++value)
                found.insert(size == 2 ? u16(values + value * size) : u32(values + value * size));
        }
        directory = u32(directory + 2 + 12 * entries);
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

std::vector<std::size_t> entryBoundaries(const std::string& bytes)
{
    const Bytes in(bytes);
    std::set<std::size_t> found;
    if (in.at(0) == 0xFF && in.at(1) == 0xD8) jpegBoundaries(in, found);
    else if (in.is(0, "\x89PNG")) pngBoundaries(in, found);
    else if (in.is(0, "GIF8")) gifBoundaries(in, found);
    else if (in.is(0, "RIFF") && in.is(8, "WEBP")) riffBoundaries(in, found);
    else if (in.is(4, "ftyp")) boxBoundaries(in, 0, bytes.size(), found);
    else if (in.is(0, std::string_view("II*\0", 4)) || in.is(0, std::string_view("MM\0*", 4)))
        tiffBoundaries(in, found);
    // A cut at the very start or end leaves nothing or everything.
    std::vector<std::size_t> boundaries;
    for (const std::size_t at : found)
        if (at > 0 && at < bytes.size()) boundaries.push_back(at);
    return boundaries;
}

std::vector<Copy> copiesOf(const std::string& bytes)
{
    std::vector<Copy> copies;
    const std::vector<std::size_t> boundaries = entryBoundaries(bytes);
    for (const std::size_t at : boundaries) copies.push_back({Copy::Kind::cut, at, bytes.substr(0, at)});
    const auto changed = [&](Copy::Kind kind, std::size_t at) {
        std::string copy = bytes;
        copy[at] = static_cast<char>(copy[at] ^ 0x55);
        copies.push_back({kind, at, std::move(copy)});
    };
    if (bytes.size() < 16) return copies;
    // The header: the middle of the first entry after the signature.
    const std::size_t first = boundaries.empty() ? 0 : boundaries.front();
    const std::size_t second = boundaries.size() > 1 ? boundaries[1] : std::min(bytes.size(), first + 16);
    changed(Copy::Kind::headerByte, std::min(bytes.size() - 1, first + std::max<std::size_t>(8, (second - first) / 2)));
    changed(Copy::Kind::bodyByte, bytes.size() / 2);
    return copies;
}

}  // namespace quorvex::testing::ImageDamage
