#include "core/services/ChecksumService.hpp"

#include "platform/Hex.hpp"

namespace quorvex::ChecksumService {

std::string hexString(std::span<const std::uint8_t> digest)
{
    return Hex::encode(digest);
}

}  // namespace quorvex::ChecksumService
