#pragma once

#include "core/base/JsonCoding.hpp"

namespace quorvex {

// Move (cut) or copy semantics of a staged session, a paste and a transfer.
enum class TransferOperationMode { cut, copy };

template <>
struct RawValues<TransferOperationMode> {
    static constexpr std::array<std::pair<TransferOperationMode, std::string_view>, 2> table{{
        {TransferOperationMode::cut, "cut"},
        {TransferOperationMode::copy, "copy"},
    }};
};

}  // namespace quorvex
