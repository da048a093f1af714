#include "core/base/ByteCountFormatter.hpp"

#include <array>
#include <string_view>

namespace quorvex::ByteCountFormatter {

namespace {

struct Unit {
    std::string_view name;
    std::uint64_t size;
    int decimals;
};

constexpr std::array<Unit, 6> units{{
    {"KB", 1000ull, 0},
    {"MB", 1000000ull, 1},
    {"GB", 1000000000ull, 2},
    {"TB", 1000000000000ull, 2},
    {"PB", 1000000000000000ull, 2},
    {"EB", 1000000000000000000ull, 2},
}};

std::uint64_t powerOfTen(int exponent)
{
    std::uint64_t value = 1;
    while (exponent-- > 0) value *= 10;
    return value;
}

}  // namespace

std::string string(std::int64_t byteCount)
{
    if (byteCount == 0) return "Zero KB";
    const std::string sign = byteCount < 0 ? "-" : "";
    // Through unsigned arithmetic so that the most negative count has a magnitude too.
    const std::uint64_t magnitude = byteCount < 0 ? 0 - static_cast<std::uint64_t>(byteCount)
                                                  : static_cast<std::uint64_t>(byteCount);
    if (magnitude == 1) return sign + "1 byte";
    if (magnitude < units.front().size) return sign + std::to_string(magnitude) + " bytes";

    std::size_t index = 0;
    while (index + 1 < units.size() && magnitude >= units[index + 1].size) ++index;
    for (;;) {
        const Unit& unit = units[index];
        const std::uint64_t scale = powerOfTen(unit.decimals);
        // In steps of the last shown digit; the sum stays below 2^64 for any 64-bit magnitude.
        const std::uint64_t step = unit.size / scale;
        const std::uint64_t scaled = (magnitude + step / 2) / step;
        if (scaled >= 1000 * scale && index + 1 < units.size()) {
            ++index;
            continue;
        }
        const std::uint64_t whole = scaled / scale;
        const std::uint64_t fraction = scaled % scale;
        std::string text = sign + std::to_string(whole);
        if (fraction != 0) {
            std::string digits = std::to_string(fraction);
            digits.insert(0, static_cast<std::size_t>(unit.decimals) - digits.size(), '0');
            while (digits.back() == '0') digits.pop_back();
            text += "." + digits;
        }
        return text + " " + std::string(unit.name);
    }
}

}  // namespace quorvex::ByteCountFormatter
