#pragma once

#include "core/model/ChecksumAlgorithm.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace quorvex {


namespace ChecksumService {

// Each byte as two lower-case hexadecimal digits, in order, without separators.
[[nodiscard]] std::string hexString(std::span<const std::uint8_t> digest);

}  // namespace ChecksumService

}  // namespace quorvex
