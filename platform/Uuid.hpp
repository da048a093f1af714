#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex {

// A random (version 4) UUID; its text form is the canonical upper-case hyphenated one.
class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    // Accepts the hyphenated form in either letter case; anything else is no UUID.
    static std::optional<Uuid> parse(std::string_view text);

    [[nodiscard]] std::string uuidString() const;
    [[nodiscard]] const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quorvex

template <>
struct std::hash<quorvex::Uuid> {
    std::size_t operator()(const quorvex::Uuid& uuid) const noexcept
    {
        std::size_t h = 1469598103934665603ULL;
        for (auto b : uuid.bytes()) h = (h ^ b) * 1099511628211ULL;
        return h;
    }
};
