#pragma once

#include "core/model/TransferRecords.hpp"
#include "core/model/TransferRequest.hpp"

#include <optional>

namespace quorvex::TransferRetryPlanner {

// A request for exactly the failed items of a finished transfer, each sent back to the folder it
// was meant for, with the earlier request's settings. Absent when nothing failed. Touches no file.
[[nodiscard]] std::optional<TransferRequest> makeRetryRequest(const TransferExecutionSummary& summary,
                                                              const TransferRequest& original);

}  // namespace quorvex::TransferRetryPlanner
