/*
 * Builds the whole export in memory as one string. formatCSV writes the header, then each row in
 * the header's column order, passing free text through appendField and writing numbers directly. A
 * new column has to be added to the header and to the row at the same position.
 */
#include "core/transfer/TransferReport.hpp"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace quorvex::TransferReportFormatter {

namespace {

// Appends one field, quoting it only when needed: a"b,c becomes "a""b,c", while plain text goes in
// unchanged.
void appendField(std::string& line, std::string_view field)
{
    if (field.find_first_of(",\"\n") == std::string_view::npos) {
        line += field;
        return;
    }
    line += '"';
    for (const char character : field) {
        if (character == '"') line += '"';
        line += character;
    }
    line += '"';
}

// "%.2f" with a point whatever the process's locale: snprintf would follow LC_NUMERIC.
std::string twoDecimals(double value)
{
    char text[64];
    // to_chars writes no terminating null, so the string's end comes from result.ptr. 1.5 becomes
    // "1.50".
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

}  // namespace

std::string formatCSV(const TransferProgressSnapshot& snapshot, const std::optional<TransferExecutionSummary>& summary)
{
    std::string text = header;
    text += '\n';
    for (const auto& file : snapshot.files) {
        std::string line;
        appendField(line, file.fileName);
        line += ',';
        appendField(line, rawValue(file.state));
        line += ',';
        line += std::to_string(file.totalBytes);
        line += ',';
        line += std::to_string(file.transferredBytes);
        line += ',';
        line += file.usedInstantClone ? "true" : "false";
        line += ',';
        // A missing checksum leaves an empty field, but its commas stay, so later columns keep
        // their place.
        appendField(line, file.sha256Hex.value_or(""));
        line += ',';
        appendField(line, file.sourcePath);
        line += ',';
        appendField(line, file.destinationPath);
        line += ',';
        appendField(line, file.errorMessage.value_or(""));
        text += line;
        text += '\n';
    }
    if (summary) {
        // This line does not follow the columns: it starts with "#" and holds name=value pairs,
        // with list sizes as counts.
        text += "# Summary: mode=";
        text += rawValue(snapshot.mode);
        text += ", completed=" + std::to_string(summary->completedPairs.size());
        text += ", skipped=" + std::to_string(summary->skippedPaths.size());
        text += ", failed=" + std::to_string(summary->failures.size());
        text += ", verified=" + std::to_string(summary->verifiedCount);
        text += ", bytes=" + std::to_string(summary->totalBytesTransferred);
        text += ", durationSeconds=" + twoDecimals(summary->durationSeconds);
        text += '\n';
    }
    return text;
}

}  // namespace quorvex::TransferReportFormatter
