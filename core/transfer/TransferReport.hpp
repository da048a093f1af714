#pragma once

#include "core/model/TransferRecords.hpp"

#include <optional>
#include <string>

namespace quorvex {

// A transfer as comma-separated text for the user to export: a header, one line per row of the
// snapshot and, once the transfer has ended, a summary line.
namespace TransferReportFormatter {

inline constexpr const char* header =
    "FileName,State,SizeBytes,TransferredBytes,FastPath,SHA256,SourcePath,DestinationPath,Error";

// Every line ends in a line feed. Text fields holding a comma, a double quote or a line feed are
// quoted with their double quotes doubled; numbers are plain decimals whatever the locale.
[[nodiscard]] std::string formatCSV(const TransferProgressSnapshot& snapshot,
                                    const std::optional<TransferExecutionSummary>& summary = std::nullopt);

}  // namespace TransferReportFormatter

}  // namespace quorvex
