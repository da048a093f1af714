#pragma once

#include "core/model/FileOperationRecord.hpp"
#include "core/sharedstate/OperationHistoryRepository.hpp"

#include <vector>

namespace quorvex {

// The history read whole. A record can hold thousands of moved pairs, far slower to decode than
// to read, and most reads find the file as this process last decoded it (a reload after its own
// change, a finished transfer): those are not decoded again.
struct HistorySnapshot {
    std::vector<FileOperationRecord> records;
    // The records of an earlier read of the same bytes.
    bool remembered = false;

    // The repository's records (OperationHistoryRepository::loadAll). Any thread.
    [[nodiscard]] static HistorySnapshot read(const OperationHistoryRepository& history);
};

}  // namespace quorvex
