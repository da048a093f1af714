#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvex {

// The part of a name that tells it from the others shown with it: the characters between what it
// shares at its start with its closest name and what it shares at its end with its closest name.
struct DistinctPart {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const DistinctPart&) const = default;
};

namespace DistinctNames {

// One part for each name, in the names' order; a name that shares nothing is distinct whole.
[[nodiscard]] std::vector<DistinctPart> of(const QStringList& names);

}  // namespace DistinctNames

}  // namespace quorvex
