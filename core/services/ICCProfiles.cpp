/*
 * Reads the tag table of an ICC profile held in memory, lists the texts in it and builds a copy
 * without them. Both entry points start with parse, which checks the range of each tag against the
 * profile's length, so that later steps can slice tag data without checking again. textsOf leaves
 * out a text that is already what withoutTexts would write, so isNeutral and neutralText have to
 * agree. withoutTexts gathers the tags to keep before it writes any, since their number fixes
 * where the data after the table begins.
 */
#include "core/services/ICCProfiles.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace quorvex::ICCProfiles {

namespace {

constexpr std::size_t headerSize = 128;

// Checks nothing: the caller makes sure that four bytes are there. The upper bytes are widened
// before their shift, as 0x80 shifted by 24 would not fit an int.
std::uint32_t bigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           bytes[3];
}

void appendBigEndian32(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void appendText(std::vector<unsigned char>& bytes, std::string_view text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// The reverse of signatureOf. It gives four characters whatever the value, so a shorter name keeps
// its trailing spaces.
std::string signatureText(std::uint32_t signature)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>(signature >> shift);
    return text;
}

constexpr std::uint32_t signatureOf(std::string_view text)
{
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended over the bits
    // of the others.
    return (std::uint32_t(static_cast<unsigned char>(text[0])) << 24) |
           (std::uint32_t(static_cast<unsigned char>(text[1])) << 16) |
           (std::uint32_t(static_cast<unsigned char>(text[2])) << 8) |
           std::uint32_t(static_cast<unsigned char>(text[3]));
}

constexpr std::uint32_t descriptionTag = signatureOf("desc");
constexpr std::uint32_t copyrightTag = signatureOf("cprt");

struct Tag {
    std::uint32_t signature = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// A view of the caller's bytes, which must outlive it; only the tag list is its own. dataOf relies
// on parse having checked the ranges.
struct Profile {
    std::span<const unsigned char> bytes;  // up to the size its header gives
    std::vector<Tag> tags;

    [[nodiscard]] std::span<const unsigned char> dataOf(const Tag& tag) const
    {
        return bytes.subspan(tag.offset, tag.size);
    }
    [[nodiscard]] bool isVersion4() const { return bytes[8] >= 4; }
    // The colour space, as the description of a cleaned profile names it.
    [[nodiscard]] std::string colourSpaceName() const
    {
        const std::string space = signatureText(bigEndian32(bytes.data() + 16));
        if (space == "GRAY") return "Gray";
        // Shorter names are padded to four characters: "RGB " becomes "RGB".
        return std::string(space.substr(0, space.find_last_not_of(' ') + 1));
    }
};

std::optional<Profile> parse(std::span<const unsigned char> bytes)
{
    // The header and the tag count after it, 132 bytes together, must be there before either is
    // read.
    if (bytes.size() < headerSize + 4) return std::nullopt;
    const std::uint32_t size = bigEndian32(bytes.data());
    // A size below the buffer's is fine, and the bytes past it are ignored; a larger one means the
    // profile is cut off.
    if (size < headerSize + 4 || size > bytes.size() || std::memcmp(bytes.data() + 36, "acsp", 4) != 0)
        return std::nullopt;
    Profile profile{bytes.first(size), {}};
    const std::uint32_t count = bigEndian32(bytes.data() + headerSize);
    // Dividing the room rather than multiplying the count keeps a huge count from wrapping around.
    // A profile of 156 bytes has room for (156 - 132) / 12 = 2 entries.
    if (count > (size - headerSize - 4) / 12) return std::nullopt;
    for (std::uint32_t index = 0; index < count; ++index) {
        const unsigned char* entry = bytes.data() + headerSize + 4 + 12 * std::size_t{index};
        const Tag tag{bigEndian32(entry), bigEndian32(entry + 4), bigEndian32(entry + 8)};
        // The offset is checked first, so the subtraction can't wrap. An empty tag at the very end
        // passes, which is why isTextType checks the length again.
        if (tag.offset > size || tag.size > size - tag.offset) return std::nullopt;
        profile.tags.push_back(tag);
    }
    return profile;
}

// Types whose data is text (or a dictionary of texts), whatever tag holds them.
bool isTextType(std::span<const unsigned char> data)
{
    static constexpr std::array<std::string_view, 7> types{"desc", "text", "mluc", "utf8", "ut16", "zut8", "dict"};
    if (data.size() < 4) return false;
    const std::string_view type(reinterpret_cast<const char*>(data.data()), 4);
    return std::ranges::find(types, type) != types.end();
}

// Cuts the text at its first NUL, so "ab\0cd" gives "ab" and not "abcd".
std::string withoutNuls(std::string text)
{
    text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// Ends at a zero unit or at the end of the data; an odd last byte is left out.
std::string utf8FromUTF16BigEndian(std::span<const unsigned char> data)
{
    std::string text;
    for (std::size_t at = 0; at + 1 < data.size(); at += 2) {
        std::uint32_t unit = (std::uint32_t{data[at]} << 8) | data[at + 1];
        // A surrogate pair makes one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. The second unit is skipped here, on top of the loop's own step.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < data.size()) {
            const std::uint32_t low = (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        if (unit == 0) break;
        if (unit < 0x80) text += static_cast<char>(unit);
        else if (unit < 0x800) {
            text += static_cast<char>(0xC0 | (unit >> 6));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            // U+20AC comes here and is written as E2 82 AC.
            text += static_cast<char>(0xE0 | (unit >> 12));
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | (unit >> 18));
            text += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return text;
}

// Reads the type without a check, so callers ask isTextType first, which refuses data under four
// bytes.
std::string textOf(std::span<const unsigned char> data)
{
    const std::string type(reinterpret_cast<const char*>(data.data()), 4);
    // Both numbers are cut to the data, so a count taken from the profile can't reach past its
    // tag.
    const auto chars = [&](std::size_t from, std::size_t count) {
        from = std::min(from, data.size());
        count = std::min(count, data.size() - from);
        return withoutNuls(std::string(reinterpret_cast<const char*>(data.data()) + from, count));
    };
    if (type == "text" || type == "utf8") return chars(8, data.size());
    if (type == "desc" && data.size() >= 12) {
        const std::uint32_t asciiCount = bigEndian32(data.data() + 8);
        std::string ascii = chars(12, asciiCount);
        // Past the ASCII text and a four-byte language code stands the count of UTF-16 units. With
        // an ASCII count of 4 it is at 12 + 4 + 4 = 20, and the text starts at 24. It is used only
        // when the ASCII text is empty.
        const std::size_t unicode = 12 + std::size_t{asciiCount} + 4;
        if (!ascii.empty() || unicode + 4 > data.size()) return ascii;
        const std::size_t units = bigEndian32(data.data() + unicode);
        return utf8FromUTF16BigEndian(data.subspan(unicode + 4, std::min(units * 2, data.size() - unicode - 4)));
    }
    if (type == "mluc" && data.size() >= 28) {
        // The first record's text, as viewers show it.
        const std::uint32_t length = bigEndian32(data.data() + 20);
        // The offset counts from the start of this tag's data, not of the profile.
        const std::uint32_t offset = bigEndian32(data.data() + 24);
        if (offset > data.size() || length > data.size() - offset) return {};
        return utf8FromUTF16BigEndian(data.subspan(offset, length));
    }
    return "<" + std::to_string(data.size()) + " bytes>";
}

std::string keyOf(std::uint32_t signature)
{
    static const std::map<std::string, std::string> names{
        {"desc", "ProfileDescription"}, {"cprt", "ProfileCopyright"},  {"dmnd", "DeviceMfgDesc"},
        {"dmdd", "DeviceModelDesc"},    {"vued", "ViewingCondDesc"},   {"targ", "CharTarget"},
        {"meta", "Metadata"},           {"ciis", "ColorimetricIntent"}};
    const std::string text = signatureText(signature);
    const auto found = names.find(text);
    return "ICC." + (found != names.end() ? found->second : text.substr(0, text.find_last_not_of(' ') + 1));
}

// What the description or copyright of a cleaned profile hold.
std::vector<unsigned char> neutralText(const Profile& profile, std::uint32_t signature)
{
    const std::string text = signature == descriptionTag ? profile.colourSpaceName() : std::string();
    std::vector<unsigned char> data;
    if (profile.isVersion4()) {
        appendText(data, std::string_view("mluc\0\0\0\0", 8));
        appendBigEndian32(data, 1);
        appendBigEndian32(data, 12);
        appendText(data, "enUS");
        appendBigEndian32(data, static_cast<std::uint32_t>(text.size() * 2));
        // The text follows 8 bytes of type and padding, two numbers, the language and country, a
        // length and this offset: 8 + 5 * 4 = 28. "RGB" adds 6 bytes, two for each character.
        appendBigEndian32(data, 28);
        for (const char c : text) data.insert(data.end(), {0, static_cast<unsigned char>(c)});
    } else if (signature == descriptionTag) {
        appendText(data, std::string_view("desc\0\0\0\0", 8));
        // The count includes the closing NUL, so it is 4 for "RGB".
        appendBigEndian32(data, static_cast<std::uint32_t>(text.size() + 1));
        appendText(data, text);
        data.push_back(0);
        data.resize(data.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode nor ScriptCode text
    } else {
        // The length is given because a view made from the literal alone would end at the first
        // NUL. The ninth byte is the empty text's terminator.
        appendText(data, std::string_view("text\0\0\0\0\0", 9));
    }
    return data;
}

bool isNeutral(const Profile& profile, const Tag& tag)
{
    const std::string text = textOf(profile.dataOf(tag));
    return (tag.signature == descriptionTag && text == profile.colourSpaceName()) ||
           (tag.signature == copyrightTag && text.empty());
}

}  // namespace

std::vector<ImageContainers::Carried> textsOf(std::span<const unsigned char> bytes)
{
    std::vector<ImageContainers::Carried> texts;
    const auto profile = parse(bytes);
    if (!profile) return texts;
    // The type check comes first because isNeutral calls textOf, which needs the four bytes of the
    // type.
    for (const Tag& tag : profile->tags)
        if (isTextType(profile->dataOf(tag)) && !isNeutral(*profile, tag))
            texts.push_back({keyOf(tag.signature), textOf(profile->dataOf(tag))});
    return texts;
}

std::optional<std::vector<unsigned char>> withoutTexts(std::span<const unsigned char> bytes)
{
    const auto profile = parse(bytes);
    if (!profile) return std::nullopt;
    struct Kept {
        std::uint32_t signature;
        std::vector<unsigned char> data;
        std::optional<std::uint32_t> sharedWith;  // the offset of data other tags hold too
    };
    std::vector<Kept> kept;
    for (const Tag& tag : profile->tags) {
        const auto data = profile->dataOf(tag);
        if (!isTextType(data))
            kept.push_back({tag.signature, std::vector<unsigned char>(data.begin(), data.end()), tag.offset});
        else if (tag.signature == descriptionTag || tag.signature == copyrightTag)
            kept.push_back({tag.signature, neutralText(*profile, tag.signature), std::nullopt});
    }
    std::vector<unsigned char> out(profile->bytes.begin(), profile->bytes.begin() + headerSize);
    std::fill(out.begin() + 84, out.begin() + 100, 0);  // the profile's digest no longer holds
    appendBigEndian32(out, static_cast<std::uint32_t>(kept.size()));
    // Offsets count from the start of the profile: with 3 tags the data begins at 132 + 3 * 12 =
    // 168.
    const std::size_t tableEnd = out.size() + 12 * kept.size();
    std::vector<unsigned char> data;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> placed;  // old offset -> new place
    for (const Kept& tag : kept) {
        std::pair<std::uint32_t, std::uint32_t> place;
        // Tags often share one block, such as equal tone curves, and it is written once for them.
        // The new texts have no old offset and so get a place of their own.
        if (const auto found = tag.sharedWith ? placed.find(*tag.sharedWith) : placed.end(); found != placed.end()) {
            place = found->second;
        } else {
            // Rounds up to a multiple of four, 5 to 8 for instance. The table's end is such a
            // multiple too, so the offsets in the profile are aligned. The recorded size leaves
            // the padding out.
            data.resize((data.size() + 3) & ~std::size_t{3}, 0);
            place = {static_cast<std::uint32_t>(tableEnd + data.size()), static_cast<std::uint32_t>(tag.data.size())};
            data.insert(data.end(), tag.data.begin(), tag.data.end());
            if (tag.sharedWith) placed.emplace(*tag.sharedWith, place);
        }
        appendBigEndian32(out, tag.signature);
        appendBigEndian32(out, place.first);
        appendBigEndian32(out, place.second);
    }
    out.insert(out.end(), data.begin(), data.end());
    // Padded before the size is taken, so that the header's size covers the padding.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    const auto size = static_cast<std::uint32_t>(out.size());
    // Overwrites the old size copied with the header, highest byte first.
    for (int index = 0; index < 4; ++index) out[index] = static_cast<unsigned char>(size >> (24 - 8 * index));
    return out;
}

}  // namespace quorvex::ICCProfiles
